// A peer that closes its end must cost one failed write, never the process: every test
// program starts like the application, with SIGPIPE ignored (and, because QTest installs
// its own handler for it, blocked), on every thread.
#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <csignal>
#include <thread>

#include "platform/broken_pipe_signal.h"

class TestBrokenPipeSignal : public QObject {
    Q_OBJECT

private slots:
    void writeToAClosedPeerFailsWithEPIPE_data() {
        QTest::addColumn<bool>("socket");
        QTest::addColumn<bool>("otherThread");
        QTest::newRow("pipe") << false << false;
        QTest::newRow("stream socket") << true << false;
        QTest::newRow("pipe, from a thread started later") << false << true;
        QTest::newRow("stream socket, from a thread started later") << true << true;
    }
    void writeToAClosedPeerFailsWithEPIPE() {
        QFETCH(bool, socket);
        QFETCH(bool, otherThread);
        int ends[2] = {-1, -1};
        QCOMPARE(socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : pipe(ends), 0);
        // A pipe's second end is the writer; either end of a socket pair can write.
        const int writer = ends[1];
        ::close(ends[0]);
        ssize_t written = 0;
        int error = 0;
        auto write = [&] {
            errno = 0;
            written = ::write(writer, "x", 1);
            error = errno;
        };
        if (otherThread)
            std::thread(write).join();
        else
            write();
        ::close(writer);
        QCOMPARE(written, ssize_t(-1));
        QCOMPARE(error, EPIPE);
    }

    // The platform's start-up call on its own: the disposition it leaves is "ignore".
    void startUpCallIgnoresTheSignal() {
        struct sigaction before = {};
        QCOMPARE(sigaction(SIGPIPE, nullptr, &before), 0);
        ignoreBrokenPipeSignal();
        struct sigaction after = {};
        QCOMPARE(sigaction(SIGPIPE, &before, &after), 0);  // QTest's handler back
        QVERIFY(after.sa_handler == SIG_IGN);
    }
};

QTEST_GUILESS_MAIN(TestBrokenPipeSignal)
#include "tst_broken_pipe_signal.moc"
