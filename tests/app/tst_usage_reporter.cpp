// The lifetime message count and its report, POSTed to a real HTTP server on 127.0.0.1.
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUuid>

#include "app/application_handlers.h"
#include "app/usage_report_sink.h"
#include "app/usage_reporter.h"
#include "app_test_rig.h"
#include "fake_clock.h"
#include "model/message_list.h"
#include "platform/console.h"
#include "platform/settings_store.h"

namespace {

// The limit in milliseconds for waits on real sockets, which the fake clock does not drive. A wait
// ends as soon as its condition holds, so only a failing case takes this long.
constexpr int kDeadlineMs = 20000;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Answers every request with `status` once its body has arrived, and keeps the requests.
class ReportServer : public QObject {
public:
    // The head is kept without the blank line that ends it, and the body is cut to the length the
    // head announces.
    struct Request {
        QByteArray head;
        QByteArray body;
    };

    // No port is given to listen, so the system picks a free one and cases cannot collide on a
    // fixed number; endpoint() reads it back.
    explicit ReportServer(int status) : m_status(status) {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so they are
            // taken until none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A pending socket is a child of the QTcpServer; from here on it is owned by this
                // object and deleted with it.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
    }

    QString endpoint() const {
        return QStringLiteral("http://127.0.0.1:%1/report").arg(m_server.serverPort());
    }
    QList<Request> requests;

private:
    // Runs for each piece that arrives, since TCP keeps no message boundaries. It returns without
    // an answer until both head and body are complete, and the bytes so far wait in the socket's
    // buffer.
    void read(QTcpSocket* socket) {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = buffer.left(end);
        // Stays 0 when the head names no length, so such a request counts as complete at its blank
        // line.
        qsizetype length = 0;
        // Splitting at the line feed leaves a carriage return on each line. From "Content-Length:
        // 27\r" the 15 characters of the name and colon are cut, and trimming " 27\r" leaves 27.
        for (const QByteArray& line : head.split('\n'))
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        // The 4 is the blank line's own bytes. With a head of 100 bytes and a length of 27,
        // nothing is answered before 131 bytes are there.
        if (buffer.size() < end + 4 + length)
            return;
        // Recorded before the answer is sent, so once a report's completion callback has run, its
        // request can already be counted.
        requests.append({head, buffer.mid(end + 4, length)});
        buffer.clear();
        socket->write(
            QStringLiteral("HTTP/1.1 %1 X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                .arg(m_status)
                .toLatin1());
        // Qt closes the socket only after the pending bytes are written, so the answer is not cut
        // off.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    // Kept per socket, so pieces of connections open at the same time do not mix.
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_status;
};

// Calls done before send returns and always reports success, so cases that use it need no event
// loop and no waiting.
class CountingSink : public UsageReportSink {
public:
    void send(const QUrl&, const UsageReport&, std::function<void(bool)> done) override {
        ++sent;
        done(true);
    }
    int sent = 0;
};

}  // namespace

class TestUsageReporter : public QObject {
    Q_OBJECT

    SettingsStore& store() { return AppTestRig::store(); }
    // Reads the store directly and not through the reporter, which lets a case tell the count in
    // memory from the one written. It is empty while nothing has been stored.
    std::optional<qint64> storedCount() {
        return store().integerValue(UsageReporter::kLifetimeCount.key());
    }

private slots:
    void init() { AppTestRig::resetStore(); }

    // The growths fall at 0, 1.2 and so on up to 10.8 seconds. The report is still pending at
    // 22.799 and leaves at 22.8, so the 12 seconds run from the last growth and not from the
    // first.
    void tenMessagesInTwelveSecondsGiveOneReportAfterTheTenth() {
        ReportServer server(200);
        store().setValue(UsageReporter::kEndpoint.key(), server.endpoint());
        // A count from earlier runs: 5 and the ten new messages give the 15 expected in the report
        // and in the store.
        store().setValue(UsageReporter::kLifetimeCount.key(), qint64(5));
        FakeClock clock;
        UsageReporter reporter(store(), clock, std::make_shared<HttpUsageReportSink>(),
                               QStringLiteral("0.1.0"));
        for (int i = 0; i < 10; ++i) {
            if (i)
                clock.advance(milliseconds(1200));
            reporter.countMessageGrowth(i, i + 1);
        }
        clock.advance(milliseconds(11999));
        QVERIFY(reporter.hasPendingReport());
        clock.advance(milliseconds(1));
        QVERIFY(!reporter.hasPendingReport());
        // The report stops being pending when it is handed over, but the request travels over a
        // real socket, so its arrival has to be waited for with the event loop running.
        QTRY_COMPARE_WITH_TIMEOUT(server.requests.size(), 1, kDeadlineMs);

        const ReportServer::Request request = server.requests.first();
        QVERIFY(request.head.startsWith("POST /report "));
        QVERIFY(request.head.toLower().contains("content-type: application/json"));
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        // The id is not set by the case: the reporter made and stored it while sending, and the
        // record name in the body must carry the same one.
        const QString id = store().stringValue(UsageReporter::kDeviceId.key()).value_or(QString());
        QVERIFY(!QUuid::fromString(id).isNull());
        QCOMPARE(id, id.toUpper());
        QCOMPARE(body.value("recordType").toString(), QStringLiteral("MurmelotMacUsageReport"));
        QCOMPARE(body.value("recordName").toString(), QStringLiteral("macusage_") + id);
        QCOMPARE(body.value("lifetimeMessageCount").toInteger(), 15);
        QCOMPARE(body.value("platform").toString(), QStringLiteral("linux"));
        QCOMPARE(body.value("appVersion").toString(), QStringLiteral("0.1.0"));
        // The clock has stood still since the report left, so the time in the body must equal it
        // to the millisecond.
        QCOMPARE(QDateTime::fromString(body.value("lastReportedAt").toString(), Qt::ISODateWithMs),
                 clock.now());
        QCOMPARE(storedCount(), std::optional<qint64>(15));

        // Nothing else was scheduled: a report now is the second and last.
        bool done = false;
        // The callback runs once the answer is in. A stray extra report from the ten growths would
        // make the total more than 2.
        reporter.reportUsageNow([&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kDeadlineMs);
        QCOMPARE(server.requests.size(), 2);
    }

    void shrinkingChangesNothing() {
        FakeClock clock;
        auto sink = std::make_shared<CountingSink>();
        // With an endpoint set, a silent sink can only mean that no report was due, not that there
        // was nowhere to send it.
        store().setValue(UsageReporter::kEndpoint.key(), QStringLiteral("https://stats.invalid"));
        UsageReporter reporter(store(), clock, sink, {});
        reporter.countMessageGrowth(5, 3);
        reporter.countMessageGrowth(3, 3);
        QVERIFY(!reporter.hasPendingReport());
        QCOMPARE(reporter.lifetimeMessageCount(), 0);
        QVERIFY(!storedCount());
        // Well past the 12 seconds after which a growth would have been reported.
        clock.advance(seconds(30));
        QCOMPARE(sink->sent, 0);
    }

    void countIsWrittenAtMostOnceASecondAndAtQuit() {
        FakeClock clock;
        int writes = 0;
        // The store is shared by all cases, so without this context the connection would outlive
        // the local counter it writes to.
        QObject context;  // the counting ends with the case, however it ends
        connect(&store(), &SettingsStore::valueChanged, &context, [&](const QString& key) {
            if (key == UsageReporter::kLifetimeCount.key())
                ++writes;
        });
        {
            UsageReporter reporter(store(), clock, std::make_shared<CountingSink>(), {});
            // The first growth is written at once. The other nine fall between 50 and 450 ms,
            // inside the same second, so the store stays at 1 while the reporter already counts
            // 10.
            for (int i = 0; i < 10; ++i) {
                reporter.countMessageGrowth(i, i + 1);
                clock.advance(milliseconds(50));
            }
            QCOMPARE(writes, 1);
            QCOMPARE(storedCount(), std::optional<qint64>(1));
            QCOMPARE(reporter.lifetimeMessageCount(), 10);
            // The loop ended at 500 ms, so this reaches 1050 ms. The write held back since the
            // first one has come due, and it stores all ten in a single write.
            clock.advance(milliseconds(550));
            QCOMPARE(writes, 2);
            QCOMPARE(storedCount(), std::optional<qint64>(10));

            clock.advance(seconds(1));
            reporter.countMessageGrowth(10, 12);
            QCOMPARE(writes, 3);  // a second after the last write
            reporter.countMessageGrowth(12, 13);
            QCOMPARE(writes, 3);
            // Flush does not wait for the second to pass: the 13 held back a moment ago is written
            // now, as the fourth write.
            reporter.flush();
            QCOMPARE(writes, 4);
            QCOMPARE(storedCount(), std::optional<qint64>(13));
            // Held back again because the flush has just written. Only the reporter's destruction
            // at the end of this block is left to store it.
            reporter.countMessageGrowth(13, 14);
        }
        // Destroyed at quit: the last growth is written.
        QCOMPARE(storedCount(), std::optional<qint64>(14));
    }

    void storedCountIsReadAsANumberOrTheNumberATextSpells_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<qint64>("count");
        QTest::newRow("number") << QVariant(qint64(41)) << qint64(41);
        QTest::newRow("text") << QVariant(QStringLiteral("41")) << qint64(41);
        // Text that spells no number counts as 0, and the next growth then replaces it in the
        // store with 1.
        QTest::newRow("other text") << QVariant(QStringLiteral("many")) << qint64(0);
        // An invalid QVariant tells the test to store nothing at all.
        QTest::newRow("absent") << QVariant() << qint64(0);
    }

    void storedCountIsReadAsANumberOrTheNumberATextSpells() {
        QFETCH(QVariant, stored);
        QFETCH(qint64, count);
        if (stored.isValid())
            store().setValue(UsageReporter::kLifetimeCount.key(), stored);
        FakeClock clock;
        UsageReporter reporter(store(), clock, std::make_shared<CountingSink>(), {});
        QCOMPARE(reporter.lifetimeMessageCount(), count);
        // The first growth of a new reporter is written without any wait, so the store can be
        // checked with the clock standing still.
        reporter.countMessageGrowth(0, 1);
        QCOMPARE(storedCount(), std::optional<qint64>(count + 1));
    }

    // Two windows are registered with the handlers, but one append is one growth. If each window
    // counted for itself, the total would be 2.
    void oneMessageCountsOnceHoweverManyWindowsAreOpen() {
        AppTestRig rig;
        AppServices& services = rig.build();
        QObject main;
        QObject chat;
        services.handlers().addWindow(&main, {false, {}, {}});
        services.handlers().addWindow(&chat, {true, {}, {}});
        Message message;
        message.text = QStringLiteral("one");
        services.messages().append(message);
        QCOMPARE(services.usageReporter().lifetimeMessageCount(), 1);
        QCOMPARE(storedCount(), std::optional<qint64>(1));
    }

    void blankReportIdIsReplaced_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("kept");
        QTest::newRow("blank") << " \n" << false;
        QTest::newRow("empty") << "" << false;
        // The text is no UUID either: whatever is not blank is kept as it stands, surrounding
        // spaces included.
        QTest::newRow("kept untrimmed") << " abc " << true;
    }

    void blankReportIdIsReplaced() {
        QFETCH(QString, stored);
        QFETCH(bool, kept);
        store().setValue(UsageReporter::kDeviceId.key(), stored);
        FakeClock clock;
        // The reporter gets no sink, which is enough here because the case only asks for the id
        // and sends nothing.
        UsageReporter reporter(store(), clock, {}, {});
        const QString id = reporter.usageReportDeviceId();
        if (kept) {
            QCOMPARE(id, stored);
            return;
        }
        QVERIFY(!QUuid::fromString(id).isNull());
        QCOMPARE(id, id.toUpper());
        QCOMPARE(store().stringValue(UsageReporter::kDeviceId.key()), std::optional<QString>(id));
        // The second call must give the stored id again and not make another, or each report would
        // seem to come from a new device.
        QCOMPARE(reporter.usageReportDeviceId(), id);
    }

    // The server answers 500, yet the callback still has to run; a caller that waits for it would
    // otherwise hang.
    void failedReportIsSilent() {
        ReportServer server(500);
        store().setValue(UsageReporter::kEndpoint.key(), server.endpoint());
        FakeClock clock;
        UsageReporter reporter(store(), clock, std::make_shared<HttpUsageReportSink>(), {});
        // This growth also schedules a report, but the fake clock is never advanced, so the one
        // request counted below is the direct one.
        reporter.countMessageGrowth(0, 3);
        ConsoleCapture console;
        bool done = false;
        reporter.reportUsageNow([&] { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, kDeadlineMs);
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(console.lines().isEmpty());
        // A failed report neither takes back nor clears the count, so the next one can still carry
        // the full total.
        QCOMPARE(reporter.lifetimeMessageCount(), 3);
        QCOMPARE(storedCount(), std::optional<qint64>(3));
    }

    void noUsableEndpointSendsNothingAndMakesNoId_data() {
        QTest::addColumn<QVariant>("endpoint");
        QTest::newRow("none") << QVariant();
        QTest::newRow("blank") << QVariant(QStringLiteral("  "));
        QTest::newRow("plain http to another host")
            << QVariant(QStringLiteral("http://192.0.2.7/report"));
        // For plain HTTP the name localhost is refused, while the literal loopback addresses are
        // accepted.
        QTest::newRow("plain http to a host name")
            << QVariant(QStringLiteral("http://localhost/report"));
        QTest::newRow("other scheme") << QVariant(QStringLiteral("ftp://127.0.0.1/report"));
        QTest::newRow("credentials") << QVariant(QStringLiteral("https://me:pw@stats.invalid/"));
        // The setting holds a number, which is treated like a missing endpoint.
        QTest::newRow("not text") << QVariant(qint64(443));
    }

    // Tries both ways a report can start, the 12 second wait and the direct call. Neither may
    // reach the sink or create a device id, but the count is kept all the same.
    void noUsableEndpointSendsNothingAndMakesNoId() {
        QFETCH(QVariant, endpoint);
        if (endpoint.isValid())
            store().setValue(UsageReporter::kEndpoint.key(), endpoint);
        FakeClock clock;
        auto sink = std::make_shared<CountingSink>();
        UsageReporter reporter(store(), clock, sink, {});
        reporter.countMessageGrowth(0, 2);
        clock.advance(seconds(12));
        bool done = false;
        reporter.reportUsageNow([&] { done = true; });
        // Checked with no event loop in between: with nothing to send, the callback runs before
        // reportUsageNow returns.
        QVERIFY(done);
        QCOMPARE(sink->sent, 0);
        QVERIFY(!store().contains(UsageReporter::kDeviceId.key()));
        QCOMPARE(storedCount(), std::optional<qint64>(2));
    }

    void acceptableEndpoints_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<bool>("acceptable");
        QTest::newRow("https") << "https://stats.example/report" << true;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/r" << true;
        // An IPv6 address stands in brackets in a URL, which keeps its colons apart from the one
        // before the port.
        QTest::newRow("http to ::1") << "http://[::1]:8080/r" << true;
        QTest::newRow("http to a LAN address") << "http://192.168.1.5/r" << false;
        // The three slashes leave the host part empty, so even https is not enough.
        QTest::newRow("no host") << "https:///r" << false;
    }

    void acceptableEndpoints() {
        QFETCH(QString, endpoint);
        QFETCH(bool, acceptable);
        QCOMPARE(UsageReportSink::isAcceptableEndpoint(QUrl(endpoint)), acceptable);
    }
};

// Runs on a core application without a GUI; its event loop serves the sockets of the report
// server.
QTEST_GUILESS_MAIN(TestUsageReporter)
#include "tst_usage_reporter.moc"
