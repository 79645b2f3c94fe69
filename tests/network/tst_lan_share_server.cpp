#include <QTcpSocket>
#include <QTest>
#include <memory>
#include <vector>

#include "fake_clock.h"
#include "network/lan_frame_reader.h"
#include "network/lan_share_server.h"

namespace {

constexpr int kDeadlineMs = 20000;

// A client that keeps every frame body it is sent.
struct Reader {
    explicit Reader(quint16 port) {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] {
            reader.readFrom(socket, [this](QByteArray body) { bodies << body; });
        });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    LANFrameReader reader{1024};
    QList<QByteArray> bodies;
};

}  // namespace

class TestLanShareServer : public QObject {
    Q_OBJECT

private slots:
    // The frames a client is sent in one turn reach the system together, in one call for
    // that client however many they are, and arrive whole and in order.
    void framesOfOneTurnGoOutInOneCallPerClient_data() {
        QTest::addColumn<int>("frames");
        QTest::newRow("one") << 1;
        QTest::newRow("three") << 3;
        QTest::newRow("forty") << 40;
    }
    void framesOfOneTurnGoOutInOneCallPerClient() {
        QFETCH(int, frames);
        constexpr int kClients = 3;
        FakeClock clock;
        std::vector<quint64> accepted;
        LANShareServer::Reports reports;
        reports.accepted = [&](quint64, quint64 id) { accepted.push_back(id); };
        LANShareServer server(QHostAddress::LocalHost, {}, clock, reports);
        QVERIFY(!server.listen(1, 0));
        std::vector<std::unique_ptr<Reader>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.push_back(std::make_unique<Reader>(*server.port()));
        QTRY_COMPARE_WITH_TIMEOUT(int(accepted.size()), kClients, kDeadlineMs);
        const qint64 before = server.writeCalls();
        QList<QByteArray> sent;
        for (int i = 0; i < frames; ++i)
            sent << QByteArray::number(i);
        for (const quint64 id : accepted) {
            for (const QByteArray& body : sent)
                server.send(id, lanFrame(body));
        }
        for (const auto& client : clients)
            QTRY_COMPARE_WITH_TIMEOUT(client->bodies, sent, kDeadlineMs);
        QCOMPARE(server.writeCalls() - before, qint64(kClients));
        QCOMPARE(server.unsentBytes(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestLanShareServer)
#include "tst_lan_share_server.moc"
