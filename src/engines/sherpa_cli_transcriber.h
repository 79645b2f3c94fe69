#pragma once

#include <QString>
#include <memory>

#include "engines/offline_transcriber.h"
#include "engines/sherpa_onnx_backend.h"
#include "engines/sherpa_onnx_inference_engine.h"

// The transcriber of one channel with a sherpa-onnx engine (`funasr`, `senseVoice`,
// `qwen`): the shared offline transcriber with the family's profile (tuning under the
// family prefix, log category and queue named after the family) whose recognise
// operation hands each WAV file to the family's shared recognition engine.
//
// Thread rules: those of OfflineTranscriber. Use startSegmentation() of this class (not
// of transcriber()): it first queues the engine's preparation (model installation and
// server start) on the tool queue, so segments cut meanwhile wait behind it. Stopping
// the transcriber leaves the shared engine running; SherpaOnnxWebSocketEngine::
// shutdownAll() ends it when every channel has stopped.
class SherpaCLITranscriber {
public:
    static std::shared_ptr<SherpaCLITranscriber> create(SherpaOnnxBackend backend,
                                                        OfflineTranscriber::Options options);

    OfflineTranscriber& transcriber() const { return *m_transcriber; }
    const std::shared_ptr<OfflineTranscriber>& sharedTranscriber() const { return m_transcriber; }
    SherpaOnnxBackend backend() const { return m_engine.backend; }
    const SherpaOnnxInferenceEngine& sherpaEngine() const { return m_engine; }

    void startSegmentation();
    void stop();

    // The family's transcriber profile: engine label, prefix, log category, tuning.
    static OfflineEngineProfile profile(SherpaOnnxBackend backend);

private:
    SherpaCLITranscriber(SherpaOnnxBackend backend, OfflineTranscriber::Options options);

    // The recognise operation: "" when the file is gone, else the engine's text.
    static QString transcribeFile(const SherpaOnnxInferenceEngine& engine,
                                  OfflineTranscriber& transcriber,
                                  const RecognitionRequest& request);

    SherpaOnnxInferenceEngine m_engine;
    SerialQueue* m_toolQueue = nullptr;
    std::shared_ptr<OfflineTranscriber> m_transcriber;
};
