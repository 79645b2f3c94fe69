#include <sys/socket.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>

#include "network/frame_queue.h"

namespace {

// A connected pair of stream sockets whose buffers are as small as the system allows, so
// that a write takes only part of what waits and the frames behind it wait for the next.
struct SmallPipe {
    SmallPipe() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        const int small = 4096;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ~SmallPipe() {
        for (const int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    bool isValid() const { return fds[0] >= 0 && fds[1] >= 0; }
    int writer() const { return fds[0]; }
    // Takes everything that has arrived.
    void drain(QByteArray& into) const {
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fds[1], chunk, sizeof chunk, 0);
            if (n > 0)
                into.append(chunk, n);
            else if (!(n < 0 && errno == EINTR))
                return;
        }
    }

    int fds[2] = {-1, -1};
};

// A frame of `size` bytes that no other frame of the test repeats at any offset: each byte
// carries the frame's number and its own position.
QByteArray frame(int number, int size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((number * 131 + i * 7 + i / 251) & 0xff);
    return bytes;
}

}  // namespace

// The frames a server queues for one socket, handed to the system in as many writes as its
// room allows: what arrives is every frame whole, in order, byte for byte.
class TestFrameQueue : public QObject {
    Q_OBJECT

private slots:
    void framesBehindAPartialWriteArriveWhole_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("five 30 KB frames") << QList<int>{30000, 30000, 30000, 30000, 30000};
        QTest::newRow("varied sizes") << QList<int>{7000, 1, 12345, 300, 64 * 1024, 2, 4096, 999};
        QTest::newRow("one frame larger than both buffers") << QList<int>{256 * 1024};
        QList<int> many;
        for (int i = 0; i < 3 * FrameQueue::kFramesPerWrite + 5; ++i)
            many << 1 + (i * 97) % 700;
        QTest::newRow("more frames than one write takes") << many;
    }
    void framesBehindAPartialWriteArriveWhole() {
        QFETCH(QList<int>, sizes);
        SmallPipe pipe;
        QVERIFY(pipe.isValid());
        FrameQueue queue;
        QByteArray expected;
        for (int i = 0; i < sizes.size(); ++i) {
            queue.frames.push_back(frame(i, sizes[i]));
            expected += queue.frames.back();
        }
        QByteArray received;
        int partialWrites = 0;
        // Each round writes until the system takes no more, then the reader takes what came.
        for (int round = 0; !queue.frames.empty(); ++round) {
            QVERIFY2(round < 100000, "the queue stopped moving");
            for (;;) {
                const FrameQueue::Sent sent = queue.sendSome(pipe.writer());
                if (sent.taken < 0) {
                    QVERIFY2(errno == EAGAIN || errno == EWOULDBLOCK, strerror(errno));
                    break;
                }
                if (!sent.all) {
                    ++partialWrites;
                    break;
                }
                if (queue.frames.empty())
                    break;
            }
            pipe.drain(received);
        }
        pipe.drain(received);
        QVERIFY2(partialWrites > 0, "no write was partial: the test proves nothing");
        QCOMPARE(queue.sentOfFirst, qsizetype(0));
        QCOMPARE(received.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (received[i] != expected[i])
                QFAIL(qPrintable(
                    QStringLiteral("byte %1 of %2 differs").arg(i).arg(expected.size())));
        }
    }
};

QTEST_GUILESS_MAIN(TestFrameQueue)
#include "tst_frame_queue.moc"
