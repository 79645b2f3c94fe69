#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <optional>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace {
// Points the process's standard output at `fd` for the lifetime of the object.
class StdoutRedirect {
public:
    explicit StdoutRedirect(int fd) : m_saved(::dup(STDOUT_FILENO)) {
        Console::flush();
        std::fflush(stdout);
        ::dup2(fd, STDOUT_FILENO);
    }
    ~StdoutRedirect() {
        Console::flush();
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
    }

private:
    int m_saved;
};
}  // namespace

class TestConsole : public QObject {
    Q_OBJECT

private slots:
    void linesFromManyThreadsKeepTheirOrder() {
        QTemporaryFile out;
        QVERIFY(out.open());
        ConsoleCapture capture;
        {
            StdoutRedirect redirect(out.handle());
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t) {
                threads.emplace_back([t] {
                    for (int i = 0; i < 500; ++i)
                        Console::line(QStringLiteral("ℹ️ t%1 #%2").arg(t).arg(i));
                });
            }
            for (auto& th : threads)
                th.join();
            Console::flush();
        }
        QFile file(out.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2000);
        QCOMPARE(lines, capture.lines());  // stdout and captures agree on one order
        for (int t = 0; t < 4; ++t) {
            int next = 0;
            for (const QString& l : lines)
                if (l.startsWith(QStringLiteral("ℹ️ t%1 ").arg(t)))
                    QCOMPARE(l, QStringLiteral("ℹ️ t%1 #%2").arg(t).arg(next++));
            QCOMPARE(next, 500);
        }
    }

    // A benchmark drops its lines instead of writing gigabytes; captures keep seeing them,
    // and standard output gets them again once the discard ends.
    void discardedLinesSkipStandardOutputOnly_data() {
        QTest::addColumn<bool>("withCapture");
        QTest::newRow("no capture") << false;
        QTest::newRow("capture alive") << true;
    }
    void discardedLinesSkipStandardOutputOnly() {
        QFETCH(bool, withCapture);
        QTemporaryFile out;
        QVERIFY(out.open());
        std::optional<ConsoleCapture> capture;
        if (withCapture)
            capture.emplace();
        const quint64 droppedBefore = ConsoleDiscard::droppedLines();
        {
            StdoutRedirect redirect(out.handle());
            Console::line(QStringLiteral("ℹ️ before"));
            {
                ConsoleDiscard discard;
                std::thread other([] { Console::line(QStringLiteral("ℹ️ other thread")); });
                other.join();
                Console::line(QStringLiteral("ℹ️ dropped"));
            }
            Console::line(QStringLiteral("ℹ️ after"));
            Console::flush();
        }
        QCOMPARE(ConsoleDiscard::droppedLines() - droppedBefore, quint64(2));
        QFile file(out.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()),
                 QStringLiteral("ℹ️ before\nℹ️ after\n"));
        if (withCapture)
            QCOMPARE(
                capture->lines(),
                QStringList({QStringLiteral("ℹ️ before"), QStringLiteral("ℹ️ other thread"),
                             QStringLiteral("ℹ️ dropped"), QStringLiteral("ℹ️ after")}));
    }

    // A reader that stops reading (a stuck terminal, a full pipe) must never block the
    // caller; what could not be held is counted and reported once output moves again.
    void blockedOutputNeverBlocksTheCaller() {
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        {
            StdoutRedirect redirect(fds[1]);
            const QString line = QStringLiteral("⚠️ ") + QString(1000, QLatin1Char('x'));
            for (int i = 0; i < 10000; ++i)
                Console::line(line);  // ~10 MB into a 64 KiB pipe
            // Reaching this point is the test: a synchronous writer would hang above.
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
            QByteArray drained;
            char buffer[65536];
            QDeadlineTimer deadline(60000);
            while (!drained.contains("已丢弃") && !deadline.hasExpired()) {
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n > 0)
                    drained.append(buffer, n);
                else
                    QThread::msleep(1);
            }
            QVERIFY(drained.contains("⚠️ 控制台输出受阻，已丢弃 "));
            Console::line(QStringLiteral("✅ after"));
            while (!drained.contains("✅ after") && !deadline.hasExpired()) {
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n > 0)
                    drained.append(buffer, n);
                else
                    QThread::msleep(1);
            }
            QVERIFY(drained.contains("✅ after"));
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }
};

QTEST_GUILESS_MAIN(TestConsole)
#include "tst_console.moc"
