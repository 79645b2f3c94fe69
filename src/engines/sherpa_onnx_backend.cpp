/*
 * Turns a family value into the names, environment lookups, file paths and tool arguments that
 * differ between families. A model folder goes through resolveModelPaths(), and the resulting
 * ModelPaths feeds both argument builders, which wrap their own flags around modelArguments(). The
 * folder name is the root of the archive name and of the download address. Tuning lookups join the
 * family prefix, an underscore and a key, so one key can be set separately for each family. No
 * state is kept: environment and disk are read again on each call.
 */
#include "engines/sherpa_onnx_backend.h"

#include <QDir>
#include <QFileInfo>

#include "engines/engine_tuning.h"

namespace {

const QString kReleaseArea =
    QStringLiteral("https://github.com/k2-fsa/sherpa-onnx/releases/download/asr-models/");

bool fileExists(const QString& path) {
    return QFileInfo::exists(path);
}

QString inDirectory(const QString& directory, const QString& name) {
    return QDir(directory).filePath(name);
}

}  // namespace

// Joins just the paths the family loads. The key is made of paths, so a file replaced under the
// same path leaves it unchanged.
QString SherpaOnnxBackend::ModelPaths::modelKey(SherpaOnnxBackend backend) const {
    if (backend.family() == qwen) {
        return QStringList{qwenConvFrontend, qwenEncoder, qwenDecoder, qwenTokenizerDir}.join(
            QLatin1Char('|'));
    }
    return tokens + QLatin1Char('|') + neuralModel;
}

// Searches through rawValue() itself, so the names stay in one place and a new family only has to
// be added to allCases(). "qwen" gives the Qwen family; "Qwen" or an empty text gives nullopt.
std::optional<SherpaOnnxBackend> SherpaOnnxBackend::fromRawValue(const QString& rawValue) {
    for (const Family family : allCases()) {
        if (SherpaOnnxBackend(family).rawValue() == rawValue)
            return SherpaOnnxBackend(family);
    }
    return std::nullopt;
}

QString SherpaOnnxBackend::rawValue() const {
    switch (m_family) {
        case funasr:
            return QStringLiteral("funasr");
        case senseVoice:
            return QStringLiteral("senseVoice");
        case qwen:
            return QStringLiteral("qwen");
    }
    return {};
}

QString SherpaOnnxBackend::displayName() const {
    switch (m_family) {
        case funasr:
            return QStringLiteral("FunASR");
        case senseVoice:
            return QStringLiteral("SenseVoice");
        case qwen:
            return QStringLiteral("Qwen");
    }
    return {};
}

QString SherpaOnnxBackend::environmentPrefix() const {
    switch (m_family) {
        case funasr:
            return QStringLiteral("MURMELOT_FUNASR");
        case senseVoice:
            return QStringLiteral("MURMELOT_SENSEVOICE");
        case qwen:
            return QStringLiteral("MURMELOT_QWEN");
    }
    return {};
}

// This one name is also the stem of the archive file, the last part of the download address and
// the folder looked for after unpacking. Changing it makes an already installed model invisible,
// and the new one is then downloaded.
QString SherpaOnnxBackend::modelDirectoryName() const {
    switch (m_family) {
        case funasr:
            return QStringLiteral("sherpa-onnx-paraformer-zh-int8-2025-10-07");
        case senseVoice:
            return QStringLiteral("sherpa-onnx-sense-voice-zh-en-ja-ko-yue-int8-2024-07-17");
        case qwen:
            return QStringLiteral("sherpa-onnx-qwen3-asr-0.6B-int8-2026-03-25");
    }
    return {};
}

QString SherpaOnnxBackend::archiveFileName() const {
    return modelDirectoryName() + QStringLiteral(".tar.bz2");
}

QUrl SherpaOnnxBackend::modelDownloadURL() const {
    return QUrl(kReleaseArea + archiveFileName());
}

std::optional<QString> SherpaOnnxBackend::environmentValue(const QString& key) const {
    const auto value = tuningEnvironmentValue(environmentPrefix() + QLatin1Char('_') + key);
    if (!value)
        return std::nullopt;
    return QString::fromLocal8Bit(*value);
}

bool SherpaOnnxBackend::environmentBool(const QString& key, bool defaultValue) const {
    return tuningFlag(environmentPrefix() + QLatin1Char('_') + key, defaultValue);
}

int SherpaOnnxBackend::environmentInt(const QString& key, int defaultValue, int minimum,
                                      int maximum) const {
    const auto value =
        tuningInteger(environmentPrefix() + QLatin1Char('_') + key, minimum, maximum);
    // The default is returned as given, without a check against the range, so callers pass one
    // that already lies between minimum and maximum.
    return value ? int(*value) : defaultValue;
}

double SherpaOnnxBackend::environmentDouble(const QString& key, double defaultValue, double minimum,
                                            double maximum) const {
    return tuningDouble(environmentPrefix() + QLatin1Char('_') + key, defaultValue, minimum,
                        maximum);
}

QString SherpaOnnxBackend::threadsText() const {
    return QString::number(environmentInt(QStringLiteral("THREADS"), 4, 1, 16));
}

// Tests presence only and never opens a file, so a folder counts as a model as soon as the names
// are there. That is why the installer moves a model into place only once it is completely
// unpacked.
std::optional<SherpaOnnxBackend::ModelPaths> SherpaOnnxBackend::resolveModelPaths(
    const QString& directory) const {
    ModelPaths paths;
    paths.directory = directory;
    if (m_family == qwen) {
        paths.qwenConvFrontend = inDirectory(directory, QStringLiteral("conv_frontend.onnx"));
        paths.qwenEncoder = inDirectory(directory, QStringLiteral("encoder.int8.onnx"));
        paths.qwenDecoder = inDirectory(directory, QStringLiteral("decoder.int8.onnx"));
        paths.qwenTokenizerDir = inDirectory(directory, QStringLiteral("tokenizer"));
        // The tokenizer must be a directory: isDir() turns down a plain file of that name, which
        // the existence test alone would accept.
        if (fileExists(paths.qwenConvFrontend) && fileExists(paths.qwenEncoder) &&
            fileExists(paths.qwenDecoder) && QFileInfo(paths.qwenTokenizerDir).isDir()) {
            return paths;
        }
        return std::nullopt;
    }
    paths.tokens = inDirectory(directory, QStringLiteral("tokens.txt"));
    paths.neuralModel = inDirectory(directory, QStringLiteral("model.int8.onnx"));
    if (fileExists(paths.tokens) && fileExists(paths.neuralModel))
        return paths;
    return std::nullopt;
}

QStringList SherpaOnnxBackend::modelArguments(const ModelPaths& paths,
                                              const QString& localeIdentifier) const {
    switch (m_family) {
        case funasr:
            return {QStringLiteral("--paraformer=") + paths.neuralModel};
        // Inverse text normalisation is switched on by adding its flag. When USE_ITN is off the
        // flag is left out altogether, which leaves the choice to the tool's own default.
        case senseVoice: {
            QStringList arguments{
                QStringLiteral("--sense-voice-model=") + paths.neuralModel,
                QStringLiteral("--sense-voice-language=") + senseVoiceLanguage(localeIdentifier)};
            if (environmentBool(QStringLiteral("USE_ITN"), true))
                arguments << QStringLiteral("--sense-voice-use-itn=true");
            return arguments;
        }
        case qwen: {
            // Both helpers read under the Qwen prefix and return the argument's text. With
            // MURMELOT_QWEN_MAX_NEW_TOKENS unset, integer("MAX_NEW_TOKENS", 128, 32, 512) gives
            // "128" and the argument ends in "max-new-tokens=128".
            const auto integer = [this](const char* key, int defaultValue, int low, int high) {
                return QString::number(environmentInt(QLatin1String(key), defaultValue, low, high));
            };
            const auto real = [this](const char* key, double defaultValue, double low,
                                     double high) {
                return formatToolNumber(
                    environmentDouble(QLatin1String(key), defaultValue, low, high));
            };
            return {
                QStringLiteral("--qwen3-asr-conv-frontend=") + paths.qwenConvFrontend,
                QStringLiteral("--qwen3-asr-encoder=") + paths.qwenEncoder,
                QStringLiteral("--qwen3-asr-decoder=") + paths.qwenDecoder,
                QStringLiteral("--qwen3-asr-tokenizer=") + paths.qwenTokenizerDir,
                QStringLiteral("--qwen3-asr-max-new-tokens=") +
                    integer("MAX_NEW_TOKENS", 128, 32, 512),
                QStringLiteral("--qwen3-asr-max-total-len=") +
                    integer("MAX_TOTAL_LEN", 512, 128, 2048),
                QStringLiteral("--qwen3-asr-temperature=") + real("TEMPERATURE", 0.000001, 0, 1),
                QStringLiteral("--qwen3-asr-top-p=") + real("TOP_P", 0.8, 0.05, 1),
                QStringLiteral("--qwen3-asr-seed=") + integer("SEED", 42, 0, 999999),
            };
        }
    }
    return {};
}

QStringList SherpaOnnxBackend::webSocketServerArguments(const ModelPaths& paths,
                                                        const QString& threads,
                                                        const QString& localeIdentifier) const {
    QStringList arguments{QStringLiteral("--num-work-threads=") + threads};
    // Qwen leaves tokens empty, because its vocabulary comes from the tokenizer folder; skipping
    // the flag avoids passing an empty "--tokens=".
    if (!paths.tokens.isEmpty())
        arguments << QStringLiteral("--tokens=") + paths.tokens;
    arguments << modelArguments(paths, localeIdentifier);
    arguments << QStringLiteral("--max-batch-size=1");
    return arguments;
}

QStringList SherpaOnnxBackend::offlineArguments(const ModelPaths& paths, const QString& threads,
                                                const QString& localeIdentifier) const {
    QStringList arguments;
    if (!paths.tokens.isEmpty())
        arguments << QStringLiteral("--tokens=") + paths.tokens;
    arguments << modelArguments(paths, localeIdentifier);
    // The one-shot tool takes its thread count as --num-threads, the server as --num-work-threads,
    // so the two builders cannot share this line.
    arguments << QStringLiteral("--num-threads=") + threads;
    return arguments;
}

QString SherpaOnnxBackend::senseVoiceLanguage(const QString& localeIdentifier) {
    // The override wins over any locale and is passed on without a check against the known codes.
    // A blank value counts as not set and falls through to the locale.
    if (const auto value =
            SherpaOnnxBackend(senseVoice).environmentValue(QStringLiteral("LANGUAGE"))) {
        const QString trimmed = value->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // Lower case and hyphens bring both spellings of a locale together: "zh_HK" and "zh-HK" become
    // "zh-hk". The Cantonese test has to come before the loop below, where "zh-hk" would match
    // "zh" and be treated as Mandarin.
    QString s = localeIdentifier.toLower();
    s.replace(QLatin1Char('_'), QLatin1Char('-'));
    if (s.startsWith(QLatin1String("yue")) || s.contains(QLatin1String("zh-hk")) ||
        s.contains(QLatin1String("zh-mo"))) {
        return QStringLiteral("yue");
    }
    // Only the start of the locale counts, so "en_US" gives "en" and "ja-JP" gives "ja". A locale
    // such as "fr_FR" matches nothing and leaves the detection to the model.
    for (const char* code : {"ja", "ko", "en", "zh"}) {
        if (s.startsWith(QLatin1String(code)))
            return QString::fromLatin1(code);
    }
    return QStringLiteral("auto");
}
