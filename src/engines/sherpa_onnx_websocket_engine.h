#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "engines/sherpa_onnx_backend.h"
#include "engines/sherpa_onnx_engine_error.h"

class RecognitionServerProcess;
class RecognitionSocket;
class SherpaOnnxRuntimeBootstrap;

// The shared recognition engine of one sherpa-onnx family: keeps one
// `sherpa-onnx-offline-websocket-server` child running with the family's model and talks
// to it over one loopback websocket, so a segment does not load the model again. When the
// server cannot be started or reached, the engine switches itself to the one-shot tool
// until the next shutdownAll().
//
// Ports: each family owns 30 ports from its base (47381 FunASR, 47411 SenseVoice, 47441
// Qwen), or the family's "WS_PORT" value. A port in use is never shared: when every
// candidate (or the WS_PORT value) is taken, no server is started and the one-shot tool
// is used. A server that misses its readiness deadline (15 s, 60 s for Qwen) or fails
// its check is stopped at once. Servers are stopped with SIGTERM, then SIGKILL, and die
// with the application.
//
// An engine taken down by shutdownAll() is closed for good: a prewarm or segment still
// queued on the tool queue never launches a server from it (segments use the one-shot
// tool). Transcribers made after shutdownAll() get a fresh engine.
//
// Thread rules: prewarm() and transcribe() block and run on the tool queue
// (offlineCLIQueue()). engine() and shutdownAll() may be called from any thread;
// shutdownAll() interrupts a running start-up or request (every wait polls a cancel
// flag) instead of waiting it out. Callbacks are always invoked later on the main thread.
class SherpaOnnxWebSocketEngine {
public:
    using TextCallback = std::function<void(const QString&)>;
    // Codes of SherpaOnnxEngineError's domain beyond those it lists.
    enum Code { noFreePort = 6, stopped = 7 };

    static std::shared_ptr<SherpaOnnxWebSocketEngine> engine(SherpaOnnxBackend backend);
    // Stops every cached engine's server, closes those engines and empties the cache.
    static void shutdownAll();

    // An engine outside the cache, installing through `bootstrap` (which must outlive
    // it). For tests that need a fresh installer state.
    static std::shared_ptr<SherpaOnnxWebSocketEngine> createDetached(
        SherpaOnnxBackend backend, SherpaOnnxRuntimeBootstrap& bootstrap);

    ~SherpaOnnxWebSocketEngine();
    SherpaOnnxWebSocketEngine(const SherpaOnnxWebSocketEngine&) = delete;
    SherpaOnnxWebSocketEngine& operator=(const SherpaOnnxWebSocketEngine&) = delete;

    // Installs the model and, with the websocket path on, starts the server. Never fails
    // to its caller: an installation error is posted to `onStatus` as it is (nothing once
    // shutdown() has cancelled the installation); a server
    // failure switches to the one-shot tool and posts
    // "<Name>：WebSocket 不可用，将使用 CLI 模式（略慢）".
    void prewarm(const TextCallback& onStatus);

    // Launches the server for `paths` or reuses the running one, and returns once it
    // answers a ping. Posts "<Name>：正在启动识别服务…" when it launches one. A server
    // that has ended or lost its connection is started again. Only a listener that is a
    // socket of our own child is connected to; when another program listens on the port
    // first, the child is stopped and the next free port tried.
    std::optional<MurmelotError> startServer(const SherpaOnnxBackend::ModelPaths& paths,
                                             const TextCallback& onStatus);

    // The recognised text of one WAV file (raw: model tags removed, nothing else), or ""
    // after a failure was posted to `onError`. A server that died since the last request
    // is restarted first. A websocket failure (a failed restart included) is only logged:
    // it switches the engine to the one-shot tool, which then recognises the file.
    QString transcribe(const QString& wavPath, const QString& localeIdentifier,
                       const TextCallback& onStatus, const TextCallback& onError);

    // What shutdownAll() does to one engine: interrupt, close the socket, stop the
    // server, and refuse to start another.
    void shutdown();

    // The server tool: the family's "SHERPA_WS_SERVER" value when not empty and a regular
    // executable file is there, else the shipped tool in the resources ("FunASR", then the root).
    static std::optional<QString> locateWebSocketServer(SherpaOnnxBackend backend);
    // The family key and the paths locateWebSocketServer() tries (environmentKeyTried()).
    static QStringList webSocketServerLocationsTried(SherpaOnnxBackend backend);
    // The port for a new server, or nullopt when the WS_PORT value or all 30 candidates
    // are in use.
    static std::optional<quint16> choosePort(SherpaOnnxBackend backend);
    static quint16 basePort(SherpaOnnxBackend backend);
    static std::chrono::milliseconds readinessDeadline(SherpaOnnxBackend backend);
    // True when something accepts TCP connections on 127.0.0.1 at `port` (0.2 s limit).
    static bool isPortTaken(quint16 port);

    // Tests: moves the families' port ranges to `base` (FunASR), `base` + 30 (SenseVoice)
    // and `base` + 60 (Qwen), so runs side by side do not meet; 0 restores the product's.
    static void setBasePortOverride(quint16 base);
    static constexpr int kPortsPerFamily = 30;

    // Tests: a shorter readiness deadline than the family's.
    void setReadinessDeadline(std::chrono::milliseconds deadline) {
        m_readinessOverride = deadline;
    }

    SherpaOnnxBackend backend() const { return m_backend; }
    SherpaOnnxRuntimeBootstrap& bootstrap() const { return m_bootstrap; }
    bool isWebSocketDisabled() const { return m_webSocketDisabled.load(); }
    bool isClosed() const { return m_closed.load(); }
    // The running server's process id (0 when none) and its port.
    qint64 serverProcessId() const { return m_serverProcessId.load(); }
    quint16 serverPort() const { return m_serverPort.load(); }

private:
    SherpaOnnxWebSocketEngine(SherpaOnnxBackend backend, SherpaOnnxRuntimeBootstrap& bootstrap);

    // The caller holds m_lock for these.
    std::optional<MurmelotError> startServerLocked(const SherpaOnnxBackend::ModelPaths& paths,
                                                   const TextCallback& onStatus);
    void closeWebSocket();
    void stopServer();
    std::optional<QString> transcribeOverWebSocket(const QString& wavPath, MurmelotError* error);
    // One launch on `port` and the wait for it to answer. Sets `portTaken` (and returns
    // nullopt, the server stopped) when another program listens on the port instead.
    std::optional<MurmelotError> launchServerLocked(const QString& tool, quint16 port,
                                                    const SherpaOnnxBackend::ModelPaths& paths,
                                                    const TextCallback& onStatus, bool* portTaken);
    bool webSocketEnabled() const;
    MurmelotError error(int code, const QString& description) const;
    void postStatus(const TextCallback& onStatus, const QString& text) const;

    const SherpaOnnxBackend m_backend;
    SherpaOnnxRuntimeBootstrap& m_bootstrap;

    std::mutex m_lock;  // held for a whole server start and a whole request
    std::unique_ptr<RecognitionServerProcess> m_server;  // guarded by m_lock
    std::unique_ptr<RecognitionSocket> m_socket;         // guarded by m_lock
    std::optional<QString> m_activeModelKey;             // guarded by m_lock

    // Written under m_lock, readable without it.
    std::atomic<bool> m_webSocketDisabled{false};
    std::atomic<qint64> m_serverProcessId{0};
    std::atomic<quint16> m_serverPort{0};

    std::atomic<bool> m_closed{false};  // set once by shutdown(); never cleared
    std::atomic<bool> m_cancel{false};  // interrupts every wait; set with m_closed
    std::atomic<std::chrono::milliseconds> m_readinessOverride{std::chrono::milliseconds(0)};
};
