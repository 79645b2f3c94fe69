/*
 * Recognises one WAV file by running the one-shot tool and waiting for it to end. The backend
 * supplies the arguments and the file's size the time limit; a failure goes to onError and leaves
 * an empty result.
 */
#include "engines/sherpa_onnx_offline_runner.h"

#include <QFileInfo>

#include "engines/recognition_reply.h"
#include "engines/tool_output_text.h"
#include "platform/main_thread.h"
#include "platform/process_runner.h"

namespace {

// An empty onError is allowed; the caller then sees a failure only as the empty text.
void postError(const std::function<void(const QString&)>& onError, const QString& message) {
    if (!onError)
        return;
    MainThread::post([onError, message] { onError(message); });
}

// An upper bound of the file's audio length: 16-bit samples at 8 kHz, the lowest rate the
// segments are written at.
double audioSecondsBound(const QString& wavPath) {
    // A file of 160,044 bytes gives 160,000 / 16,000 = 10 seconds. At 16 kHz it would hold only 5,
    // so the limit errs on the long side. A missing file has size 0 and gives 0.
    return double(std::max<qint64>(QFileInfo(wavPath).size() - 44, 0)) / (2.0 * 8000.0);
}

}  // namespace

QString runSherpaOnnxOffline(SherpaOnnxBackend backend, const std::optional<QString>& toolPath,
                             const SherpaOnnxBackend::ModelPaths& paths, const QString& wavPath,
                             const QString& localeIdentifier,
                             std::function<void(const QString&)> onError) {
    if (!toolPath) {
        postError(onError, QStringLiteral("未找到 sherpa-onnx-offline"));
        return {};
    }
    ProcessRunner::Options options;
    options.program = *toolPath;
    options.arguments = backend.offlineArguments(paths, backend.threadsText(), localeIdentifier);
    options.arguments << wavPath;
    options.timeout = ProcessRunner::limitForAudio(audioSecondsBound(wavPath));
    const ProcessResult result = ProcessRunner::run(options);
    // Checked before parsing, so output of a failed run is never taken for recognised text.
    if (const auto failure =
            toolFailureMessage(QStringLiteral("sherpa-onnx-offline"), result,
                               std::chrono::duration<double>(options.timeout).count())) {
        postError(onError, *failure);
        return {};
    }
    return parseRecognitionReply(decodeToolOutput(result.standardOutput) + QLatin1Char('\n') +
                                 decodeToolOutput(result.standardError));
}
