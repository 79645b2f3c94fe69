#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "dashboard_page_reader.h"
#include "dashboard_test_client.h"
#include "network/web_dashboard_service.h"

namespace {

const QString kBrowser = QStringLiteral("chromium-headless-shell");

}  // namespace

// The page in a real headless browser: it runs the page's script, which fetches "/api"
// and redraws the document, and prints the document as it then stands.
class TestWebDashboardBrowser : public QObject {
    Q_OBJECT

private slots:
    void theBrowserShowsTheRefreshedDashboard() {
        const QString browser = QStandardPaths::findExecutable(kBrowser);
        if (browser.isEmpty())
            QSKIP("chromium-headless-shell is not installed (scripts/install-deps.sh installs it)");

        QTemporaryDir profile;
        QVERIFY(profile.isValid());
        QProcess process;
        // The browser is started through a waiting shell before the dashboard's threads exist:
        // forking a process that already runs them upsets ThreadSanitizer's view of the
        // stack. The shell waits for the dashboard's port on its input, then becomes the
        // browser, its address last; the browser's arguments are passed as arguments, never as
        // shell text.
        process.setProgram(QStringLiteral("/bin/sh"));
        process.setArguments(
            {QStringLiteral("-c"),
             QStringLiteral("read port && exec \"$0\" \"$@\" \"http://127.0.0.1:$port/\""), browser,
             QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
             QStringLiteral("--disable-background-networking"),
             QStringLiteral("--disable-component-update"), QStringLiteral("--no-first-run"),
             QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--dump-dom"),
             QStringLiteral("--virtual-time-budget=3000")});
        process.start();
        QVERIFY(process.waitForStarted());
        WebDashboardService service(Clock::system(), QHostAddress::LocalHost);
        Channel stage;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage");
        stage.abbreviation = QStringLiteral("A");
        Channel foh;
        foh.id = QUuid::createUuid();
        foh.name = QStringLiteral("FOH");
        Message overridden;
        overridden.text = QStringLiteral("first words");
        overridden.channelId = stage.id;
        overridden.channelDisplayNameOverride = QStringLiteral("Guest Override");
        overridden.isKeyboardInput = true;
        Message markup;
        markup.text = QStringLiteral("<b>x</b>");
        markup.channelId = foh.id;
        Message orphan;
        orphan.text = QStringLiteral("newest words");
        service.updateSnapshot({stage, foh}, {}, {overridden, markup, orphan});

        // Any free port: none has to stay free between choosing and binding it.
        service.setAnyFreePort(true);
        service.start(18080);
        QTRY_COMPARE_WITH_TIMEOUT(service.stateText(), WebDashboardService::kRunning, 10000);
        const quint16 port = service.runningPort().value_or(0);

        // The first rendering, from the server, shows the override.
        const QByteArray served =
            DashboardTestClient::exchange(port, {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"});
        QVERIFY(served.contains("] Guest Override ⌨️"));

        // The browser may now go ahead.
        process.write(QByteArray::number(port) + '\n');
        process.closeWriteChannel();
        QVERIFY2(process.waitForFinished(120000), "the browser did not finish");
        const QString dom = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(process.exitCode() == 0, qPrintable(process.readAllStandardError()));
        const QString body = dom.left(dom.indexOf(QStringLiteral("<script>")));

        QVERIFY(body.contains(QStringLiteral("<title>Murmelot Dashboard</title>")));
        QVERIFY(body.contains(QStringLiteral("<h1>Murmelot Dashboard</h1>")));
        QCOMPARE(elementText(body, "statChannels"), QStringLiteral("2"));
        QCOMPARE(elementText(body, "statMessages"), QStringLiteral("3"));
        QCOMPARE(elementText(body, "channelsTitle"), QStringLiteral("频道（2）"));
        QCOMPARE(elementText(body, "messagesTitle"), QStringLiteral("聊天消息（最近 3 条）"));
        QVERIFY(body.contains(QStringLiteral("<span class=\"chip\">Stage [A]</span>")));

        const QList<MessageItem> items = messageItems(body);
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0].text, QStringLiteral("newest words"));
        QCOMPARE(items[1].text, QStringLiteral("&lt;b&gt;x&lt;/b&gt;"));  // shown as text
        QCOMPARE(items[2].text, QStringLiteral("first words"));
        QVERIFY2(items[0].meta.endsWith(QStringLiteral("] 未知频道 ")), qPrintable(items[0].meta));
        QVERIFY2(items[1].meta.endsWith(QStringLiteral("] FOH ")), qPrintable(items[1].meta));
        // The refresh ran: the JSON carries no override, so the channel's name is shown.
        QVERIFY2(items[2].meta.endsWith(QStringLiteral("] Stage [A] ⌨️")),
                 qPrintable(items[2].meta));
        QVERIFY(!body.contains(QStringLiteral("Guest Override")));
        QVERIFY(!body.contains(QStringLiteral("<b>x</b>")));
        service.stop();
    }
};

QTEST_GUILESS_MAIN(TestWebDashboardBrowser)
#include "tst_web_dashboard_browser.moc"
