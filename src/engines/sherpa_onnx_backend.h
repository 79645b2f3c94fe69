#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <array>
#include <optional>

// One sherpa-onnx model family (Paraformer "funasr", "senseVoice", "qwen") and everything
// that differs between the families: names, archive and model folder, environment
// lookups, the model files inside a model folder and the argument lists of the two tools
// (`sherpa-onnx-offline` and `sherpa-onnx-offline-websocket-server`, release 1.13.2).
//
// A plain value. Thread rules: every operation is pure apart from the environment reads
// and the file-existence tests of resolveModelPaths(); any thread, concurrently.
class SherpaOnnxBackend {
public:
    enum Family { funasr, senseVoice, qwen };

    // The model files of one family, as absolute paths. A field the family does not use
    // holds the empty text: FunASR and SenseVoice use tokens and neuralModel, Qwen the
    // four qwen* fields.
    struct ModelPaths {
        QString directory;
        QString tokens;
        QString neuralModel;
        QString qwenConvFrontend;
        QString qwenEncoder;
        QString qwenDecoder;
        QString qwenTokenizerDir;

        // Identifies the model a server runs with: changes when the folder moves.
        QString modelKey(SherpaOnnxBackend backend) const;
        bool operator==(const ModelPaths&) const = default;
    };

    constexpr SherpaOnnxBackend(Family family) : m_family(family) {}  // NOLINT: implicit

    // The family whose raw value equals `rawValue` exactly (letter case counts).
    static std::optional<SherpaOnnxBackend> fromRawValue(const QString& rawValue);
    static constexpr std::array<Family, 3> allCases() { return {funasr, senseVoice, qwen}; }

    constexpr Family family() const { return m_family; }
    bool operator==(const SherpaOnnxBackend&) const = default;

    // "funasr", "senseVoice", "qwen": queue labels and temporary file names.
    QString rawValue() const;
    // "FunASR", "SenseVoice", "Qwen": status texts, log categories, progress records.
    QString displayName() const;
    // "MURMELOT_FUNASR", "MURMELOT_SENSEVOICE", "MURMELOT_QWEN".
    QString environmentPrefix() const;
    // The downloaded .tar.bz2 archive and the folder it unpacks to.
    QString archiveFileName() const;
    QString modelDirectoryName() const;
    // The archive in the sherpa-onnx project's public asr-models release area.
    QUrl modelDownloadURL() const;

    // environmentPrefix() + "_" + key: the raw value, or nullopt when the variable is not
    // set (an empty value is set). Decoded from the local 8-bit encoding.
    std::optional<QString> environmentValue(const QString& key) const;
    // The tuning rules of engine_tuning.h applied to that variable; unset means default.
    bool environmentBool(const QString& key, bool defaultValue) const;
    int environmentInt(const QString& key, int defaultValue, int minimum, int maximum) const;
    double environmentDouble(const QString& key, double defaultValue, double minimum,
                             double maximum) const;
    // THREADS (default 4, 1...16) in decimal: the threads text the argument lists take.
    QString threadsText() const;

    // The model files in `directory` when every required one exists (Qwen: three files
    // and the "tokenizer" folder; the others: "tokens.txt" and "model.int8.onnx").
    std::optional<ModelPaths> resolveModelPaths(const QString& directory) const;

    // The model-specific arguments; `localeIdentifier` only matters for SenseVoice.
    QStringList modelArguments(const ModelPaths& paths, const QString& localeIdentifier) const;
    // The server's arguments without the leading "--port=…" (the caller puts it in front).
    QStringList webSocketServerArguments(const ModelPaths& paths, const QString& threads,
                                         const QString& localeIdentifier) const;
    // The one-shot tool's arguments without the trailing WAV path (the caller appends it).
    QStringList offlineArguments(const ModelPaths& paths, const QString& threads,
                                 const QString& localeIdentifier) const;

    // The language given to SenseVoice: "MURMELOT_SENSEVOICE_LANGUAGE" trimmed when not
    // blank, else "yue", "ja", "ko", "en", "zh" or "auto" from the locale.
    static QString senseVoiceLanguage(const QString& localeIdentifier);

private:
    Family m_family;
};

inline size_t qHash(SherpaOnnxBackend backend, size_t seed = 0) noexcept {
    return qHash(int(backend.family()), seed);
}
