#include "platform/single_instance.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace {

constexpr qint64 kMaxRequestBytes = 16;  // "show\n" and nothing more
constexpr std::chrono::seconds kPeerTimeout{5};
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");

QString runtimeFolder() {
    // Qt checks the folder: owned by this user and private (0700), or it gives nothing.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString baseName() {
    return QStringLiteral("murmelot-%1").arg(uint(::getuid()));
}

// Whether the peer at the other end of a local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return false;
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close();  // removes the socket file while the lock is still held
}

QString SingleInstance::socketPath() {
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(baseName() + ".socket");
}

SingleInstance::Role SingleInstance::claim(std::chrono::milliseconds limit) {
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        m_error = QStringLiteral("no private runtime folder");
        return Role::failed;
    }
    m_lock = std::make_unique<QLockFile>(QDir(folder).filePath(baseName() + ".lock"));
    // Never stale by age while its holder runs; a lock left by a process that is gone is
    // taken over at once.
    m_lock->setStaleLockTime(std::chrono::milliseconds(0));
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("cannot write the lock file in %1").arg(folder);
            return Role::failed;
        }
        return forward(limit);
    }

    const QString path = socketPath();
    QLocalServer::removeServer(path);  // left by a run that crashed; the lock is ours
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(4);
    if (!m_server->listen(path)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return Role::failed;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptPeers);
    return Role::first;
}

SingleInstance::Role SingleInstance::forward(std::chrono::milliseconds limit) {
    const QDeadlineTimer deadline(limit);
    const QString path = socketPath();
    // The running instance may hold the lock a moment before it listens.
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("the running instance does not answer: %1")
                          .arg(socket.errorString());
            return Role::failed;
        }
        QThread::msleep(50);  // a start in progress; bounded by the deadline above
    }
    socket.write(kShowRequest);
    QByteArray answer;
    while (!answer.contains('\n') && answer.size() < kMaxRequestBytes) {
        if (!socket.bytesAvailable() &&
            !socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
            break;
        }
        answer += socket.read(kMaxRequestBytes - answer.size());
    }
    if (answer != kAnswer) {
        m_error = QStringLiteral("the running instance does not answer");
        return Role::failed;
    }
    return Role::forwarded;
}

void SingleInstance::acceptPeers() {
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        if (!peerIsThisUser(*peer)) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        serve(peer);
    }
}

void SingleInstance::serve(QLocalSocket* peer) {
    const auto drop = [peer] {
        peer->abort();
        peer->deleteLater();
    };
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // A peer that says nothing does not hold its slot for long.
    QTimer::singleShot(kPeerTimeout, peer, drop);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer, drop] {
        if (peer->bytesAvailable() > kMaxRequestBytes) {
            drop();
            return;
        }
        if (!peer->canReadLine())
            return;
        const QByteArray request = peer->readLine(kMaxRequestBytes + 1);
        if (request != kShowRequest) {
            drop();
            return;
        }
        peer->write(kAnswer);
        peer->disconnectFromServer();
        emit showRequested();
    });
}
