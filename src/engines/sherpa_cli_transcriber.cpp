/*
 * Connects an OfflineTranscriber to a websocket engine: the transcriber receives a callback that
 * passes the WAV file of each request to the engine and returns its text. Starting queues a
 * prewarm on the tool queue and then starts segmentation; stopping acts on the transcriber alone.
 * Status and error texts return through relays that hold the transcriber weakly, so a relay does
 * not prolong its life.
 */
#include "engines/sherpa_cli_transcriber.h"

#include <QFileInfo>

#include "engines/offline_tool_queue.h"
#include "platform/log_categories.h"
#include "platform/main_thread.h"
#include "platform/serial_queue.h"

namespace {

using Relay = SherpaOnnxWebSocketEngine::TextCallback;

// Returns a pointer to the category function, not the category itself. Qwen breaks out to the
// final return, which gives every path a result.
const QLoggingCategory& (*logCategoryFunction(SherpaOnnxBackend backend))() {
    switch (backend.family()) {
        case SherpaOnnxBackend::funasr:
            return &lcFunASR;
        case SherpaOnnxBackend::senseVoice:
            return &lcSenseVoice;
        case SherpaOnnxBackend::qwen:
            break;
    }
    return &lcQwen;
}

// A text for the transcriber's onStatus on the main thread; nothing once it is gone.
Relay statusRelay(const std::weak_ptr<OfflineTranscriber>& weak) {
    return [weak](const QString& text) {
        // The text is copied because the reference may end before the task runs. Locking inside
        // the task means a queued status does not keep the transcriber alive.
        MainThread::post([weak, text] {
            if (const auto transcriber = weak.lock(); transcriber && transcriber->onStatus)
                transcriber->onStatus(text);
        });
    };
}

// The engine already calls this on the main thread.
Relay errorRelay(const std::weak_ptr<OfflineTranscriber>& weak) {
    return [weak](const QString& text) {
        if (const auto transcriber = weak.lock(); transcriber && transcriber->onError)
            transcriber->onError(text);
    };
}

}  // namespace

OfflineEngineProfile SherpaCLITranscriber::profile(SherpaOnnxBackend backend) {
    return OfflineEngineProfile::sherpa(backend.rawValue(), backend.displayName(),
                                        backend.environmentPrefix(), logCategoryFunction(backend));
}

std::shared_ptr<SherpaCLITranscriber> SherpaCLITranscriber::create(
    SherpaOnnxBackend backend, OfflineTranscriber::Options options) {
    return std::shared_ptr<SherpaCLITranscriber>(
        new SherpaCLITranscriber(backend, std::move(options)));
}

// The tool queue is read in the initialiser list, before the body moves options away; without one,
// the shared offlineCLIQueue() is used.
SherpaCLITranscriber::SherpaCLITranscriber(SherpaOnnxBackend backend,
                                           OfflineTranscriber::Options options)
    : m_engine{backend, SherpaOnnxWebSocketEngine::engine(backend)},
      m_toolQueue(options.toolQueue ? options.toolQueue : &offlineCLIQueue()) {
    // The callback captures a copy of m_engine rather than this, so it does not depend on the
    // lifetime of this object. The transcriber arrives as an argument, which avoids a reference
    // cycle through its own callback.
    m_transcriber = OfflineTranscriber::create(
        profile(backend), std::move(options),
        [engine = m_engine](OfflineTranscriber& transcriber, const RecognitionRequest& request) {
            return transcribeFile(engine, transcriber, request);
        });
}

void SherpaCLITranscriber::startSegmentation() {
    // Holds the transcriber until the preparation has run, so its status still arrives.
    m_toolQueue->async([engine = m_engine.wsEngine, transcriber = m_transcriber] {
        engine->prewarm(statusRelay(transcriber));
    });
    m_transcriber->startSegmentation();
}

void SherpaCLITranscriber::stop() {
    m_transcriber->stop();
}

QString SherpaCLITranscriber::transcribeFile(const SherpaOnnxInferenceEngine& engine,
                                             OfflineTranscriber& transcriber,
                                             const RecognitionRequest& request) {
    // A missing file gives an empty text without calling the engine, so no error is relayed
    // either.
    if (!QFileInfo::exists(request.wavPath))
        return {};
    // Relies on the transcriber being owned by a shared_ptr; otherwise the weak pointer would be
    // empty and both relays would stay silent.
    const std::weak_ptr<OfflineTranscriber> weak = transcriber.weak_from_this();
    return engine.wsEngine->transcribe(request.wavPath, transcriber.locale(), statusRelay(weak),
                                       errorRelay(weak));
}
