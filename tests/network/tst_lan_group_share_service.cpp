#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

#include "descriptor_shortage.h"
#include "fake_clock.h"
#include "fake_service_registry.h"
#include "fixed_computer_name_source.h"
#include "lan_test_client.h"
#include "loopback_crowd.h"
#include "network/advertised_service_profile.h"
#include "network/lan_command_inbox.h"
#include "network/lan_group_share_service.h"
#include "network/listening_socket.h"
#include "own_listeners.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/peer_text.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "settings_test_folder.h"

using namespace std::chrono_literals;

namespace {

const QDateTime kOrigin(QDate(2024, 11, 5), QTime(8, 30, 5), Qt::UTC);
const QString kPassword = QStringLiteral("s3cret-Pass");
const AdvertisedServiceProfile& kProfile = AdvertisedServiceProfile::lanSharing();

Channel makeChannel(const QString& name) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    return channel;
}

Group makeGroup(const QString& name, QList<QUuid> channelIds, bool shared = true) {
    Group group;
    group.id = QUuid::createUuid();
    group.name = name;
    group.channelIds = std::move(channelIds);
    group.lanShareEnabled = shared;
    return group;
}

Message makeMessage(const QString& text, std::optional<QUuid> channelId) {
    Message message;
    message.text = text;
    message.channelId = channelId;
    message.timestamp = kOrigin;
    return message;
}

QStringList messageTexts(const LANSharedGroup& group) {
    QStringList texts;
    for (const LANSharedMessage& message : group.messages)
        texts << message.text;
    return texts;
}

QStringList groupNames(const LANSharedSnapshot& snapshot) {
    QStringList names;
    for (const LANSharedGroup& group : snapshot.groups)
        names << group.name;
    return names;
}

// One sharing service on loopback with its own settings, notification centre and clock,
// listening on a port the system picked under the name "Stage".
struct Host {
    explicit Host(LANShareServer::Limits limits = {}) {
        settings.setValue(kProfile.broadcastNameKey, QStringLiteral("Stage"));
        service = std::make_unique<LANGroupShareService>(
            LANGroupShareService::Dependencies{settings, center, registry, registry, clock, names,
                                               QHostAddress::LocalHost, limits, true});
        center.observe(LANGroupShareService::kTextInputNotification, &context,
                       [this](const Notification& n) { posts.append(n.userInfo); });
        service->applySettings();
    }

    std::unique_ptr<LANTestClient> connect(const QHostAddress& source = {}) {
        auto client = std::make_unique<LANTestClient>(port(), source);
        if (!client->waitConnected())
            return nullptr;
        return client;
    }

    // Where the listener is now; a restart may have moved it.
    quint16 port() const { return service->listeningPort().value_or(0); }
    void publish() { service->publish(groups, channels, messages); }
    // Shares one group, "Open", of one channel, "A", that takes text from clients, and
    // publishes it; the group's id as clients name it.
    QString shareOpenGroup() {
        channels = {makeChannel("A")};
        groups = {makeGroup("Open", {channels[0].id})};
        groups[0].lanTextInputEnabled = true;
        publish();
        return uuidString(groups[0].id);
    }

    SettingsTestFolder folder;
    SettingsStore settings{folder.freshPath()};
    NotificationCenter center;
    FakeClock clock{kOrigin};
    FakeServiceRegistry registry;
    FixedComputerNameSource names{QStringLiteral("Studio Mac")};
    std::unique_ptr<LANGroupShareService> service;
    QObject context;
    QList<QVariantMap> posts;
    QList<Channel> channels;
    QList<Group> groups;
    QList<Message> messages;
};

}  // namespace

class TestLanGroupShareService : public QObject {
    Q_OBJECT

private slots:
    void fullWithNothingShared() {
        Host host;
        QVERIFY(host.port() != 0);
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const QByteArray body = client->bodies().at(0);
        QVERIFY(body.contains(R"("groups":[])"));
        QVERIFY(body.contains(R"("removedGroupIds":[])"));
        const LANSharedSnapshot full = client->last();
        QCOMPARE(full.kind, QStringLiteral("full"));
        QCOMPARE(full.hostName, QStringLiteral("Stage"));
        QCOMPARE(full.sentAt, kOrigin);
    }

    void deltaWithNothingNewListsEveryGroup() {
        Host host;
        host.channels = {makeChannel("A"), makeChannel("B")};
        host.groups = {makeGroup("One", {host.channels[0].id}),
                       makeGroup("Two", {host.channels[1].id})};
        host.messages = {makeMessage("m1", host.channels[0].id)};
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        QCOMPARE(messageTexts(client->last().groups.at(0)), QStringList{"m1"});
        host.publish();
        QVERIFY(client->waitForFrames(2));
        const LANSharedSnapshot delta = client->last();
        QCOMPARE(delta.kind, QStringLiteral("delta"));
        QCOMPARE(groupNames(delta), (QStringList{"One", "Two"}));
        for (const LANSharedGroup& group : delta.groups) {
            QVERIFY(group.messages.isEmpty());
            QCOMPARE(group.channels.size(), 1);
        }
        QVERIFY(client->bodies().last().contains(R"("messages":[])"));
        // A new message goes out once, to that group only.
        host.messages.append(makeMessage("m2", host.channels[0].id));
        host.publish();
        host.publish();
        QVERIFY(client->waitForFrames(4));
        const QList<LANSharedSnapshot> all = client->snapshots();
        QCOMPARE(messageTexts(all[2].groups[0]), QStringList{"m2"});
        QCOMPARE(messageTexts(all[3].groups[0]), QStringList{});
        QCOMPARE(messageTexts(all[2].groups[1]), QStringList{});
    }

    void groupWhoseSharingEndsIsNamedOnce() {
        Host host;
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("One", {host.channels[0].id}),
                       makeGroup("Two", {host.channels[0].id})};
        host.messages = {makeMessage("m1", host.channels[0].id)};
        host.publish();
        auto first = host.connect();
        QVERIFY(first && first->waitForFrames(1));
        host.groups[1].lanShareEnabled = false;
        host.publish();
        host.publish();
        QVERIFY(first->waitForFrames(3));
        const QList<LANSharedSnapshot> all = first->snapshots();
        QCOMPARE(all[1].removedGroupIds, QStringList{uuidString(host.groups[1].id)});
        QCOMPARE(groupNames(all[1]), QStringList{"One"});
        QCOMPARE(all[2].removedGroupIds, QStringList{});
        auto later = host.connect();
        QVERIFY(later && later->waitForFrames(1));
        host.publish();
        QVERIFY(later->waitForFrames(2));
        for (const QByteArray& body : later->bodies())
            QVERIFY(!body.contains(uuidString(host.groups[1].id).toUtf8()));
        // Shared again: its messages are sent again.
        host.groups[1].lanShareEnabled = true;
        host.publish();
        // The first client also had the delta of the publish after the later one connected.
        QVERIFY(first->waitForFrames(5));
        QCOMPARE(first->last().groups.size(), 2);
        QCOMPARE(messageTexts(first->last().groups.at(1)), QStringList{"m1"});
    }

    // A crowd of clients that connect in one go get one encoding of the "full", shared; the
    // next change (a publish, a new label) costs one more, whatever the number of clients.
    void clientsShareOneFullPerChange() {
        Host host;
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("One", {host.channels[0].id})};
        for (int i = 0; i < 300; ++i)
            host.messages.append(makeMessage(QString(2000, QChar(0x1)), host.channels[0].id));
        host.publish();
        QCOMPARE(host.service->fullEncodings(), quint64(0));
        std::vector<std::unique_ptr<LANTestClient>> clients;
        for (int i = 0; i < 12; ++i) {
            clients.push_back(host.connect());
            QVERIFY(clients.back());
        }
        for (const auto& client : clients)
            QVERIFY(client->waitForFrames(1));
        QCOMPARE(host.service->fullEncodings(), quint64(1));
        for (const auto& client : clients)
            QCOMPARE(client->bodies().at(0), clients.front()->bodies().at(0));
        QCOMPARE(messageTexts(clients.front()->last().groups.at(0)).size(), 300);

        host.clock.advance(5s);
        auto later = host.connect();
        QVERIFY(later && later->waitForFrames(1));
        QCOMPARE(host.service->fullEncodings(), quint64(1));

        host.messages.append(makeMessage("new", host.channels[0].id));
        host.publish();
        auto afterChange = host.connect();
        QVERIFY(afterChange && afterChange->waitForFrames(1));
        QCOMPARE(host.service->fullEncodings(), quint64(2));
        QCOMPARE(afterChange->last().sentAt, kOrigin.addSecs(5));
        QCOMPARE(messageTexts(afterChange->last().groups.at(0)).last(), QStringLiteral("new"));
    }

    void fullCarriesTheLast300Messages() {
        Host host;
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("One", {host.channels[0].id})};
        for (int i = 0; i < 301; ++i)
            host.messages.append(makeMessage(QString::number(i), host.channels[0].id));
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const QStringList texts = messageTexts(client->last().groups.at(0));
        QCOMPARE(texts.size(), 300);
        QCOMPARE(texts.first(), QStringLiteral("1"));
        QCOMPARE(texts.last(), QStringLiteral("300"));
    }

    // Whatever the shared groups hold, their "full" fits one frame and reaches a new client:
    // each window keeps its newest messages within its byte bound, all windows together
    // within theirs (the oldest of all groups leave first), and one console line says that
    // messages were left out, however many publishes go on leaving them out.
    void fullOfTheLargestPostsFitsItsFrame_data() {
        QTest::addColumn<int>("groupCount");
        QTest::addColumn<bool>("totalBound");
        QTest::newRow("two groups: each at its bound") << 2 << false;
        QTest::newRow("four groups: all at the total bound") << 4 << true;
    }
    void fullOfTheLargestPostsFitsItsFrame() {
        QFETCH(int, groupCount);
        QFETCH(bool, totalBound);
        Host host;
        // The largest post a peer can make: every character written as \u0001.
        const QString largest(PeerText::kMaxMessageLength, QChar(0x1));
        for (int g = 0; g < groupCount; ++g) {
            host.channels.append(makeChannel(QStringLiteral("C%1").arg(g)));
            host.groups.append(makeGroup(QStringLiteral("G%1").arg(g), {host.channels[g].id}));
            host.groups[g].lanTextInputEnabled = true;
        }
        // Interleaved, so that the oldest of all groups are spread over every group.
        for (int i = 0; i < LANGroupShareService::kMessageWindow; ++i) {
            for (int g = 0; g < groupCount; ++g)
                host.messages.append(makeMessage(largest, host.channels[g].id));
        }
        ConsoleCapture console;
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const QByteArray body = client->bodies().at(0);
        QVERIFY(body.size() <= LANSharedSnapshot::kMaxBodyLength);
        const std::optional<LANSharedSnapshot> full = LANSharedSnapshot::decode(body);
        QVERIFY(full);
        QCOMPARE(full->kind, QStringLiteral("full"));
        QCOMPARE(full->groups.size(), groupCount);
        qint64 total = 0;
        QList<qsizetype> counts;
        for (const LANSharedGroup& group : full->groups) {
            qint64 bytes = -1;
            for (const LANSharedMessage& message : group.messages)
                bytes += lanMessageJSON(message)->size() + 1;
            QVERIFY2(bytes <= LANGroupShareService::kMaxWindowBytes, qPrintable(group.name));
            QVERIFY(group.messages.size() < LANGroupShareService::kMessageWindow);
            // The newest stay: the window ends with the group's last message.
            QCOMPARE(group.messages.last().text, largest);
            total += bytes;
            counts << group.messages.size();
        }
        QVERIFY(total <= LANGroupShareService::kMaxSharedBytes);
        const auto [fewest, most] = std::minmax_element(counts.cbegin(), counts.cend());
        if (totalBound) {
            // Filled up to the total, the oldest of all groups gone first.
            QVERIFY(total > LANGroupShareService::kMaxSharedBytes - 70000);
            QVERIFY(*most - *fewest <= 1);
        } else {
            QCOMPARE(*fewest, *most);
        }
        const QString said = QStringLiteral("older messages left out of what clients receive");
        QCOMPARE(console.count(said), 1);
        for (const QString& line : console.lines()) {
            if (line.contains(said))
                QVERIFY2(line.startsWith(QStringLiteral("⚠️ LAN share: ")), qPrintable(line));
        }
        // More posts leave more out, and say nothing more; the client follows in deltas.
        for (int i = 0; i < 3; ++i) {
            host.messages.append(
                makeMessage(QStringLiteral("after %1").arg(i), host.channels[0].id));
            host.publish();
        }
        QVERIFY(client->waitForFrames(4));
        QCOMPARE(messageTexts(client->last().groups.at(0)), QStringList{"after 2"});
        QCOMPARE(console.count(said), 1);
        // Once nothing is left out, the next time is told again.
        const QList<Message> all = host.messages;
        host.messages.clear();
        host.publish();
        host.messages = all;
        host.publish();
        QCOMPARE(console.count(said), 2);
    }

    // A window exactly at its byte bound keeps all its messages and says nothing; one byte
    // more and its oldest message leaves.
    void windowAtItsByteBound_data() {
        QTest::addColumn<int>("over");
        QTest::addColumn<int>("kept");
        QTest::newRow("at the bound") << 0 << LANGroupShareService::kMessageWindow;
        QTest::newRow("one byte over") << 1 << LANGroupShareService::kMessageWindow - 1;
    }
    void windowAtItsByteBound() {
        QFETCH(int, over);
        QFETCH(int, kept);
        Host host;
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("One", {host.channels[0].id})};
        const int length = 13000;
        for (int i = 0; i < LANGroupShareService::kMessageWindow; ++i)
            host.messages.append(makeMessage(QString(length, u'w'), host.channels[0].id));
        host.publish();
        auto probe = host.connect();
        QVERIFY(probe && probe->waitForFrames(1));
        const LANSharedSnapshot probed = probe->last();
        qint64 bytes = -1;
        for (const LANSharedMessage& message : probed.groups.at(0).messages)
            bytes += lanMessageJSON(message)->size() + 1;
        QVERIFY(bytes < LANGroupShareService::kMaxWindowBytes);
        // The oldest message grows by what is left to the bound, and `over`.
        host.messages[0].text =
            QString(length + LANGroupShareService::kMaxWindowBytes - bytes + over, u'w');
        ConsoleCapture console;
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const LANSharedGroup group = client->last().groups.at(0);
        QCOMPARE(group.messages.size(), kept);
        QCOMPARE(group.messages.first().id, uuidString(host.messages[300 - kept].id));
        QCOMPARE(console.count(
                     QStringLiteral("older messages left out of what clients receive (1 now)")),
                 over);
    }

    // A window is the newest run of its group's messages that fits its bytes: the first
    // message (from the newest) that does not fit ends it, and no older one, however small,
    // is taken past it, so a viewer never sees an older message with a newer one missing.
    // The console line counts every message of the newest kMessageWindow left out. Posts are
    // "<channel>:<KiB>" or "<channel>:<KiB>x<count>", oldest first; channel "a" is the shared
    // group's, "b" another's.
    void windowIsTheNewestRunThatFits_data() {
        QTest::addColumn<QStringList>("posts");
        QTest::addColumn<int>("window");  // the newest messages of "a" that clients receive
        QTest::addColumn<int>("leftOut");
        QTest::newRow("a large one that does not fit ends the window")
            << QStringList{"a:1", "a:1", "a:2048", "a:3072", "a:1"} << 2 << 3;
        QTest::newRow("the small ones before it stay out, however many")
            << QStringList{"a:1x5", "a:1536", "a:1024", "a:1024", "a:1024", "a:1"} << 4 << 6;
        QTest::newRow("the count stops at the newest 300")
            << QStringList{"a:1x400", "a:2048", "a:3072", "a:1"} << 2 << 298;
        // A large message that fits is part of the run like any other.
        QTest::newRow("a large one that fits, among the newest 300")
            << QStringList{"a:1x400", "a:3072", "a:1x3"} << 300 << 0;
        QTest::newRow("another group's messages are not in the run")
            << QStringList{"a:1", "b:3072", "a:3072", "b:2048", "a:1"} << 3 << 0;
        QTest::newRow("everything fits")
            << QStringList{"a:1024", "a:1024", "a:1024", "a:512"} << 4 << 0;
    }
    void windowIsTheNewestRunThatFits() {
        QFETCH(QStringList, posts);
        QFETCH(int, window);
        QFETCH(int, leftOut);
        Host host;
        host.channels = {makeChannel("A"), makeChannel("B")};
        host.groups = {makeGroup("One", {host.channels[0].id})};
        QStringList ids;  // of channel "a", oldest first
        for (const QString& post : posts) {
            const QStringList part = post.split(QLatin1Char(':'));
            const QStringList sizeAndCount = part.at(1).split(QLatin1Char('x'));
            const int count = sizeAndCount.size() > 1 ? sizeAndCount.at(1).toInt() : 1;
            const bool shared = part.at(0) == QLatin1String("a");
            for (int i = 0; i < count; ++i) {
                host.messages.append(makeMessage(QString(sizeAndCount.at(0).toInt() * 1024, u'w'),
                                                 host.channels[shared ? 0 : 1].id));
                if (shared)
                    ids << uuidString(host.messages.last().id);
            }
        }
        ConsoleCapture console;
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const LANSharedSnapshot full = client->last();
        QStringList received;
        for (const LANSharedMessage& message : full.groups.at(0).messages)
            received << message.id;
        QCOMPARE(received, ids.mid(ids.size() - window));
        const QString said = QStringLiteral("older messages left out of what clients receive");
        QCOMPARE(console.count(said), leftOut > 0 ? 1 : 0);
        if (leftOut > 0)
            QCOMPARE(console.count(QStringLiteral("%1 (%2 now)").arg(said).arg(leftOut)), 1);
    }

    // Each message is written once, when it enters a window, and again only when it changes,
    // and the channels are filed by id once per change of their list, not per publish; the
    // snapshots joined from those pieces are byte for byte what the snapshot encoder writes,
    // so peers read what they always read.
    void messagesAreWrittenOnceAndJoined() {
        Host host;
        Channel a = makeChannel("A");
        a.abbreviation = QStringLiteral("L");
        const Channel b = makeChannel("B");
        host.channels = {a, b};
        host.groups = {makeGroup("One", {a.id}), makeGroup("Both", {a.id, b.id})};
        host.groups[1].accessPassword = kPassword;
        host.groups[1].lanTextInputEnabled = true;
        for (int i = 0; i < 400; ++i) {
            Message message = makeMessage(QStringLiteral("m%1 \"quoted\"\n\u0001 中文").arg(i),
                                          i % 3 ? a.id : b.id);
            message.timestamp = kOrigin.addMSecs(i * 1234);
            if (i % 7 == 0)
                message.translatedText = QStringLiteral("t%1").arg(i);
            message.isKeyboardInput = i % 5 == 0;
            host.messages.append(message);
        }
        host.publish();
        // Messages of channel A are in both windows and written once: 300 of the newest
        // messages are in "Both", and "One" reaches back further with A's alone.
        QSet<QUuid> inWindows;
        int ofA = 0;
        for (qsizetype i = host.messages.size() - 1; i >= 0; --i) {
            if (i >= host.messages.size() - 300)
                inWindows.insert(host.messages[i].id);
            if (host.messages[i].channelId == a.id && ofA++ < 300)
                inWindows.insert(host.messages[i].id);
        }
        QCOMPARE(host.service->messageEncodings(), quint64(inWindows.size()));
        auto first = host.connect();
        QVERIFY(first && first->waitForFrames(1));
        const quint64 written = host.service->messageEncodings();

        // One new message, one changed (its translation came): two more written, however
        // many snapshots follow.
        host.messages.append(makeMessage(QStringLiteral("new"), b.id));
        host.messages.last().timestamp = kOrigin.addSecs(1000);
        host.messages[399].translatedText = QStringLiteral("late translation");
        host.publish();
        auto second = host.connect();
        QVERIFY(second && second->waitForFrames(1));
        host.publish();
        QVERIFY(first->waitForFrames(3));
        QVERIFY(second->waitForFrames(2));
        QCOMPARE(host.service->messageEncodings(), written + 2);
        QCOMPARE(host.service->channelFilings(), quint64(1));

        for (LANTestClient* client : {first.get(), second.get()}) {
            for (const QByteArray& body : client->bodies()) {
                const std::optional<LANSharedSnapshot> snapshot = LANSharedSnapshot::decode(body);
                QVERIFY(snapshot);
                QCOMPARE(snapshot->encode(), std::optional(body));
            }
        }
        const LANSharedSnapshot full = second->snapshots().at(0);
        QCOMPARE(full.groups.at(1).messages.last().text, QStringLiteral("new"));
        QCOMPARE(full.groups.at(1).messages.at(298).translatedText,
                 std::optional<QString>("late translation"));
        // The first client had that message already: its delta carries only the new one.
        QCOMPARE(messageTexts(first->snapshots().at(1).groups.at(1)), QStringList{"new"});

        // What a message carries of its channel follows the channel.
        host.channels[0].name = QStringLiteral("Renamed");
        host.publish();
        auto third = host.connect();
        QVERIFY(third && third->waitForFrames(1));
        const LANSharedSnapshot renamed = third->last();
        for (const LANSharedMessage& message : renamed.groups.at(0).messages)
            QCOMPARE(message.channelName, std::optional<QString>("Renamed [L]"));
        QCOMPARE(renamed.groups.at(1).channels.at(0).name, QStringLiteral("Renamed [L]"));
        QCOMPARE(host.service->channelFilings(), quint64(2));
    }

    // Membership is by channel; a message without channel, or of another channel, stays out,
    // unless it was posted into the group without a channel (its sender could not be given
    // one): then it belongs to that group alone, in its place, and carries no channel fields
    // and not the sender's name it is shown under.
    void messagesFollowTheirChannels() {
        Host host;
        Channel a = makeChannel("A");
        a.abbreviation = QStringLiteral("L");
        const Channel b = makeChannel("B");
        const QUuid deleted = QUuid::createUuid();
        host.channels = {a, b};
        host.groups = {makeGroup("One", {a.id, deleted}), makeGroup("Two", {a.id, b.id}),
                       makeGroup("Three", {a.id}, false)};
        const auto posted = [&](const QString& text, std::optional<QUuid> channel, int group) {
            Message message = makeMessage(text, channel);
            message.groupId = host.groups[group].id;
            message.channelDisplayNameOverride = QStringLiteral("Alice");
            message.isKeyboardInput = true;
            return message;
        };
        host.messages = {makeMessage("no channel", std::nullopt),
                         makeMessage("of a", a.id),
                         posted("posted into one", std::nullopt, 0),
                         makeMessage("of b", b.id),
                         posted("of b, posted into one", b.id, 0),
                         posted("posted into three", std::nullopt, 2),
                         makeMessage("of deleted", deleted)};
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const LANSharedSnapshot full = client->last();
        QCOMPARE(full.groups.size(), 2);
        QCOMPARE(messageTexts(full.groups[0]),
                 (QStringList{"of a", "posted into one", "of deleted"}));
        QCOMPARE(messageTexts(full.groups[1]),
                 (QStringList{"of a", "of b", "of b, posted into one"}));
        const QJsonObject postedJSON = QJsonDocument::fromJson(client->bodies().last())
                                           .object()["groups"][0]["messages"][1]
                                           .toObject();
        QCOMPARE(postedJSON.keys(),
                 (QStringList{"id", "isGestureInput", "isKeyboardInput", "text", "timestamp"}));
        QCOMPARE(postedJSON["text"].toString(), QStringLiteral("posted into one"));
        QCOMPARE(full.groups[0].channels.size(), 1);
        QCOMPARE(full.groups[0].channels[0].name, QStringLiteral("A [L]"));
        const LANSharedMessage ofA = full.groups[0].messages[0];
        QCOMPARE(ofA.channelName, std::optional<QString>("A [L]"));
        QVERIFY(ofA.channelColor);
        const LANSharedMessage ofDeleted = full.groups[0].messages[2];
        QCOMPARE(ofDeleted.channelId, std::optional<QString>(uuidString(deleted)));
        QVERIFY(!ofDeleted.channelName);
        QVERIFY(!ofDeleted.channelColor);
    }

    void channelColour_data() {
        QTest::addColumn<QVariantList>("custom");
        QTest::addColumn<bool>("customUsed");
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("all three") << QVariantList{0.1, 1.5, -0.2} << true;
        QTest::newRow("two of three") << QVariantList{0.1, 0.2, QVariant()} << false;
        QTest::newRow("none") << QVariantList{QVariant(), QVariant(), QVariant()} << false;
        QTest::newRow("one not finite") << QVariantList{0.1, inf, 0.3} << false;
    }
    void channelColour() {
        QFETCH(QVariantList, custom);
        QFETCH(bool, customUsed);
        Host host;
        Channel channel = makeChannel("A");
        channel.color = ChannelColor::red;
        auto component = [](const QVariant& v) {
            return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
        };
        channel.customColorRed = component(custom[0]);
        channel.customColorGreen = component(custom[1]);
        channel.customColorBlue = component(custom[2]);
        host.channels = {channel};
        host.groups = {makeGroup("One", {channel.id})};
        host.messages = {makeMessage("m", channel.id)};
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const LANSharedSnapshot full = client->last();
        QCOMPARE(full.groups.size(), 1);
        Channel named;
        named.color = ChannelColor::red;
        const RgbaColor red = named.displayColor();
        const LANSharedColor expected =
            customUsed
                ? LANSharedColor{custom[0].toDouble(), custom[1].toDouble(), custom[2].toDouble()}
                : LANSharedColor{red.red, red.green, red.blue};
        QCOMPARE(full.groups[0].channels[0].color, std::optional(expected));
        QCOMPARE(full.groups[0].messages[0].channelColor, std::optional(expected));
    }

    void accessPassword_data() {
        QTest::addColumn<QVariant>("password");
        QTest::newRow("none") << QVariant();
        QTest::newRow("empty") << QVariant(QString(""));
        QTest::newRow("set") << QVariant(kPassword);
    }
    void accessPassword() {
        QFETCH(QVariant, password);
        Host host;
        host.groups = {makeGroup("One", {})};
        if (password.isValid())
            host.groups[0].accessPassword = password.toString();
        host.publish();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        QCOMPARE(client->bodies()[0].contains(R"("accessPassword")"), password.isValid());
        QCOMPARE(client->last().groups[0].accessPassword, host.groups[0].accessPassword);
    }

    void postText_data() {
        QTest::addColumn<QString>("command");  // %G: the open group's id, %T: text input off,
                                               // %U: not shared
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QVariantMap>("expected");  // "now" and "uuid" stand for kinds
        const QString base = R"("kind":"postText","groupId":"%G")";
        QTest::newRow("everything, password not sent")
            << R"({"kind":"postText","groupId":"%G","text":" hello\n","senderName":" Ann ",)"
               R"("messageId":" m-1 ","timestamp":752488205.5,"senderColor":{"r":1,"g":0.5,"b":0}})"
            << true << QVariantMap{{"text", "hello"},      {"senderName", "Ann"},
                                   {"messageId", " m-1 "}, {"timestamp", kOrigin.addMSecs(500)},
                                   {"senderColorR", 1.0},  {"senderColorG", 0.5},
                                   {"senderColorB", 0.0}};
        QTest::newRow("group id with blanks")
            << R"({"kind":"postText","groupId":"  %G\n","text":"t"})" << true
            << QVariantMap{{"text", "t"}};
        QTest::newRow("wrong password")
            << R"({"kind":"postText","groupId":"%G","text":"t","password":"nope"})" << true
            << QVariantMap{{"text", "t"}};
        QTest::newRow("no sender name")
            << R"({"kind":"postText","groupId":"%G","text":"t"})" << true
            << QVariantMap{{"senderName", "iOS"}, {"timestamp", "now"}, {"messageId", "uuid"}};
        QTest::newRow("blank sender name")
            << R"({"kind":"postText","groupId":"%G","text":"t","senderName":" \n "})" << true
            << QVariantMap{{"senderName", "iOS"}};
        QTest::newRow("empty message id")
            << R"({"kind":"postText","groupId":"%G","text":"t","messageId":""})" << true
            << QVariantMap{{"messageId", ""}};
        QTest::newRow("no colour") << R"({"kind":"postText","groupId":"%G","text":"t"})" << true
                                   << QVariantMap{{"senderColorR", QVariant()},
                                                  {"senderColorG", QVariant()},
                                                  {"senderColorB", QVariant()}};
        QTest::newRow("lowercase group id")
            << R"({"kind":"postText","groupId":"%g","text":"t"})" << false << QVariantMap{};
        QTest::newRow("blank text")
            << R"({"kind":"postText","groupId":"%G","text":" \n\t"})" << false << QVariantMap{};
        QTest::newRow("text input off")
            << R"({"kind":"postText","groupId":"%T","text":"t"})" << false << QVariantMap{};
        QTest::newRow("group not shared")
            << R"({"kind":"postText","groupId":"%U","text":"t"})" << false << QVariantMap{};
        QTest::newRow("kind PostText")
            << R"({"kind":"PostText","groupId":"%G","text":"t"})" << false << QVariantMap{};
        QTest::newRow("unreadable command")
            << R"({"kind":"postText","groupId":"%G","text":5})" << false << QVariantMap{};
        Q_UNUSED(base);
    }
    void postText() {
        QFETCH(QString, command);
        QFETCH(bool, accepted);
        QFETCH(QVariantMap, expected);
        Host host;
        host.groups = {makeGroup("Open", {}), makeGroup("Closed", {}),
                       makeGroup("Hidden", {}, false)};
        host.groups[0].lanTextInputEnabled = true;
        host.groups[0].accessPassword = kPassword;
        host.groups[2].lanTextInputEnabled = true;
        host.publish();
        host.clock.advance(3s);
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        const QString open = uuidString(host.groups[0].id);
        command.replace("%G", open)
            .replace("%g", open.toLower())
            .replace("%T", uuidString(host.groups[1].id))
            .replace("%U", uuidString(host.groups[2].id));
        client->sendBody(command.toUtf8());
        // A marker posted after it shows the command before it has been handled.
        LANClientCommand marker;
        marker.kind = LANClientCommand::kPostText;
        marker.groupId = open;
        marker.text = QStringLiteral("marker");
        client->send(marker);
        QTRY_VERIFY_WITH_TIMEOUT(
            !host.posts.isEmpty() && host.posts.last().value("text") == QStringLiteral("marker"),
            20000);
        QCOMPARE(host.posts.size(), accepted ? 2 : 1);
        if (!accepted)
            return;
        const QVariantMap info = host.posts.first();
        QCOMPARE(info.value("groupId"), QVariant(open));
        const QStringList keys{"groupId",   "text",         "timestamp",    "senderName",
                               "messageId", "senderColorR", "senderColorG", "senderColorB"};
        QCOMPARE(info.keys().size(), keys.size());
        for (const QString& key : keys)
            QVERIFY2(info.contains(key), qPrintable(key));
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            if (it.value() == QStringLiteral("now"))
                QCOMPARE(info.value(it.key()).toDateTime(), host.clock.now());
            else if (it.value() == QStringLiteral("uuid"))
                QVERIFY(parseUuid(info.value(it.key()).toString()));
            else
                QCOMPARE(info.value(it.key()), it.value());
        }
    }

    // An accepted post is followed by a delta to every client, before the host has made a
    // message of it.
    void acceptedPostIsFollowedByADeltaToEveryClient() {
        Host host;
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("Open", {host.channels[0].id})};
        host.groups[0].lanTextInputEnabled = true;
        host.messages = {makeMessage("old", host.channels[0].id)};
        host.publish();
        auto sender = host.connect();
        auto other = host.connect();
        QVERIFY(sender && other && sender->waitForFrames(1) && other->waitForFrames(1));
        LANClientCommand post;
        post.kind = LANClientCommand::kPostText;
        post.groupId = uuidString(host.groups[0].id);
        post.text = QStringLiteral("from the floor");
        sender->send(post);
        QVERIFY(sender->waitForFrames(2));
        QVERIFY(other->waitForFrames(2));
        QCOMPARE(host.posts.size(), 1);
        for (LANTestClient* client : {sender.get(), other.get()}) {
            const LANSharedSnapshot delta = client->last();
            QCOMPARE(delta.kind, QStringLiteral("delta"));
            QCOMPARE(delta.removedGroupIds, QStringList{});
            QCOMPARE(messageTexts(delta.groups.at(0)), QStringList{});
        }
    }

    // A command that arrives together with the end of the client's stream is still handled,
    // and a client that has ended its sending side keeps receiving every delta until it is
    // gone for good.
    void halfClosedClientIsHeardAndKeepsReceiving() {
        Host host;
        host.shareOpenGroup();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        LANClientCommand post;
        post.kind = LANClientCommand::kPostText;
        post.groupId = uuidString(host.groups[0].id);
        post.text = QStringLiteral("last words");
        client->sendRaw(lanFrame(post.encode()));
        client->finishWriting();
        QTRY_COMPARE_WITH_TIMEOUT(host.posts.size(), 1, 20000);
        QVERIFY(client->waitForFrames(2));
        for (const QString& text : {QStringLiteral("one"), QStringLiteral("two")}) {
            host.messages.append(makeMessage(text, host.channels[0].id));
            host.publish();
            QVERIFY(client->waitForFrames(client->bodies().size() + 1));
            QCOMPARE(messageTexts(client->last().groups.at(0)), QStringList{text});
        }
        QCOMPARE(host.service->clientCount(), 1);
        // Gone for good: a send fails and the client is dropped.
        client.reset();
        QTRY_VERIFY_WITH_TIMEOUT((host.publish(), host.service->clientCount() == 0), 20000);
    }

    // A client that is gone is released, its descriptor and its slot free again in a quiet
    // show, without waiting for a frame of the show to fail: whether it went with the full it
    // was sent unread, read it and closed as a viewer does, or ended its sending side first
    // (which alone keeps it receiving). The one that read everything is found by the probes
    // that follow the end of its stream: released within the time its system keeps its
    // closed end (1 s here, by TCP_LINGER2) plus one probe interval (5 s; the first probe
    // after 1 s here).
    void goneClientsAreReleasedWithoutASend_data() {
        QTest::addColumn<bool>("readsItsFull");
        QTest::addColumn<bool>("endsItsSideFirst");
        QTest::newRow("closing") << false << false;
        QTest::newRow("reading its full, then closing") << true << false;
        QTest::newRow("ending its side, then closing") << false << true;
    }
    void goneClientsAreReleasedWithoutASend() {
        QFETCH(bool, readsItsFull);
        QFETCH(bool, endsItsSideFirst);
        constexpr int kClients = 200;
        QString why;
        QVERIFY2(LoopbackCrowd::allowOpenFiles(4096, why), qPrintable(why));
        LANShareServer::Limits limits;
        limits.keepAliveIdle = 1s;
        Host host(limits);
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("Open", {host.channels[0].id})};
        host.publish();
        const int idle = DescriptorShortage::openDescriptors();
        {
            LoopbackCrowd crowd;
            for (int i = 0; i < kClients; ++i)
                QVERIFY(crowd.connectFrom(LoopbackCrowd::address(i, 16), host.port()) >= 0);
            QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), kClients, 20000);
            // Each has its full waiting, unread.
            const auto allHaveTheirFull = [&crowd] {
                return std::all_of(crowd.fds().cbegin(), crowd.fds().cend(), [](int fd) {
                    char byte = 0;
                    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
                });
            };
            QTRY_VERIFY_WITH_TIMEOUT(allHaveTheirFull(), 20000);
            if (readsItsFull) {
                // Nothing is left unread, so closing sends only the end of the stream.
                for (int fd : crowd.fds()) {
                    char header[4];
                    QCOMPARE(::recv(fd, header, sizeof header, MSG_WAITALL), ssize_t(4));
                    QByteArray body(qFromBigEndian<quint32>(header), Qt::Uninitialized);
                    QCOMPARE(::recv(fd, body.data(), size_t(body.size()), MSG_WAITALL),
                             ssize_t(body.size()));
                    QVERIFY(::recv(fd, header, 1, MSG_PEEK | MSG_DONTWAIT) < 0);
                }
            }
            if (endsItsSideFirst) {
                for (int fd : crowd.fds())
                    QCOMPARE(::shutdown(fd, SHUT_WR), 0);
            }
            const int holdClosedEnd = 1;
            for (int fd : crowd.fds())
                ::setsockopt(fd, IPPROTO_TCP, TCP_LINGER2, &holdClosedEnd, sizeof holdClosedEnd);
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 0, 60000);
        // Threads of the host that start late (their event loops' wake-ups) may take a few
        // descriptors meanwhile; the clients' 200 are what must come back.
        constexpr int kLateThreads = 16;
        QTRY_VERIFY_WITH_TIMEOUT(DescriptorShortage::openDescriptors() <= idle + kLateThreads,
                                 20000);
    }

    void unchangedSettingsTouchNothing() {
        Host host;
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 1, 20000);
        host.service->applySettings();
        host.service->applySettings();
        host.publish();
        QVERIFY(client->waitForFrames(2));
        QCOMPARE(client->last().kind, QStringLiteral("delta"));
        QVERIFY(client->isConnected());
        QCOMPARE(host.service->clientCount(), 1);
    }

    void nameChangeClosesEveryClient() {
        Host host;
        host.groups = {makeGroup("One", {})};
        host.publish();
        auto first = host.connect();
        auto second = host.connect();
        QVERIFY(first && second && first->waitForFrames(1) && second->waitForFrames(1));
        host.settings.setValue(kProfile.broadcastNameKey, QStringLiteral("Booth"));
        host.service->applySettings();
        QVERIFY(first->waitClosed());
        QVERIFY(second->waitClosed());
        auto again = host.connect();
        QVERIFY(again && again->waitForFrames(1));
        QCOMPARE(again->last().kind, QStringLiteral("full"));
        QCOMPARE(again->last().hostName, QStringLiteral("Booth"));
        QCOMPARE(groupNames(again->last()), QStringList{"One"});
    }

    void restartServesTheLastPublishAtOnce() {
        Host host;
        host.groups = {makeGroup("One", {})};
        host.publish();
        host.service->stop();
        QVERIFY(!host.service->listeningPort());
        host.service->applySettings();
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        QCOMPARE(groupNames(client->last()), QStringList{"One"});
    }

    void enabledFlag_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("listening");
        QTest::newRow("false") << QVariant(false) << false;
        QTest::newRow("true") << QVariant(true) << true;
        QTest::newRow("missing") << QVariant() << true;
        QTest::newRow("text") << QVariant(QStringLiteral("false")) << true;
        QTest::newRow("number 0") << QVariant(0) << true;
    }
    void enabledFlag() {
        QFETCH(QVariant, stored);
        QFETCH(bool, listening);
        Host host;
        const quint16 port = host.port();
        QVERIFY(processListensOn(port));
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        if (stored.isValid())
            host.settings.setValue(kProfile.enabledKey, stored);
        host.service->applySettings();
        QCOMPARE(host.service->listeningPort().has_value(), listening);
        if (!listening) {
            QVERIFY(client->waitClosed());
            QTRY_VERIFY_WITH_TIMEOUT(!processListensOn(port), 20000);
        }
    }

    // Each hostile client is dealt with alone: a second client keeps receiving every delta,
    // and no console line ever carries a group's password.
    void hostileClient_data() {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("line");
        QTest::newRow("header announcing 2 MiB")
            << "header" << true << "❌ LAN share client closed: a command of 2097152 bytes";
        QTest::newRow("garbage body") << "garbage" << false << "";
        QTest::newRow("client that never reads") << "stall" << true << "❌ LAN share client dropped";
        QTest::newRow("posts with any or no password") << "posts" << false << "";
    }
    void hostileClient() {
        QFETCH(QString, attack);
        QFETCH(bool, closed);
        QFETCH(QString, line);
        ConsoleCapture console;
        LANShareServer::Limits limits;
        limits.maxUnsentBytes = 256 * 1024;
        Host host(limits);
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("Open", {host.channels[0].id})};
        host.groups[0].lanTextInputEnabled = true;
        host.groups[0].accessPassword = kPassword;
        host.publish();
        auto watcher = host.connect();
        QVERIFY(watcher && watcher->waitForFrames(1));
        int deltas = 0;
        auto publishText = [&](const QString& text) {
            host.messages.append(makeMessage(text, host.channels[0].id));
            host.publish();
            ++deltas;
        };
        std::unique_ptr<LANTestClient> bad;
        int stalled = -1;
        if (attack == "header") {
            bad = host.connect();
            QVERIFY(bad && bad->waitForFrames(1));
            bad->sendRaw(QByteArray::fromHex("00200000") + QByteArray(1000, 'x'));
            QVERIFY(bad->waitClosed());
        } else if (attack == "garbage") {
            bad = host.connect();
            QVERIFY(bad && bad->waitForFrames(1));
            bad->sendBody("\x01 not a command {");
            publishText(QStringLiteral("after garbage"));
            QVERIFY(bad->waitForFrames(2));
            QCOMPARE(messageTexts(bad->last().groups.at(0)), QStringList{"after garbage"});
        } else if (attack == "stall") {
            stalled = ::socket(AF_INET, SOCK_STREAM, 0);
            const int small = 4096;
            ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = qToBigEndian(host.port());
            address.sin_addr.s_addr = qToBigEndian(quint32(INADDR_LOOPBACK));
            QCOMPARE(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 2, 20000);
            const QString big(64 * 1024, QLatin1Char('w'));
            for (int i = 0; i < 2000 && !console.contains(line); ++i) {
                publishText(big + QString::number(i));
                QVERIFY(watcher->waitForFrames(1 + deltas));
            }
            QVERIFY(console.contains(line));
            QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 1, 20000);
        } else if (attack == "posts") {
            bad = host.connect();
            QVERIFY(bad && bad->waitForFrames(1));
            const QString group = uuidString(host.groups[0].id);
            for (const QString& extra :
                 {QString(), QStringLiteral(R"(,"accessPassword":"wrong")"),
                  QStringLiteral(R"(,"accessPassword":")") + kPassword + "\""}) {
                bad->sendBody(QStringLiteral(R"({"kind":"postText","groupId":"%1","text":"hi"%2})")
                                  .arg(group, extra)
                                  .toUtf8());
                // Posts read in one turn share one delta: each waits for its own.
                ++deltas;
                QVERIFY(watcher->waitForFrames(1 + deltas));
            }
            QTRY_COMPARE_WITH_TIMEOUT(host.posts.size(), 3, 20000);
        }
        if (bad)
            QCOMPARE(bad->isConnected(), !closed);
        if (!line.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(console.count(line), 1, 20000);
        publishText(QStringLiteral("last"));
        QVERIFY(watcher->waitForFrames(1 + deltas));
        QVERIFY(watcher->isConnected());
        QCOMPARE(messageTexts(watcher->last().groups.at(0)), QStringList{"last"});
        if (bad && !closed)
            QVERIFY(bad->waitForFrames(1 + deltas));
        for (const QString& written : console.lines())
            QVERIFY2(!written.contains(kPassword), qPrintable(written));
        if (stalled >= 0)
            ::close(stalled);
    }

    // A client that floods does not hold up another: the main thread takes the commands a
    // few at a time, one client after another, and lets other work run in between. Each
    // client's posts keep their order.
    void aFloodTakesTurnsWithOtherClients() {
        Host host;
        const QString group = host.shareOpenGroup();
        LoopbackCrowd clients;
        const int flood = clients.connectFrom("127.0.0.2", host.port());
        const int other = clients.connectFrom("127.0.0.3", host.port());
        QVERIFY(flood >= 0 && other >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 2, 20000);
        // The other client posts as soon as the first post of the flood is handled. Runs:
        // the longest run of posts handled with no other task of the main thread between.
        QObject probe;
        int handledWhenSent = -1;
        int run = 0;
        int longest = 0;
        bool apart = true;
        host.center.observe(
            LANGroupShareService::kTextInputNotification, &probe, [&](const Notification&) {
                if (handledWhenSent < 0) {
                    handledWhenSent = int(host.posts.size());
                    LoopbackCrowd::sendAll(
                        other, LoopbackCrowd::postFrame(group, QStringLiteral("marker")));
                }
                if (std::exchange(apart, false)) {
                    run = 0;
                    MainThread::post(&probe, [&apart] { apart = true; });
                }
                longest = std::max(longest, ++run);
            });
        constexpr int kFlood = 5000;
        QByteArray bytes;
        for (int i = 0; i < kFlood; ++i)
            bytes += LoopbackCrowd::postFrame(group, QStringLiteral("f%1").arg(i));
        std::thread writer([&] { LoopbackCrowd::sendAll(flood, bytes); });
        const auto joinWriter = qScopeGuard([&] {
            // A send the host no longer takes ends here.
            ::shutdown(flood, SHUT_RDWR);
            writer.join();
        });
        QTRY_COMPARE_WITH_TIMEOUT(host.posts.size(), kFlood + 1, 60000);
        QStringList flooded;
        qsizetype markerAt = -1;
        for (qsizetype i = 0; i < host.posts.size(); ++i) {
            const QString text = host.posts[i].value("text").toString();
            if (text == QStringLiteral("marker"))
                markerAt = i;
            else
                flooded << text;
        }
        // Handled soon after it came, not behind the flood.
        QVERIFY2(markerAt >= 0 && markerAt < kFlood / 2,
                 qPrintable(QStringLiteral("sent when %1 posts were handled, the marker came as "
                                           "post %2")
                                .arg(handledWhenSent)
                                .arg(markerAt)));
        QVERIFY2(longest <= LANGroupShareService::kCommandsPerTurn,
                 qPrintable(QStringLiteral("%1 posts in one turn").arg(longest)));
        for (int i = 0; i < kFlood; ++i)
            QCOMPARE(flooded[i], QStringLiteral("f%1").arg(i));
        QCOMPARE(host.service->clientCount(), 2);
    }

    // A poster that goes at once after a burst has every post handed on, in order, whether it
    // read its full or not (a reset, or a close with frames unread, which resets), and when
    // the main thread took nothing while it sent, so that the host was holding it back when
    // the reset came.
    void postsOfAClientThatGoesAtOnceAllArrive_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("readsItsFull");
        QTest::addColumn<bool>("receiverFull");
        for (const int count : {64, 65, 400, 3000}) {
            QTest::addRow("%d posts after reading the full, then a reset", count)
                << count << true << false;
            QTest::addRow("%d posts with the full unread, then a close", count)
                << count << false << false;
        }
        QTest::newRow("400 posts the main thread does not take yet, then a reset")
            << 400 << true << true;
    }
    void postsOfAClientThatGoesAtOnceAllArrive() {
        QFETCH(int, count);
        QFETCH(bool, readsItsFull);
        QFETCH(bool, receiverFull);
        LANShareServer::Limits limits;
        if (receiverFull)
            limits.maxWaitingCommands = 32;
        Host host(limits);
        const QString group = host.shareOpenGroup();
        const int fd = LoopbackCrowd::connectPlain(host.port());
        QVERIFY(fd >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 1, 20000);
        if (readsItsFull) {
            char header[4];
            QCOMPARE(::recv(fd, header, sizeof header, MSG_WAITALL), ssize_t(4));
            QByteArray body(qFromBigEndian<quint32>(header), Qt::Uninitialized);
            QCOMPARE(::recv(fd, body.data(), size_t(body.size()), MSG_WAITALL),
                     ssize_t(body.size()));
            QVERIFY(LANSharedSnapshot::decode(body));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(
                [fd] {
                    char byte = 0;
                    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 1;
                }(),
                20000);
        }
        QByteArray bytes;
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            expected << QStringLiteral("p%1").arg(i);
            bytes += LoopbackCrowd::postFrame(group, expected.last());
        }
        // Everything it sent reaches the host's system before it goes.
        std::atomic<bool> delivered{false};
        std::thread poster([&] {
            delivered = LoopbackCrowd::sendAll(fd, bytes) && LoopbackCrowd::waitDelivered(fd);
            if (readsItsFull)
                LoopbackCrowd::closeWithReset(fd);
            else
                ::close(fd);
        });
        auto joinPoster = qScopeGuard([&poster] { poster.join(); });
        if (receiverFull) {
            joinPoster.dismiss();
            poster.join();
            // The host holds it back: as many of its posts wait as the bound allows.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (host.service->waitingCommands() < limits.maxWaitingCommands &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
            QCOMPARE(host.service->waitingCommands(), limits.maxWaitingCommands);
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.posts.size(), count, 60000);
        QStringList texts;
        for (const QVariantMap& post : std::as_const(host.posts))
            texts << post.value("text").toString();
        QCOMPARE(texts, expected);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 0, 20000);
        QVERIFY(delivered.load());
    }

    // While the main thread takes nothing, clients that flood have at most their share of
    // commands waiting, by count and by bytes, each and together: the host stops reading
    // them and the system's buffers hold them back. Once the main thread takes them, they
    // are read again, and nothing they sent is lost.
    void aFloodWhileTheMainThreadIsBusyIsHeldBack_data() {
        QTest::addColumn<int>("clients");
        QTest::addColumn<int>("textLength");
        QTest::addColumn<QString>("bound");
        QTest::newRow("32 commands of one client") << 1 << 10 << "commands";
        QTest::newRow("64 KiB of one client") << 1 << 2000 << "bytes";
        QTest::newRow("64 KiB of two clients together") << 2 << 2000 << "total";
    }
    void aFloodWhileTheMainThreadIsBusyIsHeldBack() {
        QFETCH(int, clients);
        QFETCH(int, textLength);
        QFETCH(QString, bound);
        constexpr qint64 kBytes = 64 * 1024;
        LANShareServer::Limits limits;
        if (bound == "commands")
            limits.maxWaitingCommands = 32;
        else if (bound == "bytes")
            limits.maxWaitingBytes = kBytes;
        else
            limits.maxWaitingBytesTotal = kBytes;
        Host host(limits);
        const QString group = host.shareOpenGroup();
        const QString padding(textLength, u'p');
        LoopbackCrowd crowd;
        std::vector<int> fds;
        for (int c = 0; c < clients; ++c) {
            fds.push_back(crowd.connectFrom(LoopbackCrowd::address(c, clients), host.port()));
            QVERIFY(fds.back() >= 0);
            ::fcntl(fds.back(), F_SETFL, ::fcntl(fds.back(), F_GETFL) | O_NONBLOCK);
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), clients, 20000);
        const auto text = [&](int client, int i) {
            return QStringLiteral("c%1-%2 ").arg(client).arg(i) + padding;
        };
        LANClientCommand sample;
        sample.kind = LANClientCommand::kPostText;
        sample.groupId = group;
        sample.text = text(0, 0);
        const qint64 commandBytes = LANCommandInbox::bytesOf(sample) + 16;
        // From here the main thread runs no event until the flood is held back.
        std::vector<int> sent(size_t(clients), 0);
        std::vector<QByteArray> pending(static_cast<size_t>(clients));
        // Sends a client's posts until the system takes no more; false if it takes all of
        // `most`.
        const auto flood = [&](int c, int most) {
            for (;;) {
                if (pending[c].isEmpty()) {
                    if (sent[c] == most)
                        return false;
                    pending[c] = LoopbackCrowd::postFrame(group, text(c, sent[c]++));
                }
                const ssize_t n =
                    ::send(fds[c], pending[c].constData(), size_t(pending[c].size()), MSG_NOSIGNAL);
                if (n < 0)
                    return errno == EAGAIN || errno == EWOULDBLOCK;
                pending[c].remove(0, n);
            }
        };
        const auto held = [&] {
            if (bound == "commands")
                return host.service->waitingCommands() >= 32;
            return host.service->waitingCommandBytes() >= kBytes;
        };
        for (int c = 0; c < clients; ++c)
            flood(c, 200);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!held() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QVERIFY(held());
        // They keep sending until the system holds them back; the host has read no more than
        // the one command of each that reaches the bound.
        for (int c = 0; c < clients; ++c)
            QVERIFY(flood(c, 10000000));
        if (bound == "commands") {
            QCOMPARE(host.service->waitingCommands(), 32);
        } else {
            QVERIFY(host.service->waitingCommandBytes() >= kBytes);
            QVERIFY2(host.service->waitingCommandBytes() < kBytes + clients * commandBytes,
                     qPrintable(QString::number(host.service->waitingCommandBytes())));
        }
        // The main thread takes them: the rest is read and handled, each client's in order.
        const std::vector<int> total = sent;
        const auto allHandled = [&] {
            for (int c = 0; c < clients; ++c)
                flood(c, total[c]);
            return host.posts.size() == std::accumulate(total.begin(), total.end(), 0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(allHandled(), 60000);
        std::vector<int> next(size_t(clients), 0);
        for (const QVariantMap& post : std::as_const(host.posts)) {
            const QString got = post.value("text").toString();
            const int c = got.mid(1, got.indexOf(u'-') - 1).toInt();
            QCOMPARE(got, text(c, next[c]++));
        }
        QCOMPARE(host.service->waitingCommands(), 0);
        QCOMPARE(host.service->clientCount(), clients);
        for (int fd : fds)
            QVERIFY(!LoopbackCrowd::isClosedUnread(fd));
    }

    // What a client sends keeps it active: when all slots are held, a newcomer takes the slot
    // of the one that has been silent longest, not of an older one that spoke since.
    void aNewcomerTakesTheSlotOfTheLongestIdle() {
        LANShareServer::Limits limits;
        limits.maxConnections = 4;
        Host host(limits);
        host.clock.advance(3s);  // the permission probe is over
        QTRY_COMPARE_WITH_TIMEOUT(host.clock.activeTimers(), 0, 20000);
        ConsoleCapture console;
        std::vector<std::unique_ptr<LANTestClient>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(host.connect());
            QVERIFY(idle.back() && idle.back()->waitForFrames(1));
            host.clock.advance(1s);
        }
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 4, 20000);
        // The oldest spoke last (the start of a command, whose deadline shows it was read):
        // the second has been idle longest.
        idle[0]->sendRaw(
            LoopbackCrowd::postFrame(QStringLiteral("g"), QStringLiteral("t")).left(2));
        QTRY_COMPARE_WITH_TIMEOUT(host.clock.activeTimers(), 1, 20000);
        auto newcomer = host.connect();
        QVERIFY(newcomer && newcomer->waitForFrames(1));
        QVERIFY(idle[1]->waitClosed());
        for (int i : {0, 2, 3})
            QVERIFY(idle[i]->isConnected());
        QCOMPARE(host.service->clientCount(), 4);
        QCOMPARE(console.lines(),
                 QStringList{"⚠️ LAN share client from 127.0.0.1 closed to make room: its "
                             "address held the most slots and it had been idle longest"});
    }

    // A crowd from many addresses writes a few console lines, not one per address: the lines
    // of one kind fold into one burst, counted when it ends.
    void aCrowdWritesAFewConsoleLines_data() { LoopbackCrowd::addConsoleFoldRows(); }
    void aCrowdWritesAFewConsoleLines() {
        QFETCH(int, perAddress);
        constexpr int kSlots = 4;
        LANShareServer::Limits limits;
        limits.maxConnections = kSlots;
        Host host(limits);
        LoopbackCrowd::checkConsoleLinesFold(
            host.port(), 200, perAddress, kSlots,
            {QStringLiteral("refused: all 4 client slots are held"),
             QStringLiteral("closed to make room")});
    }

    // No crowd locks a client out, whatever it does with its connections: from 1, 4 or 16
    // addresses it holds every slot and more, and a client from another address is served
    // at once, in the slot of one of the crowd.
    void aCrowdLocksNobodyOut_data() {
        QTest::addColumn<int>("addresses");
        QTest::addColumn<QString>("behaviour");
        for (int addresses : {1, 4, 16}) {
            for (const char* behaviour :
                 {"silent", "one byte", "a frame that is no command", "one command",
                  "half a command", "never reading", "flooding"})
                QTest::addRow("%d addresses, %s", addresses, behaviour)
                    << addresses << QString::fromLatin1(behaviour);
        }
    }
    void aCrowdLocksNobodyOut() {
        QFETCH(int, addresses);
        QFETCH(QString, behaviour);
        constexpr int kSlots = 24;
        QString why;
        QVERIFY2(LoopbackCrowd::allowOpenFiles(4096, why), qPrintable(why));
        LANShareServer::Limits limits;
        limits.maxConnections = kSlots;
        Host host(limits);
        host.shareOpenGroup();
        LANClientCommand post;
        post.kind = LANClientCommand::kPostText;
        post.groupId = uuidString(host.groups[0].id);
        post.text = QStringLiteral("here");
        const QByteArray command = lanFrame(post.encode());
        post.groupId = QStringLiteral("no such group");
        const QByteArray stray = lanFrame(post.encode());
        const QMap<QString, QByteArray> sent{
            {"one byte", command.left(1)},
            {"a frame that is no command", QByteArray::fromHex("0000000178")},
            {"one command", command},
            {"half a command", command.left(command.size() / 2)},
            {"flooding", stray.repeated(200)},
        };
        const int receiveBuffer = behaviour == "never reading" ? 4096 : 0;
        LoopbackCrowd crowd;
        for (int i = 0; i < kSlots + 8; ++i) {
            const int fd =
                crowd.connectFrom(LoopbackCrowd::address(i, addresses), host.port(), receiveBuffer);
            QVERIFY(fd >= 0);
            // A member the server has closed already has nothing more to say.
            QVERIFY(LoopbackCrowd::sendAll(fd, sent.value(behaviour)) ||
                    LoopbackCrowd::isClosedUnread(fd));
        }
        // All of the crowd taken on, the last of them in the slots of the first.
        QTRY_COMPARE_WITH_TIMEOUT(crowd.closedByPeer(), 8, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), kSlots, 20000);
        if (behaviour == "never reading") {
            // Frames wait for every one of the crowd.
            host.messages.append(makeMessage(QString(1024 * 1024, u'w'), host.channels[0].id));
            host.publish();
        }
        const int closedBefore = crowd.closedByPeer();
        LANTestClient guest(host.port(), QHostAddress(LoopbackCrowd::kGuest));
        // The crowd's own posts may send the guest a delta right after its full.
        QVERIFY(guest.waitForFrames(1));
        QCOMPARE(guest.snapshots().first().kind, QStringLiteral("full"));
        QCOMPARE(groupNames(guest.snapshots().first()), QStringList{"Open"});
        // The guest took the slot of one of the crowd.
        QTRY_COMPARE_WITH_TIMEOUT(crowd.closedByPeer(), closedBefore + 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), kSlots, 20000);
        guest.send(post);
        host.messages.append(makeMessage(QStringLiteral("still served"), host.channels[0].id));
        host.publish();
        const auto served = [&guest] {
            const QList<LANSharedSnapshot> snapshots = guest.snapshots();
            return std::any_of(snapshots.cbegin(), snapshots.cend(), [](const auto& snapshot) {
                return !snapshot.groups.isEmpty() &&
                       messageTexts(snapshot.groups.at(0)).contains(QStringLiteral("still served"));
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(served(), 20000);
    }

    // When the frames waiting for all clients together would pass the total, the client
    // holding the most is dropped, whichever client the frame that passes it is for; the
    // others keep receiving.
    void theClientHoldingTheMostIsDroppedAtTheTotal() {
        QString why;
        QVERIFY2(LoopbackCrowd::allowOpenFiles(4096, why), qPrintable(why));
        LANShareServer::Limits limits;
        limits.maxUnsentBytes = 256 * 1024 * 1024;
        limits.maxUnsentBytesTotal = 12 * 1024 * 1024;
        Host host(limits);
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("Open", {host.channels[0].id})};
        host.publish();
        ConsoleCapture console;
        auto reader = host.connect();
        QVERIFY(reader && reader->waitForFrames(1));
        int frames = 1;
        auto publishBig = [&] {
            host.messages.append(makeMessage(QString(1024 * 1024, u'w'), host.channels[0].id));
            host.publish();
            return reader->waitForFrames(++frames);
        };
        LoopbackCrowd crowd;
        const int early = crowd.connectFrom("127.0.0.2", host.port(), 4096);
        QVERIFY(early >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 2, 20000);
        for (int i = 0; i < 6; ++i)
            QVERIFY(publishBig());
        // The late client's first frame is small; from then on both get the same frames.
        host.messages.clear();
        host.publish();
        QVERIFY(reader->waitForFrames(++frames));
        const int late = crowd.connectFrom("127.0.0.3", host.port(), 4096);
        QVERIFY(late >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 3, 20000);
        const QString line = QStringLiteral(
            "❌ LAN share client from 127.0.0.2 dropped: frames waiting for all clients would "
            "pass 12 MiB, and it held the most");
        for (int i = 0; i < 40 && !console.contains(line); ++i)
            QVERIFY(publishBig());
        QVERIFY(console.contains(line));
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 2, 20000);
        QVERIFY(LoopbackCrowd::isClosedUnread(early));
        QVERIFY(!LoopbackCrowd::isClosedUnread(late));
        QVERIFY(publishBig());
        QVERIFY(reader->isConnected());
    }

    // A client that takes nothing for 30 s while frames wait for it is dropped; one that
    // reads keeps receiving, however long it stays silent.
    void aClientThatTakesNothingIsDroppedAfter30s() {
        QString why;
        QVERIFY2(LoopbackCrowd::allowOpenFiles(4096, why), qPrintable(why));
        Host host;
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("Open", {host.channels[0].id})};
        host.publish();
        host.clock.advance(3s);  // the permission probe is over
        QTRY_COMPARE_WITH_TIMEOUT(host.clock.activeTimers(), 0, 20000);
        ConsoleCapture console;
        auto reader = host.connect();
        QVERIFY(reader && reader->waitForFrames(1));
        LoopbackCrowd crowd;
        const int stalled = crowd.connectFrom("127.0.0.2", host.port(), 4096);
        QVERIFY(stalled >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 2, 20000);
        int frames = 1;
        auto publish = [&](int bytes) {
            host.messages.append(makeMessage(QString(bytes, u'w'), host.channels[0].id));
            host.publish();
            return reader->waitForFrames(++frames);
        };
        for (int i = 0; i < 4; ++i)
            QVERIFY(publish(1024 * 1024));
        // Until the stalled client's receive window is closed and the room the last
        // acknowledgements made in the host's send buffer is filled, the system still takes
        // bytes for it (late on a busy machine), and each take starts its 30 s again. They are
        // counted from when it can take nothing more: the window closed, one more frame has
        // the host fill that room.
        QTRY_VERIFY_WITH_TIMEOUT(LoopbackCrowd::windowClosedForServer(stalled), 20000);
        QVERIFY(publish(10));
        // Frames wait for the stalled client: its deadline runs.
        QTRY_VERIFY_WITH_TIMEOUT(host.clock.activeTimers() >= 1, 20000);
        host.clock.advance(29999ms);
        QVERIFY(publish(10));
        QCOMPARE(host.service->clientCount(), 2);
        QVERIFY(!LoopbackCrowd::isClosedUnread(stalled));
        host.clock.advance(1ms);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 1, 20000);
        QVERIFY(LoopbackCrowd::isClosedUnread(stalled));
        // Four of those messages pass a window's bytes, which is told too.
        QCOMPARE(
            console.lines().filter(QStringLiteral("LAN share client")),
            QStringList{"❌ LAN share client from 127.0.0.2 dropped: it took nothing for 30 s"});
        host.clock.advance(std::chrono::hours(2));
        QVERIFY(publish(10));
        QVERIFY(reader->isConnected());
        QCOMPARE(host.service->clientCount(), 1);
    }

    // A slow client that keeps taking what it is sent is never stalled, however long a large
    // frame takes it: the 30 s run from the last bytes it took.
    void aSlowClientThatKeepsTakingStaysConnected() {
        QString why;
        QVERIFY2(LoopbackCrowd::allowOpenFiles(4096, why), qPrintable(why));
        Host host;
        host.channels = {makeChannel("A")};
        // Three groups of the one channel, each window 3 MiB (under its 4 MiB), 9 MiB in all
        // (under the 12 MiB of all windows): a full larger than the system holds for the
        // client (at most 4 MiB each way), so the server writes again as the client takes.
        host.groups = {makeGroup("Open", {host.channels[0].id}),
                       makeGroup("Also", {host.channels[0].id}),
                       makeGroup("Third", {host.channels[0].id})};
        host.publish();
        host.clock.advance(3s);  // the permission probe is over
        QTRY_COMPARE_WITH_TIMEOUT(host.clock.activeTimers(), 0, 20000);
        ConsoleCapture console;
        LoopbackCrowd crowd;
        const int slow = crowd.connectFrom("127.0.0.2", host.port(), 4096);
        QVERIFY(slow >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 1, 20000);
        for (int i = 0; i < 3; ++i)
            host.messages.append(makeMessage(QString(1024 * 1024, u'w'), host.channels[0].id));
        host.publish();
        // Frames wait for the slow client: its deadline runs.
        QTRY_VERIFY_WITH_TIMEOUT(host.clock.activeTimers() >= 1, 20000);
        // Takes `bytes` and goes on taking until the server has written to the client since
        // `held` was read: its 30 s then run from the clock's present second. Moving the clock
        // before that could find the deadline of the bytes taken before, on a busy machine.
        qint64 taken = 0;
        const auto take = [&](qint64 bytes, qint64 held) {
            const qint64 target = taken + bytes;
            return QTest::qWaitFor(
                [&] {
                    char chunk[64 * 1024];
                    ssize_t n = 0;
                    while (taken < target &&
                           (n = ::recv(slow, chunk, sizeof chunk, MSG_DONTWAIT)) > 0)
                        taken += n;
                    if (taken < target)
                        return false;
                    if (host.service->unsentBytes() < held)
                        return true;
                    // The room taken so far has not yet woken the server: a little more.
                    if ((n = ::recv(slow, chunk, 4096, MSG_DONTWAIT)) > 0)
                        taken += n;
                    return false;
                },
                20000);
        };
        // 20 s at a time, 60 s in all, taking a part of the frame each time: 3.75 MiB of the
        // 9 MiB leaves more than the system holds still waiting in the server.
        for (int i = 0; i < 3; ++i) {
            host.clock.advance(20s);
            // Read once the clock has moved: every write after it restarts the 30 s from now.
            const qint64 held = host.service->unsentBytes();
            QVERIFY(held > 0);
            QVERIFY(take(1280 * 1024, held));
            QCOMPARE(host.service->clientCount(), 1);
        }
        QVERIFY(!LoopbackCrowd::isClosedUnread(slow));
        QVERIFY(!console.contains(QStringLiteral("took nothing")));
    }

    // A command must arrive whole within 10 s of its first byte; a client that only listens
    // is never closed for its silence.
    void unfinishedCommandHasADeadline_data() {
        QTest::addColumn<QByteArray>("partial");
        QTest::addColumn<int>("restAfterSeconds");  // -1: the rest never comes
        QTest::addColumn<bool>("closed");
        const QByteArray frame = lanFrame(R"({"kind":"other","groupId":"g","text":"t"})");
        QTest::newRow("header only") << frame.left(2) << -1 << true;
        QTest::newRow("part of the body") << frame.left(10) << -1 << true;
        QTest::newRow("finished in 9 s") << frame.left(10) << 9 << false;
        QTest::newRow("only listening") << QByteArray() << -1 << false;
    }
    void unfinishedCommandHasADeadline() {
        QFETCH(QByteArray, partial);
        QFETCH(int, restAfterSeconds);
        QFETCH(bool, closed);
        const QByteArray frame = lanFrame(R"({"kind":"other","groupId":"g","text":"t"})");
        Host host;
        host.clock.advance(3s);  // the permission probe is over
        QTRY_COMPARE_WITH_TIMEOUT(host.clock.activeTimers(), 0, 20000);
        ConsoleCapture console;
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        if (!partial.isEmpty()) {
            client->sendRaw(partial);
            // The server has read the bytes once their deadline runs.
            QTRY_COMPARE_WITH_TIMEOUT(host.clock.activeTimers(), 1, 20000);
        }
        if (restAfterSeconds >= 0) {
            host.clock.advance(std::chrono::seconds(restAfterSeconds));
            client->sendRaw(frame.mid(partial.size()));
            QTRY_COMPARE_WITH_TIMEOUT(host.clock.activeTimers(), 0, 20000);
        }
        host.clock.advance(9999ms);
        host.clock.advance(1ms);
        host.clock.advance(60s);
        host.publish();
        if (closed) {
            QVERIFY(client->waitClosed());
            QTRY_COMPARE_WITH_TIMEOUT(host.service->clientCount(), 0, 20000);
            QCOMPARE(console.lines(),
                     QStringList{"❌ LAN share client from 127.0.0.1 closed: a command stayed "
                                 "unfinished for 10 s"});
        } else {
            QVERIFY(client->waitForFrames(2));
            QVERIFY(client->isConnected());
            QVERIFY(console.lines().isEmpty());
        }
    }

    // The listener is advertised under the sanitised broadcast name, which every snapshot
    // carries; unchanged settings start one probe, a new name a new advertisement, stop()
    // withdraws it.
    void advertisedUnderTheBroadcastName_data() {
        QTest::addColumn<QVariant>("wish");
        QTest::addColumn<QString>("name");
        QTest::newRow("spaces") << QVariant(QStringLiteral("Stage Left")) << "Stage-Left";
        QTest::newRow(".local") << QVariant(QStringLiteral("  Studio.local ")) << "Studio";
        QTest::newRow("no wish: the computer's name") << QVariant() << "Studio-Mac";
    }
    void advertisedUnderTheBroadcastName() {
        QFETCH(QVariant, wish);
        QFETCH(QString, name);
        Host host;
        const QString type = kProfile.serviceType;
        QCOMPARE(host.service->snapshotBroadcastLabel(), QStringLiteral("Stage"));
        // The first start's probe has ended.
        host.clock.advance(2s);
        QTRY_COMPARE_WITH_TIMEOUT(host.registry.activeBrowses(type), 0, 20000);
        if (wish.isValid())
            host.settings.setValue(kProfile.broadcastNameKey, wish);
        else
            host.settings.remove(kProfile.broadcastNameKey);
        host.service->applySettings();
        host.service->applySettings();
        QTRY_COMPARE_WITH_TIMEOUT(host.registry.publishedNames(type), QStringList{name}, 20000);
        QCOMPARE(host.registry.publishedPort(name, type), std::optional<quint16>(host.port()));
        QCOMPARE(host.registry.browsesStarted(type), 2);
        auto client = host.connect();
        QVERIFY(client && client->waitForFrames(1));
        QCOMPARE(client->last().hostName, name);
        host.service->stop();
        QTRY_VERIFY_WITH_TIMEOUT(host.registry.publishedNames(type).isEmpty(), 20000);
    }

    // Out of descriptors, the listener pauses, says so once, and takes the clients that
    // waited as soon as the pause is over: it is never given up for it.
    void runningOutOfDescriptorsPausesTheListener() {
        if (!DescriptorShortage::inItsOwnRun())
            QSKIP(
                "takes every descriptor of its process: run alone as "
                "<program>_descriptor_shortage");
        Host host;
        host.channels = {makeChannel("A")};
        host.groups = {makeGroup("Open", {host.channels[0].id})};
        host.publish();
        // Threads that run an event loop during the shortage must have made it before: the
        // service's queue has (its constructor waits for it); the settings writer's thread,
        // started by the host's first change, has once a flush has waited for it.
        host.settings.flush();
        ConsoleCapture console;
        const QString paused = QStringLiteral(
            "⚠️ LAN share listener paused for 500 ms, out of descriptors or memory: ");
        QString why;
        const int fd = connectDuringShortage(
            host.port(), [&] { return console.contains(paused); }, why);
        QVERIFY2(fd >= 0, qPrintable(why));
        const auto closeClient = qScopeGuard([fd] { ::close(fd); });
        host.clock.advance(ListeningSocket::kPause);
        QByteArray received;
        QVERIFY(DescriptorShortage::receive(fd, received, 4));
        auto later = host.connect();
        QVERIFY(later && later->waitForFrames(1));
        QCOMPARE(groupNames(later->last()), QStringList{"Open"});
        QCOMPARE(console.count(paused), 1);
        QVERIFY(!console.contains(QStringLiteral("listener failed")));
    }

    void listenerThatCannotStartIsReported() {
        QTcpServer occupier;
        QVERIFY(occupier.listen(QHostAddress::LocalHost, 0));
        ConsoleCapture console;
        SettingsTestFolder folder;
        SettingsStore settings(folder.freshPath());
        settings.setValue(kProfile.portKey, occupier.serverPort());
        NotificationCenter center;
        FakeServiceRegistry registry;
        LANGroupShareService service(LANGroupShareService::Dependencies{
            settings, center, registry, registry, Clock::system(), ComputerNameSource::system(),
            QHostAddress::LocalHost});
        service.applySettings();
        QVERIFY(!service.listeningPort());
        QCOMPARE(console.count("❌ LAN share listener start failed: "), 1);
        // The next application of the same settings tries again (the port is still taken:
        // once freed, another program could take it before the retry).
        service.applySettings();
        QVERIFY(!service.listeningPort());
        QCOMPARE(console.count("❌ LAN share listener start failed: "), 2);
    }
};

QTEST_GUILESS_MAIN(TestLanGroupShareService)
#include "tst_lan_group_share_service.moc"
