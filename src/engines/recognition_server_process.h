#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QProcess;

// A long-running recognition server child process: standard output discarded, standard
// error drained continuously into a bounded buffer (so a chatty server never blocks),
// killed by the kernel when the application dies (parent-death signal), and stopped with
// SIGTERM, then SIGKILL when it lingers.
//
// Thread rules: every operation may be called from any thread except the io thread's own
// event handlers; the process object itself lives on sherpaIOQueue().
class RecognitionServerProcess {
public:
    // Starts the server. Returns nullptr with `error` set when it could not be started.
    static std::unique_ptr<RecognitionServerProcess> launch(const QString& program,
                                                            const QStringList& arguments,
                                                            QString* error);
    ~RecognitionServerProcess();  // stops the server
    RecognitionServerProcess(const RecognitionServerProcess&) = delete;
    RecognitionServerProcess& operator=(const RecognitionServerProcess&) = delete;

    // False as soon as the process has ended, even before its end has been processed.
    bool isRunning() const;
    qint64 processId() const { return m_processId; }

    // True when there is a TCP listener that a connection to 127.0.0.1:`port` reaches and
    // every such listener is a socket this process holds open: the port is served by this
    // server and not by another program that bound it first. Reads /proc/net/tcp,
    // /proc/net/tcp6 and /proc/<pid>/fd of the caller's network namespace.
    bool ownsLoopbackListener(quint16 port) const;

    // Standard error so far, decoded as UTF-8 (undecodable output counts as empty),
    // trimmed, and cut to its last `maxCharacters` characters.
    QString errorText(qsizetype maxCharacters = 240) const;

    // SIGTERM, up to `grace` for the server to exit, then SIGKILL. Idempotent.
    void stop(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));

    struct Shared;

private:
    RecognitionServerProcess() = default;

    std::shared_ptr<Shared> m_shared;
    QProcess* m_process = nullptr;  // owned; lives and dies on the io thread
    qint64 m_processId = 0;
};
