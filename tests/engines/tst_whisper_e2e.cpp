#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "engines/wav_reader.h"
#include "engines/whisper_cli_transcriber.h"
#include "scoped_environment.h"
#include "test_speech.h"

namespace {

// The phrases the stand-in's grammar knows; the test speaks two of them.
// Pushes `script` into a transcriber at 48 kHz in 10 ms blocks, paced by the wall clock,
// and silence once the script has run out. Main thread.
class RealTimeFeeder {
public:
    RealTimeFeeder(OfflineTranscriber& transcriber, std::vector<float> script)
        : m_transcriber(transcriber), m_script(std::move(script)) {
        m_clock.start();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { feedDue(); });
        m_timer.start(10);
    }

private:
    void feedDue() {
        const qint64 due = m_clock.elapsed() * 48;
        while (m_fed + 480 <= due) {
            std::vector<float> block(480, 0.0f);
            for (std::size_t i = 0; i < block.size(); ++i) {
                const std::size_t at = std::size_t(m_fed) + i;
                if (at < m_script.size())
                    block[i] = m_script[at];
            }
            m_transcriber.appendExternalSamples(std::move(block), 48000);
            m_fed += 480;
        }
    }

    OfflineTranscriber& m_transcriber;
    const std::vector<float> m_script;
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_fed = 0;
};

}  // namespace

// Synthetic speech through the whole Whisper road: segmentation, gates, the temporary WAV
// file, a real recogniser behind the whisper-cli command line (PocketSphinx), the text
// filters and onText.
class TestWhisperEndToEnd : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QVERIFY2(TestSpeech::missingTools().isEmpty(), qPrintable(TestSpeech::missingTools()));
        const QString standIn =
            TestSpeech::useWhisperStandIn(m_env, m_dir.path(), WHISPER_POCKETSPHINX);
        QVERIFY2(standIn.isEmpty(), qPrintable(standIn));
    }

    void spokenPhrasesBecomeTexts() {
        // A capture device's rate: the segments reach the tool at 48 kHz.
        const WAVSamples first = speak(QStringLiteral("turn on the lights"));
        const WAVSamples second = speak(QStringLiteral("open the stage door"));
        QCOMPARE(first.sampleRate, 48000);
        QVERIFY(first.samples.size() > 24000 && second.samples.size() > 24000);

        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        options.locale = QStringLiteral("en-US");
        options.noiseGateThreshold = 0.01f;
        auto transcriber = WhisperCLITranscriber::create(options);
        QStringList texts;
        QStringList errors;
        transcriber->onText = [&texts](const QString& t) { texts << t; };
        transcriber->onError = [&errors](const QString& e) { errors << e; };
        transcriber->startSegmentation();

        // In real time, as a capture device delivers it: the phrases with a second of
        // silence after each, then silence for as long as the test waits.
        std::vector<float> script = first.samples;
        script.resize(script.size() + 48000, 0.0f);
        script.insert(script.end(), second.samples.begin(), second.samples.end());
        RealTimeFeeder feeder(*transcriber, std::move(script));
        QTRY_VERIFY_WITH_TIMEOUT(texts.size() >= 2 || !errors.isEmpty(), 60000);
        QCOMPARE(errors, QStringList());
        QCOMPARE(texts, (QStringList{QStringLiteral("turn on the lights"),
                                     QStringLiteral("open the stage door")}));
        transcriber->stop();
    }

private:
    WAVSamples speak(const QString& phrase) {
        const QString speech = m_dir.filePath(QStringLiteral("speech.wav"));
        if (!TestSpeech::synthesize(phrase, speech, 48000, m_dir.path()))
            return {};
        return readWAVSamples(speech).value_or(WAVSamples());
    }
    QTemporaryDir m_dir;
    ScopedEnvironment m_env;
};

QTEST_GUILESS_MAIN(TestWhisperEndToEnd)
#include "tst_whisper_e2e.moc"
