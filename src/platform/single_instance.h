#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// One running program per user session. The first instance holds a lock file and listens
// on a local socket, both in the user's runtime folder (XDG_RUNTIME_DIR, private to the
// user) and named with the user id; the socket itself is open to its owner only, and a
// peer of another user is refused by its credentials. A later launch finds the lock held,
// connects, asks the running instance to show itself ("show") and is told to go
// ("ok"); it then exits without starting anything of its own.
//
// Thread rules: main thread only.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Role {
        first,      // this process runs the program; showRequested() reports later launches
        forwarded,  // a running instance was asked to show itself: this process exits
        failed,     // neither: the runtime folder or the running instance is unusable
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims the session or hands the launch over to the instance that holds it; waits at
    // most `limit` for that instance's answer. Call once.
    Role claim(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // What went wrong, for a console line, after Role::failed.
    QString errorString() const { return m_error; }

    // The socket's path (in the runtime folder; empty when there is none).
    static QString socketPath();

signals:
    // A later launch asked for a main window.
    void showRequested();

private:
    Role forward(std::chrono::milliseconds limit);
    void acceptPeers();
    void serve(QLocalSocket* peer);

    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    QString m_error;
};
