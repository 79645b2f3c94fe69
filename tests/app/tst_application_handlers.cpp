// The application-level handlers on a real root: LAN text, gesture phrases, the menus'
// settings requests, and new-message notifications through a private D-Bus session bus
// (the "dbus" fixture) to a recording notification server.
#include <QDBusConnection>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "app/app_services.h"
#include "app/application_handlers.h"
#include "app_test_rig.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/lan_source_key.h"
#include "model/message_list.h"
#include "model/unread_message_manager.h"
#include "platform/console.h"
#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_text.h"
#include "settings_file_fill.h"

namespace {

// Reads the whole log afresh on each call, one JSON object per line, so the list's size can serve
// as a position in the log. A log that cannot be opened reads as an empty list, which is also what
// a run without notifications gives. A line that does not parse still takes its place, as an empty
// summary.
QStringList recordedSummaries() {
    QFile log(qEnvironmentVariable("MURMELOT_TEST_NOTIFICATION_LOG"));
    QStringList summaries;
    if (!log.open(QIODevice::ReadOnly))
        return summaries;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.isEmpty())
            summaries << QJsonDocument::fromJson(line).object().value("summary").toString();
    return summaries;
}

// Everything posted before a marker has been recorded once the marker is (the bus keeps
// one sender's calls in order). Returns the summaries recorded after `before` entries.
QStringList summariesUntilMarker(qsizetype before) {
    DesktopNotifier notifier;
    // A fresh UUID as the title cannot equal a summary left in the log by an earlier row.
    const QString marker = newUuidString();
    DesktopNotificationRequest request;
    request.title = marker;
    notifier.add(request, {});
    QStringList summaries;
    (void)QTest::qWaitFor(
        [&] {
            // The list of the last poll is kept, so the lines after the wait judge the same
            // snapshot the wait saw. The result of the wait itself is dropped for that reason.
            summaries = recordedSummaries();
            return !summaries.isEmpty() && summaries.last() == marker;
        },
        20000);
    if (summaries.isEmpty() || summaries.last() != marker)
        return {QStringLiteral("marker never recorded")};
    // Cuts off the earlier entries in front and the marker at the end. With 3 entries before and 6
    // now, mid(3, 2) gives the fourth and fifth.
    return summaries.mid(before, summaries.size() - before - 1);
}

// Only builds the value; the caller has to store it with the channel manager. Without a uid the
// field stays unset, which differs from an empty string.
Channel makeChannel(const QString& name, const std::optional<QString>& uid = std::nullopt) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    channel.audioDeviceUID = uid;
    return channel;
}

// Both LAN switches default to on, so a test passes false only where a post is meant to be turned
// away. The member ids are not checked here and may name channels that do not exist.
Group makeGroup(const QList<QUuid>& members, bool shared = true, bool textInput = true) {
    Group group;
    group.id = QUuid::createUuid();
    group.name = QStringLiteral("Crew");
    group.channelIds = members;
    group.lanShareEnabled = shared;
    group.lanTextInputEnabled = textInput;
    return group;
}

// Builds the user info of one LAN text. The sender's name is a QVariant so that a row can pass an
// invalid one for a sender without a name. Colours and a timestamp are inserted by the tests that
// need them.
QVariantMap post(const Group& group, const QVariant& senderName, const QString& text = "cue") {
    return {{"groupId", uuidString(group.id)}, {"text", text}, {"senderName", senderName}};
}

}  // namespace

// Qt Test runs init() and cleanup() around every data row, so each row starts from an emptied
// settings store, newly built services and one registered main window. The tests act through the
// notification center or the handlers, then read the outcome from the message list, the channel
// manager, the console or the notification log.
class TestApplicationHandlers : public QObject {
    Q_OBJECT

    AppTestRig* m_rig = nullptr;
    // A bare QObject is enough for a window here, because the handlers are given its kind and its
    // callbacks at registration. It stays owned by the fixture even after a test has called
    // removeWindow() on it.
    QObject* m_mainWindow = nullptr;

    // Fetched through the rig on each use, because init() replaces the rig for every row.
    AppServices& services() { return m_rig->services(); }
    ChannelManager& channels() { return services().channelManager(); }
    ApplicationHandlers& handlers() { return services().handlers(); }
    // Posts the way a LAN client's text reaches the application. The tests read the message list
    // straight after this returns, so they depend on the post being handled before then.
    void postLAN(const QVariantMap& info) {
        m_rig->center.post(QStringLiteral("LANClientTextInput"), {}, info);
    }

private slots:
    // The store is emptied before the services are built on it, so nothing of the row before can
    // be loaded. The main window is registered last, since LAN texts are ignored without one.
    void init() {
        AppTestRig::resetStore();
        m_rig = new AppTestRig;
        m_rig->build();
        m_mainWindow = new QObject;
        // The three values are the chat window flag, the callback that opens the settings and the
        // callback that gives the selected group. False in the first makes this a main window; the
        // empty callbacks are for tests that need neither.
        handlers().addWindow(m_mainWindow, {false, {}, {}});
    }
    // The window goes first, while the handlers that track it still exist to notice its
    // destruction.
    void cleanup() {
        delete m_mainWindow;
        delete m_rig;
    }

    // The rows pin the order of the search: a LAN-source channel already in the group is taken
    // whatever its name, then a LAN-source channel elsewhere that matches by name or by key, and
    // only then is a new channel made.
    void lanPostResolvesTheSenderChannel_data() {
        QTest::addColumn<QStringList>("existing");  // "name|uid|member" per channel
        QTest::addColumn<QVariant>("senderName");
        QTest::addColumn<int>("expectedIndex");  // of `existing`; -1: a new channel
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedUID");
        QTest::addColumn<bool>("joinsGroup");

        // The name is trimmed first, so blanks and a line break count as no name, and the fallback
        // "iOS" supplies both the channel's name and its lower-case key.
        QTest::newRow("blank sender")
            << QStringList{} << QVariant(QStringLiteral("  \n")) << -1 << "iOS"
            << "lan-source:ios" << true;
        QTest::newRow("missing sender") << QStringList{} << QVariant() << -1 << "iOS"
                                        << "lan-source:ios" << true;
        // Carol matches neither channel, yet the group's first LAN-source channel is handed to
        // her: Alice's channel gets the trimmed name and the new key, while Bob's stays as it was.
        // The group gains no member, as that channel is already in it.
        QTest::newRow("two LAN-source channels: the first")
            << QStringList{"Alice|lan-source:alice|member", "Bob|lan-source:bob|member"}
            << QVariant(QStringLiteral(" Carol ")) << 0 << "Carol"
            << "lan-source:carol" << false;
        // The stored key "ALICE-old" does not match, so the name decides, without regard to case.
        // The channel is then rewritten to the posted spelling and key. Desk is in the group but
        // has no LAN key, so it is passed over.
        QTest::newRow("LAN channel of another group by name")
            << QStringList{"alice|lan-source:ALICE-old|", "Desk||member"}
            << QVariant(QStringLiteral("Alice")) << 0 << "Alice"
            << "lan-source:alice" << true;
        // Here the name does not match and the key does: "lan-source: Alice" and the key made from
        // "ALICE" are equal once blanks and case are set aside.
        QTest::newRow("LAN channel of another group by key")
            << QStringList{"Somebody|lan-source: Alice|"} << QVariant(QStringLiteral("ALICE")) << 0
            << "ALICE"
            << "lan-source:alice" << true;
        // An equal name is not enough without the LAN key. A second channel called Alice is made,
        // and the audio device's channel keeps its uid.
        QTest::newRow("device channel of that name is not taken")
            << QStringList{"Alice|alsa_input.usb|"} << QVariant(QStringLiteral("Alice")) << -1
            << "Alice"
            << "lan-source:alice" << true;
        // The cut comes before the key is made, so 70 letters leave 64 in the name and the same 64
        // after the prefix.
        QTest::newRow("long name cut to 64")
            << QStringList{} << QVariant(QString(70, QLatin1Char('x'))) << -1
            << QString(64, QLatin1Char('x')) << "lan-source:" + QString(64, QLatin1Char('x'))
            << true;
    }

    void lanPostResolvesTheSenderChannel() {
        QFETCH(QStringList, existing);
        QFETCH(QVariant, senderName);
        QFETCH(int, expectedIndex);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedUID);
        QFETCH(bool, joinsGroup);

        QList<Channel> made;
        QList<QUuid> members;
        for (const QString& line : existing) {
            const QStringList parts = line.split(QLatin1Char('|'));
            // An empty middle part stands for a channel without a uid, as with "Desk||member".
            made << makeChannel(
                parts[0], parts[1].isEmpty() ? std::nullopt : std::optional<QString>(parts[1]));
            channels().addChannel(made.last());
            if (parts[2] == QLatin1String("member"))
                members << made.last().id;
        }
        const Group group = makeGroup(members);
        channels().addGroup(group);

        postLAN(post(group, senderName, QStringLiteral("stand by")));

        QCOMPARE(services().messages().count(), 1);
        const Message message = services().messages().messages().first();
        QCOMPARE(message.text, QStringLiteral("stand by"));
        QCOMPARE(message.groupId, std::optional<QUuid>(group.id));
        QVERIFY(message.isKeyboardInput);
        QVERIFY(!message.isGestureInput);
        QVERIFY(message.channelId);
        const std::optional<Channel> target = channels().channel(*message.channelId);
        QVERIFY(target);
        // An index of -1 means that the message's channel must be none of those set up above.
        if (expectedIndex >= 0)
            QCOMPARE(target->id, made[expectedIndex].id);
        else
            QVERIFY(std::none_of(made.begin(), made.end(),
                                 [&](const Channel& c) { return c.id == target->id; }));
        QCOMPARE(target->name, expectedName);
        QCOMPARE(target->audioDeviceUID, std::optional<QString>(expectedUID));
        // Teal is the colour a new LAN channel starts with. The rows that reuse a channel leave
        // the colour unchecked.
        if (expectedIndex < 0)
            QCOMPARE(target->color, ChannelColor::teal);
        const QList<QUuid> memberIds = channels().groups().first().channelIds;
        QCOMPARE(memberIds.contains(target->id), true);
        // The size is compared as well as the membership, so an id that was added twice would
        // show. In the row with Desk, one member becomes two.
        QCOMPARE(memberIds.size(), members.size() + (joinsGroup ? 1 : 0));
        // Every other channel is untouched.
        for (const Channel& other : made)
            if (other.id != target->id)
                QCOMPARE(channels().channel(other.id)->name, other.name);
    }

    // A LAN post whose sender needs a new channel, or a place in a group that already lists
    // the most channels, at those bounds: no channel is made or joined, the text still shows
    // in the group under the sender's name, and the console says which bound held it. With
    // one place left, or when the group's own LAN channel takes the sender, it goes as ever.
    void lanPostAtTheCountBounds_data() {
        QTest::addColumn<int>("channelRoom");      // places left in the channel list
        QTest::addColumn<int>("memberRoom");       // places left in the group
        QTest::addColumn<QString>("existing");     // "", "own" (the group's), "elsewhere"
        QTest::addColumn<QString>("consoleLine");  // empty: the sender gets a channel
        const QString channelsFull =
            QStringLiteral("⚠️ 频道已达上限 10000 个，未为分组 Crew");
        const QString groupFull =
            QStringLiteral("⚠️ 分组 Crew 已列出上限 10000 个频道");
        // With one place left the list holds one channel fewer than the bound, and the new channel
        // may fill it exactly.
        QTest::newRow("new sender, one channel place left") << 1 << 5 << "" << QString();
        QTest::newRow("new sender, channel list full") << 0 << 1 << "" << channelsFull;
        QTest::newRow("new sender, one member place left") << 5 << 1 << "" << QString();
        // The channel list still has a place here, so the refusal must name the group's bound and
        // must not leave a channel made in vain.
        QTest::newRow("new sender, group full") << 1 << 0 << "" << groupFull;
        // The sender already has a channel, so the full channel list does not matter; joining the
        // group is what fails.
        QTest::newRow("sender's channel elsewhere, group full")
            << 0 << 0 << "elsewhere" << groupFull;
        // Nothing has to be added when the group's own LAN channel takes the sender, so both
        // bounds may be reached and the console stays quiet about them.
        QTest::newRow("group's own LAN channel, both full") << 0 << 0 << "own" << QString();
    }
    void lanPostAtTheCountBounds() {
        QFETCH(int, channelRoom);
        QFETCH(int, memberRoom);
        QFETCH(QString, existing);
        QFETCH(QString, consoleLine);
        // The stored lists hold the sender's channel (when given) last, and ids of deleted
        // channels fill the group up to its room.
        QList<Channel> list;
        for (qsizetype i = 0; i < ChannelManager::kMaxChannels - channelRoom; ++i)
            list.append(makeChannel(QString::number(i)));
        // Replaces the last channel instead of appending one, which keeps the list at exactly the
        // size the row asks for.
        if (!existing.isEmpty())
            list.last() = makeChannel(QStringLiteral("Alice"), QStringLiteral("lan-source:alice"));
        QVERIFY(channels().setChannels(list));
        QList<QUuid> members;
        // The sender's own channel goes in before the filling, so it counts towards the bound and
        // the group still ends with the wanted room.
        if (existing == "own")
            members.append(list.last().id);
        while (members.size() < ChannelManager::kMaxGroupMembers - memberRoom)
            members.append(QUuid::createUuid());
        const Group group = makeGroup(members);
        QVERIFY(channels().setGroups({group}));
        ConsoleCapture console;
        // Attached before the post, so that the arriving text is counted as unread.
        UnreadMessageManager window;  // a transcript window's tracker of the shared list
        services().messages().attachUnreadManager(&window);
        // The log outlives the single row, so the entries already there are counted now and
        // skipped in the comparison below.
        const qsizetype notified = recordedSummaries().size();

        postLAN(post(group, QStringLiteral(" Alice "), QStringLiteral("stand by")));

        QCOMPARE(services().messages().count(), 1);
        const Message message = services().messages().messages().first();
        QCOMPARE(message.text, QStringLiteral("stand by"));
        QCOMPARE(message.groupId, std::optional(group.id));
        // Shown in its group, on the sender's channel or under the sender's name, the text
        // counts as every shown text does: unread in its group until the group is read, and
        // announced.
        QCOMPARE(window.unreadCountForGroup(group.id, channels()), 1);
        // The group's id is passed along with its channel ids because a refused sender's text has
        // no channel; marking channels alone could not reach it.
        window.markChannelsRead(channels().channelIdsInGroup(group.id), {group.id});
        QCOMPARE(window.unreadCountForGroup(group.id, channels()), 0);
        QCOMPARE(summariesUntilMarker(notified).size(), 1);
        const QList<Channel> after = channels().channels();
        const QList<QUuid> memberIds = channels().groups().first().channelIds;
        if (consoleLine.isEmpty()) {
            QVERIFY(message.channelId);
            QCOMPARE(channels().channel(*message.channelId)->name, QStringLiteral("Alice"));
            QVERIFY(memberIds.contains(*message.channelId));
            // Only a sender without any channel makes the list grow; with "own" the count has to
            // stay the same.
            QCOMPARE(after.size(), list.size() + (existing.isEmpty() ? 1 : 0));
            QVERIFY(memberIds.size() <= ChannelManager::kMaxGroupMembers);
            QVERIFY(!console.contains(QStringLiteral("上限")));
            return;
        }
        QCOMPARE(message.channelId, std::nullopt);
        // The override carries the trimmed name, since there is no channel to take a name from.
        QCOMPARE(message.channelDisplayNameOverride, std::optional<QString>("Alice"));
        QCOMPARE(after.size(), list.size());
        // Compares the whole list, so a member that was swapped or moved would show as well as an
        // added one.
        QCOMPARE(memberIds, members);
        QCOMPARE(console.count(consoleLine), 1);
    }

    // A LAN post whose sender needs a channel the settings file has no room for, or a place in
    // the group it has no room for, leaves no channel behind and joins none: the text shows in
    // the group under the sender's name, and the console says the file held it.
    void lanPostWithoutRoomInTheSettingsFile_data() {
        QTest::addColumn<bool>("roomForTheChannel");
        QTest::newRow("no room for a channel") << false;
        QTest::newRow("room for a channel, not for its place in the group") << true;
    }
    void lanPostWithoutRoomInTheSettingsFile() {
        QFETCH(bool, roomForTheChannel);
        const Group group = makeGroup({});
        // addGroup() gives back a value that tests true when the group was refused, hence the
        // negation; setChannels() and setGroups() return true on success.
        QVERIFY(!channels().addGroup(group));
        // What the sender's channel adds to the file, as the handler makes it.
        Channel made;
        // This id is not the one the handler will create, but UUID texts have one length, so the
        // measured size is the same.
        made.id = QUuid::createUuid();
        made.name = QStringLiteral("Alice");
        made.audioDeviceUID = lanSourceKey(made.name);
        made.color = ChannelColor::teal;
        made.wendrelEnabled = false;
        SettingsStore& store = AppTestRig::store();
        // The cost of the channel is the size of the file with the longer list minus its size now.
        // The channel is appended to a temporary copy, so the manager's own list stays empty.
        const qint64 channelBytes =
            store.fileBytesWith(
                {{ChannelManager::kChannels.key(),
                  ChannelManager::storedText(channels().channels() << made).value()}}) -
            store.fileBytes();
        // The last argument is the room left in the file. With channelBytes + 16 the channel fits,
        // but the 16 bytes over are too few for the text of its id in the group, so the join fails
        // after the channel could be stored and the channel has to be taken back.
        QVERIFY(fillSettingsFile(store, StoredRecordList::kMaxFileBytes,
                                 roomForTheChannel ? channelBytes + 16 : 0));
        ConsoleCapture console;

        postLAN(post(group, QStringLiteral(" Alice "), QStringLiteral("stand by")));

        QCOMPARE(services().messages().count(), 1);
        const Message message = services().messages().messages().first();
        QCOMPARE(message.channelId, std::nullopt);
        QCOMPARE(message.channelDisplayNameOverride, std::optional<QString>("Alice"));
        QVERIFY(channels().channels().isEmpty());
        QVERIFY(channels().groups().first().channelIds.isEmpty());
        // The stored list is checked besides the one in memory, as a channel left only in the file
        // would otherwise go unnoticed.
        QCOMPARE(StoredRecordList::read(store, ChannelManager::kChannels.key()),
                 std::optional(QJsonArray{}));
        QCOMPARE(
            console.count(QStringLiteral("⚠️ 设置文件已无空间，未为分组 Crew")),
            1);
    }

    // A group whose LAN senders are refused for one cause and then another is told each cause
    // once, as it first happens: the first does not hide the second, and neither is told again
    // when it comes back. Here the group is full, then has room while the channel list is full.
    void lanRefusalIsToldOncePerGroupAndCause() {
        using R = ChannelManager::Refusal;
        // The channel list stays full for the whole test, so whenever the group has room it is the
        // channel bound that refuses the sender.
        QList<Channel> list;
        for (qsizetype i = 0; i < ChannelManager::kMaxChannels; ++i)
            list.append(makeChannel(QString::number(i)));
        QVERIFY(channels().setChannels(list));
        QList<QUuid> members;
        while (members.size() < ChannelManager::kMaxGroupMembers)
            members.append(QUuid::createUuid());
        // The steps below change only the members. The id stays the same, which makes all four
        // posts count for one group.
        Group group = makeGroup(members);
        QList<R> told;
        // The connection's context object is declared after the list and the group that the lambda
        // refers to, so it is destroyed, and the connection ended, before they are.
        QObject watching;
        connect(&handlers(), &ApplicationHandlers::lanSenderRefused, &watching,
                [&](const QUuid& groupId, const QString&, R refusal) {
                    if (groupId == group.id)
                        told.append(refusal);
                });
        ConsoleCapture console;
        // The expected causes add up from step to step: the second step adds the channel list's
        // refusal, and the third and fourth repeat known causes and add nothing.
        const struct {
            bool groupFull;
            QList<R> told;  // after the post
        } steps[] = {{true, {R::groupTooLarge}},
                     {false, {R::groupTooLarge, R::channelListFull}},
                     {true, {R::groupTooLarge, R::channelListFull}},
                     {false, {R::groupTooLarge, R::channelListFull}}};
        qsizetype posted = 0;
        for (const auto& step : steps) {
            group.channelIds = step.groupFull ? members : QList<QUuid>{};
            QVERIFY(channels().setGroups({group}));
            postLAN(post(group, QStringLiteral("Alice")));
            // Each post still adds its text to the message list, including those whose refusal is
            // no longer told.
            QCOMPARE(services().messages().count(), ++posted);
            QCOMPARE(told, step.told);
        }
        QCOMPARE(
            console.count(QStringLiteral("⚠️ 分组 Crew 已列出上限 10000 个频道")), 1);
        QCOMPARE(console.count(
                     QStringLiteral("⚠️ 频道已达上限 10000 个，未为分组 Crew")),
                 1);
    }

    void lanSenderColourIsStoredOnlyWhenItChanges_data() {
        QTest::addColumn<QVariantList>("posted");  // R, G, B as posted
        QTest::addColumn<int>("saves");
        QTest::addColumn<QList<double>>("stored");  // empty: no custom colour

        const QList<double> before{0.1, 0.2, 0.3};
        // Posting the stored colour again must not write the channel, so no save is expected.
        QTest::newRow("same colour") << QVariantList{0.1, 0.2, 0.3} << 0 << before;
        QTest::newRow("one component differs")
            << QVariantList{0.1, 0.2, 0.4} << 1 << QList<double>{0.1, 0.2, 0.4};
        // Each component is brought into 0 to 1 before the comparison: -1 becomes 0 and 7 becomes
        // 1. The result differs from the stored colour, so it is saved once.
        QTest::newRow("clamped") << QVariantList{-1.0, 0.2, 7.0} << 1
                                 << QList<double>{0.0, 0.2, 1.0};
        // One unusable component voids the whole colour. The valid 0.2 and 0.3 are not taken
        // alone, and the stored colour remains.
        QTest::newRow("NaN: no colour")
            << QVariantList{std::numeric_limits<double>::quiet_NaN(), 0.2, 0.3} << 0 << before;
        QTest::newRow("infinite: no colour")
            << QVariantList{0.1, std::numeric_limits<double>::infinity(), 0.3} << 0 << before;
        // A QVariant would convert the text "0.5" to a number on request, so this row requires
        // that the type is checked before the value.
        QTest::newRow("text: no colour")
            << QVariantList{QStringLiteral("0.5"), 0.2, 0.3} << 0 << before;
    }

    void lanSenderColourIsStoredOnlyWhenItChanges() {
        QFETCH(QVariantList, posted);
        QFETCH(int, saves);
        QFETCH(QList<double>, stored);
        // Name and key already match what the sender resolves to, so a save can only come from the
        // colour.
        Channel alice = makeChannel(QStringLiteral("Alice"), QStringLiteral("lan-source:alice"));
        alice.customColorRed = 0.1;
        alice.customColorGreen = 0.2;
        alice.customColorBlue = 0.3;
        channels().addChannel(alice);
        const Group group = makeGroup({alice.id});
        channels().addGroup(group);
        // The spies start after the setup, so the signals of adding the channel and the group are
        // not counted.
        QSignalSpy channelSaves(&channels(), &ChannelManager::channelsChanged);
        QSignalSpy groupSaves(&channels(), &ChannelManager::groupsChanged);

        QVariantMap info = post(group, QStringLiteral("Alice"));
        info.insert("senderColorR", posted[0]);
        info.insert("senderColorG", posted[1]);
        info.insert("senderColorB", posted[2]);
        postLAN(info);

        QCOMPARE(services().messages().count(), 1);
        QCOMPARE(channelSaves.count(), saves);
        QCOMPARE(groupSaves.count(), 0);
        const Channel now = *channels().channel(alice.id);
        QCOMPARE(now.customColorRed, std::optional<double>(stored[0]));
        QCOMPARE(now.customColorGreen, std::optional<double>(stored[1]));
        QCOMPARE(now.customColorBlue, std::optional<double>(stored[2]));
    }

    void newSenderTakesItsColourUnconverted_data() {
        QTest::addColumn<QVariant>("red");
        QTest::addColumn<bool>("coloured");
        // A quarter would not survive a trip through 8-bit colour: 0.25 * 255 rounds to 64, and 64
        // / 255 is about 0.251. An equal value therefore shows that the component was stored as
        // posted.
        QTest::newRow("colour") << QVariant(0.25) << true;
        QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << false;
        QTest::newRow("missing") << QVariant() << false;
    }

    void newSenderTakesItsColourUnconverted() {
        QFETCH(QVariant, red);
        QFETCH(bool, coloured);
        const Group group = makeGroup({});
        channels().addGroup(group);
        QVariantMap info = post(group, QStringLiteral("Dana"));
        // The missing component is left out of the post altogether, instead of being sent as an
        // invalid value.
        if (red.isValid())
            info.insert("senderColorR", red);
        info.insert("senderColorG", 0.5);
        info.insert("senderColorB", 0.75);
        postLAN(info);
        const Channel made =
            *channels().channel(*services().messages().messages().first().channelId);
        if (coloured) {
            QCOMPARE(made.customColorRed, std::optional<double>(0.25));
            QCOMPARE(made.customColorGreen, std::optional<double>(0.5));
            QCOMPARE(made.customColorBlue, std::optional<double>(0.75));
        } else {
            // With red unusable, green and blue must stay unset too: a colour is taken whole or
            // not at all.
            QVERIFY(!made.customColorRed && !made.customColorGreen && !made.customColorBlue);
        }
    }

    void lanPostIsDroppedUnlessTheGroupTakesLANText_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("textInput");
        // The group is built but not added, so its id is well formed and yet unknown to the
        // channel manager.
        QTest::newRow("unknown group") << false << true << true;
        QTest::newRow("not shared") << true << false << true;
        QTest::newRow("no LAN text input") << true << true << false;
    }

    void lanPostIsDroppedUnlessTheGroupTakesLANText() {
        QFETCH(bool, exists);
        QFETCH(bool, shared);
        QFETCH(bool, textInput);
        const Group group = makeGroup({}, shared, textInput);
        if (exists)
            channels().addGroup(group);
        QSignalSpy channelSaves(&channels(), &ChannelManager::channelsChanged);
        QSignalSpy groupSaves(&channels(), &ChannelManager::groupsChanged);
        // Repeats are timed on the rig's clock, which stands still: one burst.
        Console::setClock(&m_rig->clock);
        // The console's clock is static and the rig's clock dies in cleanup(). The guard takes it
        // back even when a failed check leaves the function early.
        const auto consoleClock = qScopeGuard([] { Console::setClock(nullptr); });
        ConsoleCapture console;

        // A peer posting again and again is named once while it keeps on.
        for (int i = 0; i < 50; ++i)
            postLAN(post(group, QStringLiteral("Eve"), QStringLiteral("secret words")));

        QVERIFY(services().messages().isEmpty());
        QCOMPARE(channelSaves.count(), 0);
        QCOMPARE(groupSaves.count(), 0);
        const QStringList lines = console.lines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("⚠️")));
        // A known group is told by its name. An unknown one has no name to give, so its id stands
        // in the line.
        QVERIFY(lines.first().contains(exists ? group.name : uuidString(group.id)));
        // What the peer wrote must not reach the console, only the fact that a post was dropped.
        QVERIFY(!lines.first().contains(QStringLiteral("secret words")));
    }

    void lanPostTimestamp_data() {
        QTest::addColumn<int>("ageSeconds");  // negative: in the future
        QTest::addColumn<bool>("kept");
        QTest::newRow("a minute ago") << 60 << true;
        QTest::newRow("in the future") << -60 << false;
        // 86401 seconds is one more than a day, just past the limit.
        QTest::newRow("over a day old") << 24 * 3600 + 1 << false;
    }

    void lanPostTimestamp() {
        QFETCH(int, ageSeconds);
        QFETCH(bool, kept);
        const Group group = makeGroup({});
        channels().addGroup(group);
        // The rig's clock moves only when a test advances it, so the fallback time can be compared
        // exactly.
        const QDateTime now = m_rig->clock.now();
        const QDateTime posted = now.addSecs(-ageSeconds);
        QVariantMap info = post(group, QStringLiteral("Fay"));
        info.insert("timestamp", posted);
        postLAN(info);
        // A time that is not accepted does not cost the message: it is shown with the time of its
        // arrival.
        QCOMPARE(services().messages().messages().first().timestamp, kept ? posted : now);
    }

    void lanAndNewMessagePostsNeedAMainWindow() {
        const Group group = makeGroup({});
        channels().addGroup(group);
        handlers().removeWindow(m_mainWindow);
        QObject chat;
        // True marks a chat window. It is registered like any other, but it does not make up for
        // the missing main window.
        handlers().addWindow(&chat, {true, {}, {}});
        QVERIFY(!handlers().hasMainWindow());
        postLAN(post(group, QStringLiteral("Gus")));
        QVERIFY(services().messages().isEmpty());

        QObject main;
        handlers().addWindow(&main, {false, {}, {}});
        postLAN(post(group, QStringLiteral("Gus")));
        QCOMPARE(services().messages().count(), 1);
    }

    // An active channel comes before the selected group. A group that exists but is empty gives no
    // channel at all, while no selection or an unknown group falls back to the first channel of
    // the list.
    void gesturePhraseGoesToTheTargetChannel_data() {
        QTest::addColumn<bool>("active");
        QTest::addColumn<QString>("selectedGroup");  // "", "empty", "full", "unknown"
        QTest::addColumn<QString>("expected");       // "active", "groupFirst", "first", "none"
        QTest::addColumn<bool>("anyChannels");
        QTest::newRow("active channel wins") << true << "full"
                                             << "active" << true;
        QTest::newRow("empty group: none") << false << "empty"
                                           << "none" << true;
        QTest::newRow("group's first channel") << false << "full"
                                               << "groupFirst" << true;
        QTest::newRow("no group: first") << false << ""
                                         << "first" << true;
        QTest::newRow("unknown group: first") << false << "unknown"
                                              << "first" << true;
        QTest::newRow("no channels: none") << false << ""
                                           << "none" << false;
    }

    void gesturePhraseGoesToTheTargetChannel() {
        QFETCH(bool, active);
        QFETCH(QString, selectedGroup);
        QFETCH(QString, expected);
        QFETCH(bool, anyChannels);
        QHash<QString, QUuid> ids;
        if (anyChannels) {
            const Channel first = makeChannel(QStringLiteral("First"));
            const Channel second = makeChannel(QStringLiteral("Second"));
            const Channel third = makeChannel(QStringLiteral("Third"));
            for (const Channel& c : {first, second, third})
                channels().addChannel(c);
            ids["first"] = first.id;
            ids["groupFirst"] = third.id;
            ids["active"] = second.id;
            // The group lists Third ahead of First, and Second is the active channel, so the three
            // possible targets are different channels and each expected value can be met in one
            // way only.
            const Group full = makeGroup({third.id, first.id});
            const Group empty = makeGroup({});
            channels().addGroup(full);
            channels().addGroup(empty);
            ids["full"] = full.id;
            ids["empty"] = empty.id;
            if (active)
                channels().setActiveChannelId(second.id);
        }
        ids["unknown"] = QUuid::createUuid();
        const std::optional<QUuid> group =
            selectedGroup.isEmpty() ? std::nullopt : std::optional<QUuid>(ids[selectedGroup]);

        QObject window;
        // The selected group comes from the window's callback, and windowShown() makes this the
        // window that is asked.
        handlers().addWindow(&window, {true, {}, [group] { return group; }});
        handlers().windowShown(&window);
        handlers().handleGesturePhrase(QStringLiteral("thumbs up"));

        QCOMPARE(services().messages().count(), 1);
        const Message message = services().messages().messages().first();
        QCOMPARE(message.text, QStringLiteral("thumbs up"));
        QVERIFY(message.isGestureInput);
        // The selected group only helps to pick the channel; the message itself is not tied to a
        // group.
        QVERIFY(!message.groupId);
        QCOMPARE(message.channelId, expected == QLatin1String("none")
                                        ? std::nullopt
                                        : std::optional<QUuid>(ids[expected]));
    }

    void gesturePhraseFollowsTheLastShownOpenWindow() {
        Channel first = makeChannel(QStringLiteral("First"));
        Channel second = makeChannel(QStringLiteral("Second"));
        channels().addChannel(first);
        channels().addChannel(second);
        const Group a = makeGroup({first.id});
        const Group b = makeGroup({second.id});
        channels().addGroup(a);
        channels().addGroup(b);
        QObject older;
        handlers().addWindow(&older, {false, {}, [id = a.id] { return std::optional(id); }});
        handlers().windowShown(&older);
        {
            // The inner scope closes this window by destroying it, without a call to
            // removeWindow(). The phrase sent before that goes to Second, the only channel of the
            // group it shows.
            QObject newer;
            handlers().addWindow(&newer, {true, {}, [id = b.id] { return std::optional(id); }});
            handlers().windowShown(&newer);
            handlers().handleGesturePhrase(QStringLiteral("one"));
            QCOMPARE(services().messages().messages().last().channelId,
                     std::optional<QUuid>(second.id));
        }
        // The window shown last closed: no window is the target until one is shown again.
        handlers().handleGesturePhrase(QStringLiteral("two"));
        QCOMPARE(services().messages().messages().last().channelId, std::optional<QUuid>(first.id));
        handlers().windowShown(&older);
        handlers().handleGesturePhrase(QStringLiteral("three"));
        QCOMPARE(services().messages().messages().last().channelId, std::optional<QUuid>(first.id));
    }

    void menuRequestsOpenSettingsAndRelayOncePerWindow_data() {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("create");  // empty: nothing is relayed
        QTest::newRow("channel") << "RequestCreateChannelFromFileMenu"
                                 << "CreateChannelFromFileMenu";
        QTest::newRow("group") << "RequestCreateGroupFromFileMenu"
                               << "CreateGroupFromFileMenu";
        QTest::newRow("network source") << "RequestCreateNetworkSourceFromFileMenu"
                                        << "CreateNetworkSourceFromFileMenu";
        // This request only opens the settings. With an empty name expected, a relay under any of
        // the three observed names would fail the test.
        QTest::newRow("settings") << "OpenSettings"
                                  << "";
    }

    void menuRequestsOpenSettingsAndRelayOncePerWindow() {
        QFETCH(QString, request);
        QFETCH(QString, create);
        // Removing the fixture's window leaves exactly two registered, so every count below is 2
        // when each window acts once.
        handlers().removeWindow(m_mainWindow);
        int opened = 0;
        QObject main;
        QObject chat;
        handlers().addWindow(&main, {false, [&] { ++opened; }, {}});
        handlers().addWindow(&chat, {true, [&] { ++opened; }, {}});
        int relayed = 0;
        for (const char* name : {"CreateChannelFromFileMenu", "CreateGroupFromFileMenu",
                                 "CreateNetworkSourceFromFileMenu"})
            m_rig->center.observe(QString::fromLatin1(name), this, [&, name](const Notification&) {
                QCOMPARE(QString::fromLatin1(name), create);
                ++relayed;
            });

        m_rig->center.post(request);
        // Both windows are asked to open the settings at once, while the relay has to wait.
        QCOMPARE(opened, 2);
        // The relay is due 100 ms after the request: nothing at 99 ms, and one for each window a
        // millisecond later.
        m_rig->clock.advance(std::chrono::milliseconds(99));
        QCOMPARE(relayed, 0);
        m_rig->clock.advance(std::chrono::milliseconds(1));
        QCOMPARE(relayed, create.isEmpty() ? 0 : 2);
        // A further second without a change shows that the relay does not repeat.
        m_rig->clock.advance(std::chrono::seconds(1));
        QCOMPARE(relayed, create.isEmpty() ? 0 : 2);
    }

    void closedWindowStopsObservingTheMenus() {
        handlers().removeWindow(m_mainWindow);
        int opened = 0;
        {
            // The window is only destroyed here and not removed by hand; its destruction alone
            // must end the observing and drop it from the count.
            QObject window;
            handlers().addWindow(&window, {false, [&] { ++opened; }, {}});
        }
        m_rig->center.post(QStringLiteral("OpenSettings"));
        QCOMPARE(opened, 0);
        QCOMPARE(handlers().windowCount(), 0);
    }

    void newMessageRaisesNotificationsOnce_data() {
        QTest::addColumn<bool>("mainWindow");
        QTest::addColumn<int>("chatWindows");
        QTest::newRow("main window") << true << 0;
        // Chat windows must not multiply the notifications: three registered windows still raise
        // them once.
        QTest::newRow("main and two chat windows") << true << 2;
        QTest::newRow("chat window only") << false << 1;
    }

    void newMessageRaisesNotificationsOnce() {
        if (!QDBusConnection::sessionBus().isConnected())
            QFAIL("run through CTest: the dbus fixture provides the private session bus");
        QFETCH(bool, mainWindow);
        QFETCH(int, chatWindows);
        if (!mainWindow)
            handlers().removeWindow(m_mainWindow);
        // QObjects cannot be copied into a list, so shared pointers hold them. They are released
        // when the test returns, before cleanup() deletes the rig.
        QList<std::shared_ptr<QObject>> chats;
        for (int i = 0; i < chatWindows; ++i) {
            chats << std::make_shared<QObject>();
            handlers().addWindow(chats.last().get(), {true, {}, {}});
        }
        Channel stage = makeChannel(QStringLiteral("Stage Left"));
        stage.abbreviation = QStringLiteral("SL");
        channels().addChannel(stage);
        Keyword go;
        go.id = QUuid::createUuid();
        go.text = QStringLiteral("go");
        services().keywordManager().addKeyword(go);

        Message message;
        message.text = QStringLiteral("go go");
        message.channelId = stage.id;
        // The first id belongs to no stored keyword and must be left out of the notification. The
        // text says "go" twice, yet the keyword is named once, as it is taken from these ids.
        message.detectedKeywords = {QUuid::createUuid(), go.id};
        const qsizetype before = recordedSummaries().size();
        m_rig->center.post(QStringLiteral("NewMessage"), {},
                           {{QStringLiteral("message"), QVariant::fromValue(message)}});
        // Ill-typed user info is ignored.
        m_rig->center.post(QStringLiteral("NewMessage"), {},
                           {{QStringLiteral("message"), QStringLiteral("go")}});

        // The message's own notification comes first and the one for its keyword second, and the
        // order is compared too. Without a main window neither is raised.
        const QStringList expected = mainWindow
                                         ? QStringList{QStringLiteral("新消息 - Stage Left [SL]"),
                                                       QStringLiteral("关键词检测: go")}
                                         : QStringList{};
        QCOMPARE(summariesUntilMarker(before), expected);
    }
};

// Starts a QCoreApplication without a GUI, which suffices because the windows are plain QObjects,
// and still gives the waits above an event loop.
QTEST_GUILESS_MAIN(TestApplicationHandlers)
#include "tst_application_handlers.moc"
