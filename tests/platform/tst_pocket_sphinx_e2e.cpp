/*
 * Runs PocketSphinx end to end on speech made by espeak-ng and on silence, through both file tasks
 * and live buffer tasks. Each test passes the handler of a Delivery to a task, polls until the
 * delivery has ended, and then checks what arrived while holding its lock. initTestCase prepares
 * the WAV files that the tests share and notes which recogniser libraries are mapped before any
 * task starts. Waiting always comes before locking, because the handler needs the same mutex to
 * deliver.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <mutex>

#include "mapped_libraries.h"
#include "platform/console.h"
#include "platform/pocket_sphinx_speech_service.h"
#include "platform/speech_service_audio_file.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/speech_service_task.h"

namespace {

// With only four phrases to choose from, the text recognised in the spoken sample can be compared
// exactly.
const QString kGrammar = QStringLiteral(
    "#JSGF V1.0;\n"
    "grammar show;\n"
    "public <command> = stop the show | start the show | next cue | hello world;\n");

// Everything one task delivered, in order.
struct Delivery {
    // Calls arrive off the test's thread while the test polls. It is mutable so that the const
    // isEnded can lock it.
    mutable std::mutex mutex;
    QList<SpeechResult> results;
    QList<MurmelotError> errors;
    int callsAfterEnd = 0;
    bool ended = false;

    // The returned function keeps a pointer to this Delivery, so the object must outlive the last
    // call made to it.
    SpeechService::ResultHandler handler() {
        return [this](const std::optional<SpeechResult>& result,
                      const std::optional<MurmelotError>& error) {
            std::lock_guard lock(mutex);
            // Tested before ended is updated below, so the ending call itself is not counted, only
            // those that follow it.
            if (ended)
                ++callsAfterEnd;
            if (result)
                results.append(*result);
            if (error)
                errors.append(*error);
            // An error or a final result ends the delivery; a partial result does not. Once set,
            // the flag stays set.
            ended = ended || error || (result && result->isFinal);
        };
    }
    bool isEnded() const {
        std::lock_guard lock(mutex);
        return ended;
    }
};

// This process's mapped files that belong to PocketSphinx: the program's module and the
// recogniser's own library.
QStringList pocketSphinxLibrariesMapped() {
    return mappedLibraries(QStringLiteral("/proc/self/maps"),
                           {"libmurmelot-pocketsphinx.so", "libpocketsphinx.so"});
}

}  // namespace

class TestPocketSphinxE2E : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_speech;   // espeak-ng "stop the show", 22,050 Hz
    QString m_silence;  // 2 s of digital silence at 16 kHz
    // Kept as a snapshot because any test that runs a decoder changes the process's mappings for
    // good, and the check on them comes later.
    QStringList m_mappedBeforeFirstTask;

    // Gives the path of the written WAV file, or an empty string when espeak-ng cannot be started,
    // takes more than 30 s or exits with an error.
    QString speak(const QString& name, const QString& text) {
        const QString path = m_dir.filePath(name);
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), path, text});
        if (!espeak.waitForFinished(30000) || espeak.exitCode() != 0)
            return {};
        return path;
    }

private slots:
    void initTestCase() {
        // Making a service and asking it about locales needs no decoder.
        QVERIFY(PocketSphinxSpeechService().supportsLocale(QStringLiteral("en-US")));
        // Taken after a service was made and asked about a locale, so an empty list shows that
        // neither step loads the library.
        m_mappedBeforeFirstTask = pocketSphinxLibrariesMapped();
        m_speech = speak(QStringLiteral("stop.wav"), QStringLiteral("stop the show"));
        QVERIFY2(!m_speech.isEmpty(), "espeak-ng could not write speech");

        m_silence = m_dir.filePath(QStringLiteral("silence.wav"));
        QFile file(m_silence);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The length is passed because the header contains zero bytes, at which a plain C string
        // would end.
        QByteArray header(
            "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data", 40);
        // 2 s at 16,000 samples of 2 bytes each make 64,000 bytes.
        const quint32 bytes = 32000 * 2;
        // Copies the number in the host's byte order; WAV sizes are little-endian, so the host has
        // to be as well.
        header.append(reinterpret_cast<const char*>(&bytes), 4);
        file.write(header);
        file.write(QByteArray(int(bytes), '\0'));
    }

    // PocketSphinx is loaded with the first decoder, not before: a process that never
    // recognises never maps it.
    void pocketSphinxLoadsWithTheFirstDecoder() {
        QCOMPARE(m_mappedBeforeFirstTask, QStringList());
        ConsoleCapture console;
        PocketSphinxSpeechService service;
        service.setJsgfGrammar(kGrammar);
        Delivery delivery;
        service.startFileTask(QStringLiteral("en-US"), m_speech, {}, delivery.handler());
        QTRY_VERIFY_WITH_TIMEOUT(delivery.isEnded(), 60000);
        {
            std::lock_guard lock(delivery.mutex);
            QCOMPARE(delivery.errors.size(), 0);
        }
        // The list is compared in the order in which the names were asked for, so both libraries
        // must be mapped by now.
        QCOMPARE(pocketSphinxLibrariesMapped(),
                 (QStringList{QStringLiteral("libmurmelot-pocketsphinx.so"),
                              QStringLiteral("libpocketsphinx.so")}));
        // Console can hold lines back to count repeats; the flush brings them out before the
        // search.
        Console::flush();
        QVERIFY2(!console.contains(QStringLiteral("语音识别组件")),
                 qPrintable(console.lines().join(QLatin1Char('\n'))));
    }

    void fileRequestRecognisesGrammarPhrase() {
        PocketSphinxSpeechService service;
        service.setJsgfGrammar(kGrammar);
        Delivery delivery;
        SpeechRequestOptions options;
        options.shouldReportPartialResults = false;
        options.contextualStrings = {QStringLiteral("Murmelot"), QStringLiteral("舞台")};
        const auto task =
            service.startFileTask(QStringLiteral("en-US"), m_speech, options, delivery.handler());
        QTRY_VERIFY_WITH_TIMEOUT(delivery.isEnded(), 60000);
        std::lock_guard lock(delivery.mutex);
        QCOMPARE(delivery.errors.size(), 0);
        QCOMPARE(delivery.results.size(), 1);  // no partial results were asked for
        QCOMPARE(delivery.results[0].formattedString, QStringLiteral("stop the show"));
        QVERIFY(delivery.results[0].isFinal);
        QVERIFY(task->isFinished());
    }

    void silenceGivesNoSpeech_data() {
        QTest::addColumn<bool>("grammar");
        QTest::newRow("grammar") << true;
        QTest::newRow("language model") << false;
    }
    void silenceGivesNoSpeech() {
        QFETCH(bool, grammar);
        PocketSphinxSpeechService service;
        // Without a grammar the service falls back to its language model, so one body covers both
        // rows.
        if (grammar)
            service.setJsgfGrammar(kGrammar);
        Delivery delivery;
        service.startFileTask(QStringLiteral("en-US"), m_silence, {}, delivery.handler());
        QTRY_VERIFY_WITH_TIMEOUT(delivery.isEnded(), 60000);
        std::lock_guard lock(delivery.mutex);
        // Silence ends the task with one error, not with a final result whose text is empty.
        QCOMPARE(delivery.results.size(), 0);
        QCOMPARE(delivery.errors.size(), 1);
        QCOMPARE(delivery.errors[0].domain, QStringLiteral("kAFAssistantErrorDomain"));
        QCOMPARE(delivery.errors[0].code, 1110);
    }

    void unreadableFileIsAnError() {
        PocketSphinxSpeechService service;
        service.setJsgfGrammar(kGrammar);
        Delivery delivery;
        // No test creates this file. The failure comes through the handler, like any other
        // outcome, and not from the call that starts the task.
        service.startFileTask(QStringLiteral("en-US"), m_dir.filePath(QStringLiteral("none.wav")),
                              {}, delivery.handler());
        QTRY_VERIFY_WITH_TIMEOUT(delivery.isEnded(), 60000);
        std::lock_guard lock(delivery.mutex);
        QCOMPARE(delivery.errors.size(), 1);
        QCOMPARE(delivery.errors[0].code, int(SpeechServiceError::audioUnreadable));
    }

    // Live audio pushed in 2048-frame buffers at the capture's rate: partial results while
    // the text grows, the final text at the end of audio, nothing after it.
    void bufferRequestGivesPartialsThenFinal() {
        const std::optional<SpeechServiceAudioFile> audio = SpeechServiceAudioFile::read(m_speech);
        QVERIFY(audio);
        PocketSphinxSpeechService service;
        service.setJsgfGrammar(kGrammar);
        SpeechRequestOptions options;
        options.taskHint = SpeechTaskHint::dictation;
        auto request = std::make_shared<SpeechServiceBufferRequest>(options);
        Delivery delivery;
        const auto task =
            service.startBufferTask(QStringLiteral("en-US"), request, delivery.handler());
        // Half a second of zeros, 11,025 samples at 22,050 Hz, pushed both before and after the
        // speech.
        const std::vector<float> pause(std::size_t(audio->sampleRate / 2), 0.0f);
        request->append(pause, audio->sampleRate);
        for (std::size_t at = 0; at < audio->samples.size(); at += 2048) {
            // The last buffer holds whatever is left, which may be fewer than 2048 frames.
            const std::size_t count = std::min<std::size_t>(2048, audio->samples.size() - at);
            request->append(std::span(audio->samples).subspan(at, count), audio->sampleRate);
        }
        request->append(pause, audio->sampleRate);
        // Polls for a first result instead of for the end, since the audio is still open. The
        // lambda takes the lock afresh on each try, leaving the handler free to deliver in
        // between.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                std::lock_guard lock(delivery.mutex);
                return !delivery.results.isEmpty();
            }(),
            60000);
        QVERIFY(!delivery.isEnded());  // no final before the end of audio
        request->endAudio();
        QTRY_VERIFY_WITH_TIMEOUT(delivery.isEnded(), 60000);
        // A finished task makes no more calls, so the lists below are complete and the count of
        // late calls is conclusive.
        QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), 60000);

        std::lock_guard lock(delivery.mutex);
        QCOMPARE(delivery.errors.size(), 0);
        QVERIFY(delivery.results.size() >= 2);
        // The loop stops short of the last result: of three, the first two must be partial and
        // differ from each other. The final one may repeat the text of the last partial.
        for (qsizetype i = 0; i + 1 < delivery.results.size(); ++i) {
            QVERIFY(!delivery.results[i].isFinal);
            if (i > 0)  // partials come only when the text changed
                QVERIFY(delivery.results[i].formattedString !=
                        delivery.results[i - 1].formattedString);
        }
        QVERIFY(delivery.results.last().isFinal);
        QCOMPARE(delivery.results.last().formattedString, QStringLiteral("stop the show"));
        QCOMPARE(delivery.callsAfterEnd, 0);
    }

    void cancelEndsWithCanceledOnly() {
        PocketSphinxSpeechService service;
        service.setJsgfGrammar(kGrammar);
        auto request = std::make_shared<SpeechServiceBufferRequest>();
        Delivery delivery;
        const auto task =
            service.startBufferTask(QStringLiteral("en-US"), request, delivery.handler());
        const std::vector<float> quiet(4800, 0.0f);
        request->append(quiet, 48000);
        task->cancel();
        // The second call must not bring a second error; the count below would show it.
        task->cancel();  // harmless
        QTRY_VERIFY_WITH_TIMEOUT(delivery.isEnded(), 60000);
        request->endAudio();
        // A later end of audio adds nothing.
        QTest::qWait(300);
        std::lock_guard lock(delivery.mutex);
        QCOMPARE(delivery.errors.size(), 1);
        QCOMPARE(delivery.errors[0].domain, QStringLiteral("kAFAssistantErrorDomain"));
        QVERIFY(delivery.errors[0].description.contains(QStringLiteral("canceled")));
        QCOMPARE(delivery.callsAfterEnd, 0);
    }

    // Without a grammar the full language model decodes; the text is not fixed, but speech
    // gives a final result.
    void languageModelIsTheDefault() {
        PocketSphinxSpeechService service;
        Delivery delivery;
        service.startFileTask(QStringLiteral("en-US"), m_speech, {}, delivery.handler());
        // Allows twice the time that the grammar tests get, since the full model is in use.
        QTRY_VERIFY_WITH_TIMEOUT(delivery.isEnded(), 120000);
        std::lock_guard lock(delivery.mutex);
        QCOMPARE(delivery.errors.size(), 0);
        QVERIFY(delivery.results.last().isFinal);
        QVERIFY(!delivery.results.last().formattedString.isEmpty());
    }

    // Destroying the service cancels a live task that never got its end of audio.
    void destructionEndsRunningTasks() {
        // Declared outside the block so that it outlives the service, whose destructor causes the
        // last call into it.
        Delivery delivery;
        {
            PocketSphinxSpeechService service;
            service.setJsgfGrammar(kGrammar);
            auto request = std::make_shared<SpeechServiceBufferRequest>();
            service.startBufferTask(QStringLiteral("en-US"), request, delivery.handler());
        }
        // Checked without waiting: the error must have been delivered by the time the destructor
        // returns.
        QVERIFY(delivery.isEnded());
        std::lock_guard lock(delivery.mutex);
        QCOMPARE(delivery.errors.size(), 1);
        QCOMPARE(delivery.errors[0].code, int(SpeechServiceError::canceled));
    }
};

QTEST_GUILESS_MAIN(TestPocketSphinxE2E)
#include "tst_pocket_sphinx_e2e.moc"
