// LAN group sharing end to end with a real Avahi daemon, inside the private network namespace
// of tests/fixtures/avahi_netns.sh: a sharing service advertises itself, a source browser
// finds, resolves and follows it, and a raw client posts text into a shared group.
#include <QTest>

#include "fixed_computer_name_source.h"
#include "lan_test_client.h"
#include "network/advertised_service_profile.h"
#include "network/lan_group_share_service.h"
#include "network/lan_source_browser.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "settings_test_folder.h"

namespace {

// Upper bound for each wait on the real daemon. The QTRY macros poll and go on as soon as their
// condition holds, so only a failing run takes the full 60 s.
constexpr int kDeadlineMs = 60000;
// The key holds the advertised name in lower case. The configured "Stage Left" is advertised with
// a hyphen, giving "Stage-Left" as the host name and "stage-left" here.
const QString kKey = QStringLiteral("service:stage-left|_mlgroups._tcp|local");

// Looks the session up afresh and returns a copy, so polling conditions see the current state. It
// is empty while the host is not listed, so callers test it before dereferencing.
std::optional<LANSourceBrowser::HostSession> stageLeft(const LANSourceBrowser& browser) {
    for (const LANSourceBrowser::HostSession& session : browser.hostSessions()) {
        if (session.scopeKey == kKey)
            return session;
    }
    return std::nullopt;
}

// Keeps the order of the list, so comparing the result checks the order of the groups as well as
// their names.
QStringList groupNames(const QList<LANSharedGroup>& groups) {
    QStringList names;
    for (const LANSharedGroup& group : groups)
        names << group.name;
    return names;
}

}  // namespace

class TestLanSharingE2E : public QObject {
    Q_OBJECT

private slots:
    // One continuous scenario: each stage builds on the state left by the one before. The service
    // and the browser share only the network, while the raw client connects straight to the
    // service's port and sees the frames themselves.
    void sharedGroupsTravelThroughRealDiscovery() {
        const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::lanSharing();
        SettingsTestFolder folder;
        SettingsStore settings(folder.freshPath());
        settings.setValue(profile.broadcastNameKey, QStringLiteral("Stage Left"));
        NotificationCenter center;
        QList<QVariantMap> posts;
        QObject context;
        center.observe(LANGroupShareService::kTextInputNotification, &context,
                       [&](const Notification& n) { posts.append(n.userInfo); });
        FixedComputerNameSource names(QStringLiteral("Studio"));
        // Declared after the settings, center and name source, so it is destroyed before them.
        auto service = std::make_unique<LANGroupShareService>(LANGroupShareService::Dependencies{
            settings, center, ServiceAdvertiser::system(), ServiceBrowser::system(),
            Clock::system(), names, QHostAddress::LocalHost, LANShareServer::Limits{}, true});

        QList<Channel> channels;
        for (const char* name : {"Left", "Right", "Floor"}) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = QString::fromUtf8(name);
            channels << channel;
        }
        QList<Group> groups;
        // "Zeta" gets Left and Right, "alpha" gets Floor. The list type is spelled out because
        // auto cannot deduce it from nested braces.
        for (const auto& [name, members] :
             std::initializer_list<std::pair<const char*, QList<QUuid>>>{
                 {"Zeta", {channels[0].id, channels[1].id}}, {"alpha", {channels[2].id}}}) {
            Group group;
            group.id = QUuid::createUuid();
            group.name = QString::fromUtf8(name);
            group.channelIds = members;
            group.lanShareEnabled = true;
            group.lanTextInputEnabled = true;
            groups << group;
        }
        QList<Message> messages;
        service->applySettings();
        // The port is optional, and a failed QVERIFY leaves the test before the next line
        // dereferences it.
        QVERIFY(service->listeningPort());
        const quint16 port = *service->listeningPort();
        service->publish(groups, channels, messages);

        LANSourceBrowser browser(ServiceBrowser::system());
        browser.startBrowsing();
        QTRY_VERIFY_WITH_TIMEOUT(stageLeft(browser) && stageLeft(browser)->isConnected &&
                                     stageLeft(browser)->hostName == QStringLiteral("Stage-Left"),
                                 kDeadlineMs);
        LANSourceBrowser::HostSession session = *stageLeft(browser);
        // An order that ignored letter case would put "alpha" first; here the capital Z comes
        // before the small a.
        QCOMPARE(groupNames(session.groups), (QStringList{"Zeta", "alpha"}));
        QCOMPARE(session.groups[0].channels.size(), 2);
        QCOMPARE(session.groups[0].channels[1].name, QStringLiteral("Right"));
        QCOMPARE(session.groups[1].channels[0].id, uuidString(channels[2].id));

        // A raw client posts into "alpha".
        LANTestClient client(port);
        QVERIFY(client.waitConnected());
        // The counts passed to waitForFrames are running totals: one frame on joining, a second
        // after the post, a third after the next publish.
        QVERIFY(client.waitForFrames(1));
        const QString alpha = uuidString(groups[1].id);
        client.sendBody(
            QStringLiteral(R"({"kind":"postText","groupId":"%1","text":"  cue 5 go ",)"
                           R"("messageId":"client-7","timestamp":752488205,)"
                           R"("senderName":" Booth ","senderColor":{"r":1,"g":0.5,"b":0}})")
                .arg(alpha)
                .toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(posts.size(), 1, kDeadlineMs);
        // Text and sender name arrive trimmed, and the colour is split into three values. The
        // timestamp counts seconds from 2001-01-01 UTC: 752488205 is 8709 days (752457600 s) plus
        // 30605 s, which gives 5 November 2024, 08:30:05.
        const QVariantMap expected{
            {"groupId", alpha},
            {"text", "cue 5 go"},
            {"timestamp", QDateTime(QDate(2024, 11, 5), QTime(8, 30, 5), Qt::UTC)},
            {"senderName", "Booth"},
            {"messageId", "client-7"},
            {"senderColorR", 1.0},
            {"senderColorG", 0.5},
            {"senderColorB", 0.0}};
        QCOMPARE(posts[0], expected);
        QVERIFY(client.waitForFrames(2));

        // The host makes a message of it, as the main window does, and publishes.
        Message typed = *Message::typed(posts[0].value("text").toString(), channels[2].id);
        // Message::typed received only the text and the Floor channel, so the group and the
        // keyboard mark are set here before publishing.
        typed.groupId = groups[1].id;
        typed.isKeyboardInput = true;
        messages << typed;
        service->publish(groups, channels, messages);
        QVERIFY(client.waitForFrames(3));
        const LANSharedSnapshot delta = client.last();
        QCOMPARE(delta.kind, QStringLiteral("delta"));
        // A delta still lists both shared groups; "Zeta" simply carries no messages.
        QCOMPARE(delta.groups.size(), 2);
        QVERIFY(delta.groups[0].messages.isEmpty());
        QCOMPARE(delta.groups[1].messages.size(), 1);
        // The id is the one of the host's own message, not the "client-7" the client sent.
        QCOMPARE(delta.groups[1].messages[0].id, uuidString(typed.id));
        QCOMPARE(delta.groups[1].messages[0].text, QStringLiteral("cue 5 go"));
        QVERIFY(delta.groups[1].messages[0].isKeyboardInput);
        // The browser keeps the groups and their channels, not the messages.
        QTRY_VERIFY_WITH_TIMEOUT(stageLeft(browser) && stageLeft(browser)->groups.size() == 2 &&
                                     stageLeft(browser)->groups[1].messages.isEmpty(),
                                 kDeadlineMs);

        // Sharing of "Zeta" ends: it leaves the entry.
        groups[0].lanShareEnabled = false;
        // "Zeta" is still in the list passed in; its cleared flag alone keeps it from being
        // shared.
        service->publish(groups, channels, messages);
        // If the host is briefly not listed, the earlier copy with two groups stands in, so the
        // comparison fails and is tried again instead of dereferencing an empty optional.
        QTRY_COMPARE_WITH_TIMEOUT(groupNames(stageLeft(browser).value_or(session).groups),
                                  QStringList{"alpha"}, kDeadlineMs);

        // The service stops: the host goes once Avahi reports it gone.
        service->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!stageLeft(browser), kDeadlineMs);
        // The raw client never went through discovery, so its closing shows that stop() also ends
        // connections already accepted.
        QVERIFY(client.waitClosed());
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLanSharingE2E)
#include "tst_lan_sharing_e2e.moc"
