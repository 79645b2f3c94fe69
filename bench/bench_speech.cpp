// PocketSphinx real-time factor per channel: several live requests decoded at once, each fed
// the same espeak-ng speech (about 6.5 s at 22,050 Hz, resampled to 16 kHz by the service) as
// fast as it takes it, with the full en-US language model. Reports, for 1, 2 and 4 channels,
// wall time divided by audio duration ("rtf_per_channel"; below 1 means a channel keeps up
// with real time while that many decode together). Decoders are loaded in a warm-up task
// first, so model loading is not measured.
#include <benchmark/benchmark.h>

#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/pocket_sphinx_speech_service.h"
#include "platform/speech_service_audio_file.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_task.h"

namespace {

std::optional<SpeechServiceAudioFile> speech() {
    static std::optional<SpeechServiceAudioFile> audio = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("speech.wav"));
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"),
                     {QStringLiteral("-w"), path,
                      QStringLiteral("Stand by for the next cue. Lights go on my mark. "
                                     "Sound check on channel three, then we open the doors.")});
        espeak.waitForFinished(60000);
        return SpeechServiceAudioFile::read(path);
    }();
    return audio;
}

// Decodes `audio` on `channels` live requests at once; returns when every task has ended.
void decodeTogether(PocketSphinxSpeechService& service, const SpeechServiceAudioFile& audio,
                    int channels) {
    std::mutex mutex;
    std::condition_variable done;
    int remaining = channels;
    std::vector<std::shared_ptr<SpeechServiceTask>> tasks;
    std::vector<std::shared_ptr<SpeechServiceBufferRequest>> requests;
    for (int i = 0; i < channels; ++i) {
        auto request = std::make_shared<SpeechServiceBufferRequest>();
        requests.push_back(request);
        tasks.push_back(service.startBufferTask(QStringLiteral("en-US"), request,
                                                [&](const std::optional<SpeechResult>& result,
                                                    const std::optional<MurmelotError>& error) {
                                                    if (error || (result && result->isFinal)) {
                                                        std::lock_guard lock(mutex);
                                                        --remaining;
                                                        done.notify_all();
                                                    }
                                                }));
    }
    for (const auto& request : requests) {
        for (std::size_t at = 0; at < audio.samples.size(); at += 2048) {
            const std::size_t count = std::min<std::size_t>(2048, audio.samples.size() - at);
            request->append(std::span(audio.samples).subspan(at, count), audio.sampleRate);
        }
        request->endAudio();
    }
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return remaining == 0; });
}

void BM_PocketSphinxRealTimeFactor(benchmark::State& state) {
    const std::optional<SpeechServiceAudioFile> audio = speech();
    if (!audio || audio->samples.empty()) {
        state.SkipWithError("espeak-ng could not make speech");
        return;
    }
    const int channels = static_cast<int>(state.range(0));
    const double seconds = double(audio->samples.size()) / audio->sampleRate;
    PocketSphinxSpeechService service;
    decodeTogether(service, *audio, channels);  // loads the decoders
    double wall = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        decodeTogether(service, *audio, channels);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        wall += elapsed;
    }
    state.counters["audio_s"] = seconds;
    state.counters["rtf_per_channel"] = wall / double(state.iterations()) / seconds;
}
BENCHMARK(BM_PocketSphinxRealTimeFactor)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
