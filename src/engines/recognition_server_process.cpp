/*
 * Runs a server as a child process that lives on the io queue and answers questions about it from
 * other threads. launch() creates the process inside a blocking call to that queue, and its signal
 * handlers feed a shared block with the error output and a running flag. errorText() and
 * isRunning() read that block without going through the queue. ownsLoopbackListener() compares the
 * kernel's listening sockets with the child's open descriptors by inode. stop(), also called by
 * the destructor, ends and deletes the process on the queue.
 */
#include "engines/recognition_server_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStringDecoder>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "engines/sherpa_io_queue.h"
#include "platform/serial_queue.h"

// Owned jointly by the server object and the process's signal handlers, so a handler can write
// here whatever the object's state.
struct RecognitionServerProcess::Shared {
    std::mutex mutex;
    QByteArray errorBytes;  // guarded by mutex; the most recent kMaxErrorBytes only
    std::atomic<bool> running{false};
};

namespace {

constexpr qsizetype kMaxErrorBytes = 16 * 1024;

// The oldest bytes go first: 16000 held plus 1000 new make 17000, so at least 616 are removed from
// the front.
void appendBounded(QByteArray& buffer, const QByteArray& more) {
    buffer += more;
    if (buffer.size() <= kMaxErrorBytes)
        return;
    qsizetype cut = buffer.size() - kMaxErrorBytes;
    // Start on a character boundary so the kept text still decodes.
    while (cut < buffer.size() && (quint8(buffer[cut]) & 0xC0) == 0x80)
        ++cut;
    buffer.remove(0, cut);
}

// Bounds for reading the kernel's socket tables and a process's descriptor list.
constexpr qint64 kMaxTableLines = 1 << 20;
constexpr qint64 kMaxTableLineBytes = 512;
constexpr int kMaxDescriptors = 1 << 16;
constexpr char kListenState[] = "0A";

// Whether an address column of /proc/net/tcp or tcp6 (32-bit words in the kernel's
// byte order, printed as hex) names an address that a connection to 127.0.0.1 reaches:
// 127.0.0.1, 0.0.0.0, :: or ::ffff:127.0.0.1.
bool reachesLoopback(const QByteArray& address) {
    // Eight hex digits are one IPv4 word, 32 are the four words of an IPv6 address.
    if (address.size() != 8 && address.size() != 32)
        return false;
    std::array<quint32, 4> words{};
    const int count = int(address.size() / 8);
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        words[std::size_t(i)] = address.mid(i * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return false;
    }
    const quint32 loopback = htonl(INADDR_LOOPBACK);
    if (count == 1)
        return words[0] == loopback || words[0] == htonl(INADDR_ANY);
    if (words[0] != 0 || words[1] != 0)
        return false;
    // The IPv6 loopback ::1 fails both cases, since its last word is neither zero nor 127.0.0.1.
    return (words[2] == 0 && words[3] == 0) ||
           (words[2] == htonl(0x0000FFFFu) && words[3] == loopback);
}

// The socket inodes of the listeners that a connection to 127.0.0.1:`port` reaches.
QSet<quint64> loopbackListenerInodes(quint16 port) {
    QSet<quint64> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;                       // no IPv6 in this namespace
        file.readLine(kMaxTableLineBytes);  // the heading
        for (qint64 line = 0; line < kMaxTableLines && !file.atEnd(); ++line) {
            // simplified() collapses the padding, which keeps the column numbers fixed: 1 is the
            // local address and port, 3 the state, 9 the inode.
            const QList<QByteArray> fields =
                file.readLine(kMaxTableLineBytes).simplified().split(' ');
            if (fields.size() < 10 || fields[3] != kListenState)
                continue;
            const qsizetype colon = fields[1].indexOf(':');
            if (colon < 0)
                continue;
            bool portOk = false;
            // Unlike the address, the port is printed as an ordinary hex number: 8080 appears as
            // 1F90.
            const quint16 localPort = fields[1].mid(colon + 1).toUShort(&portOk, 16);
            if (!portOk || localPort != port || !reachesLoopback(fields[1].left(colon)))
                continue;
            bool inodeOk = false;
            const quint64 inode = fields[9].toULongLong(&inodeOk);
            if (inodeOk && inode != 0)
                inodes.insert(inode);
        }
    }
    return inodes;
}

// The socket inodes among the open descriptors of `pid`.
QSet<quint64> socketInodesOf(qint64 pid) {
    QSet<quint64> inodes;
    const QString folder = QStringLiteral("/proc/%1/fd").arg(pid);
    // QDir::System is needed because the entries of interest lead to sockets, which QDir::Files
    // alone leaves out.
    const QStringList names =
        QDir(folder).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    int seen = 0;
    for (const QString& name : names) {
        if (++seen > kMaxDescriptors)
            break;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        char target[64];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target - 1);
        if (length <= 0)
            continue;
        // readlink() writes no terminator, so the length it returned bounds the text.
        const QByteArray text(target, length);
        if (!text.startsWith("socket:[") || !text.endsWith(']'))
            continue;
        bool ok = false;
        // Strips the 8 characters of the prefix and the closing bracket: "socket:[12345]" has 14
        // characters, so 5 are taken from position 8.
        const quint64 inode = text.mid(8, text.size() - 9).toULongLong(&ok);
        if (ok)
            inodes.insert(inode);
    }
    return inodes;
}

}  // namespace

std::unique_ptr<RecognitionServerProcess> RecognitionServerProcess::launch(
    const QString& program, const QStringList& arguments, QString* error) {
    std::unique_ptr<RecognitionServerProcess> server(new RecognitionServerProcess());
    server->m_shared = std::make_shared<Shared>();
    bool started = false;
    QString failure;
    // The process belongs to the thread that creates it, and its handlers run there. sync() blocks
    // until the lambda is done, which is why it may fill the locals by reference.
    sherpaIOQueue().sync([&] {
        auto* process = new QProcess();
        process->setProgram(program);
        process->setArguments(arguments);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setProcessChannelMode(QProcess::SeparateChannels);
        process->setChildProcessModifier([] {
            // The io thread never ends, so this fires only when the application dies.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
        const std::shared_ptr<Shared> shared = server->m_shared;
        QObject::connect(process, &QProcess::readyReadStandardError, process, [process, shared] {
            const QByteArray more = process->readAllStandardError();
            std::unique_lock lock(shared->mutex);
            appendBounded(shared->errorBytes, more);
        });
        QObject::connect(process, &QProcess::finished, process, [process, shared] {
            // Collects what is left in the pipe before the flag drops, so the server's last words
            // are kept.
            const QByteArray more = process->readAllStandardError();
            {
                std::unique_lock lock(shared->mutex);
                appendBounded(shared->errorBytes, more);
            }
            shared->running = false;
        });
        // Set before start(), so that the finished handler's false is not overwritten when a
        // server exits at once.
        shared->running = true;
        process->start(QIODevice::ReadOnly);
        if (!process->waitForStarted(10000)) {
            shared->running = false;
            failure = process->errorString();
            delete process;
            return;
        }
        if (process->state() == QProcess::NotRunning)
            shared->running = false;
        // Assigned only on success: after a failed start the destructor finds no process and
        // stop() returns immediately. A server that started but has already exited is still
        // returned, and isRunning() then says false.
        server->m_process = process;
        server->m_processId = process->processId();
        started = true;
    });
    if (!started) {
        if (error)
            *error = failure;
        return nullptr;
    }
    return server;
}

RecognitionServerProcess::~RecognitionServerProcess() {
    stop();
}

bool RecognitionServerProcess::isRunning() const {
    if (!m_shared || !m_shared->running.load())
        return false;
    // The io thread learns of the end a moment later; ask the kernel without reaping, so
    // a server that died between two requests is never taken for a live one.
    siginfo_t info{};
    // WNOWAIT leaves the exit status for QProcess to collect. Errors other than ECHILD count as
    // still running.
    if (::waitid(P_PID, id_t(m_processId), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno != ECHILD;  // ECHILD: already reaped
    // With WNOHANG the call also succeeds for a live child, but leaves si_pid at 0.
    return info.si_pid == 0;
}

bool RecognitionServerProcess::ownsLoopbackListener(quint16 port) const {
    if (m_processId <= 0)
        return false;
    const QSet<quint64> listeners = loopbackListenerInodes(port);
    // Without this check the loop below would accept a port that nobody listens on.
    if (listeners.isEmpty())
        return false;
    const QSet<quint64> own = socketInodesOf(m_processId);
    for (const quint64 inode : listeners) {
        // A single foreign listener is enough to refuse, since a connection might end up there.
        if (!own.contains(inode))
            return false;
    }
    return true;
}

QString RecognitionServerProcess::errorText(qsizetype maxCharacters) const {
    if (!m_shared)
        return {};
    QByteArray bytes;
    {
        // Only the copy is made under the lock, so decoding never holds up the io thread's
        // handlers.
        std::unique_lock lock(m_shared->mutex);
        bytes = m_shared->errorBytes;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    text = text.trimmed();
    if (text.size() > maxCharacters) {
        qsizetype from = text.size() - maxCharacters;
        // A cut in the middle of a surrogate pair moves on by one, giving one character less than
        // the limit.
        if (from < text.size() && text.at(from).isLowSurrogate())
            ++from;
        text = text.mid(from);
    }
    return text;
}

void RecognitionServerProcess::stop(std::chrono::milliseconds grace) {
    if (!m_process)
        return;
    QProcess* process = m_process;
    // Cleared first, so a later call, such as the destructor's after an explicit stop(), does
    // nothing.
    m_process = nullptr;
    sherpaIOQueue().sync([process, grace] {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(int(grace.count()))) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        // Handlers are cut off only after the waits, during which the finished handler can still
        // store the last error output.
        process->disconnect();
        delete process;
    });
    // Covers a process whose end was not seen within the waits, as its finished handler is
    // disconnected by now. The error text stays readable.
    m_shared->running = false;
}
