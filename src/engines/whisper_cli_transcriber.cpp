#include "engines/whisper_cli_transcriber.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <mutex>

#include "engines/engine_tuning.h"
#include "engines/tool_locations.h"
#include "engines/tool_output_text.h"
#include "engines/transcript_text_filters.h"
#include "platform/console.h"
#include "platform/console_condition_line.h"
#include "platform/log_categories.h"
#include "platform/process_runner.h"

namespace {

// The missing tool or model is reported for every segment; where it was looked for does
// not change within a run (the environment and the resources are fixed), so each distinct
// list of places is printed once. The bound guards against an unforeseen variety.
void printOnce(const QString& line) {
    static std::mutex lock;
    static QSet<QString> printed;
    {
        std::unique_lock guard(lock);
        if (printed.contains(line) || printed.size() >= 64)
            return;
        printed.insert(line);
    }
    Console::line(line);
}

// A tool must be a regular file we may execute; a folder or a data file at the path
// would only fail later with a less helpful launch error.
bool isRunnableFile(const QString& path) {
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

bool isRegularFile(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The output file's text when it exists and decodes as UTF-8, trimmed.
QString readOutputFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeToolOutput(file.readAll()).trimmed();
}

// Every segment of every channel meets a missing tool or model again (a plug-in's audio keeps
// coming): the console and the log say it once until it is installed or looked for elsewhere,
// then give the count. The channel's error still reaches the operator's window every time.
ConsoleConditionLine& missingEngineLine() {
    static ConsoleConditionLine line;
    return line;
}

// A failed run: said once per burst of failures, whatever the tool's own words were (its
// standard error, which the console and the log show escaped).
void fail(OfflineTranscriber& transcriber, const QString& message) {
    const QString shown = Console::outsideText(message);
    if (Console::peerLine(QStringLiteral("whisperToolFailed"), QStringLiteral("❌ ") + shown))
        qCWarning(lcWhisper).noquote() << shown;
    transcriber.reportError(message);
}

}  // namespace

std::shared_ptr<OfflineTranscriber> WhisperCLITranscriber::create(
    OfflineTranscriber::Options options) {
    return OfflineTranscriber::create(OfflineEngineProfile::whisper(), std::move(options),
                                      &WhisperCLITranscriber::runWhisperCLI);
}

QString WhisperCLITranscriber::outputBase(const QString& wavPath) {
    const qsizetype slash = wavPath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = wavPath.lastIndexOf(QLatin1Char('.'));
    // Only a dot inside the last name that does not begin it starts an extension.
    const bool hasExtension = dot > slash + 1 && dot < wavPath.size() - 1;
    return (hasExtension ? wavPath.left(dot) : wavPath) + QStringLiteral("-whisper");
}

QStringList WhisperCLITranscriber::arguments(const QString& modelPath, const QString& wavPath,
                                             const QString& outputBase,
                                             const QString& localeIdentifier) {
    QStringList arguments{QStringLiteral("-m"),
                          modelPath,
                          QStringLiteral("-f"),
                          wavPath,
                          QStringLiteral("-otxt"),
                          QStringLiteral("-of"),
                          outputBase,
                          QStringLiteral("--no-timestamps"),
                          QStringLiteral("--language"),
                          whisperLanguageCode(localeIdentifier),
                          QStringLiteral("--no-gpu"),
                          QStringLiteral("-nt")};
    if (const auto threads = whisperThreads())
        arguments << QStringLiteral("-t") << QString::number(*threads);
    if (const auto beam = whisperBeamSize())
        arguments << QStringLiteral("-bs") << QString::number(*beam);
    if (const auto prompt = whisperPrompt())
        arguments << QStringLiteral("--prompt") << *prompt;
    arguments << QStringLiteral("-nth") << whisperNoSpeechThresholdText();
    return arguments;
}

QString WhisperCLITranscriber::runWhisperCLI(OfflineTranscriber& transcriber,
                                             const RecognitionRequest& request) {
    const QString cliPath = resolveWhisperCLIPath();
    const QString modelPath = resolveWhisperModelPath();
    if (!isRunnableFile(cliPath) || !isRegularFile(modelPath)) {
        const QString message = QStringLiteral("Whisper CLI 或模型不存在。cli=") + cliPath +
                                QStringLiteral(" model=") + modelPath;
        // The paths are settings the file holds.
        const QString shown = QStringLiteral("Whisper CLI 或模型不存在。cli=") +
                              Console::outsideText(cliPath) + QStringLiteral(" model=") +
                              Console::outsideText(modelPath);
        if (missingEngineLine().report(QStringLiteral("❌ ") + shown))
            qCWarning(lcWhisper).noquote() << shown;
        transcriber.reportError(message);
        QList<std::pair<QString, QStringList>> lookups;
        if (!isRunnableFile(cliPath))
            lookups.append({QStringLiteral("whisper-cli"), whisperCLILocationsTried()});
        if (!isRegularFile(modelPath))
            lookups.append({QStringLiteral("ggml model"), whisperModelLocationsTried()});
        printOnce(locationsTriedLine(QStringLiteral("Whisper"), lookups));
        return {};
    }
    missingEngineLine().end();

    const QString base = outputBase(request.wavPath);
    const QString outputFile = base + QStringLiteral(".txt");
    QFile::remove(outputFile);

    ProcessRunner::Options options;
    options.program = cliPath;
    options.arguments = arguments(modelPath, request.wavPath, base, transcriber.locale());
    options.timeout = ProcessRunner::limitForAudio(request.duration);
    const ProcessResult result = ProcessRunner::run(options);
    transcriber.noteToolRun(result.startedAt, result.endedAt);
    if (const auto failure =
            toolFailureMessage(QStringLiteral("whisper-cli"), result,
                               std::chrono::duration<double>(options.timeout).count())) {
        QFile::remove(outputFile);
        fail(transcriber, *failure);
        return {};
    }

    const QString standardOutput = decodeToolOutput(result.standardOutput);
    const QString standardError = decodeToolOutput(result.standardError);
    std::optional<QString> text;
    if (const QString fromFile = readOutputFile(outputFile); !fromFile.isEmpty()) {
        text = cleanTranscript(fromFile);
    } else if (const QString fromOutput = stripANSIEscapes(standardOutput); !fromOutput.isEmpty()) {
        text = cleanTranscript(fromOutput);
    } else if (const QString fromError = stripANSIEscapes(standardError); !fromError.isEmpty()) {
        text = cleanTranscript(fromError);
    }
    QFile::remove(outputFile);
    if (text) {
        if (prefersSimplifiedChinese(transcriber.locale()))
            return convertToSimplifiedChinese(*text);
        return *text;
    }

    QString line = QLatin1Char('[') + transcriber.channelTag() + QLatin1Char(']');
    // The console and the log show the tool's output escaped; the window as it is.
    QString shown = line;
    if (!standardOutput.isEmpty() || !standardError.isEmpty()) {
        QString excerpt = leadingCharacters(standardOutput, 120);
        excerpt.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const QString head =
            QStringLiteral(" 解析无字 RMS=%1 片段:「").arg(double(request.rms), 0, 'f', 5);
        line += head + excerpt + QStringLiteral("」");
        shown += head + Console::outsideText(excerpt) + QStringLiteral("」");
    } else {
        line += QStringLiteral(" 退出0无输出 %1s 采样=%2 RMS=%3 — 多为静音/未接设备")
                    .arg(request.duration, 0, 'f', 2)
                    .arg(request.sampleCount)
                    .arg(double(request.rms), 0, 'f', 5);
        shown = line;
    }
    // Silence from a peer's audio says this once per segment: folded, whatever the numbers.
    if (Console::peerLine(QStringLiteral("whisperNoText"), QStringLiteral("ℹ️ ") + shown))
        qCInfo(lcWhisper).noquote() << shown;
    transcriber.reportStatus(line);
    return {};
}
