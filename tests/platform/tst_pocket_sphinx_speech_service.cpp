/*
 * Tests what surrounds recognition in the PocketSphinx service: resampling, WAV reading, request
 * buffering, model lookup, refusals and authorization. Small helpers build sine waves and WAV
 * bytes in memory, and the bytes are written to a temporary directory where a path is needed. Many
 * tests come in pairs, a _data function filling a table and a function of the same name that runs
 * once per row. The service calls its handlers on another thread, so what they write is guarded by
 * a mutex or atomic, and a test waits for the task or the answer before it checks.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <numbers>
#include <vector>

#include "platform/console.h"
#include "platform/pocket_sphinx_speech_service.h"
#include "platform/speech_service_audio_file.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_resampler.h"
#include "platform/speech_service_task.h"

namespace {

// The phase is worked out from the index each time, so no rounding error builds up over a long
// tone.
std::vector<float> sine(double frequency, double rate, std::size_t count, float amplitude = 0.5f) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] =
            amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * double(i) / rate));
    return samples;
}

// Root mean square, summed in double. An empty span gives 0 instead of dividing by zero. For a
// sine of amplitude 0.5 the result is about 0.354.
double rms(std::span<const float> samples) {
    double sum = 0;
    for (float x : samples)
        sum += double(x) * x;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Writes the low byte first, as WAV requires, whatever the host's byte order: 0x1234 becomes 34
// 12.
void putU16(QByteArray& out, quint16 v) {
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
// Lowest byte first again: 16 is written as 10 00 00 00.
void putU32(QByteArray& out, quint32 v) {
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// A WAV file of `channels` interleaved channels; `data` is the raw sample bytes.
QByteArray wavFile(quint16 format, quint16 channels, quint32 rate, quint16 bits,
                   const QByteArray& data, bool withListChunk = false) {
    // Without the optional chunk the bytes before the samples come to 44: 12 for the RIFF header,
    // 24 for the fmt chunk and 8 for the head of the data chunk. The row that cuts a file at 36
    // bytes depends on this layout.
    QByteArray out("RIFF");
    putU32(out, 0);  // readers must not rely on the RIFF size
    out.append("WAVE");
    if (withListChunk) {
        out.append("LIST");
        // The size leaves out the pad byte, so a reader that steps over 3 bytes instead of 4
        // misses the start of the next chunk.
        putU32(out, 3);
        out.append("abc");
        out.append('\0');  // pad byte of an odd chunk
    }
    out.append("fmt ");
    putU32(out, 16);
    putU16(out, format);
    putU16(out, channels);
    putU32(out, rate);
    // Bytes per second: 22,050 Hz, one channel and 16 bits give 44,100.
    putU32(out, rate * channels * bits / 8);
    // Bytes per frame across the channels: two channels of 16 bits give 4.
    putU16(out, quint16(channels * bits / 8));
    putU16(out, bits);
    out.append("data");
    // The size follows the bytes passed in, so a shortened buffer gets a header that agrees with
    // it.
    putU32(out, quint32(data.size()));
    out.append(data);
    return out;
}

}  // namespace

class TestPocketSphinxSpeechService : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    // Returns an empty path if the file cannot be opened. The QFile closes on return, so the bytes
    // are on disk before the caller reads them back.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return path;
    }

private slots:
    void resamplerKeepsBandAndLength_data() {
        QTest::addColumn<double>("inputRate");
        QTest::addColumn<double>("frequency");
        QTest::addColumn<double>("expectedRmsRatio");  // output RMS / input RMS, ±0.1
        QTest::newRow("48 kHz, 1 kHz tone") << 48000.0 << 1000.0 << 1.0;
        QTest::newRow("44.1 kHz, 500 Hz tone") << 44100.0 << 500.0 << 1.0;
        QTest::newRow("22.05 kHz, 2 kHz tone") << 22050.0 << 2000.0 << 1.0;
        QTest::newRow("16 kHz passes through") << 16000.0 << 3000.0 << 1.0;
        QTest::newRow("8 kHz upsampled") << 8000.0 << 440.0 << 1.0;
        // Above the output's Nyquist frequency: folded back unless filtered.
        QTest::newRow("48 kHz, 12 kHz tone removed") << 48000.0 << 12000.0 << 0.0;
        // At 16 kHz out, the highest frequency that can be kept is 8 kHz. Unfiltered, 15 kHz would
        // come back as 1 kHz, and the 12 kHz tone above as 4 kHz, both at full strength; a ratio
        // near 0 shows that the filter removed them.
        QTest::newRow("44.1 kHz, 15 kHz tone removed") << 44100.0 << 15000.0 << 0.0;
    }
    void resamplerKeepsBandAndLength() {
        QFETCH(double, inputRate);
        QFETCH(double, frequency);
        QFETCH(double, expectedRmsRatio);
        // As many samples as the rate makes one second of input, so every row should give about
        // 16,000 samples out.
        const std::vector<float> input = sine(frequency, inputRate, std::size_t(inputRate));
        SpeechServiceResampler resampler;
        resampler.reset(inputRate);
        std::vector<float> output;
        resampler.process(input, output);
        // Two samples of slack cover where the last output falls. This check also comes first
        // because the subspan below needs at least 800 samples, which are 50 ms of output.
        QVERIFY(std::abs(double(output.size()) - 16000.0) <= 2.0);
        // Skip the filter's settling time.
        const double ratio = rms(std::span(output).subspan(800)) / rms(input);
        QVERIFY2(std::abs(ratio - expectedRmsRatio) < 0.1, qPrintable(QString::number(ratio)));
    }

    // Feeds the same tone once whole and once in uneven pieces. The results agree only if the
    // resampler carries its state from call to call and process appends to the output instead of
    // replacing it.
    void resamplerIgnoresBlockBoundaries() {
        const std::vector<float> input = sine(700, 44100, 44100);
        SpeechServiceResampler whole;
        whole.reset(44100);
        std::vector<float> once;
        whole.process(input, once);

        SpeechServiceResampler pieces;
        pieces.reset(44100);
        std::vector<float> inPieces;
        std::size_t at = 0;
        // One round of sizes takes 9,565 samples. Four rounds and five more pieces reach 40,825 of
        // the 44,100, and the last piece is cut from 7000 to the 3,275 left.
        const std::size_t sizes[] = {1, 2, 511, 2048, 3, 7000};
        for (int i = 0; at < input.size(); ++i) {
            const std::size_t count = std::min(sizes[i % 6], input.size() - at);
            pieces.process(std::span(input).subspan(at, count), inPieces);
            at += count;
        }
        // Equal sizes must be established first, since the loop below indexes both vectors.
        QCOMPARE(inPieces.size(), once.size());
        for (std::size_t i = 0; i < once.size(); ++i)
            QVERIFY(std::abs(inPieces[i] - once[i]) < 1e-6f);
    }

    void audioFileReadsFirstChannel_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<double>("rate");
        QTest::addColumn<QList<float>>("expected");

        // Samples are scaled by 1/32768, so 16384 reads as 0.5 and -32768 as exactly -1, while the
        // largest positive value stays just under 1.
        QByteArray pcm;
        for (qint16 v : {qint16(0), qint16(16384), qint16(-32768), qint16(32767)})
            putU16(pcm, quint16(v));
        QTest::newRow("16-bit mono") << wavFile(1, 1, 22050, 16, pcm) << 22050.0
                                     << QList<float>{0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f};

        // Left and right alternate, with -1 in each right sample. Two frames must give two values,
        // and a right sample let through would show as a tiny negative number.
        QByteArray stereo;
        for (qint16 v : {qint16(16384), qint16(-1), qint16(-16384), qint16(-1)})
            putU16(stereo, quint16(v));
        QTest::newRow("16-bit stereo, left only")
            << wavFile(1, 2, 48000, 16, stereo) << 48000.0 << QList<float>{0.5f, -0.5f};

        QByteArray floats;
        for (float v : {0.25f, -0.75f}) {
            quint32 raw;
            // Copies the bit pattern of the float so that putU32 can write it low byte first.
            std::memcpy(&raw, &v, 4);
            putU32(floats, raw);
        }
        QTest::newRow("float, chunk before fmt")
            << wavFile(3, 1, 16000, 32, floats, true) << 16000.0 << QList<float>{0.25f, -0.75f};

        // Eight bytes become seven: three whole samples and half of a fourth.
        QByteArray odd = pcm;
        odd.chop(1);  // a truncated last sample is left out
        QTest::newRow("truncated data")
            << wavFile(1, 1, 8000, 16, odd) << 8000.0 << QList<float>{0.0f, 0.5f, -1.0f};
    }
    void audioFileReadsFirstChannel() {
        QFETCH(QByteArray, file);
        QFETCH(double, rate);
        QFETCH(QList<float>, expected);
        // The row's name serves as the file name, so rows do not overwrite each other's files.
        const QString path = writeFile(QString::fromLatin1(QTest::currentDataTag()), file);
        QString error;
        const std::optional<SpeechServiceAudioFile> audio =
            SpeechServiceAudioFile::read(path, &error);
        QVERIFY2(audio, qPrintable(error));
        QCOMPARE(audio->sampleRate, rate);
        QCOMPARE(QList<float>(audio->samples.begin(), audio->samples.end()), expected);
    }

    void audioFileRefusesOtherInput_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not RIFF") << QByteArray("RIFX\0\0\0\0WAVEfmt ", 16);
        QTest::newRow("8-bit PCM") << wavFile(1, 1, 8000, 8, QByteArray(10, 'a'));
        // The first 36 bytes are the RIFF header and the whole fmt chunk, so the file ends just
        // where the data chunk would begin.
        QTest::newRow("no data chunk") << wavFile(1, 1, 8000, 16, {}).left(36);
        // With no channels a frame has no bytes, so the data cannot be divided into frames and the
        // file must be refused.
        QTest::newRow("zero channels") << wavFile(1, 0, 8000, 16, QByteArray(8, 0));
    }
    void audioFileRefusesOtherInput() {
        QFETCH(QByteArray, file);
        const QString path = writeFile(QString::fromLatin1(QTest::currentDataTag()), file);
        QString error;
        QVERIFY(!SpeechServiceAudioFile::read(path, &error));
        QVERIFY(!error.isEmpty());
        // Also covers a missing file, and a call without an error string: that argument is
        // optional.
        QVERIFY(!SpeechServiceAudioFile::read(m_dir.filePath(QStringLiteral("missing.wav"))));
    }

    void bufferRequestKeepsOrderAndRates() {
        SpeechServiceBufferRequest request;
        const float a[] = {1, 2};
        const float b[] = {3};
        const float c[] = {4, 5};
        request.append(a, 48000);
        request.append(b, 48000);
        request.append({}, 48000);  // empty: ignored
        request.append(c, 16000);
        request.append(c, 0);  // no rate: ignored
        // Of the five appends, the empty one and the one without a rate do not count.
        QCOMPARE(request.appendedBufferCount(), std::size_t(3));

        std::vector<float> samples;
        std::vector<SpeechServiceBufferRequest::RateRun> runs;
        // take gives false while more audio may come and true once the audio has ended. Either way
        // it fills both vectors with what was waiting.
        QVERIFY(!request.take(samples, runs));
        QCOMPARE(samples, (std::vector<float>{1, 2, 3, 4, 5}));
        // The first two buffers share a rate and merge into one run. The third starts a new run at
        // sample 3, the index of its first sample.
        QCOMPARE(runs.size(), std::size_t(2));
        QCOMPARE(runs[0].begin, std::size_t(0));
        QCOMPARE(runs[0].sampleRate, 48000.0);
        QCOMPARE(runs[1].begin, std::size_t(3));
        QCOMPARE(runs[1].sampleRate, 16000.0);

        request.endAudio();
        request.append(a, 48000);  // after the end: ignored
        // Both vectors still held the earlier samples and runs, so finding them empty shows that
        // take replaces their contents.
        QVERIFY(request.take(samples, runs));
        QVERIFY(samples.empty());
        QVERIFY(runs.empty());
    }

    // A request keeps at most its bound waiting for the reader: a buffer that does not fit
    // whole is dropped and counted, later ones that fit are kept, and the drops go to the
    // console when the audio ends.
    void bufferRequestIsBounded_data() {
        QTest::addColumn<QList<int>>("buffers");  // sizes, appended in order at 16 kHz
        QTest::addColumn<int>("kept");
        QTest::addColumn<int>("dropped");
        QTest::newRow("fits exactly") << QList<int>{4, 4} << 8 << 0;
        QTest::newRow("one too many") << QList<int>{5, 4} << 5 << 4;
        // 5 are kept, 4 more would make 9 and are dropped whole, then 3 fit exactly: 5 + 3 = 8.
        QTest::newRow("smaller one after a drop") << QList<int>{5, 4, 3} << 8 << 4;
        QTest::newRow("larger than the bound") << QList<int>{9, 2} << 2 << 9;
    }

    void bufferRequestIsBounded() {
        QFETCH(QList<int>, buffers);
        QFETCH(int, kept);
        QFETCH(int, dropped);
        ConsoleCapture console;
        // The second argument is the bound, counted in samples and not in buffers.
        SpeechServiceBufferRequest request({}, 8);
        for (int size : buffers)
            request.append(std::vector<float>(std::size_t(size), 0.25f), 16000);
        QCOMPARE(request.droppedSampleCount(), std::uint64_t(dropped));

        std::vector<float> samples;
        std::vector<SpeechServiceBufferRequest::RateRun> runs;
        request.take(samples, runs);
        QCOMPARE(int(samples.size()), kept);
        // The storage handed back and forth always holds the whole bound.
        QVERIFY(samples.capacity() >= request.capacitySamples());
        // The take above emptied the request, so a buffer as large as the whole bound fits again.
        request.append(std::vector<float>(8, 0.5f), 16000);
        request.take(samples, runs);
        QCOMPARE(samples.size(), std::size_t(8));
        QVERIFY(samples.capacity() >= request.capacitySamples());

        // The drops happened before two calls to take, so the number printed at the end must be a
        // total that reading does not reset.
        request.endAudio();
        const QString line =
            QStringLiteral("⚠️ 实时识别请求缓冲已满，丢弃了 %1 个样本")
                .arg(dropped);
        // In the row without drops the line must be absent.
        QCOMPARE(console.contains(line), dropped > 0);
    }

    // Every change of rate starts a run; past the bound of runs a buffer that would start
    // one is dropped, while one at the last run's rate still fits.
    void bufferRequestBoundsRateChanges() {
        // 1024 samples leave room to spare for these one-sample buffers, so the drops counted
        // below come from the bound on runs.
        SpeechServiceBufferRequest request({}, 1024);
        const float sample[1] = {0.5f};
        // Each sample changes the rate and so starts a run. The last one has an odd index, and so
        // 16 kHz, only if kMaxRateRuns is even; the append at 16 kHz below relies on that to join
        // the last run.
        for (std::size_t i = 0; i < SpeechServiceBufferRequest::kMaxRateRuns; ++i)
            request.append(sample, i % 2 ? 16000.0 : 48000.0);
        request.append(sample, 8000.0);
        request.append(sample, 16000.0);
        request.append(sample, 8000.0);
        // The two samples at 8 kHz would each have started a run too many and were dropped. The
        // one at 16 kHz between them was kept, which makes the buffer count one more than the run
        // count.
        QCOMPARE(request.droppedSampleCount(), std::uint64_t(2));
        QCOMPARE(request.appendedBufferCount(), SpeechServiceBufferRequest::kMaxRateRuns + 1);
        std::vector<float> samples;
        std::vector<SpeechServiceBufferRequest::RateRun> runs;
        request.take(samples, runs);
        QCOMPARE(runs.size(), SpeechServiceBufferRequest::kMaxRateRuns);
    }

    void locales_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("supported");
        QTest::newRow("en-US") << "en-US" << true;
        // An underscore is accepted in place of the hyphen.
        QTest::newRow("en_US") << "en_US" << true;
        QTest::newRow("zh-CN has no model") << "zh-CN" << false;
        QTest::newRow("path in identifier") << "../en-us" << false;
        QTest::newRow("empty") << "" << false;
    }
    void locales() {
        QFETCH(QString, locale);
        QFETCH(bool, supported);
        QDir root(m_dir.filePath(QStringLiteral("models")));
        // mkpath also succeeds when the directory is already there, so every row can set up the
        // same tree again.
        QVERIFY(root.mkpath(QStringLiteral("en-us/en-us")));
        // Opening for writing creates the files and leaves them empty. That is enough here,
        // because these questions are answered without loading a model.
        for (const char* name : {"en-us/en-us.lm.bin", "en-us/cmudict-en-us.dict"}) {
            QFile file(root.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        PocketSphinxSpeechService service(root.path());
        QCOMPARE(service.supportsLocale(locale), supported);
        QCOMPARE(service.isAvailable(locale), supported);
        QCOMPARE(service.supportsOnDeviceRecognition(locale), supported);
    }

    // A locale without a model: one console line names the key and the files looked for,
    // and asking again (every start) prints nothing more.
    void missingModelNamesThePlacesTried_data() {
        QTest::addColumn<QByteArray>("variable");  // MURMELOT_POCKETSPHINX_MODEL_DIR
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("line");  // @: the model root
        QTest::newRow("zh-CN")
            << QByteArray() << "zh-CN"
            << "ℹ️ PocketSphinx 查找位置 — zh-CN model: MURMELOT_POCKETSPHINX_MODEL_DIR "
               "(未设置), "
               "@/zh-cn/zh-cn/, @/zh-cn/zh-cn.lm.bin, @/zh-cn/cmudict-zh-cn.dict";
        // The printed name keeps the locale as it was asked for, fr_FR, while the paths use lower
        // case and a hyphen, fr-fr.
        QTest::newRow("fr_FR, key set")
            << QByteArray("@") << "fr_FR"
            << "ℹ️ PocketSphinx 查找位置 — fr_FR model: "
               "MURMELOT_POCKETSPHINX_MODEL_DIR=@, "
               "@/fr-fr/fr-fr/, @/fr-fr/fr-fr.lm.bin, @/fr-fr/cmudict-fr-fr.dict";
    }
    void missingModelNamesThePlacesTried() {
        QFETCH(QByteArray, variable);
        QFETCH(QString, locale);
        QFETCH(QString, line);
        // This directory is never created, so no model can be found under it.
        const QString root =
            m_dir.filePath(QStringLiteral("models-%1").arg(QTest::currentDataTag()));
        // The environment belongs to the whole process, so the value is saved here and put back
        // once the service is gone.
        const QByteArray saved = qgetenv("MURMELOT_POCKETSPHINX_MODEL_DIR");
        if (variable.isEmpty())
            qunsetenv("MURMELOT_POCKETSPHINX_MODEL_DIR");
        else
            qputenv("MURMELOT_POCKETSPHINX_MODEL_DIR", QFile::encodeName(root));
        ConsoleCapture console;
        {
            PocketSphinxSpeechService service(root);
            QVERIFY(!service.isAvailable(locale));
            service.reportModelLocations(locale);
            service.reportModelLocations(locale);
        }
        qputenv("MURMELOT_POCKETSPHINX_MODEL_DIR", saved);
        // qgetenv returns an empty array for an unset variable as well as for an empty one, so an
        // empty value is put back as unset.
        if (saved.isEmpty())
            qunsetenv("MURMELOT_POCKETSPHINX_MODEL_DIR");
        // Compares everything captured, so two reports of the same locale must have left exactly
        // one line. The placeholder is replaced by the real root first.
        QCOMPARE(console.lines(), QStringList{line.replace(QLatin1Char('@'), root)});
    }

    // Requests the service cannot serve end with one error, delivered off the caller's thread.
    void refusedRequests_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("fileTask");
        QTest::addColumn<int>("code");
        const int authorized = int(SpeechAuthorizationStatus::authorized);
        QTest::newRow("denied, live") << int(SpeechAuthorizationStatus::denied) << "en-US" << false
                                      << int(SpeechServiceError::notAuthorized);
        QTest::newRow("restricted, file") << int(SpeechAuthorizationStatus::restricted) << "en-US"
                                          << true << int(SpeechServiceError::notAuthorized);
        QTest::newRow("not determined, live")
            << int(SpeechAuthorizationStatus::notDetermined) << "en-US" << false
            << int(SpeechServiceError::notAuthorized);
        // Permission is granted in this row and the next, so the locale without a model is what
        // causes the refusal.
        QTest::newRow("no model, live")
            << authorized << "zh-CN" << false << int(SpeechServiceError::serviceLimited);
        QTest::newRow("no model, file")
            << authorized << "fr-FR" << true << int(SpeechServiceError::serviceLimited);
    }
    void refusedRequests() {
        QFETCH(int, status);
        QFETCH(QString, locale);
        QFETCH(bool, fileTask);
        QFETCH(int, code);
        PocketSphinxSpeechService service;
        service.setAuthorizationStatus(SpeechAuthorizationStatus(status));
        std::mutex mutex;
        QList<MurmelotError> errors;
        int results = 0;
        bool onCallerThread = false;
        auto handler = [&](const std::optional<SpeechResult>& result,
                           const std::optional<MurmelotError>& error) {
            std::lock_guard lock(mutex);
            // thread() is the thread the test object lives on, which is the one that starts the
            // task. The flag stays set if any call came from there.
            onCallerThread = onCallerThread || QThread::currentThread() == thread();
            if (result)
                ++results;
            if (error)
                errors.append(*error);
        };
        // The file does not exist and the live request never receives audio or its end. The
        // expected codes are still those for permission or model, so a refusal must depend on
        // neither.
        std::shared_ptr<SpeechServiceTask> task =
            fileTask ? service.startFileTask(locale, m_dir.filePath(QStringLiteral("none.wav")), {},
                                             handler)
                     : service.startBufferTask(
                           locale, std::make_shared<SpeechServiceBufferRequest>(), handler);
        // A refused request still yields a task; the refusal comes through the handler.
        QVERIFY(task);
        // Waits before taking the lock, which the handler needs. Once the task is finished, the
        // count of errors can no longer change.
        QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), 10000);
        std::lock_guard lock(mutex);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].domain, QStringLiteral("kAFAssistantErrorDomain"));
        QCOMPARE(errors[0].code, code);
        QCOMPARE(results, 0);
        QVERIFY(!onCallerThread);
    }

    // The owner may drop what the handler writes to once the task is finished, so it is
    // finished only after the handler's last call has returned.
    void finishedOnlyAfterTheLastCall() {
        PocketSphinxSpeechService service;
        // A refused request is the quickest way to get a single call to the handler, with no audio
        // and no model.
        service.setAuthorizationStatus(SpeechAuthorizationStatus::denied);
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;  // guarded by mutex
        bool release = false;  // guarded by mutex
        const auto handler = [&](const std::optional<SpeechResult>&,
                                 const std::optional<MurmelotError>&) {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            // Waiting gives up the mutex, so the test can lock it and see entered while this call
            // is still running.
            changed.wait(lock, [&] { return release; });
        };
        std::shared_ptr<SpeechServiceTask> task = service.startBufferTask(
            QStringLiteral("en-US"), std::make_shared<SpeechServiceBufferRequest>(), handler);
        QVERIFY(task);
        {
            std::unique_lock lock(mutex);
            // The predicate also covers a notification sent before the wait began, and the time
            // limit makes a call that never comes fail instead of hang.
            QVERIFY(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
        }
        // Only stored here and checked after the release: a failing QVERIFY returns at once and
        // would leave the handler waiting for good.
        const bool finishedDuringTheCall = task->isFinished();
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        QVERIFY(!finishedDuringTheCall);
        QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), 10000);
    }

    void requestAuthorizationGrantsUndetermined_data() {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("answer");
        QTest::newRow("not determined") << int(SpeechAuthorizationStatus::notDetermined)
                                        << int(SpeechAuthorizationStatus::authorized);
        // Only an undetermined status changes when asked; a refusal already on record is given
        // back as it is.
        QTest::newRow("denied stays denied")
            << int(SpeechAuthorizationStatus::denied) << int(SpeechAuthorizationStatus::denied);
        QTest::newRow("restricted stays restricted") << int(SpeechAuthorizationStatus::restricted)
                                                     << int(SpeechAuthorizationStatus::restricted);
    }
    void requestAuthorizationGrantsUndetermined() {
        QFETCH(int, before);
        QFETCH(int, answer);
        PocketSphinxSpeechService service;
        service.setAuthorizationStatus(SpeechAuthorizationStatus(before));
        // Starts at a value that no row expects, so the wait below cannot succeed before the
        // answer has arrived.
        std::atomic<int> received{-1};
        std::atomic<bool> onCallerThread{false};
        service.requestAuthorization([&](SpeechAuthorizationStatus status) {
            // Stored before received, so that once the test sees the answer, this flag is already
            // up to date.
            onCallerThread = QThread::currentThread() == thread();
            received = int(status);
        });
        QTRY_COMPARE_WITH_TIMEOUT(received.load(), answer, 10000);
        // The service must also keep the answer as its own status, not just pass it to the
        // callback.
        QCOMPARE(int(service.authorizationStatus()), answer);
        QVERIFY(!onCallerThread);
    }
};

QTEST_GUILESS_MAIN(TestPocketSphinxSpeechService)
#include "tst_pocket_sphinx_speech_service.moc"
