// The single-channel platform path, driven through the speech recogniser with no channel
// defined: capture of the default input's first channel, the level gate, the silence timer
// that ends a segment, the task replacement after it, errors and Stop. Real managers on a
// private settings file; the clock, the audio hardware and the speech service are the test
// doubles.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <future>

#include "automation/automation_manager.h"
#include "automation/midi_controller.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "fake_speech_service.h"
#include "fake_translation_service.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/speech_service_buffer_request.h"
#include "recognition/channel_recognizer.h"
#include "recognition/recognition_hotwords.h"
#include "recognition/recognition_settings.h"
#include "recognition/single_channel_platform_recognition.h"
#include "recognition/speech_recognizer.h"
#include "recognition/translation_manager.h"
#include "recognition_rig.h"

using namespace std::chrono_literals;
using Path = SingleChannelPlatformRecognition;

namespace {
constexpr int kDeadlineMs = 20000;
const QString kDevice = RecognitionRig::deviceUid();
const QString kAf = QString::fromLatin1(SpeechServiceError::kDomain);

struct Rig : RecognitionRig {
    std::unique_ptr<SpeechRecognizer> recognizer;

    explicit Rig(double sourceRate = 48000) : RecognitionRig(sourceRate) {
        SpeechRecognizer::Dependencies dependencies;
        dependencies.clock = &clock;
        dependencies.speechService = speech;
        dependencies.channelEnvironment.hardware = &hardware;
        dependencies.channelEnvironment.clock = &clock;
        dependencies.contextualStrings = [this] { return recognitionHotwords(store); };
        recognizer = std::make_unique<SpeechRecognizer>(dependencies);
        recognizer->setManagers(&automation, &channels, &keywords, &languages, &translation,
                                &settings);
    }
    ~Rig() { recognizer.reset(); }

    // Starts and waits until the first task runs.
    void start() {
        recognizer->startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer->isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(speech->liveTaskCount(), 1, kDeadlineMs);
        recognizer->audioQueue().sync([] {});
        QCoreApplication::processEvents();
    }

    // Plays a result into task `index` and lets it reach the main thread.
    void say(int index, const QString& text, bool isFinal = false) {
        speech->deliverResult(index, text, isFinal);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer->recognizedText(), text, kDeadlineMs);
    }

    // Cycles of the 4-channel default source with `value` on its first channel.
    void play(std::size_t frames, float value, std::size_t cycle = 700) {
        AudioInputReceiver* receiver = hardware.receiver();
        QVERIFY(receiver);
        for (std::size_t done = 0; done < frames; done += cycle) {
            const std::size_t count = std::min(cycle, frames - done);
            std::vector<float> interleaved(count * 4, 0.5f);
            for (std::size_t frame = 0; frame < count; ++frame)
                interleaved[frame * 4] = value;
            receiver->receiveFrames(interleaved.data(), std::uint32_t(count), 4);
        }
    }
};

std::vector<float> drained(SpeechServiceBufferRequest& request) {
    std::vector<float> samples;
    std::vector<SpeechServiceBufferRequest::RateRun> runs;
    request.take(samples, runs);
    return samples;
}
}  // namespace

class TestSingleChannel : public QObject {
    Q_OBJECT

private slots:
    // A channel stopped in a test comes back through the main loop to be released; as at
    // the end of the program, that is waited for, so no channel queue ends after the main
    // loop has stopped and leaks what lives on it.
    void cleanup() {
        QVERIFY(ChannelRecognizer::awaitReleases(std::chrono::milliseconds(kDeadlineMs)));
    }

    void tapSampleRate_data() {
        QTest::addColumn<double>("input");
        QTest::addColumn<double>("tap");
        QTest::newRow("8 kHz is raised") << 8000.0 << 16000.0;
        QTest::newRow("16 kHz") << 16000.0 << 16000.0;
        QTest::newRow("48 kHz kept") << 48000.0 << 48000.0;
    }
    void tapSampleRate() {
        QFETCH(double, input);
        QFETCH(double, tap);
        QCOMPARE(Path::tapSampleRate(input), tap);
        // The capture asks the server for that rate.
        Rig rig(input);
        rig.start();
        QCOMPARE(rig.hardware.lastRequest().sampleRate, tap);
        QCOMPARE(rig.hardware.lastRequest().uid, kDevice);
    }

    void bufferRMS_data() {
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("passes");
        QTest::newRow("at the gate") << 0.012f << true;
        QTest::newRow("just below") << 0.0119f << false;
        QTest::newRow("negative") << -0.05f << true;
    }
    void bufferRMS() {
        QFETCH(float, value);
        QFETCH(bool, passes);
        const std::vector<float> block(Path::kTapFrames, value);
        QCOMPARE(Path::bufferRMS(block) >= Path::kLevelThreshold, passes);
        QCOMPARE(Path::bufferRMS({}), 0.0f);
    }

    void isNoSpeechError_data() {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("noSpeech");
        // Decided by domain and code: the description plays no part.
        QTest::newRow("no-speech words, other code") << kAf << 1 << "No Speech here" << false;
        QTest::newRow("无语音, other domain") << "x" << 1 << "无语音" << false;
        QTest::newRow("speech + detect") << kAf << 1 << "Speech was not Detected" << false;
        QTest::newRow("1110") << kAf << 1110 << "Whatever" << true;
        QTest::newRow("203") << kAf << 203 << "Whatever" << true;
        QTest::newRow("301") << kAf << 301 << "Whatever" << true;
        QTest::newRow("1110 elsewhere") << "x" << 1110 << "Whatever" << false;
        QTest::newRow("other") << kAf << 1 << "Whatever" << false;
    }
    void isNoSpeechError() {
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(bool, noSpeech);
        MurmelotError error;
        error.domain = domain;
        error.code = code;
        error.description = description;
        QCOMPARE(Path::isNoSpeechError(error), noSpeech);
    }

    // The first task's request: the recogniser's options, and only 2048-frame blocks of the
    // first channel at or above the gate (0.012 passes, 0.0119 does not).
    void gatedBlocksOfTheFirstChannelReachTheRequest() {
        Rig rig;
        rig.start();
        const FakeSpeechService::Started task = rig.speech->task(0);
        QCOMPARE(task.locale, QStringLiteral("zh-CN"));
        QVERIFY(task.request->options().shouldReportPartialResults);
        QCOMPARE(task.request->options().taskHint, SpeechTaskHint::dictation);
        QVERIFY(!task.request->options().requiresOnDeviceRecognition);
        QVERIFY(task.request->options().contextualStrings.size() >= 114);

        rig.play(2048, 0.0119f);
        rig.play(2048, 0.012f);
        rig.play(2048 * 2, 0.3f, 1500);
        rig.play(1000, 0.3f);  // not a whole block yet
        // The passing blocks arrive in order, and nothing of the quiet one.
        std::vector<float> all;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const std::vector<float> more = drained(*task.request);
                all.insert(all.end(), more.begin(), more.end());
                return all.size() >= 3 * 2048;
            }(),
            kDeadlineMs);
        QCOMPARE(all.size(), std::size_t(3 * 2048));
        QCOMPARE(all.front(), 0.012f);
        QCOMPARE(all[2047], 0.012f);
        QCOMPARE(all[2048], 0.3f);
        QCOMPARE(all.back(), 0.3f);
        rig.recognizer->stopListening();
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
    }

    // A segment ends 0.7 s after the last change of the live text: changes re-arm the timer,
    // an unchanged text or a final result does not. The record carries the text; keywords
    // are announced once, at the end; the task is then replaced and the old one's late
    // words are ignored.
    void segmentEndsAfterTheTextStopsChanging() {
        Rig rig;
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = QStringLiteral("show");
        keyword.triggerAlert = true;
        rig.keywords.addKeyword(keyword);
        int announced = 0;
        QObject context;
        NotificationCenter::defaultCenter().observe(QStringLiteral("KeywordDetected"), &context,
                                                    [&](const auto&) { ++announced; });
        QSignalSpy records(&rig.recognizer->finalizedMessageData(),
                           &MessageDataPublisher::messageFinalized);
        ConsoleCapture console;
        rig.start();

        rig.say(0, QStringLiteral("stop"));
        rig.clock.advance(500ms);
        rig.say(0, QStringLiteral("stop the show"));
        rig.clock.advance(500ms);
        rig.speech->deliverResult(0, QStringLiteral("stop the show"), true);  // unchanged
        QCoreApplication::processEvents();
        rig.clock.advance(150ms);
        QCOMPARE(records.count(), 0);
        QCOMPARE(announced, 0);
        rig.clock.advance(50ms);  // 0.7 s after the last change
        QCOMPARE(records.count(), 1);
        const MessageData record = records.at(0).at(0).value<MessageData>();
        QCOMPARE(record.text, QStringLiteral("stop the show"));
        QCOMPARE(record.channelId, std::nullopt);
        QCOMPARE(record.detectedKeywords, QList<QUuid>{keyword.id});
        QCOMPARE(announced, 1);
        QVERIFY(rig.recognizer->recognizedText().isEmpty());

        QTRY_COMPARE_WITH_TIMEOUT(rig.speech->liveTaskCount(), 2, kDeadlineMs);
        QVERIFY(rig.speech->task(0).task->isCancelled());
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("✅ 识别已重新启动，继续监听...")),
                                 kDeadlineMs);
        QVERIFY(rig.recognizer->isListening());
        rig.speech->deliverResult(0, QStringLiteral("stop the show again"), false);
        rig.say(1, QStringLiteral("next"));
        rig.clock.advance(2s);
        QCOMPARE(records.count(), 2);
        QCOMPARE(records.at(1).at(0).value<MessageData>().text, QStringLiteral("next"));
        QCOMPARE(announced, 1);
    }

    // With a global translation locale the finished text is sent for translation, from the
    // global recognition locale (the job then waits for a translation bridge).
    void finishedTextIsSentForTranslation() {
        Rig rig;
        rig.languages.setGlobalTranslationLocale(QStringLiteral("es"));
        ConsoleCapture console;
        rig.start();
        rig.say(0, QStringLiteral("hello world"));
        rig.clock.advance(700ms);
        QVERIFY(console.contains(
            QStringLiteral("🗣️ Finalized text=hello world channel=nil targetTranslation=es")));
        QVERIFY(
            console.contains(QStringLiteral("🧭 Translation request source=zh-CN target=es")));
        QVERIFY(rig.translation.activeJob().has_value());
        QCOMPARE(rig.translation.activeJob()->text, QStringLiteral("hello world"));
        QCOMPARE(rig.translation.activeJob()->sourceLocale, QStringLiteral("zh-CN"));
        QCOMPARE(rig.translation.activeJob()->targetLocale, QStringLiteral("es"));
    }

    void errors_data() {
        QTest::addColumn<bool>("restarted");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("message");  // empty: ignored
        const QString limited =
            QStringLiteral("本地语音识别服务暂时不可用（1101），请关闭离线模式或稍后重试");
        QTest::newRow("1101") << false << kAf << 1101 << "No speech" << limited;
        QTest::newRow("1110, any text") << false << kAf << 1110 << "Oops" << QString();
        QTest::newRow("1110 elsewhere") << false << "x" << 1110 << "Oops"
                                        << "识别错误: Oops";
        QTest::newRow("216 first task") << false << kAf << 216 << "Oops"
                                        << "识别错误: Oops";
        QTest::newRow("216 restarted") << true << kAf << 216 << "Oops" << QString();
        // A cancellation is known by its code, never by its words.
        QTest::newRow("301, any text") << false << kAf << 301 << "Oops" << QString();
        QTest::newRow("canceled, other code") << false << "x" << 5 << "was canceled"
                                              << "识别错误: was canceled";
        QTest::newRow("取消, other code") << false << "x" << 5 << "已取消"
                                          << "识别错误: 已取消";
    }
    void errors() {
        QFETCH(bool, restarted);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(QString, message);
        Rig rig;
        rig.start();
        int task = 0;
        if (restarted) {
            rig.say(0, QStringLiteral("one"));
            rig.clock.advance(700ms);
            QTRY_COMPARE_WITH_TIMEOUT(rig.speech->liveTaskCount(), 2, kDeadlineMs);
            task = 1;
        }
        rig.speech->deliverError(task, code, description, domain);
        rig.say(task, QStringLiteral("after"));  // errors neither end nor restart anything
        QCOMPARE(rig.recognizer->errorMessage(),
                 message.isEmpty() ? std::nullopt : std::optional<QString>(message));
        QVERIFY(rig.recognizer->isListening());
        QCOMPARE(rig.speech->liveTaskCount(), task + 1);
    }

    // A capture that does not start reports it and leaves nothing running; the next Start
    // works once the input is back.
    void failedCaptureStartReleasesIt() {
        Rig rig;
        rig.hardware.openFailure = AudioInputFailure::cannotStart;
        rig.recognizer->startListening();
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.recognizer->errorMessage(),
            std::optional<QString>(QStringLiteral("音频引擎启动失败: 默认输入无法采集")),
            kDeadlineMs);
        QVERIFY(!rig.recognizer->isListening());
        QCOMPARE(rig.hardware.openStreams(), 0);
        QCOMPARE(rig.speech->taskCount(), 0);

        rig.hardware.openFailure = AudioInputFailure::none;
        rig.clock.advance(500ms);  // past the start throttle
        rig.start();
        QCOMPARE(rig.hardware.openStreams(), 1);
        QVERIFY(!rig.recognizer->errorMessage());
    }

    void unavailableRecognizer() {
        Rig rig;
        rig.speech->setAvailableLocales({});
        rig.recognizer->updateRecognizer(std::nullopt);
        rig.recognizer->startListening();
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.recognizer->errorMessage(),
            std::optional<QString>(
                QStringLiteral("语音识别器不可用。请检查：\n1. 网络连接（如果需要在线识别）\n2. "
                               "语言包是否已下载\n3. 系统设置中的语音识别权限")),
            kDeadlineMs);
        QVERIFY(!rig.recognizer->isListening());
        QCOMPARE(rig.hardware.openStreams(), 0);
    }

    // A restart that cannot make a new task reports it and stops listening.
    void failedRestartStopsListening() {
        Rig rig;
        ConsoleCapture console;
        rig.start();
        rig.say(0, QStringLiteral("hello"));
        rig.speech->setAvailableLocales({});
        rig.clock.advance(700ms);
        QTRY_COMPARE_WITH_TIMEOUT(rig.recognizer->errorMessage(),
                                  std::optional<QString>(QStringLiteral("语音识别器不可用")),
                                  kDeadlineMs);
        QVERIFY(!rig.recognizer->isListening());
        QVERIFY(console.contains(QStringLiteral("⚠️ 语音识别器不可用")));
        QCOMPARE(rig.hardware.openStreams(), 0);
        QCOMPARE(rig.speech->liveTaskCount(), 1);
    }

    // Once a segment has ended, by the silence timer or by Stop, whatever its task still
    // says is dropped at once, even before the audio queue has replaced or torn the task
    // down (the queue is held busy here to open that window).
    void lateWordsOfAnEndedSegmentAreDropped_data() {
        QTest::addColumn<bool>("byStop");
        QTest::newRow("silence timer") << false;
        QTest::newRow("stop") << true;
    }
    void lateWordsOfAnEndedSegmentAreDropped() {
        QFETCH(bool, byStop);
        Rig rig;
        QSignalSpy records(&rig.recognizer->finalizedMessageData(),
                           &MessageDataPublisher::messageFinalized);
        rig.start();
        rig.say(0, QStringLiteral("hello"));

        std::promise<void> release;
        struct Release {
            std::promise<void>& promise;
            ~Release() { promise.set_value(); }
        } releaseOnExit{release};
        rig.recognizer->audioQueue().async([held = release.get_future().share()] { held.wait(); });

        if (byStop)
            rig.recognizer->stopListening();
        else
            rig.clock.advance(700ms);
        QCOMPARE(records.count(), 1);
        QVERIFY(rig.recognizer->recognizedText().isEmpty());

        rig.speech->deliverResult(0, QStringLiteral("hello world"), false);
        bool handed = false;  // follows the result's hand-over to the main thread
        MainThread::post([&handed] { handed = true; });
        QTRY_VERIFY_WITH_TIMEOUT(handed, kDeadlineMs);
        QVERIFY(rig.recognizer->recognizedText().isEmpty());
        rig.clock.advance(2s);
        QCOMPARE(records.count(), 1);
    }

    // Stop turns pending text into a record without a restart, releases the input and
    // ignores whatever the ended task still says.
    void stopFinalizesPendingText() {
        Rig rig;
        QSignalSpy records(&rig.recognizer->finalizedMessageData(),
                           &MessageDataPublisher::messageFinalized);
        rig.start();
        rig.say(0, QStringLiteral("hello"));
        rig.recognizer->stopListening();
        QCOMPARE(records.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.recognizer->isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(rig.hardware.openStreams(), 0, kDeadlineMs);
        rig.speech->deliverResult(0, QStringLiteral("hello world"), true);
        rig.clock.advance(2s);
        QCoreApplication::processEvents();
        QVERIFY(rig.recognizer->recognizedText().isEmpty());
        QCOMPARE(records.count(), 1);
        QCOMPARE(rig.speech->liveTaskCount(), 1);
    }
};

QTEST_MAIN(TestSingleChannel)
#include "tst_single_channel.moc"
