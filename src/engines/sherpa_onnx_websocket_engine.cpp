/*
 * Turns a WAV file into text through a speech server child process that keeps its model loaded,
 * and falls back to a one-shot command-line tool when that path fails. A request first has the
 * bootstrap check the model files, then startServer() reuses or launches the child, and
 * transcribeOverWebSocket() sends the samples and waits for the reply. m_lock covers a server
 * start or a request as a whole, while the atomic flags m_closed and m_cancel are set without it
 * so that shutdown can interrupt the waits. Cached engines are shared per backend until
 * shutdownAll() empties the cache.
 */
#include "engines/sherpa_onnx_websocket_engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <thread>

#include "engines/recognition_reply.h"
#include "engines/recognition_server_process.h"
#include "engines/recognition_socket.h"
#include "engines/sherpa_log_category.h"
#include "engines/sherpa_onnx_offline_runner.h"
#include "engines/sherpa_onnx_runtime_bootstrap.h"
#include "engines/tool_locations.h"
#include "engines/wav_reader.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/process_runner.h"

namespace {

using namespace std::chrono_literals;

constexpr qsizetype kMessageBytes = 10240;
constexpr auto kReadinessPoll = 80ms;
// Upper bound for one connection attempt; launchServerLocked() shortens it when less of the
// readiness deadline is left.
constexpr auto kConnectAttempt = 2000ms;
constexpr auto kSendLimit = 10000ms;
// Launches of one start-up whose port another program took first.
constexpr int kMaxLaunches = 5;

// 0 means no override, so basePort() uses the fixed family ports.
std::atomic<quint16> basePortOverride{0};

// The cache holds its own reference to each engine, so an engine and its server outlive the
// callers that asked for it until shutdownAll() drops the entry.
struct EngineCache {
    std::mutex mutex;
    QHash<SherpaOnnxBackend, std::shared_ptr<SherpaOnnxWebSocketEngine>> engines;  // guarded
};

// Never deleted, so no cached engine is destroyed during static destruction at exit; stopping the
// servers is left to an explicit shutdownAll().
EngineCache& cache() {
    static EngineCache* instance = new EngineCache();  // lives for the whole run
    return *instance;
}

}  // namespace

// The port starts as the family's base, so serverPort() returns a number before any server exists;
// launchServerLocked() replaces it with the port really used.
SherpaOnnxWebSocketEngine::SherpaOnnxWebSocketEngine(SherpaOnnxBackend backend,
                                                     SherpaOnnxRuntimeBootstrap& bootstrap)
    : m_backend(backend), m_bootstrap(bootstrap), m_serverPort(basePort(backend)) {}

// Releasing the last reference stops the child too. After an earlier shutdown() the second call
// finds no socket or server and changes nothing.
SherpaOnnxWebSocketEngine::~SherpaOnnxWebSocketEngine() {
    shutdown();
}

std::shared_ptr<SherpaOnnxWebSocketEngine> SherpaOnnxWebSocketEngine::engine(
    SherpaOnnxBackend backend) {
    EngineCache& c = cache();
    // Held across both lookup and creation, so two threads asking for the same backend at once get
    // the same engine instead of two competing for ports.
    std::unique_lock lock(c.mutex);
    auto& slot = c.engines[backend];
    if (!slot) {
        // The constructor is private, so std::make_shared could not reach it; the engine is
        // created with new here and in createDetached().
        slot.reset(
            new SherpaOnnxWebSocketEngine(backend, SherpaOnnxRuntimeBootstrap::shared(backend)));
    }
    return slot;
}

// shutdownAll() does not reach this engine, as it is not in the cache: its server runs until
// shutdown() is called or the last reference goes.
std::shared_ptr<SherpaOnnxWebSocketEngine> SherpaOnnxWebSocketEngine::createDetached(
    SherpaOnnxBackend backend, SherpaOnnxRuntimeBootstrap& bootstrap) {
    return std::shared_ptr<SherpaOnnxWebSocketEngine>(
        new SherpaOnnxWebSocketEngine(backend, bootstrap));
}

void SherpaOnnxWebSocketEngine::shutdownAll() {
    QHash<SherpaOnnxBackend, std::shared_ptr<SherpaOnnxWebSocketEngine>> engines;
    {
        EngineCache& c = cache();
        std::unique_lock lock(c.mutex);
        // Taking the engines out under the lock and stopping them after it is released keeps
        // engine() from blocking on slow stops. A call to engine() from here on creates a fresh
        // engine.
        engines.swap(c.engines);
    }
    // Interrupt them all first, so the waits end together rather than one after another.
    for (const auto& engine : std::as_const(engines)) {
        engine->m_closed = true;
        engine->m_cancel = true;
    }
    for (const auto& engine : std::as_const(engines))
        engine->shutdown();
}

void SherpaOnnxWebSocketEngine::shutdown() {
    // Both flags must be set before m_lock is taken: a start or request holds that lock throughout
    // its waits, and only m_cancel makes it let go early. Setting them afterwards would mean
    // waiting for the operation to run its course.
    m_closed = true;
    m_cancel = true;
    std::unique_lock lock(m_lock);
    closeWebSocket();
    stopServer();
    // This does not bring the websocket path back, because webSocketEnabled() also tests m_closed,
    // which stays set.
    m_webSocketDisabled = false;
}

void SherpaOnnxWebSocketEngine::setBasePortOverride(quint16 base) {
    basePortOverride = base;
}

// Ranges are spaced kPortsPerFamily apart so that families do not compete. With an override of
// 50000, FunASR starts at 50000, SenseVoice at 50030 and Qwen at 50060.
quint16 SherpaOnnxWebSocketEngine::basePort(SherpaOnnxBackend backend) {
    if (const quint16 base = basePortOverride.load(); base != 0) {
        switch (backend.family()) {
            case SherpaOnnxBackend::funasr:
                return base;
            case SherpaOnnxBackend::senseVoice:
                return quint16(base + kPortsPerFamily);
            case SherpaOnnxBackend::qwen:
                break;
        }
        return quint16(base + 2 * kPortsPerFamily);
    }
    switch (backend.family()) {
        case SherpaOnnxBackend::funasr:
            return 47381;
        case SherpaOnnxBackend::senseVoice:
            return 47411;
        case SherpaOnnxBackend::qwen:
            break;
    }
    return 47441;
}

std::chrono::milliseconds SherpaOnnxWebSocketEngine::readinessDeadline(SherpaOnnxBackend backend) {
    return backend.family() == SherpaOnnxBackend::qwen ? 60000ms : 15000ms;
}

std::optional<QString> SherpaOnnxWebSocketEngine::locateWebSocketServer(SherpaOnnxBackend backend) {
    if (const auto value = backend.environmentValue(QStringLiteral("SHERPA_WS_SERVER"));
        value && !value->isEmpty()) {
        // A value that does not point to an executable file is passed over, and the search goes on
        // with the bundled tool.
        if (isExecutableFile(*value))
            return *value;
    }
    return bundledToolPath(QStringLiteral("sherpa-onnx-offline-websocket-server"), std::nullopt,
                           {QStringLiteral("FunASR"), std::nullopt});
}

// The tool name and folder order must match those in locateWebSocketServer(), or the list would
// name places that were not searched.
QStringList SherpaOnnxWebSocketEngine::webSocketServerLocationsTried(SherpaOnnxBackend backend) {
    return QStringList{environmentKeyTried(backend.environmentPrefix() +
                                           QStringLiteral("_SHERPA_WS_SERVER"))} +
           bundledToolCandidates(QStringLiteral("sherpa-onnx-offline-websocket-server"),
                                 std::nullopt, {QStringLiteral("FunASR"), std::nullopt});
}

// Probes by connecting, not by binding, so it detects a listener that accepts connections. The
// socket is non-blocking, which lets poll() cap the wait at 200 ms; a refused or unanswered
// attempt counts as not taken.
bool SherpaOnnxWebSocketEngine::isPortTaken(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool taken = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        taken = true;
    } else if (errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, 200) == 1) {
            int error = 0;
            socklen_t length = sizeof error;
            // poll() also wakes up for a refused connection, so only SO_ERROR being 0 shows that
            // the connect succeeded.
            taken = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    ::close(fd);
    return taken;
}

// The answer holds only for the moment of the probe: another program can take the port before the
// child listens on it. launchServerLocked() therefore checks again who owns the listener.
std::optional<quint16> SherpaOnnxWebSocketEngine::choosePort(SherpaOnnxBackend backend) {
    const int configured = backend.environmentInt(QStringLiteral("WS_PORT"), 0, 1024, 65535);
    // A result below 1024 means no port is configured and the family range is searched. A
    // configured port has no alternative: if it is taken, the search does not move on to the
    // range.
    if (configured >= 1024) {
        // A port someone else listens on would hand our audio to a stranger.
        if (isPortTaken(quint16(configured)))
            return std::nullopt;
        return quint16(configured);
    }
    const quint16 base = basePort(backend);
    for (quint16 candidate = base; candidate < base + kPortsPerFamily; ++candidate) {
        if (!isPortTaken(candidate))
            return candidate;
    }
    return std::nullopt;
}

MurmelotError SherpaOnnxWebSocketEngine::error(int code, const QString& description) const {
    return SherpaOnnxEngineError::make(code, description);
}

void SherpaOnnxWebSocketEngine::postStatus(const TextCallback& onStatus,
                                           const QString& text) const {
    if (!onStatus)
        return;
    // The callback and text are captured by value and the engine is not captured, so the posted
    // call stays valid even if the engine is destroyed before the main thread runs it.
    MainThread::post([onStatus, text] { onStatus(text); });
}

bool SherpaOnnxWebSocketEngine::webSocketEnabled() const {
    return m_backend.environmentBool(QStringLiteral("WS"), true) && !m_webSocketDisabled.load() &&
           !m_closed.load();
}

void SherpaOnnxWebSocketEngine::closeWebSocket() {
    m_socket.reset();
}

// The socket goes before the process it talks to. Clearing the model key and process id keeps a
// later start from taking the old server for a live one; m_serverPort keeps the last port tried.
void SherpaOnnxWebSocketEngine::stopServer() {
    closeWebSocket();
    if (m_server) {
        m_server->stop();
        m_server.reset();
    }
    m_serverProcessId = 0;
    m_activeModelKey.reset();
}

void SherpaOnnxWebSocketEngine::prewarm(const TextCallback& onStatus) {
    if (m_closed)
        return;  // queued before a shutdownAll(): start nothing
    const QLoggingCategory& log = sherpaLogCategory(m_backend);
    MurmelotError installError;
    // Runs without m_lock, so a long download does not hold up shutdown(), which ends it through
    // m_cancel.
    const auto paths = m_bootstrap.ensureReady(&installError, &m_cancel);
    if (!paths) {
        if (m_closed)
            return;  // shutdownAll() cancelled the installation: nothing to tell
        m_webSocketDisabled = true;
        qCWarning(log, "%s model not available: %s", qUtf8Printable(m_backend.displayName()),
                  qUtf8Printable(Console::outsideText(installError.description)));
        postStatus(onStatus, installError.description);
        return;
    }
    // Tested only after the installation, because the one-shot tool needs the model files as well
    // when the websocket path is off.
    if (!webSocketEnabled())
        return;
    if (const auto failure = startServer(*paths, onStatus)) {
        if (m_closed)
            return;  // interrupted by shutdownAll(): nothing to tell
        m_webSocketDisabled = true;
        qCWarning(log, "%s websocket server unavailable: %s",
                  qUtf8Printable(m_backend.displayName()),
                  qUtf8Printable(Console::outsideText(failure->description)));
        postStatus(onStatus, m_backend.displayName() +
                                 QStringLiteral("：WebSocket 不可用，将使用 CLI 模式（略慢）"));
    }
}

// Callers queue on m_lock for the whole start, so a second one with the same model finds the
// connected server and reuses it.
std::optional<MurmelotError> SherpaOnnxWebSocketEngine::startServer(
    const SherpaOnnxBackend::ModelPaths& paths, const TextCallback& onStatus) {
    std::unique_lock lock(m_lock);
    return startServerLocked(paths, onStatus);
}

std::optional<MurmelotError> SherpaOnnxWebSocketEngine::startServerLocked(
    const SherpaOnnxBackend::ModelPaths& paths, const TextCallback& onStatus) {
    const QString name = m_backend.displayName();
    // Checked under m_lock because shutdown() sets m_closed before it asks for the lock: either
    // the flag is seen here, or shutdown() gets the lock after this start and stops what it
    // launched.
    if (m_closed)
        return error(stopped, name + QStringLiteral(" 识别服务已停止"));
    const QString key = paths.modelKey(m_backend);
    // Reuse needs a live process, the same model and an open connection. If one of them is
    // missing, the old server is stopped before a new one is launched.
    if (m_server && m_server->isRunning() && m_activeModelKey == key && m_socket &&
        m_socket->isConnected()) {
        return std::nullopt;
    }
    closeWebSocket();
    stopServer();

    const std::optional<QString> tool = locateWebSocketServer(m_backend);
    if (!tool)
        return error(SherpaOnnxEngineError::noServerTool,
                     QStringLiteral("未找到 sherpa-onnx-offline-websocket-server"));
    // A port that another program takes before our server listens there is given up and
    // the server started again on the next free one: audio only ever goes to our child.
    for (int launch = 0; launch < kMaxLaunches; ++launch) {
        // Chosen anew for each launch. If 47381 was lost to another program, the next probe finds
        // it taken and yields 47382 when that is free; with a configured port the search ends here
        // instead.
        const std::optional<quint16> port = choosePort(m_backend);
        if (!port)
            break;
        bool portTaken = false;
        // Only the first launch gets the status callback, so retries on other ports do not repeat
        // the starting message. A null result alone is ambiguous, and portTaken tells a lost port
        // from success.
        auto failure = launchServerLocked(*tool, *port, paths,
                                          launch == 0 ? onStatus : TextCallback(), &portTaken);
        if (!portTaken)
            return failure;
        qCWarning(sherpaLogCategory(m_backend),
                  "%s port %d is served by another program; trying the next port",
                  qUtf8Printable(name), int(*port));
    }
    return error(noFreePort, name + QStringLiteral(" 识别服务端口均被占用"));
}

std::optional<MurmelotError> SherpaOnnxWebSocketEngine::launchServerLocked(
    const QString& tool, quint16 port, const SherpaOnnxBackend::ModelPaths& paths,
    const TextCallback& onStatus, bool* portTaken) {
    const QString name = m_backend.displayName();
    m_serverPort = port;
    QStringList arguments{QStringLiteral("--port=") + QString::number(port)};
    arguments +=
        m_backend.webSocketServerArguments(paths, m_backend.threadsText(), QStringLiteral("auto"));
    QString launchError;
    m_server = RecognitionServerProcess::launch(tool, arguments, &launchError);
    if (!m_server) {
        return MurmelotError(QStringLiteral("QProcess"), 0, launchError);
    }
    m_serverProcessId = m_server->processId();
    m_activeModelKey = paths.modelKey(m_backend);
    postStatus(onStatus, name + QStringLiteral("：正在启动识别服务…"));

    const QLoggingCategory& log = sherpaLogCategory(m_backend);
    const auto override = m_readinessOverride.load();
    const auto limit = override.count() > 0 ? override : readinessDeadline(m_backend);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::optional<QString> lastError;
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    while (std::chrono::steady_clock::now() < deadline) {
        if (m_cancel) {
            stopServer();
            return error(stopped, name + QStringLiteral(" 识别服务已停止"));
        }
        const bool running = m_server->isRunning();
        // The port is examined before the process state is acted on. A child that quit because
        // another program holds its port is thus reported as a lost port, which leads to a retry,
        // and not as a failed start.
        if (isPortTaken(port)) {
            if (!running || !m_server->ownsLoopbackListener(port)) {
                stopServer();
                *portTaken = true;
                return std::nullopt;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            QString why;
            // The attempt gets the time left, kept between 100 ms and 2000 ms: 14 s left gives
            // 2000 ms, 30 ms left gives 100 ms. The last attempt can therefore run slightly past
            // the deadline.
            m_socket = RecognitionSocket::open(url, std::clamp(left, 100ms, kConnectAttempt),
                                               &m_cancel, &why);
            if (m_socket) {
                qCInfo(log, "%s websocket server ready on port %d", qUtf8Printable(name),
                       int(port));
                return std::nullopt;
            }
            lastError = why;
        } else if (!running) {
            // The error text has to be fetched first, since stopServer() destroys m_server.
            const QString text = m_server->errorText();
            stopServer();
            return error(SherpaOnnxEngineError::serverEndedDuringStart,
                         name + QStringLiteral(" 识别服务启动失败。") + text);
        }
        std::this_thread::sleep_for(kReadinessPoll);
    }
    const QString text = m_server->errorText();
    stopServer();  // a server that never answered is not left running
    return error(SherpaOnnxEngineError::serverUnreachable,
                 name + QStringLiteral(" 识别服务连接失败（") +
                     lastError.value_or(QStringLiteral("连接超时")) + QStringLiteral("）。") +
                     text);
}

// Takes m_lock itself, and std::mutex is not recursive, so it must be called without the lock
// held, as transcribe() does.
std::optional<QString> SherpaOnnxWebSocketEngine::transcribeOverWebSocket(const QString& wavPath,
                                                                          MurmelotError* failure) {
    std::unique_lock lock(m_lock);
    // The lock was free between startServer() and this call, so a shutdown may have closed the
    // socket in the meantime.
    if (!m_socket || !m_socket->isConnected()) {
        *failure = error(SherpaOnnxEngineError::notConnected, QStringLiteral("WebSocket 未连接"));
        return std::nullopt;
    }
    const std::optional<WAVSamples> wav = readWAVSamples(wavPath, failure);
    if (!wav)
        return std::nullopt;

    // The message is an 8-byte header, sample rate then byte count as little-endian 32-bit
    // integers, followed by 4 bytes per sample. One second at 16000 Hz gives a byte count of 64000
    // and a payload of 64008 bytes.
    const qint64 sampleBytes = qint64(wav->samples.size()) * 4;
    QByteArray payload(8 + sampleBytes, Qt::Uninitialized);
    char* out = payload.data();
    qToLittleEndian<qint32>(wav->sampleRate, out);
    qToLittleEndian<qint32>(qint32(sampleBytes), out + 4);
    out += 8;
    for (const float sample : wav->samples) {
        quint32 bits = 0;
        // Copies the float's bit pattern without converting its value, so the byte order can be
        // fixed on any host: 1.0 is 0x3F800000 and goes out as 00 00 80 3F.
        std::memcpy(&bits, &sample, sizeof bits);
        qToLittleEndian<quint32>(bits, out);
        out += 4;
    }

    QString why;
    if (!m_socket->sendBinary(payload, kMessageBytes, kSendLimit, &m_cancel, &why)) {
        *failure = error(0, why);
        return std::nullopt;
    }
    // The reply's time limit depends on the audio length: 48000 samples at 16000 Hz count as 3
    // seconds. A rate of 0 gives 0 seconds instead of a division by zero.
    const double seconds =
        wav->sampleRate > 0 ? double(wav->samples.size()) / double(wav->sampleRate) : 0.0;
    const std::optional<QString> reply =
        m_socket->receive(ProcessRunner::limitForAudio(seconds), &m_cancel, &why);
    if (!reply) {
        *failure = error(0, why);
        return std::nullopt;
    }
    return parseRecognitionReply(*reply);
}

QString SherpaOnnxWebSocketEngine::transcribe(const QString& wavPath,
                                              const QString& localeIdentifier,
                                              const TextCallback& onStatus,
                                              const TextCallback& onError) {
    MurmelotError installError;
    const auto paths = m_bootstrap.ensureReady(&installError, &m_cancel);
    if (!paths) {
        if (onError)
            MainThread::post([onError, text = installError.description] { onError(text); });
        return {};
    }
    // False on a closed engine as well, so a segment still queued after a shutdown goes straight
    // to the one-shot tool.
    if (webSocketEnabled()) {
        MurmelotError failure;
        std::optional<QString> text;
        // A server that ended since the last request is started again here (with its
        // status line); only a failed start or request falls over to the one-shot tool.
        if (auto startFailure = startServer(*paths, onStatus))
            failure = *startFailure;
        else
            text = transcribeOverWebSocket(wavPath, &failure);
        // Tests whether there is a result, not whether it has content: an empty text is returned
        // as it is and does not trigger the fallback.
        if (text)
            return *text;
        qCWarning(sherpaLogCategory(m_backend), "%s WebSocket 失败，回退 CLI: %s",
                  qUtf8Printable(m_backend.displayName()),
                  qUtf8Printable(Console::outsideText(failure.description)));
        // startServer() and transcribeOverWebSocket() have released the lock by now, so it can be
        // taken again. It ends with this block and is not held while the one-shot tool runs. Only
        // the socket is closed here; the server process is not stopped.
        std::unique_lock lock(m_lock);
        m_webSocketDisabled = true;
        closeWebSocket();
    }
    return runSherpaOnnxOffline(m_backend, m_bootstrap.locateOfflineExecutable(), *paths, wavPath,
                                localeIdentifier, onError);
}
