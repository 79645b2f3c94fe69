#include "recognition_server_process.h"

#include <sys/prctl.h>

#include <QProcess>
#include <QStringDecoder>
#include <atomic>
#include <csignal>
#include <mutex>

#include "engines/sherpa_io_queue.h"
#include "platform/serial_queue.h"

struct RecognitionServerProcess::Shared {
    std::mutex mutex;
    QByteArray errorBytes;  // guarded by mutex; the most recent kMaxErrorBytes only
    std::atomic<bool> running{false};
};

namespace {

constexpr qsizetype kMaxErrorBytes = 16 * 1024;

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

}  // namespace

std::unique_ptr<RecognitionServerProcess> RecognitionServerProcess::launch(
    const QString& program, const QStringList& arguments, QString* error) {
    std::unique_ptr<RecognitionServerProcess> server(new RecognitionServerProcess());
    server->m_shared = std::make_shared<Shared>();
    bool started = false;
    QString failure;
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
            const QByteArray more = process->readAllStandardError();
            {
                std::unique_lock lock(shared->mutex);
                appendBounded(shared->errorBytes, more);
            }
            shared->running = false;
        });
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
    return m_shared && m_shared->running.load();
}

QString RecognitionServerProcess::errorText(qsizetype maxCharacters) const {
    if (!m_shared)
        return {};
    QByteArray bytes;
    {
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
    m_process = nullptr;
    sherpaIOQueue().sync([process, grace] {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(int(grace.count()))) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        process->disconnect();
        delete process;
    });
    m_shared->running = false;
}
