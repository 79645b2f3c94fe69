/*
 * Reaches the PocketSphinx module through a single ProgramModule, which looks up the entry point
 * by name, and wraps the raw decoder it returns in a unique_ptr.
 */
#include "platform/pocket_sphinx_decoder_module.h"

#include "platform/program_module.h"

namespace {

ProgramModule& pocketSphinxModule() {
    // A function-local static is built on the first call and only once, even when several threads
    // arrive together.
    static ProgramModule module(PocketSphinxDecoderModule::path(),
                                QStringLiteral("⚠️ 语音识别组件无法加载："),
                                QStringLiteral("⚠️ 语音识别组件缺少入口："));
    return module;
}

}  // namespace

std::unique_ptr<PocketSphinxSpeechServiceDecoder> PocketSphinxDecoderModule::createDecoder(
    const QString& modelFolder, const QString& jsgfGrammar) {
    // The cast is unchecked, so this type must match the exported function's signature.
    const auto create = reinterpret_cast<MurmelotCreatePocketSphinxDecoder>(
        pocketSphinxModule().entryPoint("murmelotCreatePocketSphinxDecoder"));
    return std::unique_ptr<PocketSphinxSpeechServiceDecoder>(
        create ? create(modelFolder, jsgfGrammar) : nullptr);
}

QString PocketSphinxDecoderModule::path() {
    return ProgramModule::locate(QStringLiteral(MURMELOT_POCKETSPHINX_MODULE_NAME),
                                 QStringLiteral(MURMELOT_BUILD_POCKETSPHINX_MODULE));
}
