// One recognition request over the loopback websocket: 20 s of 48 kHz audio (3.84 MB of
// float samples in 10240-byte messages) sent to the stand-in server, which answers at
// once. BM_FirstByteToReply times the send and the wait for the reply only (the payload
// is built beforehand); BM_TranscribeWAV times the engine's whole request path, from
// reading the WAV file to the parsed reply. Target: under 50 ms on loopback.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <vector>

#include "engines/recognition_socket.h"
#include "engines/sherpa_onnx_runtime_bootstrap.h"
#include "engines/sherpa_onnx_websocket_engine.h"
#include "engines/wav_writer.h"
#include "platform/settings_store.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 20;

// Filled by main before the benchmarks run and only read by them, so the WAV and the payload are
// built outside the measured time.
struct Setup {
    QString wavPath;
    QByteArray payload;
    std::shared_ptr<SherpaOnnxWebSocketEngine> engine;
};

// Points at a local of main and is set only while the benchmarks run; they dereference it without
// a check.
Setup* g_setup = nullptr;

// A tone of about 237 Hz whose loudness swings with a sine of about 5 Hz, never above 0.2 in size.
// The result is the same on every run: 48000 × 20 = 960,000 samples.
std::vector<float> speechLikeAudio() {
    std::vector<float> audio(std::size_t(kRate) * kSeconds);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.2f * float(std::sin(0.031 * double(i)) * std::sin(0.0007 * double(i)));
    return audio;
}

// Two little-endian 32-bit integers, the sample rate and the byte count of the samples, then the
// samples as 32-bit floats: 8 + 960,000 × 4 = 3,840,008 bytes here. The count leaves out the 8
// header bytes.
QByteArray payloadOf(const std::vector<float>& audio) {
    QByteArray payload(8 + qsizetype(audio.size()) * 4, Qt::Uninitialized);
    qToLittleEndian<qint32>(kRate, payload.data());
    qToLittleEndian<qint32>(qint32(audio.size() * 4), payload.data() + 4);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        quint32 bits = 0;
        // Copies the float's bit pattern unconverted, so 1.0f becomes 0x3F800000 and is written as
        // 00 00 80 3F.
        std::memcpy(&bits, &audio[i], 4);
        qToLittleEndian<quint32>(bits, payload.data() + 8 + i * 4);
    }
    return payload;
}

void BM_FirstByteToReply(benchmark::State& state) {
    QString error;
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(g_setup->engine->serverPort()));
    // Opened once before the timed loop, so connecting is not part of the figure and each
    // iteration reuses the connection.
    auto socket = RecognitionSocket::open(url, std::chrono::seconds(10), nullptr, &error);
    if (!socket) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    for (auto _ : state) {
        // Waiting for the reply before the next send keeps one request in flight at a time.
        if (!socket->sendBinary(g_setup->payload, 10240, std::chrono::seconds(30), nullptr,
                                &error) ||
            !socket->receive(std::chrono::seconds(30), nullptr, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    // Counts the bytes sent, not the reply.
    state.SetBytesProcessed(state.iterations() * g_setup->payload.size());
}
// Wall time, because this thread's processor time would miss the wait for the server.
BENCHMARK(BM_FirstByteToReply)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_TranscribeWAV(benchmark::State& state) {
    for (auto _ : state) {
        const QString text =
            g_setup->engine->transcribe(g_setup->wavPath, QStringLiteral("zh-CN"), {}, {});
        // An empty text is the only sign of failure looked at here.
        if (text.isEmpty()) {
            state.SkipWithError("no reply");
            return;
        }
    }
}
BENCHMARK(BM_TranscribeWAV)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Set before the model directory is asked for below.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    qputenv("MURMELOT_FUNASR_SHERPA_WS_SERVER", FAKE_SHERPA_WS_SERVER);
    QCoreApplication app(argc, argv);
    SettingsStore settings(home.path() + QStringLiteral("/settings.json"));
    SherpaOnnxRuntimeBootstrap::bindSharedSettings(settings);

    const QString model =
        SherpaOnnxRuntimeBootstrap::shared(SherpaOnnxBackend::funasr).modelDirectory();
    QDir().mkpath(model);
    // Opening for writing creates each file, and nothing is written, so both stay empty.
    for (const char* name : {"tokens.txt", "model.int8.onnx"}) {
        QFile file(model + QLatin1Char('/') + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly))
            return 1;
    }
    const std::vector<float> audio = speechLikeAudio();
    Setup setup;
    setup.wavPath = home.path() + QStringLiteral("/twenty-seconds.wav");
    // A true result means the write failed.
    if (writeMonoPCM16WAV(audio, kRate, setup.wavPath))
        return 1;
    setup.payload = payloadOf(audio);
    setup.engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
    setup.engine->prewarm({});
    if (setup.engine->serverProcessId() == 0) {
        std::fprintf(stderr, "the stand-in recognition server did not start\n");
        return 1;
    }
    g_setup = &setup;

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_setup = nullptr;
    SherpaOnnxWebSocketEngine::shutdownAll();
    return 0;
}
