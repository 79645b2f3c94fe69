// A real recogniser behind the whisper-cli command line, for end-to-end tests: honours
// -f, -of and -otxt (other arguments are accepted and ignored), recognises the WAV file
// with PocketSphinx's US English model and writes the words to <-of>.txt, with whisper-
// style log lines on standard output. WHISPER_STANDIN_JSGF names a JSGF grammar of the
// test phrases: synthetic speech is then recognised deterministically. Records each run
// in FAKE_TOOL_LOG.
#include <pocketsphinx.h>

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
#include <cstdio>
#include <vector>

#include "fake_tool_support.h"

namespace {

// The first channel of a 16-bit PCM WAV file as floats, and its rate.
std::vector<float> readMono16(const QString& path, int* rate) {
    const FakeWAVInfo info = fakeReadWavInfo(path);
    *rate = info.sampleRate;
    std::vector<float> samples;
    if (info.sampleRate == 0 || info.bitsPerSample != 16 || info.channels < 1)
        return samples;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return samples;
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return samples;
    const auto* raw = reinterpret_cast<const uchar*>(bytes.constData()) + data + 8;
    const qsizetype stride = 2 * info.channels;
    const qint64 frames = std::min<qint64>(info.frames, (bytes.size() - data - 8) / stride);
    samples.resize(std::size_t(std::max<qint64>(frames, 0)));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = float(qFromLittleEndian<qint16>(raw + qsizetype(i) * stride)) / 32768.0f;
    return samples;
}

// To 16 kHz: a moving average as a crude anti-alias filter when going down, then linear
// interpolation.
std::vector<qint16> to16k(const std::vector<float>& in, int rate) {
    std::vector<float> filtered = in;
    const int width = rate > 16000 ? (rate + 15999) / 16000 : 1;
    if (width > 1) {
        double sum = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            sum += in[i];
            if (i >= std::size_t(width))
                sum -= in[i - std::size_t(width)];
            filtered[i] = float(sum / width);
        }
    }
    const double step = double(rate) / 16000.0;
    std::vector<qint16> out;
    for (double position = 0; position + 1 < double(filtered.size()); position += step) {
        const std::size_t index = std::size_t(position);
        const double fraction = position - double(index);
        const double value = filtered[index] * (1 - fraction) + filtered[index + 1] * fraction;
        out.push_back(qint16(std::clamp(value, -1.0, 1.0) * 32767));
    }
    return out;
}

QByteArray recognize(const std::vector<qint16>& audio) {
    const QByteArray modelDir = QByteArray(MURMELOT_POCKETSPHINX_MODELDIR) + "/en-us";
    const QByteArray hmm = modelDir + "/en-us";
    const QByteArray dict = modelDir + "/cmudict-en-us.dict";
    const QByteArray lm = modelDir + "/en-us.lm.bin";
    const QByteArray grammar = fakeEnvironment("WHISPER_STANDIN_JSGF");
    cmd_ln_t* config =
        grammar.isEmpty()
            ? cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(),
                          "-dict", dict.constData(), "-logfn", "/dev/null", nullptr)
            : cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-jsgf",
                          grammar.constData(), "-dict", dict.constData(), "-logfn", "/dev/null",
                          nullptr);
    if (!config)
        return {};
    ps_decoder_t* decoder = ps_init(config);
    QByteArray text;
    if (decoder) {
        ps_start_utt(decoder);
        ps_process_raw(decoder, audio.data(), audio.size(), FALSE, TRUE);
        ps_end_utt(decoder);
        int32 score = 0;
        if (const char* hypothesis = ps_get_hyp(decoder, &score))
            text = hypothesis;
        ps_free(decoder);
    }
    cmd_ln_free_r(config);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const QString wav = arguments.value(arguments.indexOf(QStringLiteral("-f")) + 1);
    const QString base = arguments.value(arguments.indexOf(QStringLiteral("-of")) + 1);
    fakeRecordRun(QStringLiteral("whisper-cli"), arguments, wav);

    int rate = 0;
    const std::vector<float> samples = readMono16(wav, &rate);
    if (rate == 0) {
        std::fprintf(stderr, "error: failed to read WAV file '%s'\n", qPrintable(wav));
        return 10;
    }
    std::printf("\x1b[1mmain: processing '%s' (%zu samples, %.1f sec), 1 threads\x1b[0m\n",
                qPrintable(wav), samples.size(), double(samples.size()) / rate);
    const QByteArray text = recognize(to16k(samples, rate));
    std::printf("whisper_print_timings:     total time =   1.00 ms\n");
    if (arguments.contains(QStringLiteral("-otxt")) && !base.isEmpty()) {
        QFile out(base + QStringLiteral(".txt"));
        if (out.open(QIODevice::WriteOnly))
            out.write(text + '\n');
    }
    return 0;
}
