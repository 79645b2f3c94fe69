/*
 * Checks the bytes OSCClient builds, the messages it refuses and the order in which packets reach
 * a real UDP socket on 127.0.0.1. LoopbackReceiver collects datagrams while the event loop runs,
 * so the tests wait for a count first and look at contents after. ConsoleCapture shows what the
 * client reports about each message. Where the timing of name lookups matters, GatedResolver
 * stands in for the real lookup and holds back the answers for one host until the test opens the
 * gate.
 */
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "automation/osc_client.h"
#include "platform/console.h"

namespace {

// A receiver on the loopback interface that keeps every datagram it is sent.
class LoopbackReceiver {
public:
    // Port 0 lets the system pick a free port, which port() then reports; a fixed port can already
    // be taken, so tests look at bound().
    explicit LoopbackReceiver(quint16 port = 0) {
        m_bound = m_socket.bind(QHostAddress::LocalHost, port);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, &m_socket, [this] {
            // Reads until nothing is left, because one readyRead can stand for several datagrams
            // and the signal does not come again while some remain unread.
            while (m_socket.hasPendingDatagrams())
                m_datagrams.append(m_socket.receiveDatagram());
        });
    }
    bool bound() const { return m_bound; }
    quint16 port() const { return m_socket.localPort(); }
    const QList<QNetworkDatagram>& datagrams() const { return m_datagrams; }
    // Compares whole payloads, so a packet with one extra padding byte does not count.
    int countOf(const QByteArray& payload) const {
        int n = 0;
        for (const QNetworkDatagram& d : m_datagrams)
            if (d.data() == payload)
                ++n;
        return n;
    }

private:
    QUdpSocket m_socket;
    bool m_bound = false;
    // Kept in order of arrival, which the ordering checks read by index.
    QList<QNetworkDatagram> m_datagrams;
};

// An upper limit only: the waits end as soon as their condition holds, so the length costs time
// just when a test fails.
constexpr int kArrivalTimeoutMs = 10000;

// A name lookup the test controls: every name resolves to 127.0.0.1, at once, except
// names held at the gate, whose answers wait on a thread of their own until the gate
// opens. The gate opens and the threads end when the resolver goes, so a failing test
// never leaves a lookup hanging.
class GatedResolver {
public:
    explicit GatedResolver(QString heldHost) : m_heldHost(std::move(heldHost)) {}
    // The gate must open before the joins, since the held threads wait for it and join would block
    // for good. Without the joins, destroying a running std::thread would end the program.
    ~GatedResolver() {
        open();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    // The returned function keeps a pointer to this object, so the resolver must outlive the
    // client that uses it.
    OSCClient::Resolver resolver() {
        return [this](const QString& host, std::function<void(QList<QHostAddress>)> done) {
            std::unique_lock lock(m_mutex);
            // Noted before the two paths part, so lookupsOf also counts lookups still waiting at
            // the gate.
            m_lookups.append(host);
            if (host != m_heldHost) {
                // The lock is released before the answer is given: done runs the caller's code,
                // and if that asked for another name on this thread it would block on the same
                // mutex.
                lock.unlock();
                done({QHostAddress(QHostAddress::LocalHost)});
                return;
            }
            m_threads.emplace_back([this, done = std::move(done)] {
                {
                    // The inner block ends the lock before done is called. The predicate makes a
                    // thread that arrives after open() pass straight through.
                    std::unique_lock held(m_mutex);
                    m_opened.wait(held, [this] { return m_open; });
                }
                done({QHostAddress(QHostAddress::LocalHost)});
            });
        };
    }
    void open() {
        // The flag changes under the mutex the waiters use, so none can test it, miss the change
        // and then sleep through the notification. The gate does not close again.
        std::unique_lock lock(m_mutex);
        m_open = true;
        m_opened.notify_all();
    }
    int lookupsOf(const QString& host) {
        std::unique_lock lock(m_mutex);
        return static_cast<int>(m_lookups.count(host));
    }

private:
    const QString m_heldHost;
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
    QStringList m_lookups;
    std::vector<std::thread> m_threads;
};

}  // namespace

class TestOSCClient : public QObject {
    Q_OBJECT

private slots:
    void encodesTheDatagram_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QByteArray>("expected");
        // An OSC string ends with a NUL and is filled up to a multiple of four bytes. "go" becomes
        // "/go", three bytes and one NUL; the type tag string "," takes one byte and three NULs,
        // which gives 8 bytes.
        QTest::newRow("slash added") << "go" << QByteArray::fromHex("2F676F002C000000");
        QTest::newRow("empty address") << "" << QByteArray::fromHex("2F0000002C000000");
        // Four bytes already fill a block, but the string still needs its ending NUL, so a whole
        // block of NULs follows and the packet has 12 bytes.
        QTest::newRow("four bytes get four NULs")
            << "/abc" << QByteArray::fromHex("2F616263000000002C000000");
        QTest::newRow("cue") << "/cue/1" << QByteArray::fromHex("2F6375652F3100002C000000");
        QTest::newRow("not trimmed") << " x" << QByteArray::fromHex("2F2078002C000000");
        // The lamp character takes three bytes in UTF-8, so the address is four bytes long and
        // needs four NULs: one is in the hex text and three are inserted. The explicit length is
        // needed because a plain C string would stop at the first NUL.
        QTest::newRow("utf-8") << QStringLiteral("/灯")
                               << QByteArray::fromHex("2FE781AF002C000000").insert(5, "\0\0\0", 3);
    }
    void encodesTheDatagram() {
        QFETCH(QString, address);
        QFETCH(QByteArray, expected);
        const QByteArray packet = OSCClient::encodeOSCMessage(address);
        QCOMPARE(packet, expected);
        QCOMPARE(packet.size() % 4, 0);
    }

    void normalisesOnlyLoopbackNames_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("LOCALHOST") << "LOCALHOST"
                                   << "127.0.0.1";
        QTest::newRow("localhost") << "localhost"
                                   << "127.0.0.1";
        QTest::newRow("numeric") << "127.0.0.1"
                                 << "127.0.0.1";
        // The leading blank makes this a different name; only the exact word, in any case, is
        // replaced.
        QTest::newRow("blank kept") << " localhost"
                                    << " localhost";
        QTest::newRow("other host kept") << "Stage-Mac.local"
                                         << "Stage-Mac.local";
    }
    void normalisesOnlyLoopbackNames() {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        QCOMPARE(OSCClient::normalizeHost(host), expected);
    }

    // The worked example on its real port: the datagram reaches 127.0.0.1:53000 once.
    void sendsToLocalhostOnTheGivenPort() {
        LoopbackReceiver receiver(53000);
        // Stops with a clear reason when another program holds this fixed port, instead of waiting
        // for a datagram that cannot come.
        QVERIFY2(receiver.bound(), "UDP port 53000 on 127.0.0.1 is taken on this machine");
        ConsoleCapture console;
        OSCClient client;
        client.sendMessage(QStringLiteral("go"), QStringLiteral("LOCALHOST"), 53000);
        // Checked without waiting, so this line must be printed before sendMessage returns. It
        // shows the host as given, while the success line below shows the normalised one.
        QVERIFY(console.contains(QStringLiteral("🔄 准备发送OSC消息: go 到 LOCALHOST:53000")));
        QTRY_COMPARE_WITH_TIMEOUT(receiver.datagrams().size(), 1, kArrivalTimeoutMs);
        QCOMPARE(receiver.datagrams().first().data(), QByteArray::fromHex("2F676F002C000000"));
        // Waited for separately, because the datagram can be received before the client has
        // reported it.
        QTRY_VERIFY_WITH_TIMEOUT(
            console.contains(QStringLiteral("✅ OSC消息已成功发送: 8 字节 -> 127.0.0.1:53000")),
            kArrivalTimeoutMs);
        QVERIFY(console.contains(QStringLiteral("📤 发送OSC数据包，大小: 8 字节")));
        QVERIFY(console.contains(QStringLiteral("📦 OSC数据: 2f 67 6f 00 2c 00 00 00")));
    }

    void everyPacketArrivesExactlyOnce() {
        LoopbackReceiver receiver;
        QVERIFY(receiver.bound());
        OSCClient client;
        const QStringList hosts{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                                QStringLiteral("LocalHost")};
        for (int i = 0; i < 30; ++i)
            client.sendMessage(QStringLiteral("/cue/%1").arg(i), hosts[i % hosts.size()],
                               receiver.port());
        // The empty address encodes to a payload that none of the numbered cues has, so its
        // arrival marks the end of the queue.
        client.sendMessage(QString(), QStringLiteral("localhost"), receiver.port());
        // The queue sends in order, so once the last packet is in, any duplicate of an
        // earlier one would have arrived before it.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.countOf(QByteArray::fromHex("2F0000002C000000")), 1,
                                  kArrivalTimeoutMs);
        // 30 numbered cues and the closing packet; a duplicate or a stray packet would raise the
        // count.
        QCOMPARE(receiver.datagrams().size(), 31);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(
                receiver.countOf(OSCClient::encodeOSCMessage(QStringLiteral("/cue/%1").arg(i))), 1);
    }

    // Steps that cannot make a sound datagram send nothing and disturb nothing after them.
    void invalidStepsSendNothing_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<qint64>("port");
        const QString bad = QStringLiteral("/bad");
        QTest::newRow("port zero") << bad << qint64(0);
        QTest::newRow("port negative") << bad << qint64(-1);
        QTest::newRow("port too large") << bad << qint64(70000);
        // 118536 cut down to 16 bits is 53000, so the range has to be checked before the port is
        // narrowed.
        QTest::newRow("port wraps to a real port") << bad << qint64(65536 + 53000);
        // The bytes after the NUL would reach the receiver as a type tag ",i" and the
        // integer argument 42.
        QTest::newRow("address forging an argument")
            << QString::fromUtf8(QByteArray("/a\0\0,i\0\0\0\0\0\x2a", 12)) << qint64(-2);
        // The length 4 keeps the last NUL in the address. It would look like ordinary padding in
        // the packet, yet the address is still refused.
        QTest::newRow("address ending in NUL")
            << QString::fromUtf8(QByteArray("/go\0", 4)) << qint64(-2);
    }
    void invalidStepsSendNothing() {
        QFETCH(QString, address);
        QFETCH(qint64, port);
        LoopbackReceiver receiver;
        ConsoleCapture console;
        OSCClient client;
        // -2 stands for the receiver's own port.
        client.sendMessage(address, QStringLiteral("localhost"),
                           port == -2 ? qint64(receiver.port()) : port);
        // The valid message comes second: once it has arrived as the only datagram, the refused
        // one was not sent ahead of it.
        client.sendMessage(QStringLiteral("/after"), QStringLiteral("localhost"), receiver.port());
        QTRY_COMPARE_WITH_TIMEOUT(receiver.datagrams().size(), 1, kArrivalTimeoutMs);
        QCOMPARE(receiver.datagrams().first().data(),
                 OSCClient::encodeOSCMessage(QStringLiteral("/after")));
        // One warning for the refused message, and one packet line for the valid one.
        QCOMPARE(console.count(QStringLiteral("⚠️")), 1);
        QCOMPARE(console.count(QStringLiteral("📤")), 1);
    }

    void addressWithNulCannotBeEncoded() {
        QVERIFY(OSCClient::encodeOSCMessage(QString::fromUtf8(QByteArray("/go\0x", 5))).isEmpty());
    }

    // A slow lookup holds up only the cues for its own host: a cue to another host goes
    // out while it waits, and the held cues then leave in the order they were given,
    // after one lookup. The answer is kept, so the next cue needs no lookup.
    void slowLookupDelaysOnlyItsOwnHost() {
        LoopbackReceiver receiver;
        QVERIFY(receiver.bound());
        const QString slow = QStringLiteral("slow.osc.test");
        const QString fast = QStringLiteral("fast.osc.test");
        // Declared before the client so that it is destroyed after it; the client holds a function
        // that points into this object.
        GatedResolver lookups(slow);
        ConsoleCapture console;
        OSCClient client(lookups.resolver());

        client.sendMessage(QStringLiteral("/slow/1"), slow, receiver.port());
        client.sendMessage(QStringLiteral("/fast"), fast, receiver.port());
        client.sendMessage(QStringLiteral("/numeric"), QStringLiteral("127.0.0.1"),
                           receiver.port());
        client.sendMessage(QStringLiteral("/slow/2"), slow, receiver.port());
        // With the gate shut only these two can arrive. They are looked for by payload, since
        // their order relative to each other is not part of the check.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.datagrams().size(), 2, kArrivalTimeoutMs);
        QCOMPARE(receiver.countOf(OSCClient::encodeOSCMessage(QStringLiteral("/fast"))), 1);
        QCOMPARE(receiver.countOf(OSCClient::encodeOSCMessage(QStringLiteral("/numeric"))), 1);

        lookups.open();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.datagrams().size(), 4, kArrivalTimeoutMs);
        QCOMPARE(receiver.datagrams().at(2).data(),
                 OSCClient::encodeOSCMessage(QStringLiteral("/slow/1")));
        QCOMPARE(receiver.datagrams().at(3).data(),
                 OSCClient::encodeOSCMessage(QStringLiteral("/slow/2")));
        // Both held cues waited for the same lookup instead of starting one each.
        QCOMPARE(lookups.lookupsOf(slow), 1);
        // "/slow/1" has 7 bytes and one NUL, and the type tag adds 4, hence 12. The line names the
        // host, not the address it resolved to.
        QVERIFY(console.contains(QStringLiteral("✅ OSC消息已成功发送: 12 字节 -> slow.osc.test:%1")
                                     .arg(receiver.port())));

        client.sendMessage(QStringLiteral("/slow/3"), slow, receiver.port());
        QTRY_COMPARE_WITH_TIMEOUT(receiver.datagrams().size(), 5, kArrivalTimeoutMs);
        QCOMPARE(receiver.datagrams().at(4).data(),
                 OSCClient::encodeOSCMessage(QStringLiteral("/slow/3")));
        QCOMPARE(lookups.lookupsOf(slow), 1);
    }

    void unresolvableHostIsReported() {
        ConsoleCapture console;
        {
            OSCClient client;
            // An empty host fails before any lookup leaves this machine.
            client.sendMessage(QStringLiteral("/x"), QString(), 9000);
            // Waits inside the block, while the client is still alive to report the failure.
            QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("❌ 无法解析主机名: ")),
                                     kArrivalTimeoutMs);
        }
        QCOMPARE(console.count(QStringLiteral("✅")), 0);
    }

    void workQueuedAtDestructionDoesNothing() {
        LoopbackReceiver receiver;
        ConsoleCapture console;
        {
            OSCClient client;
            for (int i = 0; i < 50; ++i)
                client.sendMessage(QStringLiteral("/q"), QStringLiteral("127.0.0.1"),
                                   receiver.port());
        }
        // Destruction waited for the queue; a packet either went out whole or not at all.
        QCOMPARE(console.count(QStringLiteral("🔄 准备发送OSC消息")), 50);
        // The number sent may be anything from 0 to 50, depending on how far the queue got. What
        // must hold is that each packet line has its success line.
        QCOMPARE(console.count(QStringLiteral("✅")), console.count(QStringLiteral("📤")));
    }
};

QTEST_GUILESS_MAIN(TestOSCClient)
#include "tst_osc_client.moc"
