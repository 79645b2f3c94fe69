/*
 * Drives a running dashboard service over real loopback sockets and checks the bytes it answers,
 * the states it publishes, its connection counts and its console lines. A test usually builds a
 * fake clock and a service on it, starts a listener through startRunning() and then talks to the
 * returned port as a client. Deadlines and timestamps follow the fake clock, so they move only
 * when a test advances it. The service works on a queue of its own, so tests wait on
 * connectionStats() until that queue has seen what they sent before checking that something did
 * not happen. State reports reach the main thread only while its event loop runs.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>

#include "dashboard_test_client.h"
#include "descriptor_shortage.h"
#include "fake_clock.h"
#include "loopback_crowd.h"
#include "network/connection_slots.h"
#include "network/listening_socket.h"
#include "network/web_dashboard_service.h"
#include "own_listeners.h"
#include "platform/console.h"

using namespace std::chrono_literals;

namespace {

// The fake clocks start here, and the timestamps expected in the tests are worked out from it:
// 08:30:05 plus 65 s is 08:31:10. It is in UTC, which is why the served times end in Z.
const QDateTime kOrigin(QDate(2024, 11, 5), QTime(8, 30, 5), Qt::UTC);
// The port a start asks for where the service is told to take any free one instead.
constexpr quint16 kGivenPort = 18080;
// A complete answer, compared byte for byte, so a change in header order or wording fails the
// tests as surely as a changed body.
const QByteArray kHealth =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate\r\nPragma: no-cache\r\n"
    "Connection: close\r\n\r\nok";

// One state as a reader of the service would see it at the moment of a signal. The error and the
// port are optional, so "no port" stays distinct from any number.
struct Published {
    QString text;
    std::optional<QString> error;
    std::optional<quint16> port;
    // Compares all three fields, so a stale error or port left behind in an otherwise right state
    // makes a list comparison fail.
    friend bool operator==(const Published&, const Published&) = default;
};

// Every publication of the service's state, in order.
class StateRecorder {
public:
    // The getters are read inside the signal handler, so an entry is right only if the service
    // changes its state before it emits. The recorder keeps a reference, so the service has to
    // outlive it: declare it after the service.
    explicit StateRecorder(WebDashboardService& service) : m_service(service) {
        // With m_context as the receiver the connection ends when the recorder is destroyed;
        // without a context the lambda could run later on a dead recorder.
        QObject::connect(&service, &WebDashboardService::stateChanged, &m_context, [this] {
            m_published.append(
                {m_service.stateText(), m_service.lastErrorText(), m_service.runningPort()});
        });
    }
    QList<Published> published() const { return m_published; }
    // For tests that check only the order of states, where the port is not known beforehand.
    QStringList texts() const {
        QStringList texts;
        for (const Published& p : m_published)
            texts << p.text;
        return texts;
    }
    // Forgets what earlier steps published, so that the next comparison covers one start or stop
    // alone.
    void clear() { m_published.clear(); }

private:
    WebDashboardService& m_service;
    QObject m_context;
    QList<Published> m_published;
};

// The body begins 4 bytes after the start of the blank line that ends the head. An answer without
// that line gives an empty array, the same as an answer with an empty body.
QByteArray bodyOf(const QByteArray& response) {
    const qsizetype end = response.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : response.mid(end + 4);
}

// "json", "page", "health", "forbidden" or "other" by the answer's status and type.
QString kindOf(const QByteArray& response) {
    // The status decides first: a refusal is recognised by its status line alone, while the 200
    // answers are told apart by type and content.
    if (response.startsWith("HTTP/1.1 403 Forbidden\r\n"))
        return QStringLiteral("forbidden");
    if (!response.startsWith("HTTP/1.1 200 OK\r\n"))
        return QStringLiteral("other");
    if (response.contains("Content-Type: application/json; charset=utf-8\r\n"))
        return QStringLiteral("json");
    // Health needs the whole answer to match, so an "ok" with one header changed is reported as
    // "other".
    if (response == kHealth)
        return QStringLiteral("health");
    // The type header is not enough for a page: the body must also begin as an HTML document, so
    // an empty or cut-off page becomes "other".
    if (response.contains("Content-Type: text/html; charset=utf-8\r\n") &&
        bodyOf(response).startsWith("<!DOCTYPE html>"))
        return QStringLiteral("page");
    return QStringLiteral("other");
}

// Builds a complete request without a body. The default Host is an address the dashboard accepts,
// so a test that is not about hosts is not refused. Path and host are inserted as they are, which
// lets a caller add a query such as "/api?x=1".
QByteArray get(const QByteArray& path, const QByteArray& host = "127.0.0.1") {
    return "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}

// A failed check here marks the test as failed but returns only from this helper, not from the
// test that called it. An existing file is cut to nothing first, so a second call replaces the
// content.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The bytes may still sit in the file's buffer at this point; they are written out when `file`
    // closes at the end of the function, before the caller goes on.
    QCOMPARE(file.write(bytes), bytes.size());
}

// A plain loopback socket: connects, sends `request` and reads until the dashboard ends its
// side, but never closes its own (a Qt socket would close on that end). -1 on failure.
int sendAndReadToEnd(quint16 port, const QByteArray& request, QByteArray& answer) {
    // On success the open descriptor is handed to the caller, who must close it. The failure paths
    // after this one close it here.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The request must go out in one call: a short send counts as a failure, which is fine for the
    // small requests used here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.constData(), request.size(), 0) != ssize_t(request.size())) {
        ::close(fd);
        return -1;
    }
    for (;;) {
        // The 10 s limit applies to each wait for data, not to the whole answer. A timeout is
        // turned into -1 and so handled like a failed receive.
        pollfd readable{fd, POLLIN, 0};
        char buffer[4096];
        const ssize_t count =
            ::poll(&readable, 1, 10000) == 1 ? ::recv(fd, buffer, sizeof buffer, 0) : -1;
        // A connection the dashboard resets ends up here too, so a returned descriptor also shows
        // that the answer ended in an orderly way.
        if (count < 0) {
            ::close(fd);
            return -1;
        }
        // Zero bytes means the peer has ended its side. The socket stays open on this side, so the
        // caller can see whether the dashboard still keeps the connection.
        if (count == 0)
            return fd;
        // Appends to what is already there, so the caller has to pass in an empty array to get the
        // answer alone.
        answer.append(buffer, count);
    }
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot with a matching `_data` slot once per row
// of its table. The helpers sit in the plain private section so that they are not taken for tests.
// Each test makes its own service, so no listener or snapshot carries over from one to the next.
class TestWebDashboardService : public QObject {
    Q_OBJECT

private:
    // A running service on a loopback port the system picked; 0 when it did not start.
    quint16 startRunning(WebDashboardService& service) {
        // Must come before start(): with it set, the port given to start() is not the one that
        // gets bound, so test runs side by side do not compete for it.
        service.setAnyFreePort(true);
        // On a service that already runs this is a restart, and the new port may differ from the
        // old one. A caller therefore has to use the value returned by the latest call.
        service.start(kGivenPort);
        // Leaves the starting state on success and on failure alike. The wait also runs the event
        // loop, without which the listener's report would not be handled.
        if (!QTest::qWaitFor([&] { return service.stateText() != WebDashboardService::kStarting; },
                             10000))
            return 0;
        // A failed start has no running port, so it ends as 0, which callers check before they
        // connect.
        return service.runningPort().value_or(0);
    }

    // Waits until the dashboard has read `bytes` bytes in all.
    static bool waitForBytesRead(WebDashboardService& service, qint64 bytes) {
        // The count covers all connections, so a test has to add up what it sent before: 6 bytes
        // and then 13 more means waiting for 19. It may run past the goal, hence the "at least".
        return QTest::qWaitFor([&] { return service.connectionStats().bytesRead >= bytes; }, 10000);
    }
    // Waits for the exact number, since connections come and go and the count can approach it from
    // either side.
    static bool waitForOpenConnections(WebDashboardService& service, int count) {
        return QTest::qWaitFor([&] { return service.connectionStats().openConnections == count; },
                               10000);
    }

private slots:
    // Out of descriptors, the listener pauses, says so once, and answers the clients that
    // waited as soon as the pause is over: it is never given up for it.
    void runningOutOfDescriptorsPausesTheListener() {
        if (!DescriptorShortage::inItsOwnRun())
            QSKIP(
                "takes every descriptor of its process: run alone as "
                "<program>_descriptor_shortage");
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        ConsoleCapture console;
        const QString paused = QStringLiteral(
            "⚠️ Web dashboard listener paused for 500 ms, out of descriptors or memory: ");
        QString why;
        // The client connects while no descriptor is left, so it has to wait until the listener
        // accepts again. `why` carries the reason when no descriptor comes back.
        const int fd = connectDuringShortage(
            port, [&] { return console.contains(paused); }, why);
        QVERIFY2(fd >= 0, qPrintable(why));
        // The descriptor is a plain int, so the guard closes it on every way out, including the
        // early return of a failed check.
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        // The pause runs on the fake clock, so the listener resumes because of this step and not
        // because real time went by.
        clock.advance(ListeningSocket::kPause);
        const QByteArray request = get("/health");
        // MSG_NOSIGNAL turns a connection closed by the other side into an error the check can
        // report, instead of a signal that would end the process.
        QCOMPARE(::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL),
                 ssize_t(request.size()));
        QByteArray received;
        QVERIFY(DescriptorShortage::receive(fd, received, kHealth.size()));
        QCOMPARE(received, kHealth);
        // A fresh client shows that the listener went on accepting after the pause, beyond the one
        // that had been waiting.
        DashboardTestClient later;
        QVERIFY(later.connectTo(port));
        later.send(get("/health"));
        QVERIFY(later.readToClose());
        QCOMPARE(later.received(), kHealth);
        // Counted after both clients were served, so a second pause on the way would show up here.
        QCOMPARE(console.count(paused), 1);
        QCOMPARE(service.stateText(), WebDashboardService::kRunning);
    }

    // HEAD is in the table on purpose: the expected bytes include the body "ok", so the dashboard
    // does not leave the body out for it as HTTP servers usually do.
    void healthAnswersTheSameBytesToEveryMethod_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::newRow("HEAD") << QByteArray("HEAD");
        QTest::newRow("POST") << QByteArray("POST");
        QTest::newRow("GET") << QByteArray("GET");
    }
    // The request carries a body of exactly the 4 announced bytes, so the connection has nothing
    // left to wait for and ends with the answer.
    void healthAnswersTheSameBytesToEveryMethod() {
        QFETCH(QByteArray, method);
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        // exchange() returns only once the dashboard has closed the connection.
        QCOMPARE(
            DashboardTestClient::exchange(port, {method + " /health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                          "Content-Length: 4\r\n\r\nbody"}),
            kHealth);
    }

    // Only the exact path /api gives JSON and only /health gives the health text; anything else,
    // even a line that is hardly a request, gets the page. The rows without a Host header are
    // served too.
    void thePathChoosesTheAnswer_data() {
        QTest::addColumn<QList<QByteArray>>("parts");  // one write each
        QTest::addColumn<QString>("kind");
        QTest::newRow("query cut off") << QList<QByteArray>{get("/api?x=1")} << "json";
        // The path is compared as a whole, so one extra slash is a different path and falls
        // through to the page.
        QTest::newRow("trailing slash") << QList<QByteArray>{get("/api/")} << "page";
        QTest::newRow("letter case") << QList<QByteArray>{get("/API")} << "page";
        QTest::newRow("root") << QList<QByteArray>{get("/")} << "page";
        QTest::newRow("health by GET") << QList<QByteArray>{get("/health")} << "health";
        // A first line that names no version has no headers to wait for, so it is answered at its
        // line end without a blank line.
        QTest::newRow("method alone") << QList<QByteArray>{"GET\r\n"} << "page";
        QTest::newRow("empty request line") << QList<QByteArray>{"\r\n"} << "page";
        // The two bytes stay part of the path, which is then no longer /api. The blank after them
        // also ends the second hex escape in the literal.
        QTest::newRow("not UTF-8")
            << QList<QByteArray>{"GET /api\xff\xfe HTTP/1.1\r\n\r\n"} << "page";
        // Two blanks before the path and three after it: splitting at every single blank would
        // yield an empty path and so the page.
        QTest::newRow("runs of blanks")
            << QList<QByteArray>{"GET  /api   HTTP/1.1\r\n\r\n"} << "json";
        QTest::newRow("bare line feeds") << QList<QByteArray>{"GET /api HTTP/1.1\n\n"} << "json";
        QTest::newRow("line without version") << QList<QByteArray>{"GET /api\r\n"} << "json";
        // The first write ends inside the path. Treating "GET /a" as complete would give the page
        // instead of JSON.
        QTest::newRow("request line in two writes")
            << QList<QByteArray>{"GET /a", "pi HTTP/1.1\r\n", "Host: localhost\r\n\r\n"} << "json";
        // Makes 21 writes of one byte each, so the request is also cut between the \r and the \n
        // of its line ends.
        QTest::newRow("byte by byte") << [] {
            QList<QByteArray> parts;
            for (const char c : QByteArray("GET /api HTTP/1.1\r\n\r\n"))
                parts << QByteArray(1, c);
            return parts;
        }() << "json";
    }
    void thePathChoosesTheAnswer() {
        QFETCH(QList<QByteArray>, parts);
        QFETCH(QString, kind);
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        const QByteArray response = DashboardTestClient::exchange(port, parts);
        QCOMPARE(kindOf(response), kind);
        // The line end belongs to the text searched for: a body of 2 bytes must not be satisfied
        // by a header that says 24.
        QVERIFY(response.contains("Content-Length: " + QByteArray::number(bodyOf(response).size()) +
                                  "\r\n"));
    }

    void nothingIsAnsweredBeforeTheRequestEnds() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        DashboardTestClient client;
        QVERIFY(client.connectTo(port));
        client.send("GET /a");
        // Without this wait the next check would also pass when the dashboard had not yet seen the
        // bytes at all.
        QVERIFY(waitForBytesRead(service, 6));
        QVERIFY(!client.hasAnswerOrClose());
        // A request line that names a version is answered at the end of its head.
        client.send("pi HTTP/1.1\r\n");
        // 6 bytes from the first write and 13 from the second: "pi HTTP/1.1" is 11, plus the line
        // end.
        QVERIFY(waitForBytesRead(service, 19));
        QVERIFY(!client.hasAnswerOrClose());
        client.send("\r\n");
        QVERIFY(client.readToClose());
        QCOMPARE(kindOf(client.received()), QStringLiteral("json"));
    }

    void anEmptySnapshotIsServedWithTheClocksTime() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        // A body that is not JSON gives an empty object, whose updatedAt is an empty string, so
        // the first comparison below catches it.
        const QJsonObject json =
            QJsonDocument::fromJson(bodyOf(DashboardTestClient::exchange(port, {get("/api")})))
                .object();
        QCOMPARE(json.value("updatedAt").toString(), QStringLiteral("2024-11-05T08:30:05Z"));
        QCOMPARE(json.value("channels").toArray().size(), 0);
        QCOMPARE(json.value("groups").toArray().size(), 0);
        QCOMPARE(json.value("messages").toArray().size(), 0);
    }

    void updatedSnapshotsAreServedAndOutliveRestarts() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        // Handed over before any listener runs.
        Channel stage;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage");
        QList<Message> messages;
        // One message more than is served. The texts are the numbers 1 to 301, so the text of the
        // first one served tells which were dropped.
        for (int i = 1; i <= 301; ++i) {
            Message m;
            m.text = QString::number(i);
            m.channelId = stage.id;
            messages << m;
        }
        // 65 s changes both the minutes and the seconds: 08:30:05 becomes 08:31:10.
        clock.advance(65s);
        service.updateSnapshot({stage}, {}, messages);
        quint16 port = startRunning(service);
        QVERIFY(port != 0);
        port = startRunning(service);  // a restart keeps the snapshot
        QVERIFY(port != 0);
        const QJsonObject json =
            QJsonDocument::fromJson(bodyOf(DashboardTestClient::exchange(port, {get("/api")})))
                .object();
        QCOMPARE(json.value("updatedAt").toString(), QStringLiteral("2024-11-05T08:31:10Z"));
        QCOMPARE(json.value("channels").toArray().first().toObject().value("name").toString(),
                 QStringLiteral("Stage"));
        const QJsonArray served = json.value("messages").toArray();
        // Of 301 messages the latest 300 remain: number 1 is dropped and the list begins with "2",
        // still in the order handed over.
        QCOMPARE(served.size(), 300);
        QCOMPARE(served.first().toObject().value("text").toString(), QStringLiteral("2"));

        // A new snapshot replaces what was served before, in both forms.
        const QByteArray pageBefore = DashboardTestClient::exchange(port, {get("/")});
        // The closing tag is part of the search so that the whole name is matched: "Stage Left"
        // would not satisfy it.
        QVERIFY(pageBefore.contains("<span class=\"chip\">Stage</span>"));
        stage.name = QStringLiteral("Stage Left");
        clock.advance(1s);
        // Only the first message is handed over this time. Getting 1 back, not 300, shows that
        // snapshots are replaced and not merged.
        service.updateSnapshot({stage}, {}, messages.mid(0, 1));
        const QJsonObject next =
            QJsonDocument::fromJson(bodyOf(DashboardTestClient::exchange(port, {get("/api")})))
                .object();
        QCOMPARE(next.value("updatedAt").toString(), QStringLiteral("2024-11-05T08:31:11Z"));
        QCOMPARE(next.value("messages").toArray().size(), 1);
        QVERIFY(DashboardTestClient::exchange(port, {get("/")})
                    .contains("<span class=\"chip\">Stage Left</span>"));
    }

    // Handing a snapshot over never waits for the dashboard's queue, whatever holds it (here
    // a name look-up that takes its time; as well an answer being built), and the next
    // request is answered from it.
    void aSnapshotIsHandedOverWithoutWaitingForTheQueue() {
        // The two semaphores fix the order: `lookingUp` tells the test that the queue is busy, and
        // `goOn` keeps it busy until the snapshot has been handed over. They are declared before
        // the service, so they outlive it and the provider that refers to them.
        QSemaphore lookingUp;
        QSemaphore goOn;
        // Atomic because the provider writes it on the service's queue while the test reads it on
        // the main thread.
        std::atomic<bool> toldToGoOn{false};
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        service.setAdvertisedNameProvider([&] {
            lookingUp.release();
            // If updateSnapshot() waited for the queue, the release would never come in time: this
            // call gives up after 20 s, stores false and the test fails instead of hanging.
            toldToGoOn = goOn.tryAcquire(1, 20000);
            return QString();
        });
        // The handover must begin only once the look-up holds the queue, otherwise there would be
        // nothing for it to wait on.
        QVERIFY(lookingUp.tryAcquire(1, 20000));
        clock.advance(5s);
        Channel stage;
        stage.name = QStringLiteral("Stage");
        service.updateSnapshot({stage}, {}, {});
        goOn.release();
        service.connectionStats();  // the queue has finished the look-up
        QVERIFY(toldToGoOn);
        const QJsonObject json =
            QJsonDocument::fromJson(bodyOf(DashboardTestClient::exchange(port, {get("/api")})))
                .object();
        // The 5 s advanced while the queue was held are in the answer: 08:30:05 becomes 08:30:10.
        QCOMPARE(json.value("updatedAt").toString(), QStringLiteral("2024-11-05T08:30:10Z"));
        QCOMPARE(json.value("channels").toArray().size(), 1);
    }

    // The names depend on the machine the tests run on, so they are built from its host name. The
    // domains in the rows match the resolver file and the advertised name that the test sets up.
    void hostsOtherThanThisComputerAreRefused_data() {
        const QByteArray hostName = QHostInfo::localHostName().toUtf8();
        QTest::addColumn<QList<QByteArray>>("hosts");  // Host header values; none: no header
        QTest::addColumn<bool>("served");
        QTest::newRow("no Host") << QList<QByteArray>{} << true;
        QTest::newRow("IPv4 with port") << QList<QByteArray>{"127.0.0.1:18080"} << true;
        // Served whatever machine runs the test, so an address in the Host header need not be one
        // of this computer's own.
        QTest::newRow("LAN address") << QList<QByteArray>{"192.168.1.20:18080"} << true;
        QTest::newRow("IPv6 with port") << QList<QByteArray>{"[::1]:18080"} << true;
        QTest::newRow("localhost") << QList<QByteArray>{"localhost"} << true;
        QTest::newRow("localhost, other case") << QList<QByteArray>{"LocalHost:18080"} << true;
        QTest::newRow("host name") << QList<QByteArray>{hostName + ":18080"} << true;
        QTest::newRow("host name .local") << QList<QByteArray>{hostName + ".local"} << true;
        QTest::newRow("advertised name .local")
            << QList<QByteArray>{"Studio-Mac.local:18080"} << true;
        QTest::newRow("host name under a search domain")
            << QList<QByteArray>{hostName + ".lan:18080"} << true;
        // Covers three things at once: the second domain of a search line, letter case that
        // differs, and the final dot of an absolute name.
        QTest::newRow("host name under a later search domain, absolute")
            << QList<QByteArray>{hostName + ".Fritz.Box."} << true;
        QTest::newRow("host name under the domain line")
            << QList<QByteArray>{hostName + ".studio.example"} << true;
        // A known domain does not vouch for other computers in it; the first part has to be this
        // computer's name.
        QTest::newRow("another name under a search domain")
            << QList<QByteArray>{"printer.lan"} << false;
        QTest::newRow("a search domain alone") << QList<QByteArray>{"fritz.box"} << false;
        // The domain appears in the resolver file only behind a "#", so it must not count.
        QTest::newRow("host name under a commented-out domain")
            << QList<QByteArray>{hostName + ".attacker.example"} << false;
        // The advertised name is accepted with .local only, unlike the host name, which also
        // counts alone.
        QTest::newRow("advertised name alone") << QList<QByteArray>{"Studio-Mac"} << false;
        QTest::newRow("foreign name") << QList<QByteArray>{"attacker.example:18080"} << false;
        // The address has to be the whole host. Here it is just the beginning of a longer name,
        // which anyone could register.
        QTest::newRow("address as a label")
            << QList<QByteArray>{"127.0.0.1.attacker.example"} << false;
        QTest::newRow("localhost as a label")
            << QList<QByteArray>{"localhost.attacker.example"} << false;
        // A header without a value is refused, although a request with no Host header at all is
        // served.
        QTest::newRow("empty value") << QList<QByteArray>{""} << false;
        QTest::newRow("port that is not a number")
            << QList<QByteArray>{"localhost:attacker"} << false;
        // One accepted value is not enough: with several Host headers, a single foreign one
        // refuses the request.
        QTest::newRow("one good, one foreign")
            << QList<QByteArray>{"127.0.0.1", "attacker.example"} << false;
    }
    void hostsOtherThanThisComputerAreRefused() {
        QFETCH(QList<QByteArray>, hosts);
        QFETCH(bool, served);
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        // The provider and the resolver path are set before the start because the accepted names
        // are gathered when a listener starts.
        service.setAdvertisedNameProvider([] { return QStringLiteral("Studio-Mac"); });
        QTemporaryDir dir;
        const QString resolverConfig = dir.filePath(QStringLiteral("resolv.conf"));
        // The file holds a commented-out line, lines of other kinds, a run of blanks between two
        // domains and a domain with a final dot, so the parser has to cope with each of them.
        writeFile(resolverConfig,
                  "# search attacker.example\nnameserver 192.168.1.1\n"
                  "search lan   fritz.box.\noptions ndots:1\ndomain studio.example\n");
        service.setResolverConfigPath(resolverConfig);
        // Repeats are timed on the test's clock, which stands still: one burst.
        Console::setClock(&clock);
        // The clock is a local of this test. The guard is declared after it and so runs before it
        // is destroyed, leaving the console no pointer to a dead clock.
        const auto consoleClock = qScopeGuard([] { Console::setClock(nullptr); });
        ConsoleCapture console;
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        QByteArray request = "GET /api HTTP/1.1\r\n";
        // An empty list adds no header at all, while a list with one empty value adds a header
        // with nothing in it. The odd letter case shows that header names are matched regardless
        // of case.
        for (const QByteArray& host : hosts)
            request += "hOsT: " + host + "\r\n";
        request += "\r\n";
        const QByteArray response = DashboardTestClient::exchange(port, {request});
        if (served) {
            QCOMPARE(kindOf(response), QStringLiteral("json"));
            QCOMPARE(console.count(QStringLiteral("refused")), 0);
        } else {
            // The refusal says only that the host is unknown: a page whose name was rebound to
            // this address reads the body. What would be answered goes to the operator's
            // console: the names, then the addresses.
            QCOMPARE(response, QByteArray("HTTP/1.1 403 Forbidden\r\n"
                                          "Content-Type: text/plain; charset=utf-8\r\n"
                                          "Content-Length: 24\r\n"
                                          "Cache-Control: no-store, no-cache, must-revalidate\r\n"
                                          "Pragma: no-cache\r\nConnection: close\r\n\r\n"
                                          "Forbidden: unknown host\n"));
            const QString hostName = QHostInfo::localHostName();
            // The order is part of the check: localhost, the host name, its .local form, the
            // search domains in file order, the domain line, then the advertised name. The final
            // dot of "fritz.box." is gone in the announced name.
            const QString names = QStringLiteral("ℹ️ Web dashboard answers to: localhost, ") +
                                  hostName + ", " + hostName + ".local, " + hostName + ".lan, " +
                                  hostName + ".fritz.box, " + hostName +
                                  ".studio.example, Studio-Mac.local, ";
            const QStringList announced = console.lines().filter(QStringLiteral("answers to"));
            QCOMPARE(announced.size(), 1);
            // Only the start is compared in full, because the addresses that follow the names
            // differ from machine to machine.
            QVERIFY2(announced.first().startsWith(names), qPrintable(announced.first()));
            QVERIFY(announced.first().contains(QStringLiteral(", 127.0.0.1")));
            // A client repeating the refused request, or trying a new name with every request,
            // is named once while it keeps on.
            for (int i = 0; i < 20; ++i) {
                // With the first request this makes 41 refusals, 20 of them under names not seen
                // before, and still one line on the console.
                QCOMPARE(kindOf(DashboardTestClient::exchange(port, {request})), kindOf(response));
                const QByteArray other = "GET /api HTTP/1.1\r\nHost: rebound-" +
                                         QByteArray::number(i) + ".example\r\n\r\n";
                QCOMPARE(kindOf(DashboardTestClient::exchange(port, {other})), kindOf(response));
            }
            // Flushed before counting, so that a line still on its way is not missed.
            Console::flush();
            QCOMPARE(console.count(QStringLiteral(
                         "⚠️ Web dashboard refused a request for an unknown host: ")),
                     1);
        }
    }

    void overlongRequestsAreAnsweredFromTheirStart_data() {
        // Two ways of being too long: this is a single piece of 102400 bytes without a line end,
        // while `padding` is many ordinary header lines.
        const QByteArray filler(100 * 1024, 'a');
        QByteArray padding;
        // Each line is 113 bytes, so the loop stops after 907 lines at 102491 bytes, the first
        // total that is not below 100 KiB.
        while (padding.size() < 100 * 1024)
            padding += "X-Padding: " + QByteArray(100, 'p') + "\r\n";
        QTest::addColumn<QByteArray>("head");  // sent first
        QTest::addColumn<QByteArray>("tail");  // sent once another client has been served
        QTest::addColumn<QString>("kind");
        // The request line has no path at all, only a long run of letters, so it ends in the page
        // like other unknown requests.
        QTest::newRow("100 KiB without a line end") << filler << QByteArray("\r\n\r\n") << "page";
        // The excess lies in the query, which is cut off anyway; the path before it has to survive
        // for the answer to be JSON.
        QTest::newRow("long query, path kept")
            << "GET /api?" + filler << QByteArray(" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << "json";
        // However long the line before it, the Host header still has to be read and checked:
        // dropping what follows the excess would serve this request.
        QTest::newRow("foreign Host after a long line")
            << "GET /api?" + filler << QByteArray(" HTTP/1.1\r\nHost: attacker.example\r\n\r\n")
            << "forbidden";
        QTest::newRow("foreign Host after long headers")
            << "GET /api HTTP/1.1\r\n" + padding << QByteArray("Host: attacker.example\r\n\r\n")
            << "forbidden";
        QTest::newRow("long headers")
            << "GET /api HTTP/1.1\r\n" + padding << QByteArray("Host: localhost\r\n\r\n") << "json";
    }
    void overlongRequestsAreAnsweredFromTheirStart() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        QFETCH(QString, kind);
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        DashboardTestClient client;
        QVERIFY(client.connectTo(port));
        client.send(head);
        // The dashboard takes in all of the head, not just a first part, before the test checks
        // that it is still silent.
        QVERIFY(waitForBytesRead(service, head.size()));
        QVERIFY(!client.hasAnswerOrClose());
        // The unfinished request keeps its own connection waiting but must not hold up another
        // client.
        QCOMPARE(DashboardTestClient::exchange(port, {get("/health")}), kHealth);
        client.send(tail);
        QVERIFY(client.readToClose());
        QCOMPARE(kindOf(client.received()), kind);
    }

    // With every slot held, a newcomer takes the slot of the connection that has been idle
    // longest, which is closed without an answer; the others are left alone.
    void aNewcomerTakesTheSlotOfTheLongestIdle() {
        FakeClock clock(kOrigin);
        DashboardServer::Limits limits;
        limits.maxConnections = 4;
        WebDashboardService service(clock, QHostAddress::LocalHost, limits);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        ConsoleCapture console;
        std::vector<std::unique_ptr<DashboardTestClient>> idle;
        // The clients connect one by one, each awaited and followed by 1 s, so that no two have
        // been idle equally long.
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<DashboardTestClient>());
            QVERIFY(idle.back()->connectTo(port));
            QVERIFY(waitForOpenConnections(service, i + 1));
            clock.advance(1s);
        }
        // The oldest spoke last: the second has been idle longest.
        idle[0]->send("G");
        // The byte has to be read before the newcomer arrives, or number 0 would still be the
        // longest idle and lose its slot.
        QVERIFY(waitForBytesRead(service, 1));
        DashboardTestClient newcomer;
        QVERIFY(newcomer.connectTo(port));
        newcomer.send(get("/health"));
        QVERIFY(newcomer.readToClose());
        QCOMPARE(newcomer.received(), kHealth);
        QVERIFY(idle[1]->waitForClose());
        QVERIFY(idle[1]->received().isEmpty());
        for (int i : {0, 2, 3})
            QVERIFY(!idle[i]->hasAnswerOrClose());
        // The whole console output is compared, so a second closing or an extra warning would fail
        // the test as well.
        QCOMPARE(
            console.lines(),
            QStringList{"⚠️ Web dashboard connection from 127.0.0.1 closed to make room: its "
                        "address held the most slots and it had been idle longest"});
    }

    // A crowd from many addresses writes a few console lines, not one per address: the lines
    // of one kind fold into one burst, counted when it ends.
    void aCrowdWritesAFewConsoleLines_data() { LoopbackCrowd::addConsoleFoldRows(); }
    void aCrowdWritesAFewConsoleLines() {
        QFETCH(int, perAddress);
        // Tied to the expected text "all 4 slots are held" below; change both together.
        constexpr int kSlots = 4;
        FakeClock clock(kOrigin);
        DashboardServer::Limits limits;
        limits.maxConnections = kSlots;
        WebDashboardService service(clock, QHostAddress::LocalHost, limits);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        LoopbackCrowd::checkConsoleLinesFold(port, 200, perAddress, kSlots,
                                             {QStringLiteral("refused: all 4 slots are held"),
                                              QStringLiteral("closed to make room")});
    }

    // No crowd locks a browser out, whatever it does with its connections: from 1, 4 or 16
    // addresses it holds every slot and more, and a client from another address is answered
    // at once.
    void aCrowdLocksNobodyOut_data() {
        // Three address counts times seven behaviours give 21 rows. The behaviour's name is also
        // the key under which the test looks up the bytes to send.
        QTest::addColumn<int>("addresses");
        QTest::addColumn<QString>("behaviour");
        for (int addresses : {1, 4, 16}) {
            for (const char* behaviour : {"silent", "one byte", "a request line", "one request",
                                          "a slow request", "never reading", "flooding"})
                QTest::addRow("%d addresses, %s", addresses, behaviour)
                    << addresses << QString::fromLatin1(behaviour);
        }
    }
    void aCrowdLocksNobodyOut() {
        QFETCH(int, addresses);
        QFETCH(QString, behaviour);
        constexpr int kSlots = 24;
        // 32 connections for 24 slots, so the dashboard has to turn away or close members of the
        // crowd even before the guest arrives.
        constexpr int kCrowd = kSlots + 8;
        QString why;
        // The crowd's sockets and the dashboard's ends of them live in the same process, so each
        // open connection takes two descriptors from its limit.
        QVERIFY2(LoopbackCrowd::allowOpenFiles(4096, why), qPrintable(why));
        FakeClock clock(kOrigin);
        DashboardServer::Limits limits;
        limits.maxConnections = kSlots;
        WebDashboardService service(clock, QHostAddress::LocalHost, limits);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        const QByteArray request = get("/");
        // "silent" has no entry, so the look-up gives an empty array and nothing is sent. "a slow
        // request" lacks the last 3 of the 4 bytes that end its head, so it stops after a lone \r
        // and stays unfinished.
        const QMap<QString, QByteArray> sent{
            {"one byte", "G"},
            {"a request line", "GET /api HTTP/1.1\r\n"},
            {"one request", get("/health")},
            {"a slow request", request.left(request.size() - 3)},
            {"never reading", request},
            {"flooding", request.repeated(500)},
        };
        // The small buffer makes an answer that is never read back up towards the dashboard
        // sooner.
        const int receiveBuffer = behaviour == "never reading" ? 4096 : 0;
        LoopbackCrowd crowd;
        for (int i = 0; i < kCrowd; ++i) {
            const int fd =
                crowd.connectFrom(LoopbackCrowd::address(i, addresses), port, receiveBuffer);
            QVERIFY(fd >= 0);
            // A member the server has closed already has nothing more to say.
            QVERIFY(LoopbackCrowd::sendAll(fd, sent.value(behaviour)) ||
                    LoopbackCrowd::isClosedUnread(fd));
        }
        // This count includes connections that have been closed again, so it reaches 32 although
        // 24 slots exist. Waiting for it makes sure that the whole crowd has arrived before the
        // guest does.
        QTRY_COMPARE_WITH_TIMEOUT(service.connectionStats().acceptedConnections, kCrowd, 20000);
        const int closedBefore = crowd.closedByPeer();
        // Every slot held by a crowd that has had no answer: the guest takes one of them (an
        // answered one may close its side by itself).
        const bool crowdHolds =
            service.connectionStats().openConnections == kSlots &&
            !QStringList{"one request", "never reading", "flooding"}.contains(behaviour);
        // Two paths, each on a connection of its own, so that a slot has to be found for the guest
        // twice.
        for (const QByteArray& path : {QByteArray("/health"), QByteArray("/api")}) {
            DashboardTestClient guest;
            QVERIFY(guest.connectTo(port, QHostAddress(LoopbackCrowd::kGuest)));
            guest.send(get(path));
            QVERIFY(guest.readToClose());
            QCOMPARE(kindOf(guest.received()), path == "/api" ? "json" : "health");
        }
        // Only checked where the crowd filled every slot and none of its members could have ended
        // by themselves; then the guest's slot must have come from the crowd.
        if (crowdHolds)
            QTRY_VERIFY_WITH_TIMEOUT(crowd.closedByPeer() > closedBefore, 20000);
        QVERIFY(service.connectionStats().openConnections <= kSlots);
    }

    // The slots a listener gets by default follow the machine's descriptor limit; a client
    // beyond them is served all the same.
    void theDefaultSlotsFollowTheDescriptorLimit() {
        // Read before the limit is raised, because the rest of the test counts on exactly this
        // number.
        const int slotCount = ConnectionSlots::forThisMachine();
        QString why;
        // Both ends of every connection are in this process, hence twice the slots, plus room for
        // the 16 extra clients, the guest and what else is open.
        QVERIFY2(LoopbackCrowd::allowOpenFiles(quint64(slotCount) * 2 + 512, why), qPrintable(why));
        // If raising the limit changed the slot count, the service would be started with a
        // different number from the one the crowd is sized for.
        QCOMPARE(ConnectionSlots::forThisMachine(), slotCount);
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        LoopbackCrowd crowd;
        QCOMPARE(crowd.connectMany(slotCount + 16, "127.0.0.2", port), slotCount + 16);
        QTRY_COMPARE_WITH_TIMEOUT(service.connectionStats().acceptedConnections, slotCount + 16,
                                  20000);
        // 16 more clients than slots were accepted, so 16 must be gone again for the count to
        // stand exactly at the limit.
        QCOMPARE(service.connectionStats().openConnections, slotCount);
        DashboardTestClient guest;
        QVERIFY(guest.connectTo(port, QHostAddress(LoopbackCrowd::kGuest)));
        guest.send(get("/health"));
        QVERIFY(guest.readToClose());
        QCOMPARE(guest.received(), kHealth);
        // The guest's slot was one of the crowd's, and is free again.
        QCOMPARE(crowd.closedByPeer(), 17);
        // The guest has left and nobody takes its place: of slotCount + 16 members 17 are gone,
        // which leaves slotCount - 1.
        QTRY_COMPARE_WITH_TIMEOUT(service.connectionStats().openConnections, slotCount - 1, 20000);
    }

    void aTricklingClientIsClosedAtTheDeadline() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        DashboardTestClient trickler;
        QVERIFY(trickler.connectTo(port));
        // The connection must exist before the clock moves, so that its deadline counts from the
        // clock's starting time.
        QVERIFY(waitForOpenConnections(service, 1));
        // Nine rounds bring the clock to 9 s. Sending a byte in each shows that steady activity
        // does not put off the deadline.
        for (int second = 1; second < 10; ++second) {
            clock.advance(1s);
            trickler.send("a");
            QVERIFY(waitForBytesRead(service, second));
            QCOMPARE(DashboardTestClient::exchange(port, {get("/health")}), kHealth);
        }
        // 9 s and 999 ms: one millisecond before the limit the connection is still open.
        clock.advance(999ms);
        QVERIFY(!trickler.hasAnswerOrClose());
        // Now exactly 10 s have passed since the connection was made, and that is already enough
        // to close it.
        clock.advance(1ms);
        QVERIFY(trickler.waitForClose());
        QVERIFY(trickler.received().isEmpty());
    }

    void aClientThatMaySendMoreIsClosedAtTheDeadline() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        // The head announces a body that never comes: the dashboard answers, ends its side
        // and waits for the client's end rather than reset a connection it may still send on.
        QByteArray answer;
        // A raw socket is needed because it keeps its own side open after the dashboard has ended
        // the other.
        const int fd = sendAndReadToEnd(
            port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n", answer);
        QVERIFY(fd >= 0);
        QCOMPARE(kindOf(answer), QStringLiteral("page"));
        // The answer is complete, yet the connection still occupies its slot because the 10
        // announced bytes never came.
        QCOMPARE(service.connectionStats().openConnections, 1);
        // Stops one millisecond short, so the check after it shows that the connection is not
        // dropped early.
        clock.advance(DashboardServer::kResponseTimeout - 1ms);
        QCOMPARE(service.connectionStats().openConnections, 1);
        clock.advance(1ms);
        QVERIFY(waitForOpenConnections(service, 0));
        ::close(fd);
    }

    // In each of these requests the client has nothing left to send: there is no body, or one
    // announced as 0 bytes long. A refused request is no exception.
    void anAnsweredRequestIsClosedAtOnce_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("kind");
        QTest::newRow("page") << get("/") << "page";
        QTest::newRow("health") << get("/health") << "health";
        QTest::newRow("empty body") << QByteArray(
                                           "POST /api HTTP/1.1\r\nHost: localhost\r\n"
                                           "Content-Length: 0\r\n\r\n")
                                    << "json";
        QTest::newRow("refused") << get("/api", "attacker.example") << "forbidden";
    }
    void anAnsweredRequestIsClosedAtOnce() {
        QFETCH(QByteArray, request);
        QFETCH(QString, kind);
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        const quint16 port = startRunning(service);
        QVERIFY(port != 0);
        // Nothing more can come from the client: the connection is closed with the answer,
        // without waiting for the client to close its side.
        QByteArray answer;
        const int fd = sendAndReadToEnd(port, request, answer);
        QVERIFY(fd >= 0);
        QCOMPARE(kindOf(answer), kind);
        // The client's descriptor is still open here, so it is the dashboard that ended the
        // connection. The clock has not moved either, so no deadline can have done it.
        QVERIFY(waitForOpenConnections(service, 0));
        ::close(fd);
    }

    void theAcceptedNamesAreFoundWhenTheListenerStarts() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        QTemporaryDir dir;
        const QString resolverConfig = dir.filePath(QStringLiteral("resolv.conf"));
        writeFile(resolverConfig, "search lan\n");
        service.setResolverConfigPath(resolverConfig);
        quint16 port = startRunning(service);
        QVERIFY(port != 0);
        const QByteArray hostName = QHostInfo::localHostName().toUtf8();
        QCOMPARE(kindOf(DashboardTestClient::exchange(port, {get("/api", hostName + ".lan")})),
                 QStringLiteral("json"));
        // A changed file counts from the next start on, not per request.
        writeFile(resolverConfig, "search home.arpa\n");
        // The file already lists the new domain, but the running listener still uses the names it
        // gathered at its start.
        QCOMPARE(
            kindOf(DashboardTestClient::exchange(port, {get("/api", hostName + ".home.arpa")})),
            QStringLiteral("forbidden"));
        // The restart reads the file again; the port may have changed, so it is taken anew.
        port = startRunning(service);
        QVERIFY(port != 0);
        QCOMPARE(
            kindOf(DashboardTestClient::exchange(port, {get("/api", hostName + ".home.arpa")})),
            QStringLiteral("json"));
        // The names are gathered afresh and not added to the old ones, so a domain no longer in
        // the file stops being accepted.
        QCOMPARE(kindOf(DashboardTestClient::exchange(port, {get("/api", hostName + ".lan")})),
                 QStringLiteral("forbidden"));
    }

    void startingAndRestartingPublishInOrder() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        QCOMPARE(service.stateText(), WebDashboardService::kNotStarted);
        StateRecorder recorder(service);
        ConsoleCapture console;
        const quint16 first = startRunning(service);
        QVERIFY(first != 0);
        // Asks the system and not the service, so that a state of "running" without a listening
        // socket would be noticed.
        QVERIFY(processListensOn(first));
        Console::flush();
        // The line names the port that was really bound, not the one passed to start().
        QVERIFY(console.contains(
            QStringLiteral("🌐 Web dashboard running on http://0.0.0.0:%1/").arg(first)));

        recorder.clear();
        const quint16 second = startRunning(service);
        QVERIFY(second != 0);
        // A restart first goes back to "not started", and the old port disappears at once: a port
        // is published only together with the running state.
        QCOMPARE(recorder.published(),
                 (QList<Published>{{WebDashboardService::kNotStarted, {}, {}},
                                   {WebDashboardService::kStarting, {}, {}},
                                   {WebDashboardService::kRunning, {}, second}}));
        // The first listener is gone, unless the system handed its port out again.
        if (second != first)
            QTRY_VERIFY_WITH_TIMEOUT(!processListensOn(first), 10000);
        QCOMPARE(DashboardTestClient::exchange(second, {get("/health")}), kHealth);

        recorder.clear();
        service.stop();
        // Compared straight after stop(), without running the event loop, so the state has to
        // change within the call itself.
        QCOMPARE(recorder.published(),
                 (QList<Published>{{WebDashboardService::kNotStarted, {}, {}}}));
        // The socket is closed a little later than the state changes, so this has to be waited
        // for.
        QTRY_VERIFY_WITH_TIMEOUT(!processListensOn(second), 10000);
    }

    void aTakenPortFails() {
        QTcpServer occupier;
        // Port 0 lets the system choose a free port, which stays taken as long as `occupier`
        // lives.
        QVERIFY(occupier.listen(QHostAddress::LocalHost, 0));
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        ConsoleCapture console;
        // The service was not told to take any free port, so it has to bind exactly this one and
        // fails.
        service.start(occupier.serverPort());
        // The failure is reported from the queue, and handling it needs the event loop that this
        // wait runs.
        QTRY_COMPARE_WITH_TIMEOUT(service.stateText(), WebDashboardService::kStartFailed, 10000);
        QVERIFY(service.lastErrorText().has_value());
        QVERIFY(!service.lastErrorText()->isEmpty());
        QCOMPARE(service.runningPort(), std::nullopt);
        Console::flush();
        // The published error and the console line must carry the same text.
        QVERIFY(console.contains(QStringLiteral("❌ Failed to start web dashboard: ") +
                                 *service.lastErrorText()));
    }

    void reportsOfAReplacedListenerChangeNothing() {
        QTcpServer occupier;
        QVERIFY(occupier.listen(QHostAddress::LocalHost, 0));
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        StateRecorder recorder(service);
        // The first listener fails and the second starts, both after both calls returned.
        service.start(occupier.serverPort());
        // Set between the two starts, so that only the second one may choose its own port. No
        // event loop runs in between, so the first one's report cannot be handled before the
        // second start.
        service.setAnyFreePort(true);
        service.start(kGivenPort);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.texts().contains(WebDashboardService::kRunning), 10000);
        // Reports reach the main thread in the order the queue made them, so the first
        // listener's failure has been handled by now.
        QCOMPARE(recorder.texts(),
                 (QStringList{WebDashboardService::kNotStarted, WebDashboardService::kStarting,
                              WebDashboardService::kNotStarted, WebDashboardService::kStarting,
                              WebDashboardService::kRunning}));
        QVERIFY(service.runningPort());
        QVERIFY(*service.runningPort() != occupier.serverPort());
        // The last state has to be free of the first listener's error and carry the second one's
        // port.
        QCOMPARE(recorder.published().last(),
                 (Published{WebDashboardService::kRunning, {}, service.runningPort()}));
        QCOMPARE(service.lastErrorText(), std::nullopt);

        // Likewise a ready report that arrives after a stop.
        recorder.clear();
        // The service is running, so this call first publishes "not started" and then "starting";
        // stop() adds the last "not started".
        service.start(kGivenPort);
        service.stop();
        (void)service.connectionStats();  // the queue has made its report
        // Delivers the report that is now waiting. Without it the comparison would pass merely
        // because the report had not arrived yet.
        QCoreApplication::processEvents();
        QCOMPARE(recorder.texts(),
                 (QStringList{WebDashboardService::kNotStarted, WebDashboardService::kStarting,
                              WebDashboardService::kNotStarted}));
    }

    void portZeroStartsNothing() {
        FakeClock clock(kOrigin);
        WebDashboardService service(clock, QHostAddress::LocalHost);
        StateRecorder recorder(service);
        ConsoleCapture console;
        // Port 0 is turned down within the call: all three states are there when it returns,
        // before any event is handled.
        service.start(0);
        QCOMPARE(recorder.texts(),
                 (QStringList{WebDashboardService::kNotStarted, WebDashboardService::kStarting,
                              WebDashboardService::kStartFailed}));
        QVERIFY(service.lastErrorText().has_value());
        QCOMPARE(service.runningPort(), std::nullopt);
        Console::flush();
        QVERIFY(console.contains(QStringLiteral("❌ Failed to start web dashboard: ")));
        (void)service.connectionStats();
        // Gives a late report from the queue the chance to arrive; the state must still be
        // "failed" afterwards.
        QCoreApplication::processEvents();
        QCOMPARE(service.stateText(), WebDashboardService::kStartFailed);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed but queued signals and waits
// work. The moc include has to follow because the Q_OBJECT class is defined in a source file and
// not in a header.
QTEST_GUILESS_MAIN(TestWebDashboardService)
#include "tst_web_dashboard_service.moc"
