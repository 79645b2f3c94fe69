// Notifications through a real D-Bus session bus (private, started by the "dbus" fixture)
// to a recording notification server.
#include <QDBusConnection>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "model/channel_manager.h"
#include "model/notification_manager.h"
#include "platform/console.h"
#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "settings_test_folder.h"

namespace {
// Reads the whole log again on every call, one JSON object per line. A log that cannot be opened
// gives an empty list, which is normal before the first notification. A line that does not parse
// becomes an empty object and still counts towards the size.
QList<QJsonObject> recorded() {
    QFile log(qEnvironmentVariable("MURMELOT_TEST_NOTIFICATION_LOG"));
    QList<QJsonObject> lines;
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

QStringList summaries(const QList<QJsonObject>& lines) {
    QStringList result;
    for (const QJsonObject& line : lines)
        result.append(line.value("summary").toString());
    return result;
}

// Posts a marker straight through the notifier and waits for it, so everything posted
// before it has been recorded (the bus keeps one sender's calls in order).
bool flushThrough(DesktopNotifier& notifier) {
    // A new UUID for each call, so a marker left by an earlier flush cannot be taken for this one.
    const QString marker = newUuidString();
    DesktopNotificationRequest request;
    request.title = marker;
    notifier.add(request, {});
    return QTest::qWaitFor(
        [&] {
            const QList<QJsonObject> lines = recorded();
            // Looks at the last line only, so nothing else may be posted between the marker and
            // the end of the wait. If the marker is not last within 20 seconds, the function
            // returns false.
            return !lines.isEmpty() && lines.last().value("summary").toString() == marker;
        },
        20000);
}
}  // namespace

class TestNotificationManager : public QObject {
    Q_OBJECT

private:
    // Holds the settings files; each test builds its SettingsStore on a path from freshPath(), so
    // that one test's switches do not become another's starting values.
    SettingsTestFolder m_folder;
    QString freshPath() { return m_folder.freshPath(); }

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(),
                 "run through CTest: the dbus fixture provides the private session bus");
        QVERIFY(!qEnvironmentVariableIsEmpty("MURMELOT_TEST_NOTIFICATION_LOG"));
    }

    void switchesDefaultToTrueAndAreWrittenTogether() {
        SettingsStore store(freshPath());
        {
            // The inner scope destroys this manager before the second one is built, so what the
            // second one reports must come from the store.
            NotificationManager manager(store, std::make_shared<DesktopNotifier>());
            QVERIFY(manager.isEnabled());
            QVERIFY(manager.sendToAppleWatch());
            QVERIFY(manager.flashSidebarIconOnNewMessage());
            QVERIFY(store.keys().isEmpty());  // nothing written until a change

            QSignalSpy changed(&manager, &NotificationManager::flashSidebarIconOnNewMessageChanged);
            // Changing one switch has to write all three keys, including the two that still hold
            // their default of true.
            manager.setFlashSidebarIconOnNewMessage(false);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(store.boolValue(NotificationManager::kEnabled.key()),
                     std::optional<bool>(true));
            QCOMPARE(store.boolValue(NotificationManager::kSendToAppleWatch.key()),
                     std::optional<bool>(true));
            QCOMPARE(store.boolValue(NotificationManager::kFlashSidebar.key()),
                     std::optional<bool>(false));
        }
        NotificationManager reloaded(store, std::make_shared<DesktopNotifier>());
        QVERIFY(!reloaded.flashSidebarIconOnNewMessage());
    }

    void newMessageAndTwoKeywordsGiveThreeNotifications() {
        SettingsStore store(freshPath());
        ChannelManager channels(store);
        Channel stage;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage Left");
        stage.abbreviation = QStringLiteral("SL");
        // The notification carries only the channel's ID from the message; the title is looked up
        // in this manager, so the channel has to be added first.
        channels.addChannel(stage);

        // The test keeps its own pointer to the notifier the manager uses. Markers then travel
        // from the same sender as the manager's notifications, which is what makes flushThrough()
        // a valid barrier.
        auto notifier = std::make_shared<DesktopNotifier>();
        ConsoleCapture console;
        NotificationManager manager(store, notifier);
        // Settles the log before the baseline is taken: anything posted so far, the marker
        // included, is counted in before.
        QVERIFY(flushThrough(*notifier));
        const qsizetype before = recorded().size();

        Keyword fire;
        fire.id = QUuid::createUuid();
        fire.text = QStringLiteral("fire");
        Keyword exit;
        exit.id = QUuid::createUuid();
        exit.text = QStringLiteral("exit");
        Message message;
        message.text = QStringLiteral("the fire exit");
        message.channelId = stage.id;
        // The exit keyword is listed first although "fire" comes first in the text, so the
        // expected order below can only come from this list.
        message.detectedKeywords = {exit.id, fire.id};

        // What the main window does for "NewMessage".
        manager.notifyNewMessage(message, channels);
        for (const QUuid& id : message.detectedKeywords)
            manager.notifyKeywordDetected(id == fire.id ? fire : exit, message);

        // One notification for the message and two for the keywords; mid(before) then cuts off
        // whatever was logged earlier.
        QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), before + 3, 20000);
        const QList<QJsonObject> lines = recorded().mid(before);
        QCOMPARE(summaries(lines), (QStringList{QStringLiteral("新消息 - Stage Left [SL]"),
                                                QStringLiteral("关键词检测: exit"),
                                                QStringLiteral("关键词检测: fire")}));
        for (const QJsonObject& line : lines) {
            QCOMPARE(line.value("body").toString(), message.text);
            QCOMPARE(line.value("app").toString(), QStringLiteral("Murmelot"));
            const QJsonObject hints = line.value("hints").toObject();
            QCOMPARE(hints.value("x-murmelot-messageId").toString(), uuidString(message.id));
            int userInfo = 0;
            // startsWith() gives a bool, which adds 0 or 1, so userInfo counts the matching keys.
            // Other hints may be present without upsetting the test.
            for (const QString& key : hints.keys())
                userInfo += key.startsWith("x-murmelot-");
            QCOMPARE(userInfo, 1);  // exactly one user-info entry
        }
        // Both failure texts checked in the last test contain this word, so it covers the
        // permission request as well as the sending.
        QVERIFY(!console.contains(QStringLiteral("失败")));  // the server answered
    }

    void unknownChannelAndSwitchedOff() {
        SettingsStore store(freshPath());
        // Stored before the manager is constructed, so isEnabled() shows that the saved value wins
        // over the default of true.
        store.setValue(NotificationManager::kEnabled.key(), false);
        ChannelManager channels(store);
        auto notifier = std::make_shared<DesktopNotifier>();
        ConsoleCapture console;
        NotificationManager manager(store, notifier);
        QVERIFY(!manager.isEnabled());
        QVERIFY(flushThrough(*notifier));
        const qsizetype before = recorded().size();

        Message message;
        message.text = QStringLiteral("hello");
        message.channelId = QUuid::createUuid();  // deleted channel
        manager.notifyNewMessage(message, channels);
        manager.notifyKeywordDetected(Keyword{}, message);
        // A missing notification cannot be waited for. Once this later marker is in the log,
        // anything the two calls had posted would be there too.
        QVERIFY(flushThrough(*notifier));
        QCOMPARE(recorded().size(), before + 1);  // only the marker
        // Being switched off is not a failure, so the skipped calls leave no console line either.
        QVERIFY(console.lines().isEmpty());

        manager.setEnabled(true);
        manager.notifyNewMessage(message, channels);
        // The baseline plus the marker plus this one message: the two calls made while switched
        // off add nothing.
        QTRY_COMPARE_WITH_TIMEOUT(recorded().size(), before + 2, 20000);
        // The channel's ID is not known to ChannelManager, so the title uses a fixed text instead
        // of a name and the message is still announced.
        QCOMPARE(recorded().last().value("summary").toString(),
                 QStringLiteral("新消息 - 未知通道"));
    }

    // Two different failures: a connection that was never made, and a working bus on which no
    // program owns the service name.
    void noBusOrNoServerPrintsOnceAndCarriesOn_data() {
        QTest::addColumn<bool>("withBus");
        QTest::newRow("no bus") << false;
        QTest::newRow("no server on the bus") << true;
    }
    void noBusOrNoServerPrintsOnceAndCarriesOn() {
        QFETCH(bool, withBus);
        // For the row without a bus, the address names a socket path in the test folder that this
        // test never creates, so connecting fails. The last argument is just Qt's name for that
        // connection.
        const QDBusConnection connection =
            withBus ? QDBusConnection::sessionBus()
                    : QDBusConnection::connectToBus(
                          QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("nobus")),
                          QStringLiteral("murmelot-no-bus"));
        SettingsStore store(freshPath());
        ChannelManager channels(store);
        ConsoleCapture console;
        const auto notifier = std::make_shared<DesktopNotifier>(
            connection, QStringLiteral("org.murmelot.test.NobodyHere"));
        NotificationManager manager(store, notifier);
        Message message;
        message.text = QStringLiteral("hello");
        // Every message fails; the run reports the failing service once.
        for (int i = 0; i < 3; ++i)
            manager.notifyNewMessage(message, channels);
        // The fourth failure, this time through the keyword path; it must share the single report
        // with the three messages above.
        manager.notifyKeywordDetected(Keyword{}, message);
        // Completions of one sender's calls arrive in order: once the last one has failed,
        // every earlier failure has been handled.
        bool lastFailed = false;
        // Goes to the notifier directly, so its error reaches this lambda and not the manager's
        // reporting. It does not add to the counts below.
        notifier->add(DesktopNotificationRequest{},
                      [&](const std::optional<QString>& error) { lastFailed = error.has_value(); });
        QTRY_VERIFY_WITH_TIMEOUT(lastFailed, 20000);
        // The permission request has its own answer and its own console line, so it is waited for
        // separately before the counts are taken.
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral("通知权限请求失败: ")), 20000);
        QCOMPARE(console.count(QStringLiteral("发送通知失败: ")), 1);
        // The shorter text matches both kinds of line: one for permission and one for sending make
        // 2. A third would mean that a failure was reported again.
        QCOMPARE(console.count(QStringLiteral("失败: ")), 2);
    }
};

QTEST_GUILESS_MAIN(TestNotificationManager)
#include "tst_notification_manager.moc"
