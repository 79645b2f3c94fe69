#include "platform/pocket_sphinx_decoder.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fsg_model.h>
#include <sphinxbase/jsgf.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

namespace {
std::mutex& loadMutex() {
    static std::mutex mutex;
    return mutex;
}

// Makes the grammar's public rule the decoder's search `name`. The parsed grammar is freed
// here: PocketSphinx's own ps_set_jsgf_string() never frees the grammar it parses, which
// would lose it with every decoder made. The decoder keeps its own reference to the FSG.
bool addGrammarSearch(ps_decoder_t* decoder, const char* name, const QByteArray& grammar) {
    jsgf_t* jsgf = jsgf_parse_string(grammar.constData(), nullptr);
    if (!jsgf)
        return false;
    fsg_model_t* fsg = nullptr;
    if (jsgf_rule_t* rule = jsgf_get_public_rule(jsgf))
        fsg = jsgf_build_fsg(jsgf, rule, ps_get_logmath(decoder),
                             cmd_ln_float32_r(ps_get_config(decoder), "-lw"));
    const bool added = fsg && ps_set_fsg(decoder, name, fsg) == 0;
    if (fsg)
        fsg_model_free(fsg);
    jsgf_grammar_free(jsgf);
    return added;
}
}  // namespace

PocketSphinxDecoder::PocketSphinxDecoder(ps_decoder_s* decoder) : m_decoder(decoder) {}

PocketSphinxDecoder::~PocketSphinxDecoder() {
    if (m_inUtterance)
        ps_end_utt(m_decoder);
    ps_free(m_decoder);
}

std::unique_ptr<PocketSphinxDecoder> PocketSphinxDecoder::create(const QString& modelFolder,
                                                                 const QString& jsgfGrammar) {
    std::lock_guard lock(loadMutex());
    static std::once_flag quiet;
    // PocketSphinx writes its progress to standard error; the application has its own lines.
    std::call_once(quiet, [] { err_set_logfp(nullptr); });

    const QDir folder(modelFolder);
    const QString name = QFileInfo(modelFolder).fileName();
    const QByteArray hmm = QFile::encodeName(folder.filePath(name));
    const QByteArray dict = QFile::encodeName(
        folder.filePath(QStringLiteral("cmudict-") + name + QStringLiteral(".dict")));
    const QByteArray lm = QFile::encodeName(folder.filePath(name + QStringLiteral(".lm.bin")));

    cmd_ln_t* config = jsgfGrammar.isEmpty()
                           ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                                         dict.constData(), "-lm", lm.constData(), nullptr)
                           : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-dict",
                                         dict.constData(), nullptr);
    if (!config)
        return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);  // the decoder keeps its own reference
    if (!decoder)
        return nullptr;
    if (!jsgfGrammar.isEmpty()) {
        const QByteArray grammar = jsgfGrammar.toUtf8();
        if (!addGrammarSearch(decoder, "murmelot", grammar) ||
            ps_set_search(decoder, "murmelot") != 0) {
            ps_free(decoder);
            return nullptr;
        }
    }
    return std::unique_ptr<PocketSphinxDecoder>(new PocketSphinxDecoder(decoder));
}

bool PocketSphinxDecoder::startUtterance() {
    if (m_inUtterance)
        endUtterance();
    m_heardSpeech = false;
    m_inUtterance = ps_start_utt(m_decoder) == 0;
    return m_inUtterance;
}

void PocketSphinxDecoder::process(std::span<const std::int16_t> samples) {
    if (!m_inUtterance || samples.empty())
        return;
    // The voice-activity state is only known between calls, so long input is fed in
    // pieces short enough not to miss a word between two looks.
    constexpr std::size_t kPiece = 1600;
    for (std::size_t at = 0; at < samples.size(); at += kPiece) {
        const std::size_t count = std::min(kPiece, samples.size() - at);
        ps_process_raw(m_decoder, samples.data() + at, count, FALSE, FALSE);
        if (ps_get_in_speech(m_decoder))
            m_heardSpeech = true;
    }
}

QString PocketSphinxDecoder::hypothesis() {
    const char* text = ps_get_hyp(m_decoder, nullptr);
    return text ? QString::fromUtf8(text).simplified() : QString();
}

void PocketSphinxDecoder::endUtterance() {
    if (!m_inUtterance)
        return;
    ps_end_utt(m_decoder);
    m_inUtterance = false;
}
