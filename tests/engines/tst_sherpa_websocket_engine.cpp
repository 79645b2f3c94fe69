/*
 * Tests the speech engine that keeps one local WebSocket server per model family and uses a
 * one-shot tool when that server is unusable. Both programs are fakes steered by environment
 * variables; they log to two files, which records() and oneShotRuns() read back. Engine calls run
 * in the background or on a thread while the test polls. cleanup() calls shutdownAll(), so every
 * row starts with a new engine, on ports from a block claimed for the whole run. Slots run in
 * declaration order, and the last one needs Qwen still uninstalled.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <thread>

#include "engines/offline_tool_queue.h"
#include "engines/segmentation_tuning.h"
#include "engines/sherpa_cli_transcriber.h"
#include "engines/sherpa_onnx_runtime_bootstrap.h"
#include "engines/sherpa_onnx_websocket_engine.h"
#include "engines/wav_writer.h"
#include "fake_clock.h"
#include "model_archive_builder.h"
#include "platform/app_paths.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "run_in_background.h"
#include "settings_test_folder.h"

using namespace std::chrono_literals;

namespace {

// Upper limit in milliseconds for waits that end as soon as their condition holds. A generous
// value therefore costs time just when a test fails, and it spares slow machines false alarms.
constexpr int kWait = 60000;
// Differs from every reply of the fake server, so the transcript itself shows whether the socket
// or the one-shot tool answered.
const QString kCLIText = QStringLiteral("一次性结果");

// Listens on `port`. Other programs' outgoing connections borrow ports of this range
// for a moment, so a busy port is retried until it comes free.
bool hold(QTcpServer& server, quint16 port) {
    // The condition is the listen() call itself, repeated while events are processed, so the port
    // is held the moment the wait succeeds. Checking first and listening afterwards would leave a
    // gap in between.
    if (QTest::qWaitFor([&] { return server.listen(QHostAddress::LocalHost, port); }, kWait))
        return true;
    qWarning("cannot listen on %d: %s", port, qPrintable(server.errorString()));
    return false;
}

// Each run of this test takes its own block of 100 ports, below the ephemeral range and
// away from the product's ranges, so that two runs side by side (two build trees, or a
// sanitizer build next to the normal one) never meet. The claim is an abstract socket
// name: machine-wide, and released by the kernel when the process ends however it ends.
quint16 claimPortBlock() {
    constexpr int kFirst = 20000;
    constexpr int kBlocks = 100;
    for (int block = 0; block < kBlocks; ++block) {
        // SOCK_CLOEXEC keeps the servers started by this process from inheriting the descriptor.
        // Otherwise a child that outlived the test would go on holding the block.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = "murmelot-test-port-block-" + QByteArray::number(block);
        // The address was zero-initialised and the copy starts at offset 1, so sun_path keeps a
        // leading zero byte. That byte is what makes the name abstract instead of a path in the
        // file system.
        std::memcpy(address.sun_path + 1, name.constData(), std::size_t(name.size()));
        // An abstract name is as long as the length says, trailing zeros included, so the exact
        // size is passed. For block 7 that is the path's offset + 1 + 26 characters.
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        // Whichever process binds the name owns the block: block 7 gives ports 20700 to 20799, and
        // the last one ends at 29999. Any failure to bind moves on to the next block, and 0 is
        // returned when none is left.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0)
            return quint16(kFirst + block * 100);  // fd stays open for the whole run
        ::close(fd);
    }
    return 0;
}

// Signal 0 only probes. A refusal for lack of permission still proves that the process exists, so
// ESRCH alone counts as gone. The check for pid > 0 comes first because kill() gives 0 and
// negative numbers the meaning of process groups, and because the engine reports 0 when it has no
// server.
bool processExists(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

// A name ending in a slash becomes a folder, others become one-byte files with their parent
// folders created first. QVERIFY returns from this helper alone, so after a failure the caller
// runs on with the test already marked as failed.
void makeFiles(const QString& folder, const QStringList& names) {
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        if (name.endsWith(QLatin1Char('/'))) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
}

QString writeTone(const QString& path, int rate, int samples) {
    std::vector<float> audio(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        audio[std::size_t(i)] = 0.3f * float(std::sin(0.05 * i));
    if (writeMonoPCM16WAV(audio, rate, path))
        return {};
    return path;
}

}  // namespace

// The engines and the shared installers outlive a single slot, so state is reset around every row:
// init() clears the fakes' switches and the logs, and cleanup() ends the servers. Model files and
// the port block stay for the whole run.
class TestSherpaWebSocketEngine : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_scratch;
    // Must be declared before m_settings, whose initialiser calls freshPath() on it; members are
    // initialised in the order of their declaration.
    SettingsTestFolder m_settingsFolder;
    SettingsStore m_settings{m_settingsFolder.freshPath()};  // the shared installers read it
    quint16 m_portBase = 0;  // FunASR's range; SenseVoice +30, Qwen +60, spare +90…+99
    QStringList m_status;
    QStringList m_errors;

    QString recordPath() const { return m_scratch.path() + QStringLiteral("/ws.jsonl"); }
    QString toolLogPath() const { return m_scratch.path() + QStringLiteral("/tool.jsonl"); }

    // Reads the whole log anew on every call, which lets QTRY_* poll it while the server is still
    // writing. A missing file gives no records, and an empty or half-written line parses to an
    // empty object that matches no event.
    QList<QJsonObject> records(const QString& event) const {
        QList<QJsonObject> found;
        QFile file(recordPath());
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("event")).toString() == event)
                found << object;
        }
        return found;
    }
    // Counts occurrences of the key "tool" instead of parsing lines, so it relies on the fake
    // writing that key once per run. No log file means that the tool never ran.
    int oneShotRuns() const {
        QFile file(toolLogPath());
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        return int(file.readAll().count("\"tool\""));
    }

    // Both sinks append to members that the test thread reads. The text may arrive after the
    // engine call has returned, so expected messages are awaited with QTRY_* rather than compared
    // at once.
    SherpaOnnxWebSocketEngine::TextCallback statusSink() {
        return [this](const QString& text) { m_status << text; };
    }
    SherpaOnnxWebSocketEngine::TextCallback errorSink() {
        return [this](const QString& text) { m_errors << text; };
    }

    // prewarm() has no result, while the helper is a template over a result type, hence the dummy
    // true.
    void prewarm(SherpaOnnxWebSocketEngine& engine) {
        runInBackground<bool>([&] {
            engine.prewarm(statusSink());
            return true;
        });
    }
    QString transcribe(SherpaOnnxWebSocketEngine& engine, const QString& wav) {
        return runInBackground<QString>([&] {
            return engine.transcribe(wav, QStringLiteral("zh-CN"), statusSink(), errorSink());
        });
    }
    // Calls the start step directly, without the fallback that transcribe() adds, so a test can
    // look at the error itself. The result of ensureReady() is dereferenced unchecked: use it for
    // a family whose model files exist, as FunASR's do after initTestCase(). An empty result means
    // that the server is up.
    std::optional<MurmelotError> startServer(SherpaOnnxWebSocketEngine& engine) {
        return runInBackground<std::optional<MurmelotError>>([&] {
            const auto paths = engine.bootstrap().ensureReady();
            return engine.startServer(*paths, statusSink());
        });
    }
    // The file name depends on the rate alone, so a second call with the same rate overwrites the
    // first file. Tests that send two requests call it once and reuse the path.
    QString wav(int rate = 16000, int samples = 16000) {
        return writeTone(m_scratch.path() + QStringLiteral("/segment-%1.wav").arg(rate), rate,
                         samples);
    }
    // Relies on the port being the server's first argument: from "--port=20001" the 7 characters
    // of the prefix are dropped and 20001 remains. An index without a record yields 0.
    quint16 startedPort(int index) const {
        const QString first = records(QStringLiteral("start"))
                                  .value(index)
                                  .value(QStringLiteral("args"))
                                  .toArray()
                                  .first()
                                  .toString();
        return quint16(first.mid(QStringLiteral("--port=").size()).toUInt());
    }
    QString funasrModel() const {
        return SherpaOnnxRuntimeBootstrap::shared(SherpaOnnxBackend::funasr).modelDirectory();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        // Has to come before the first use of shared(), since the shared installers read these
        // settings.
        SherpaOnnxRuntimeBootstrap::bindSharedSettings(m_settings);
        m_portBase = claimPortBlock();
        QVERIFY2(m_portBase != 0, "no free block of test ports");
        // From here on the three families take their ranges from the claimed block instead of the
        // product's ports. This depends on the claim above having succeeded, which is why 0 stops
        // the run first.
        SherpaOnnxWebSocketEngine::setBasePortOverride(m_portBase);
        AppPaths::setResourceRootOverride(m_scratch.path() + QStringLiteral("/no-resources"));
        // Every family gets the same two fakes, and child processes inherit the record paths set
        // below. FAKE_SHERPA_TEXT stays set for the whole run, so any use of the one-shot tool
        // returns kCLIText.
        for (const char* prefix : {"MURMELOT_FUNASR", "MURMELOT_SENSEVOICE", "MURMELOT_QWEN"}) {
            qputenv(QByteArray(prefix) + "_SHERPA_WS_SERVER", FAKE_SHERPA_WS_SERVER);
            qputenv(QByteArray(prefix) + "_SHERPA_BIN", FAKE_SHERPA_OFFLINE);
        }
        qputenv("FAKE_WS_RECORD", QFile::encodeName(recordPath()));
        qputenv("FAKE_TOOL_LOG", QFile::encodeName(toolLogPath()));
        qputenv("FAKE_SHERPA_TEXT", kCLIText.toUtf8());
        // The two families are made to look installed by files of one byte, as the fakes load no
        // model. Qwen is left out on purpose for segmentsWaitForTheInstallationAndGoToTheServer().
        makeFiles(funasrModel(), {"tokens.txt", "model.int8.onnx"});
        makeFiles(
            SherpaOnnxRuntimeBootstrap::shared(SherpaOnnxBackend::senseVoice).modelDirectory(),
            {"tokens.txt", "model.int8.onnx"});
    }

    // Runs before every row. The switches reach a server through its environment at launch, so a
    // leftover value would shape the next server. Variables missing from this list, such as
    // FAKE_WS_TEXT, must be unset by the test that sets them.
    void init() {
        for (const char* name :
             {"FAKE_WS_MODE", "FAKE_WS_START_DELAY_MS", "FAKE_WS_STDERR", "FAKE_WS_CLOSE_AFTER",
              "FAKE_WS_REPLY_BYTES", "FAKE_WS_EXTRA_MESSAGES", "FAKE_WS_LISTEN_GATE",
              "MURMELOT_FUNASR_WS_PORT", "MURMELOT_FUNASR_WS"}) {
            qunsetenv(name);
        }
        // With the logs gone, the counts in a test start at zero and can be compared with exact
        // numbers.
        QFile::remove(recordPath());
        QFile::remove(toolLogPath());
        m_status.clear();
        m_errors.clear();
    }

    // After shutdownAll() the next call of engine() hands out a new object. A row that left the
    // WebSocket disabled or the engine closed therefore doesn't affect the one after it.
    void cleanup() { SherpaOnnxWebSocketEngine::shutdownAll(); }

    // An override of 0 brings back the product's own ports for the length of this test. The guard
    // restores the block even when a check returns early; without it the following tests would use
    // the real ranges. The bases are 30 apart: 47381, 47411, 47441.
    void familyConstants() {
        SherpaOnnxWebSocketEngine::setBasePortOverride(0);
        auto restore =
            qScopeGuard([this] { SherpaOnnxWebSocketEngine::setBasePortOverride(m_portBase); });
        QCOMPARE(SherpaOnnxWebSocketEngine::basePort(SherpaOnnxBackend::funasr), quint16(47381));
        QCOMPARE(SherpaOnnxWebSocketEngine::basePort(SherpaOnnxBackend::senseVoice),
                 quint16(47411));
        QCOMPARE(SherpaOnnxWebSocketEngine::basePort(SherpaOnnxBackend::qwen), quint16(47441));
        QCOMPARE(SherpaOnnxWebSocketEngine::readinessDeadline(SherpaOnnxBackend::funasr), 15000ms);
        QCOMPARE(SherpaOnnxWebSocketEngine::readinessDeadline(SherpaOnnxBackend::senseVoice),
                 15000ms);
        QCOMPARE(SherpaOnnxWebSocketEngine::readinessDeadline(SherpaOnnxBackend::qwen), 60000ms);
        QCOMPARE(SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr),
                 SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr));
    }

    // With the first port of the range held by a listener, the choice must move up by one: in
    // block 0, 20000 is taken and 20001 is used. The same number must then appear on the server's
    // command line, which is compared in full and in order.
    void takenPortIsSkipped() {
        QTcpServer holder;
        QVERIFY(hold(holder, m_portBase));
        const quint16 next = m_portBase + 1;
        QCOMPARE(SherpaOnnxWebSocketEngine::choosePort(SherpaOnnxBackend::funasr), next);

        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        prewarm(*engine);
        const QList<QJsonObject> starts = records(QStringLiteral("start"));
        QCOMPARE(starts.size(), 1);
        const QDir model(funasrModel());
        QCOMPARE(starts[0].value(QStringLiteral("args")).toVariant().toStringList(),
                 (QStringList{"--port=" + QString::number(next), "--num-work-threads=4",
                              "--tokens=" + model.filePath("tokens.txt"),
                              "--paraformer=" + model.filePath("model.int8.onnx"),
                              "--max-batch-size=1"}));
        QTRY_COMPARE_WITH_TIMEOUT(m_status, QStringList{"FunASR：正在启动识别服务…"}, kWait);

        // A second channel of the family finds the server ready.
        const qint64 pid = engine->serverProcessId();
        // engine() returns the same object for the family, so this call must find the running
        // server: same process, still one start in the log.
        prewarm(*SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr));
        QCOMPARE(engine->serverProcessId(), pid);
        QCOMPARE(records(QStringLiteral("start")).size(), 1);
    }

    void allPortsTakenFallsBack() {
        // SenseVoice's range: no server of this run has used it yet.
        std::vector<std::unique_ptr<QTcpServer>> holders;
        const quint16 base = SherpaOnnxWebSocketEngine::basePort(SherpaOnnxBackend::senseVoice);
        // The range is 30 ports wide, since base + 30 already belongs to Qwen. The listeners sit
        // in a vector of pointers so that all of them stay open together until the test ends.
        for (quint16 port = base; port < base + 30; ++port) {
            holders.push_back(std::make_unique<QTcpServer>());
            QVERIFY(hold(*holders.back(), port));
        }
        QCOMPARE(SherpaOnnxWebSocketEngine::choosePort(SherpaOnnxBackend::senseVoice),
                 std::nullopt);
        // Having no port is not an error for the user: the status announces the slower mode, no
        // server is launched, and the segment is recognised by exactly one run of the tool.
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::senseVoice);
        prewarm(*engine);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_status, QStringList{"SenseVoice：WebSocket 不可用，将使用 CLI 模式（略慢）"}, kWait);
        QVERIFY(records(QStringLiteral("start")).isEmpty());
        QCOMPARE(transcribe(*engine, wav()), kCLIText);
        QCOMPARE(oneShotRuns(), 1);
    }

    // Data functions run after initTestCase(), so m_portBase is already known. A usable value is
    // taken as it stands, even outside the family's range; 80 lies below 1024 and "abc" is no
    // number, and both are ignored in favour of the range.
    void configuredPort_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("port");
        const int spare = m_portBase + 90;  // in no family's range
        QTest::newRow("configured") << QByteArray::number(spare) << spare;
        QTest::newRow("below 1024") << QByteArray("80") << int(m_portBase);
        QTest::newRow("not a number") << QByteArray("abc") << int(m_portBase);
    }
    void configuredPort() {
        QFETCH(QByteArray, value);
        QFETCH(int, port);
        qputenv("MURMELOT_FUNASR_WS_PORT", value);
        QCOMPARE(SherpaOnnxWebSocketEngine::choosePort(SherpaOnnxBackend::funasr), quint16(port));
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        QVERIFY(!startServer(*engine));
        QCOMPARE(records(QStringLiteral("start"))
                     .value(0)
                     .value(QStringLiteral("args"))
                     .toArray()
                     .first()
                     .toString(),
                 QStringLiteral("--port=%1").arg(port));
    }

    // Asking for port 0 lets the system pick a free one, which the holder then occupies. A port
    // the user configured is not swapped for a neighbour, unlike in takenPortIsSkipped(): the
    // start fails with noFreePort before any process is launched.
    void configuredPortInUseIsRefused() {
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        qputenv("MURMELOT_FUNASR_WS_PORT", QByteArray::number(holder.serverPort()));
        QCOMPARE(SherpaOnnxWebSocketEngine::choosePort(SherpaOnnxBackend::funasr), std::nullopt);
        const auto error =
            startServer(*SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr));
        QVERIFY(error);
        QCOMPARE(error->code, int(SherpaOnnxWebSocketEngine::noFreePort));
        QVERIFY(records(QStringLiteral("start")).isEmpty());
    }

    void serverThatDiesReportsItsErrorText_data() {
        QTest::addColumn<QByteArray>("standardError");
        QTest::addColumn<QString>("tail");
        QTest::newRow("one line") << QByteArray("model file not found\n") << "model file not found";
        // The text is 760 + 240 characters plus a line break, 1001 in all, and 240 letters z are
        // expected. The line break must therefore go before the cut; cutting first would keep 239
        // letters and the break.
        const QByteArray long1000 = QByteArray(760, 'a') + QByteArray(240, 'z');
        QTest::newRow("cut to 240") << long1000 + "\n" << QString(240, QLatin1Char('z'));
    }
    void serverThatDiesReportsItsErrorText() {
        QFETCH(QByteArray, standardError);
        QFETCH(QString, tail);
        qputenv("FAKE_WS_MODE", "exit");
        qputenv("FAKE_WS_START_DELAY_MS", "300");
        qputenv("FAKE_WS_STDERR", standardError);
        const auto error =
            startServer(*SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr));
        QVERIFY(error);
        QCOMPARE(error->domain, QStringLiteral("SherpaOnnxWebSocketEngine"));
        QCOMPARE(error->code, 2);
        QCOMPARE(error->description, "FunASR 识别服务启动失败。" + tail);
    }

    // Two ways of not becoming ready: a port that accepts connections but never completes the
    // WebSocket handshake, and one where nothing listens before the deadline. The second must be
    // described as a timeout and the first must not.
    void unreachableServerIsStoppedAtTheDeadline_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("timedOut");
        QTest::newRow("accepts TCP, never upgrades") << QByteArray("tcp-only") << false;
        QTest::newRow("refuses until the deadline") << QByteArray("slow") << true;
    }
    void unreachableServerIsStoppedAtTheDeadline() {
        QFETCH(QByteArray, mode);
        QFETCH(bool, timedOut);
        // 120 seconds is far beyond the deadline of 3 seconds set below, so the slow server can
        // never become ready in time.
        if (mode == "slow")
            qputenv("FAKE_WS_START_DELAY_MS", "120000");
        else
            qputenv("FAKE_WS_MODE", mode);
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        // Replaces the family's 15 seconds to keep the test short. It has to be set before the
        // start that it limits.
        engine->setReadinessDeadline(3000ms);
        const auto error = startServer(*engine);
        QVERIFY(error);
        QCOMPARE(error->code, 3);
        QVERIFY2(error->description.startsWith(QStringLiteral("FunASR 识别服务连接失败（")),
                 qPrintable(error->description));
        QCOMPARE(error->description.contains(QStringLiteral("（连接超时）")), timedOut);
        const QList<QJsonObject> starts = records(QStringLiteral("start"));
        QCOMPARE(starts.size(), 1);
        const qint64 pid = starts[0].value(QStringLiteral("pid")).toInteger();
        // Checked without waiting, so startServer() must have ended the process by the time it
        // returns the error.
        QVERIFY(!processExists(pid));  // stopped at once, not left for the next start
        QCOMPARE(engine->serverProcessId(), 0);
    }

    // The message is an 8-byte head followed by 4 bytes per sample. One second at 48 kHz is 48000
    // * 4 + 8 = 192008 bytes, sent as 18 pieces of 10240 and a rest of 7688; at 16 kHz it is
    // 64008, or 6 pieces and 2568. The head holds the rate and the byte count without the head,
    // both little-endian: 80bb0000 is 48000 and 00ee0200 is 192000.
    void requestPayloadLayout_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<QList<int>>("sizes");
        QTest::addColumn<QString>("head");
        QList<int> at48k(18, 10240);
        at48k << 7688;
        QList<int> at16k(6, 10240);
        at16k << 2568;
        QTest::newRow("1 s at 48 kHz") << 48000 << at48k << "80bb000000ee0200";
        QTest::newRow("1 s at 16 kHz") << 16000 << at16k << "803e000000fa0000";
    }
    void requestPayloadLayout() {
        QFETCH(int, rate);
        QFETCH(QList<int>, sizes);
        QFETCH(QString, head);
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        // One second of audio has as many samples as the rate, so a single arg() fills both places
        // of the expected reply. The fake's count also confirms that the pieces were joined
        // correctly.
        QCOMPARE(transcribe(*engine, wav(rate, rate)),
                 QStringLiteral("收到 %1 样本 %1 Hz").arg(rate));
        const QList<QJsonObject> requests = records(QStringLiteral("request"));
        QCOMPARE(requests.size(), 1);
        QList<int> seen;
        for (const QJsonValue& size : requests[0].value(QStringLiteral("sizes")).toArray())
            seen << size.toInt();
        QCOMPARE(seen, sizes);
        QCOMPARE(requests[0].value(QStringLiteral("head")).toString(), head);
        QCOMPARE(oneShotRuns(), 0);
        QVERIFY(m_errors.isEmpty());
    }

    void killedServerIsRestartedOnTheNextRequest_data() {
        QTest::addColumn<bool>("restartWorks");
        QTest::newRow("restart works") << true;
        QTest::newRow("restart fails") << false;
    }
    void killedServerIsRestartedOnTheNextRequest() {
        QFETCH(bool, restartWorks);
        const QString starting = QStringLiteral("FunASR：正在启动识别服务…");
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        const QString file = wav();
        QCOMPARE(transcribe(*engine, file), QStringLiteral("收到 16000 样本 16000 Hz"));
        const qint64 pid = engine->serverProcessId();
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(pid), kWait);  // ended between requests
        // Set after the first server has started, so it affects just the replacement, which exits
        // at once.
        if (!restartWorks)
            qputenv("FAKE_WS_MODE", "exit");

        QCOMPARE(transcribe(*engine, file),
                 restartWorks ? QStringLiteral("收到 16000 样本 16000 Hz") : kCLIText);
        // Both rows log two starts, because a restart that fails was still attempted. What differs
        // is the outcome: a failed restart disables the WebSocket for this engine and sends the
        // segment to the tool.
        QCOMPARE(records(QStringLiteral("start")).size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_status.count(starting), 2, kWait);
        QCOMPARE(engine->isWebSocketDisabled(), !restartWorks);
        QCOMPARE(oneShotRuns(), restartWorks ? 0 : 1);
        QVERIFY(m_errors.isEmpty());  // a websocket failure is only logged
        if (restartWorks)
            QVERIFY(processExists(engine->serverProcessId()));
    }

    void oversizedReplyFallsBack() {
        // Far above any transcript, far below what once grew the process by 885 MiB.
        qputenv("FAKE_WS_REPLY_BYTES", QByteArray::number(2 * 1024 * 1024));
        // Must be registered before the request. Qt Test then drops the matching warning, and it
        // fails the test if the warning never comes, so this line also checks that the 1 MiB limit
        // was the reason; the reply has 2 MiB.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^FunASR WebSocket 失败，回退 CLI: "
                                                               "WebSocket 消息超过 1 MiB 上限")));
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        QCOMPARE(transcribe(*engine, wav()), kCLIText);
        QVERIFY(engine->isWebSocketDisabled());
        QCOMPARE(oneShotRuns(), 1);
        QVERIFY(m_errors.isEmpty());
    }

    void unreadMessagesEndTheConnection() {
        // After its reply the server sends message after message that nobody asked for.
        qputenv("FAKE_WS_EXTRA_MESSAGES", "1000");
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        const QString file = wav();
        QCOMPARE(transcribe(*engine, file), QStringLiteral("收到 16000 样本 16000 Hz"));
        // The record shows that the connection itself ended, not merely that the reply had been
        // read. No second request has been made at this point, so the engine closes it of its own
        // accord.
        QTRY_COMPARE_WITH_TIMEOUT(records(QStringLiteral("disconnected")).size(), 1, kWait);
        // The next request starts afresh rather than reading the flood.
        qunsetenv("FAKE_WS_EXTRA_MESSAGES");
        // A running process keeps the environment it was started with, so removing the variable
        // matters to a server launched from now on. The text must come over the socket, as the
        // zero runs of the tool confirm.
        QCOMPARE(transcribe(*engine, file), QStringLiteral("收到 16000 样本 16000 Hz"));
        QCOMPARE(oneShotRuns(), 0);
    }

    void portTakenBeforeOurServerListensIsLeftAlone() {
        // The server waits at a gate before it listens; meanwhile another program binds
        // its port. That program must never see a byte of audio.
        const QString gate = m_scratch.path() + QStringLiteral("/listen-gate");
        QFile::remove(gate);
        qputenv("FAKE_WS_LISTEN_GATE", QFile::encodeName(gate));
        const auto openGate = [&gate] {
            QFile file(gate);
            return file.open(QIODevice::WriteOnly);
        };
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        const QString file = wav();
        std::atomic<bool> done{false};
        QString text;
        // The thread is declared after done and text and before the guard. Destruction goes the
        // other way: the guard opens the gate and shuts the engines down, then the thread joins,
        // and the variables it writes to go last.
        std::jthread request([&] {
            text = engine->transcribe(file, QStringLiteral("zh-CN"), statusSink(), errorSink());
            done = true;
        });
        // A failed check returns early: interrupt the request, then the thread is joined.
        auto interrupt = qScopeGuard([&] {
            openGate();
            SherpaOnnxWebSocketEngine::shutdownAll();
        });

        // The start record appears while the server still waits at the gate, so its port is known
        // and nobody listens on it yet. That is the moment for the squatter to bind.
        QTRY_COMPARE_WITH_TIMEOUT(records(QStringLiteral("start")).size(), 1, kWait);
        const quint16 port = startedPort(0);
        const qint64 firstPid =
            records(QStringLiteral("start"))[0].value(QStringLiteral("pid")).toInteger();
        QWebSocketServer squatter(QStringLiteral("squatter"), QWebSocketServer::NonSecureMode);
        QVERIFY2(squatter.listen(QHostAddress::LocalHost, port),
                 qPrintable(squatter.errorString()));
        qint64 received = 0;
        // The squatter lives on the test thread, so it accepts connections while the QTRY_* below
        // processes events. It adds up whatever binary data arrives, and the sum must stay 0.
        connect(&squatter, &QWebSocketServer::newConnection, this, [&squatter, &received] {
            while (QWebSocket* socket = squatter.nextPendingConnection()) {
                socket->setParent(&squatter);
                connect(socket, &QWebSocket::binaryMessageReceived, socket,
                        [&received](const QByteArray& data) { received += data.size(); });
            }
        });
        QVERIFY(openGate());

        QTRY_VERIFY_WITH_TIMEOUT(done.load(), kWait);
        // The flag is set after the text, so once it reads true the text is complete and can be
        // read from this thread.
        QCOMPARE(text, QStringLiteral("收到 16000 样本 16000 Hz"));
        QCOMPARE(received, 0);
        // The first server could not listen and was given up; a second one was launched on another
        // port. The engine must report that new port, and the request never needed the one-shot
        // tool.
        QCOMPARE(records(QStringLiteral("start")).size(), 2);
        QVERIFY(startedPort(1) != port);
        QCOMPARE(engine->serverPort(), startedPort(1));
        QVERIFY(!processExists(firstPid));
        QCOMPARE(oneShotRuns(), 0);
    }

    // The first request gets its reply before the server closes. The second one finds the
    // connection gone, and the engine goes to the tool and stays with it instead of trying the
    // socket again.
    void connectionClosedByTheServerFallsBack() {
        qputenv("FAKE_WS_CLOSE_AFTER", "1");
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        const QString file = wav();
        QCOMPARE(transcribe(*engine, file), QStringLiteral("收到 16000 样本 16000 Hz"));
        QCOMPARE(transcribe(*engine, file), kCLIText);
        QVERIFY(engine->isWebSocketDisabled());
    }

    // With the switch off, neither prewarming nor a request launches a server, and the segment
    // still gets its text from the tool.
    void websocketSwitchedOff() {
        qputenv("MURMELOT_FUNASR_WS", "off");
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        prewarm(*engine);
        QCOMPARE(transcribe(*engine, wav()), kCLIText);
        QVERIFY(records(QStringLiteral("start")).isEmpty());
    }

    void shutdownAllInterruptsAWaitingRequest() {
        qputenv("FAKE_WS_MODE", "no-reply");
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        prewarm(*engine);
        const qint64 pid = engine->serverProcessId();
        QVERIFY(processExists(pid));
        std::atomic<bool> done{false};
        QString text;
        const QString file = wav();
        std::jthread request([&] {
            text = engine->transcribe(file, QStringLiteral("zh-CN"), {}, {});
            done = true;
        });
        // A failed check returns early: interrupt the request, then the thread is joined.
        auto interrupt = qScopeGuard([] { SherpaOnnxWebSocketEngine::shutdownAll(); });
        // Waiting for the request record makes sure that the audio has reached the server and the
        // thread is waiting for a reply. Shutting down earlier would test the connection phase
        // instead.
        QTRY_COMPARE_WITH_TIMEOUT(records(QStringLiteral("request")).size(), 1, kWait);
        const auto before = std::chrono::steady_clock::now();
        SherpaOnnxWebSocketEngine::shutdownAll();
        // Far below the 30 s the reply wait allows: Stop never sits out a request.
        QVERIFY(std::chrono::steady_clock::now() - before < 20s);
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), kWait);
        QCOMPARE(text, kCLIText);  // the segment is still recognised
        QVERIFY(!processExists(pid));
        QVERIFY(engine->isClosed());
    }

    // A prewarm that was queued before the shutdown but runs after it must not bring a server
    // back. The blocker holds the queue so that this order is certain and not a matter of timing.
    void shutdownAllLeavesNoServerEvenWithAPrewarmQueued() {
        auto engine = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        prewarm(*engine);
        const qint64 pid = engine->serverProcessId();
        QVERIFY(processExists(pid));

        SerialQueue toolQueue(QStringLiteral("test.tool"));
        std::atomic<bool> release{false};
        // A failed check returns early: let the queue's blocker end so the queue can.
        auto releaseOnExit = qScopeGuard([&release] { release = true; });
        toolQueue.async([&release] {
            while (!release)
                std::this_thread::sleep_for(5ms);
        });
        // The engine is captured by value, so the job keeps the object alive even though the
        // shutdown comes first.
        toolQueue.async([engine] { engine->prewarm({}); });
        SherpaOnnxWebSocketEngine::shutdownAll();
        QVERIFY(!processExists(pid));
        release = true;
        // The queue is serial, so this empty job runs after the blocker and the prewarm. Once it
        // returns, the pid and the number of starts are final.
        toolQueue.sync([] {});
        QCOMPARE(engine->serverProcessId(), 0);
        QCOMPARE(records(QStringLiteral("start")).size(), 1);

        // A fresh engine after the shutdown starts a new server.
        auto fresh = SherpaOnnxWebSocketEngine::engine(SherpaOnnxBackend::funasr);
        QVERIFY(fresh != engine);
        prewarm(*fresh);
        QVERIFY(processExists(fresh->serverProcessId()));
        SherpaOnnxWebSocketEngine::shutdownAll();
        QVERIFY(!processExists(fresh->serverProcessId()));
    }

    void prewarmReportsTheInstallationError() {
        // Uses its own settings, installer and detached engine, so the failed installation leaves
        // the shared Qwen installer untouched. The test shuts this engine down itself at the end.
        SettingsStore settings(m_settingsFolder.freshPath());
        SherpaOnnxRuntimeBootstrap::kDownloadBase.write(settings,
                                                        QStringLiteral("http://127.0.0.1:1/"));
        SherpaOnnxRuntimeBootstrap bootstrap(SherpaOnnxBackend::qwen, settings);
        auto engine = SherpaOnnxWebSocketEngine::createDetached(SherpaOnnxBackend::qwen, bootstrap);
        prewarm(*engine);
        QTRY_COMPARE_WITH_TIMEOUT(m_status.size(), 1, kWait);
        // The exact text of the installer is expected as the status. Without a model the one-shot
        // tool cannot help either, so the message must not promise the CLI mode.
        const QString installError = *bootstrap.failedMessage();
        QCOMPARE(m_status.first(), installError);
        QVERIFY(!m_status.first().contains(QStringLiteral("CLI")));
        // The next segment reports the same failure as an error and runs nothing.
        QCOMPARE(transcribe(*engine, wav()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(m_errors, QStringList{installError}, kWait);
        QCOMPARE(oneShotRuns(), 0);
        engine->shutdown();
    }

    // --- the transcriber ---

    void sharedInstallersReadTheBoundSettings() {
        const QString base = QStringLiteral("http://127.0.0.1:9/models/");
        // The shared installer for SenseVoice has been in use since initTestCase(), so the new
        // address shows that the settings are read when the URL is asked for. The guard removes
        // the key again, since later tests share m_settings.
        SherpaOnnxRuntimeBootstrap::kDownloadBase.write(m_settings, base);
        const auto forget = qScopeGuard(
            [this] { m_settings.remove(SherpaOnnxRuntimeBootstrap::kDownloadBase.key()); });
        QCOMPARE(SherpaOnnxRuntimeBootstrap::shared(SherpaOnnxBackend::senseVoice)
                     .downloadURL()
                     .toString(),
                 base + SherpaOnnxBackend(SherpaOnnxBackend::senseVoice).archiveFileName());
    }

    // Channels differ in their id, yet transcribers of one family must hold the same engine
    // object, or each channel would load the model into a server of its own. Another family gets a
    // different one.
    void transcribersOfAFamilyShareOneEngine() {
        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        auto first = SherpaCLITranscriber::create(SherpaOnnxBackend::senseVoice, options);
        options.channelId = QUuid::createUuid();
        auto second = SherpaCLITranscriber::create(SherpaOnnxBackend::senseVoice, options);
        QVERIFY(first->sherpaEngine().wsEngine == second->sherpaEngine().wsEngine);
        auto other = SherpaCLITranscriber::create(SherpaOnnxBackend::funasr, options);
        QVERIFY(other->sherpaEngine().wsEngine != first->sherpaEngine().wsEngine);
    }

    void familyProfile() {
        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        auto funasr = SherpaCLITranscriber::create(SherpaOnnxBackend::funasr, options);
        QVERIFY(funasr->transcriber().queue().label().startsWith(
            QStringLiteral("com.murmelot.funasr.channel.")));
        QCOMPARE(
            QString::fromLatin1(funasr->transcriber().profile().logCategory()().categoryName()),
            QStringLiteral("com.murmelot.FunASR"));
        QCOMPARE(funasr->transcriber().profile().engineLabel, QStringLiteral("FunASR"));
    }

    // The noise gate of 0.02 is multiplied by the family's scale: 0.02 * 0.9 = 0.018. A scale of
    // 1.5 is refused and Qwen's default applies, which gives 0.0116, that is 0.02 * 0.58.
    void detectorThresholdFollowsTheFamilyScale_data() {
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<float>("threshold");
        QTest::newRow("0.9") << QByteArray("0.9") << 0.018f;
        QTest::newRow("out of range") << QByteArray("1.5") << 0.0116f;
    }
    void detectorThresholdFollowsTheFamilyScale() {
        QFETCH(QByteArray, scale);
        QFETCH(float, threshold);
        qputenv("MURMELOT_QWEN_VAD_RMS_SCALE", scale);
        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        options.noiseGateThreshold = 0.02f;
        auto qwen = SherpaCLITranscriber::create(SherpaOnnxBackend::qwen, options);
        // The scale has been read by the time create() returns, so the variable can go at once.
        // Doing it before the check also keeps it from leaking into later tests when the check
        // fails.
        qunsetenv("MURMELOT_QWEN_VAD_RMS_SCALE");
        QVERIFY(std::abs(qwen->transcriber().speechThreshold() - threshold) < 1e-6f);
    }

    void startPreparesTheEngineFirst() {
        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        auto transcriber = SherpaCLITranscriber::create(SherpaOnnxBackend::funasr, options);
        QStringList status;
        transcriber->transcriber().onStatus = [&status](const QString& s) { status << s; };
        // Starting a channel puts the preparation on offlineCLIQueue() and returns. The status
        // shows that the launch has begun; the sync below then waits for it to finish, so that the
        // process id is valid.
        transcriber->startSegmentation();
        QTRY_VERIFY_WITH_TIMEOUT(status.contains(QStringLiteral("FunASR：正在启动识别服务…")),
                                 kWait);
        offlineCLIQueue().sync([] {});  // the preparation has finished
        QVERIFY(processExists(transcriber->sherpaEngine().wsEngine->serverProcessId()));
        transcriber->stop();
        // Stopping a channel leaves the shared server running; shutdownAll() ends it.
        QVERIFY(processExists(transcriber->sherpaEngine().wsEngine->serverProcessId()));
    }

    void segmentsWaitForTheInstallationAndGoToTheServer() {
        // Qwen's model is not installed yet; its archive is already downloaded.
        SherpaOnnxRuntimeBootstrap& bootstrap =
            SherpaOnnxRuntimeBootstrap::shared(SherpaOnnxBackend::qwen);
        QVERIFY(!bootstrap.isReady());
        // Places the archive where the installer expects its download, with the folder and file
        // names of a real model. The installation can then run without the network.
        QVERIFY(writeFile(
            bootstrap.archivePath(),
            buildTarBz2(modelArchiveEntries(
                SherpaOnnxBackend(SherpaOnnxBackend::qwen).modelDirectoryName().toLatin1(),
                {"conv_frontend.onnx", "encoder.int8.onnx", "decoder.int8.onnx", "tokenizer/",
                 "tokenizer/vocab.json"}))));
        qputenv("FAKE_WS_TEXT", "灯光准备");
        qputenv("MURMELOT_QWEN_STREAM", "0");

        FakeClock clock;  // never advanced: only the detector cuts segments
        SerialQueue toolQueue(QStringLiteral("test.tool"));
        OfflineTranscriber::Options options;
        options.channelId = QUuid::createUuid();
        options.locale = QStringLiteral("zh-CN");
        options.clock = &clock;
        options.toolQueue = &toolQueue;
        auto qwen = SherpaCLITranscriber::create(SherpaOnnxBackend::qwen, options);
        QStringList events;
        qwen->transcriber().onText = [&events](const QString& t) { events << "text:" + t; };
        qwen->transcriber().onStatus = [&events](const QString& t) { events << "status:" + t; };
        qwen->transcriber().onError = [&events](const QString& t) { events << "error:" + t; };
        qwen->startSegmentation();
        // Silence, 1 s of tone, then silence past the hangover: one segment.
        for (int i = 0; i < 40; ++i)
            qwen->transcriber().appendExternalSamples(std::vector<float>(400, 0.0f), 16000);
        // Chunks of 400 samples at 16000 Hz last 25 ms, so 40 of them make one second of tone at
        // amplitude 0.1. The 30 silent chunks after it last 750 ms, enough for the detector to
        // close the segment.
        for (int i = 0; i < 40; ++i) {
            std::vector<float> chunk(400);
            for (std::size_t j = 0; j < chunk.size(); ++j)
                chunk[j] = 0.1f * float(std::sin(0.3 * double(j)));
            qwen->transcriber().appendExternalSamples(std::move(chunk), 16000);
        }
        for (int i = 0; i < 30; ++i)
            qwen->transcriber().appendExternalSamples(std::vector<float>(400, 0.0f), 16000);

        QTRY_VERIFY_WITH_TIMEOUT(events.contains(QStringLiteral("text:灯光准备")), kWait);
        qunsetenv("FAKE_WS_TEXT");
        qunsetenv("MURMELOT_QWEN_STREAM");
        QVERIFY(bootstrap.isReady());
        // Status, text and error share one list, so their positions give the order: the server
        // must have been started before the text of the segment came. The segment was cut while
        // the model was still being prepared, and it was neither lost nor sent to the tool.
        const qsizetype starting = events.indexOf(QStringLiteral("status:Qwen：正在启动识别服务…"));
        QVERIFY2(starting >= 0 && starting < events.indexOf(QStringLiteral("text:灯光准备")),
                 qPrintable(events.join(QLatin1Char('\n'))));
        QCOMPARE(records(QStringLiteral("request")).size(), 1);
        QCOMPARE(oneShotRuns(), 0);
        qwen->stop();
        // Drains the queue so that no job is left that could still use the transcriber, the clock
        // or the options of this test.
        toolQueue.sync([] {});
    }
};

QTEST_GUILESS_MAIN(TestSherpaWebSocketEngine)
#include "tst_sherpa_websocket_engine.moc"
