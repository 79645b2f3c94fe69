#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <memory>
#include <numeric>

#include "model/channel_manager.h"
#include "model/message_list.h"
#include "model/unread_message_manager.h"
#include "platform/settings_store.h"

namespace {
Message messageOn(std::optional<QUuid> channel) {
    Message m;
    m.text = QStringLiteral("m");
    m.channelId = channel;
    return m;
}
}  // namespace

class TestUnreadMessageManager : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void channelCounts() {
        UnreadMessageManager unread;
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        QCOMPARE(unread.unreadCountForChannel({}, a), 0);

        QList<Message> messages{messageOn(a), messageOn(a), messageOn(a), messageOn({})};
        QCOMPARE(unread.unreadCountForChannel(messages, a), 3);
        QCOMPARE(unread.unreadCountForChannel(messages, std::nullopt), 0);

        QSignalSpy published(&unread, &UnreadMessageManager::lastReadMessageIdsChanged);
        unread.markMessageRead(messages[0].id, a);
        unread.markMessageRead(messages[0].id, a);
        QCOMPARE(unread.unreadCountForChannel(messages, a), 2);
        unread.markMessageRead(messages[1].id, b);  // under another channel: still unread
        QCOMPARE(unread.unreadCountForChannel(messages, a), 2);
        unread.markMessageRead(messages[2].id, std::nullopt);
        QCOMPARE(published.count(), 2);
        QCOMPARE(unread.unreadCountForChannel(messages, a), 2);

        messages.removeAt(1);  // removed messages no longer count
        QCOMPARE(unread.unreadCountForChannel(messages, a), 1);
    }

    void groupCounts() {
        SettingsStore store(m_dir.filePath(QStringLiteral("s.json")));
        ChannelManager channels(store);
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        Channel channelA;
        channelA.id = a;
        channels.addChannel(channelA);
        Channel channelB;
        channelB.id = b;
        channels.addChannel(channelB);
        auto makeGroup = [](QList<QUuid> ids) {
            Group g;
            g.id = QUuid::createUuid();
            g.name = QStringLiteral("G");
            g.channelIds = std::move(ids);
            return g;
        };
        const Group both = makeGroup({a, b});
        const Group twice = makeGroup({a, a, b});
        const Group empty = makeGroup({});
        for (const Group& g : {both, twice, empty})
            channels.addGroup(g);

        QList<Message> messages{messageOn(a), messageOn(a), messageOn(b)};
        // Posted into a group without a channel (a LAN sender at a full list): it shows in the
        // group and counts there, in no other group.
        Message grouped = messageOn({});
        grouped.groupId = both.id;
        messages.append(grouped);

        UnreadMessageManager unread;
        QCOMPARE(unread.unreadCountForGroup(both.id, messages, channels), 4);
        QCOMPARE(unread.unreadCountForGroup(twice.id, messages, channels), 5);
        QCOMPARE(unread.unreadCountForGroup(empty.id, messages, channels), 0);
        QCOMPARE(unread.unreadCountForGroup(QUuid::createUuid(), messages, channels), 0);
        QCOMPARE(unread.unreadCountForGroup(std::nullopt, messages, channels), 0);
        QCOMPARE(unread.unreadCountForGroup(both.id, {}, channels), 0);

        // Read state belongs to one window.
        UnreadMessageManager otherWindow;
        unread.markMessageRead(messages[0].id, a);
        QCOMPARE(unread.unreadCountForGroup(both.id, messages, channels), 3);
        QCOMPARE(otherWindow.unreadCountForGroup(both.id, messages, channels), 4);

        // A deleted channel's messages stay in the list, but its groups no longer show them:
        // they count nothing there (the channel's own count stays).
        channels.deleteChannel(b);
        QCOMPARE(unread.unreadCountForGroup(both.id, messages, channels), 2);
        QCOMPARE(unread.unreadCountForGroup(twice.id, messages, channels), 2);
        QCOMPARE(unread.unreadCountForChannel(messages, b), 1);
        // A deleted group shows nothing: its posts count nowhere.
        channels.deleteGroup(both.id);
        QCOMPARE(unread.unreadCountForGroup(both.id, messages, channels), 0);
    }

    // The counts kept change by change must equal a recount over the list after any
    // sequence of changes the list's owner and the views make.
    void trackedCountsEqualARecount_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<QList<int>>("weights");  // add, add again, remove, mark, reset
        QTest::newRow("mostly new messages and marks") << 3u << QList<int>{50, 2, 8, 40, 0};
        QTest::newRow("repeated messages and removals") << 5u << QList<int>{30, 25, 30, 15, 0};
        QTest::newRow("marks ahead of the messages") << 7u << QList<int>{30, 10, 10, 50, 0};
        QTest::newRow("lists reported again") << 13u << QList<int>{40, 10, 20, 25, 5};
    }
    void trackedCountsEqualARecount() {
        QFETCH(quint32, seed);
        QFETCH(QList<int>, weights);
        QRandomGenerator random(seed);
        auto below = [&](qsizetype bound) { return qsizetype(random.bounded(int(bound))); };

        SettingsStore store(m_dir.filePath(QStringLiteral("tracked%1.json").arg(seed)));
        ChannelManager channels(store);
        QList<QUuid> ids;
        QList<Channel> known;
        for (int i = 0; i < 5; ++i) {
            ids.append(QUuid::createUuid());
            Channel channel;
            channel.id = ids.last();
            known.append(channel);
        }
        channels.setChannels(known);
        Group all;
        all.id = QUuid::createUuid();
        all.channelIds = ids;
        Group repeated;
        repeated.id = QUuid::createUuid();
        repeated.channelIds = {ids[0], ids[0], ids[3], QUuid::createUuid()};
        Group empty;
        empty.id = QUuid::createUuid();
        channels.setGroups({all, repeated, empty});

        // Channels to ask about: every channel of the messages, one without messages, none.
        QList<std::optional<QUuid>> asked(ids.cbegin(), ids.cend());
        asked << QUuid::createUuid() << std::nullopt;
        auto anyChannel = [&]() -> std::optional<QUuid> {
            const qsizetype pick = below(ids.size() + 1);
            return pick == ids.size() ? std::nullopt : std::optional<QUuid>(ids[pick]);
        };

        UnreadMessageManager unread;
        QList<Message> messages;
        QList<QUuid> seenIds;  // also of removed messages, to mark them afterwards
        const int total = std::accumulate(weights.cbegin(), weights.cend(), 0);
        for (int step = 0; step < 3000; ++step) {
            int roll = int(random.bounded(total));
            int op = 0;
            while (roll >= weights[op])
                roll -= weights[op++];
            QString did;
            switch (op) {
                case 0: {
                    const Message m = messageOn(anyChannel());
                    messages.insert(below(messages.size() + 1), m);
                    unread.messageAdded(m);
                    seenIds.append(m.id);
                    did = QStringLiteral("add");
                    break;
                }
                case 1: {
                    if (messages.isEmpty())
                        continue;
                    // The same message again, sometimes filed under another channel.
                    Message m = messages[below(messages.size())];
                    if (random.bounded(2))
                        m.channelId = anyChannel();
                    messages.append(m);
                    unread.messageAdded(m);
                    did = QStringLiteral("add again");
                    break;
                }
                case 2: {
                    if (messages.isEmpty())
                        continue;
                    unread.messageRemoved(messages.takeAt(below(messages.size())));
                    did = QStringLiteral("remove");
                    break;
                }
                case 3: {
                    if (seenIds.isEmpty())
                        continue;
                    // Under a random channel, often but not always the message's own.
                    const QUuid id =
                        random.bounded(4) ? seenIds[below(seenIds.size())] : QUuid::createUuid();
                    std::optional<QUuid> channel = anyChannel();
                    for (const Message& m : std::as_const(messages))
                        if (m.id == id && random.bounded(2))
                            channel = m.channelId;
                    unread.markMessageRead(id, channel);
                    did = QStringLiteral("mark");
                    break;
                }
                default:
                    if (random.bounded(4) == 0)
                        messages.clear();
                    unread.resetMessages(messages);
                    did = QStringLiteral("reset");
                    break;
            }
            // A message the list does not hold: nothing to take away.
            unread.messageRemoved(messageOn(ids[0]));
            for (const std::optional<QUuid>& channel : asked) {
                if (unread.unreadCountForChannel(channel) !=
                    unread.unreadCountForChannel(messages, channel))
                    QFAIL(qPrintable(QStringLiteral("channel count differs after step %1 (%2)")
                                         .arg(step)
                                         .arg(did)));
            }
            for (const std::optional<QUuid>& group :
                 {std::optional<QUuid>(all.id), std::optional<QUuid>(repeated.id),
                  std::optional<QUuid>(empty.id), std::optional<QUuid>(QUuid::createUuid()),
                  std::optional<QUuid>()}) {
                if (unread.unreadCountForGroup(group, channels) !=
                    unread.unreadCountForGroup(group, messages, channels))
                    QFAIL(qPrintable(QStringLiteral("group count differs after step %1 (%2)")
                                         .arg(step)
                                         .arg(did)));
            }
        }
        QVERIFY(unread.unreadCountForGroup(all.id, channels) > 0);
    }

    // Marking a scope marks what a mark of each of its messages would, and publishes once;
    // nothing when all of it was read already.
    void markingChannelsMarksTheirMessagesOnce() {
        MessageList list;
        UnreadMessageManager unread;
        list.attachUnreadManager(&unread);
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        const QUuid gone = QUuid::createUuid();  // no message carries it
        for (int i = 0; i < 5; ++i)
            list.append(messageOn(i % 2 ? a : b));
        Message twice = messageOn(a);
        list.append(twice);
        list.append(twice);
        list.append(messageOn({}));
        unread.markMessageRead(list.messages().at(1).id, a);
        QSignalSpy published(&unread, &UnreadMessageManager::lastReadMessageIdsChanged);

        unread.markChannelsRead({a, gone, a});
        QCOMPARE(published.count(), 1);
        QCOMPARE(unread.unreadCountForChannel(a), 0);
        QCOMPARE(unread.unreadCountForChannel(b), 3);
        UuidSet ofA;
        for (const Message& m : list.messages())
            if (m.channelId == a)
                ofA.insert(m.id);
        QCOMPARE(unread.lastReadMessageIds().value(a), ofA);
        QVERIFY(!unread.lastReadMessageIds().contains(gone));  // as no mark would file it

        unread.markChannelsRead({a});
        unread.markChannelsRead({});
        QCOMPARE(published.count(), 1);
        unread.markChannelsRead({b, a});
        QCOMPARE(published.count(), 2);
        QCOMPARE(unread.unreadCountForChannel(b), 0);
    }

    // Hours of messages that come, are read and go keep nothing of them: the marks kept are
    // those of the read messages still listed, and the tables shrink back to what the list
    // needs, whatever the shape of the removals.
    void readMessagesThatWentLeaveNothing_data() {
        QTest::addColumn<QString>("shape");
        QTest::newRow("a hundred at a time, the oldest first") << QStringLiteral("few");
        QTest::newRow("more than half at once") << QStringLiteral("most");
        QTest::newRow("one channel's share") << QStringLiteral("channel");
        QTest::newRow("the whole list") << QStringLiteral("all");
        QTest::newRow("a new list without them") << QStringLiteral("new list");
    }
    void readMessagesThatWentLeaveNothing() {
        QFETCH(QString, shape);
        MessageList list;
        UnreadMessageManager unread;
        list.attachUnreadManager(&unread);
        const QUuid a = QUuid::createUuid();
        const QUuid b = QUuid::createUuid();
        // 200 messages stay throughout, read (but for the whole list going); rounds of 2,000
        // come, are read and go. In "channel", the round's messages are A's and the kept ones
        // B's, so that A loses every message it has.
        const bool oneChannel = shape == QStringLiteral("channel");
        constexpr int kKept = 200;
        for (int i = 0; i < kKept; ++i)
            list.append(messageOn(oneChannel || i % 2 ? b : a));
        constexpr int kRounds = 20;
        constexpr int kRound = 2000;
        for (int round = 0; round < kRounds; ++round) {
            const int firstOfRound = list.count();
            for (int i = 0; i < kRound; ++i)
                list.append(messageOn(oneChannel || i % 2 ? a : b));
            unread.markChannelsRead({a, b});
            int position = 0;
            const auto ofRound = [&](const Message&) { return position++ >= firstOfRound; };
            if (shape == QStringLiteral("few")) {
                // Never more than half of the list: each message is taken out on its own.
                for (int start = 0; start < kRound; start += 100) {
                    position = 0;
                    QCOMPARE(list.removeIf([&](const Message&) {
                        const int at = position++;
                        return at >= firstOfRound && at < firstOfRound + 100;
                    }),
                             100);
                }
            } else if (shape == QStringLiteral("most")) {
                QCOMPARE(list.removeIf(ofRound), kRound);
            } else if (oneChannel) {
                QCOMPARE(list.removeIf([&](const Message& m) { return m.channelId == a; }), kRound);
            } else if (shape == QStringLiteral("all")) {
                list.clear();
            } else {
                list.setMessages(list.messageValues().mid(0, firstOfRound));
            }
            QCOMPARE(list.count(), shape == QStringLiteral("all") ? 0 : kKept);
        }
        qsizetype marks = 0;
        for (const UuidSet& read : unread.lastReadMessageIds())
            marks += read.size();
        QCOMPARE(marks, list.count());
        QCOMPARE(unread.unreadCountForChannel(a), 0);
        QCOMPARE(unread.unreadCountForChannel(b), 0);
        // At most eight places per entry kept; none are left of an empty list.
        QVERIFY2(unread.placesKept() <= 8 * list.count(),
                 qPrintable(QString::number(unread.placesKept())));
    }

    // Every window's counts, of channels and of groups, equal a count made afresh from the
    // list, the store and the window's own read marks after any sequence of the changes the
    // program makes: messages coming (also one id twice), removals of every shape (some of
    // everything, a channel's whole share, what a window has read, everything), a new list,
    // single marks and marks of whole channels, channels deleted and made again, members
    // taken from a group or added, groups deleted and added, and a window opened anew. The
    // marks kept are those made, less those of messages that left the list (a mark made ahead
    // of its message stays until the message has come and gone), and the tracker's memory
    // follows what it keeps, however many messages went before.
    void everyCountEqualsAFreshCount_data() {
        QTest::addColumn<quint32>("seed");
        // add, remove some, remove a channel's, remove what a window read, mark one, mark
        // channels, change the channels, change the groups, new list, new window
        QTest::addColumn<QList<int>>("weights");
        QTest::newRow("mostly messages and marks")
            << 11u << QList<int>{40, 8, 4, 8, 12, 12, 3, 3, 1, 1};
        QTest::newRow("read removals and marks")
            << 17u << QList<int>{30, 4, 4, 20, 10, 20, 4, 4, 1, 1};
        QTest::newRow("channels and groups change often")
            << 23u << QList<int>{30, 6, 6, 10, 6, 10, 14, 14, 2, 2};
        QTest::newRow("big removals") << 29u << QList<int>{40, 15, 10, 15, 5, 10, 2, 2, 1, 1};
        // Messages come, are read and go, as with a read-only clearing over hours.
        QTest::newRow("a long run of read messages going")
            << 31u << QList<int>{50, 2, 2, 30, 2, 14, 0, 0, 0, 0};
    }
    void everyCountEqualsAFreshCount() {
        QFETCH(quint32, seed);
        QFETCH(QList<int>, weights);
        QRandomGenerator random(seed);
        auto below = [&](qsizetype bound) { return qsizetype(random.bounded(int(bound))); };
        auto chance = [&](int percent) { return int(random.bounded(100)) < percent; };

        SettingsStore store(m_dir.filePath(QStringLiteral("fresh%1.json").arg(seed)));
        ChannelManager channels(store);
        // Every id a message or a group may name: channels that exist now, that were deleted
        // (and may come back), and one that never was a channel.
        QList<QUuid> pool;
        for (int i = 0; i < 6; ++i)
            pool.append(QUuid::createUuid());
        QList<Channel> initial;
        for (int i = 0; i < 4; ++i) {
            Channel c;
            c.id = pool[i];
            c.name = QStringLiteral("C%1").arg(i);
            initial.append(c);
        }
        channels.setChannels(initial);
        auto makeGroup = [](QList<QUuid> ids) {
            Group g;
            g.id = QUuid::createUuid();
            g.name = QStringLiteral("G");
            g.channelIds = std::move(ids);
            return g;
        };
        channels.setGroups({makeGroup({pool[0], pool[1], pool[4]}),
                            makeGroup({pool[1], pool[1], pool[2], pool[5]}), makeGroup({})});
        auto anyId = [&] { return pool[below(pool.size())]; };
        auto anyChannel = [&]() -> std::optional<QUuid> {
            if (chance(10))
                return std::nullopt;
            return anyId();
        };

        MessageList list;
        constexpr int kWindows = 3;
        std::array<std::unique_ptr<UnreadMessageManager>, kWindows> windows;
        // What each window has marked, kept apart from the managers: channel -> ids, and for
        // the posts without a channel, group -> ids.
        std::array<UuidHash<UuidSet>, kWindows> marks;
        std::array<UuidHash<UuidSet>, kWindows> postMarks;
        for (auto& window : windows) {
            window = std::make_unique<UnreadMessageManager>();
            list.attachUnreadManager(window.get());
        }

        // The unread counts of window `w` made afresh, from the list and the marks kept apart,
        // in one pass over the list: by channel, and the posts without a channel by group.
        struct FreshCounts {
            UuidHash<int> byChannel;
            UuidHash<int> postsByGroup;
        };
        auto freshCounts = [&](int w, const QList<Message>& listed) {
            FreshCounts fresh;
            const auto isMarked = [](const UuidHash<UuidSet>& kept, const QUuid& key,
                                     const QUuid& id) {
                const auto read = kept.constFind(key);
                return read != kept.cend() && read->contains(id);
            };
            for (const Message& m : listed) {
                if (m.channelId) {
                    if (!isMarked(marks[w], *m.channelId, m.id))
                        ++fresh.byChannel[*m.channelId];
                } else if (m.groupId && !isMarked(postMarks[w], *m.groupId, m.id)) {
                    ++fresh.postsByGroup[*m.groupId];
                }
            }
            return fresh;
        };
        auto freshChannel = [&](const FreshCounts& fresh, const std::optional<QUuid>& channel) {
            return channel ? fresh.byChannel.value(*channel) : 0;
        };
        // The group's listed channels the store has (a repeated one again), and its posts;
        // nothing for a group the store does not have. `stored`: the store's groups and
        // channels, taken once for every window.
        struct Stored {
            QList<Group> groups;
            UuidSet channels;
        };
        auto freshGroup = [&](const FreshCounts& fresh, const Stored& stored,
                              const QUuid& groupId) {
            for (const Group& g : stored.groups) {
                if (g.id != groupId)
                    continue;
                int count = fresh.postsByGroup.value(groupId);
                for (const QUuid& id : g.channelIds)
                    if (stored.channels.contains(id))
                        count += fresh.byChannel.value(id);
                return count;
            }
            return 0;
        };

        // Each message's id under its channel, or under its group for a post without one.
        auto listedPairs = [&] {
            QSet<std::pair<QUuid, QUuid>> pairs;
            for (const Message& m : list.messages())
                if (m.channelId)
                    pairs.insert({*m.channelId, m.id});
            return pairs;
        };
        auto listedPosts = [&] {
            QSet<std::pair<QUuid, QUuid>> pairs;
            for (const Message& m : list.messages())
                if (!m.channelId && m.groupId)
                    pairs.insert({*m.groupId, m.id});
            return pairs;
        };
        // A group of the store, or now and then one that is not there (any more).
        auto anyGroup = [&] {
            const QList<Group> groups = channels.groups();
            return groups.isEmpty() || chance(20) ? QUuid::createUuid()
                                                  : groups[below(groups.size())].id;
        };

        const int total = std::accumulate(weights.cbegin(), weights.cend(), 0);
        int removalsTold = 0;
        int marksGone = 0;
        // What the list held after the step before.
        QSet<std::pair<QUuid, QUuid>> listedBefore;
        QSet<std::pair<QUuid, QUuid>> postsBefore;
        for (int step = 0; step < 1500; ++step) {
            int roll = int(random.bounded(total));
            int op = 0;
            while (roll >= weights[op])
                roll -= weights[op++];
            const int w = int(below(kWindows));
            QString did;
            switch (op) {
                case 0: {
                    Message m = messageOn(anyChannel());
                    // Without a channel, often posted into a group.
                    if (!m.channelId && chance(70))
                        m.groupId = anyGroup();
                    // A peer or a restored backup may bring an id the list holds already.
                    if (!list.isEmpty() && chance(5))
                        m.id = list.messages().at(below(list.count())).id;
                    list.append(m);
                    did = QStringLiteral("add");
                    break;
                }
                case 1: {
                    const int share = std::array{5, 30, 60, 95}[below(4)];
                    list.removeIf([&](const Message&) { return chance(share); });
                    did = QStringLiteral("remove %1 %").arg(share);
                    break;
                }
                case 2: {
                    const QUuid channel = anyId();
                    list.removeIf([&](const Message& m) { return m.channelId == channel; });
                    did = QStringLiteral("remove a channel's");
                    break;
                }
                case 3: {
                    // The read-only clearing: what this window has read, of one channel or of
                    // all, sometimes only part of it (the older messages).
                    const std::optional<QUuid> only =
                        chance(50) ? std::optional<QUuid>(anyId()) : std::nullopt;
                    const int share = chance(50) ? 100 : 50;
                    list.removeIf([&](const Message& m) {
                        return m.channelId && (!only || m.channelId == only) &&
                               marks[w].value(*m.channelId).contains(m.id) && chance(share);
                    });
                    did = QStringLiteral("remove what window %1 read").arg(w);
                    break;
                }
                case 4: {
                    // Under a random channel, often the message's own; sometimes an id no
                    // message has.
                    QUuid id = QUuid::createUuid();
                    std::optional<QUuid> channel = anyChannel();
                    if (!list.isEmpty() && chance(90)) {
                        const Message& m = list.messages().at(below(list.count()));
                        id = m.id;
                        if (chance(70))
                            channel = m.channelId;
                    }
                    windows[w]->markMessageRead(id, channel);
                    if (channel)
                        marks[w][*channel].insert(id);
                    did = QStringLiteral("mark one in window %1").arg(w);
                    break;
                }
                case 5: {
                    QList<QUuid> scope;
                    for (qsizetype n = below(4); n >= 0; --n)
                        scope.append(anyId());
                    // A group's scope marks its posts too.
                    QList<QUuid> postsOf;
                    if (chance(50))
                        postsOf.append(anyGroup());
                    windows[w]->markChannelsRead(scope, postsOf);
                    for (const Message& m : list.messages()) {
                        if (m.channelId && scope.contains(*m.channelId))
                            marks[w][*m.channelId].insert(m.id);
                        if (!m.channelId && m.groupId && postsOf.contains(*m.groupId))
                            postMarks[w][*m.groupId].insert(m.id);
                    }
                    did = QStringLiteral("mark channels in window %1").arg(w);
                    break;
                }
                case 6: {
                    const QUuid id = pool[below(pool.size() - 1)];  // the last never exists
                    if (channels.channel(id)) {
                        channels.deleteChannel(id);
                        did = QStringLiteral("delete a channel");
                    } else {
                        Channel c;
                        c.id = id;
                        c.name = QStringLiteral("again");
                        channels.addChannel(c);
                        did = QStringLiteral("make a channel again");
                    }
                    break;
                }
                case 7: {
                    QList<Group> groups = channels.groups();
                    if (groups.isEmpty() || chance(15)) {
                        groups.append(makeGroup({anyId(), anyId()}));
                        did = QStringLiteral("add a group");
                    } else {
                        Group& g = groups[below(groups.size())];
                        if (chance(15)) {
                            const QUuid gone = g.id;
                            groups.removeIf([&](const Group& x) { return x.id == gone; });
                            did = QStringLiteral("delete a group");
                        } else if (!g.channelIds.isEmpty() && chance(50)) {
                            g.channelIds.removeAt(below(g.channelIds.size()));
                            did = QStringLiteral("take a member from a group");
                        } else {
                            g.channelIds.append(anyId());
                            did = QStringLiteral("add a member to a group");
                        }
                    }
                    channels.setGroups(groups);
                    break;
                }
                case 8: {
                    QList<Message> kept;
                    for (const Message& m : list.messages())
                        if (chance(70))
                            kept.insert(below(kept.size() + 1), m);
                    list.setMessages(kept);
                    did = QStringLiteral("a new list");
                    break;
                }
                default: {
                    list.detachUnreadManager(windows[w].get());
                    windows[w] = std::make_unique<UnreadMessageManager>();
                    list.attachUnreadManager(windows[w].get());
                    marks[w].clear();
                    postMarks[w].clear();
                    did = QStringLiteral("window %1 opened anew").arg(w);
                    break;
                }
            }
            if (op >= 1 && op <= 3)
                ++removalsTold;
            // A message that left the list takes its marks along: none can come back to them.
            const auto dropGone = [&](const QSet<std::pair<QUuid, QUuid>>& before,
                                      const QSet<std::pair<QUuid, QUuid>>& after,
                                      std::array<UuidHash<UuidSet>, kWindows>& kept) {
                for (const auto& [key, id] : before)
                    if (!after.contains({key, id}))
                        for (auto& windowMarks : kept)
                            if (const auto read = windowMarks.find(key);
                                read != windowMarks.end() && read->remove(id)) {
                                ++marksGone;
                                if (read->isEmpty())
                                    windowMarks.erase(read);
                            }
            };
            QSet<std::pair<QUuid, QUuid>> listed = listedPairs();
            QSet<std::pair<QUuid, QUuid>> posts = listedPosts();
            dropGone(listedBefore, listed, marks);
            dropGone(postsBefore, posts, postMarks);
            listedBefore = std::move(listed);
            postsBefore = std::move(posts);

            auto fail = [&](const QString& what, int window, int kept, int fresh) {
                return QStringLiteral("step %1 (%2): %3 in window %4 counts %5, afresh %6")
                    .arg(step)
                    .arg(did, what)
                    .arg(window)
                    .arg(kept)
                    .arg(fresh);
            };
            // Asked of every window: the list as a plain list (the recount's argument), the
            // channels and groups to ask about, and the tables the listed messages need.
            const QList<Message> values = list.messageValues();
            QList<std::optional<QUuid>> asked(pool.cbegin(), pool.cend());
            asked.append(std::nullopt);
            Stored stored{channels.groups(), {}};
            for (const Channel& c : channels.channels())
                stored.channels.insert(c.id);
            QList<QUuid> groups;
            for (const Group& g : std::as_const(stored.groups))
                groups.append(g.id);
            groups.append(QUuid::createUuid());
            UuidSet listedChannelTables;
            UuidSet listedPostTables;
            for (const Message& m : values) {
                if (m.channelId)
                    listedChannelTables.insert(*m.channelId);
                else if (m.groupId)
                    listedPostTables.insert(*m.groupId);
            }
            for (int v = 0; v < kWindows; ++v) {
                const UnreadMessageManager& unread = *windows[v];
                if (unread.lastReadMessageIds() != marks[v])
                    QFAIL(qPrintable(QStringLiteral("step %1 (%2): the read marks of window %3 "
                                                    "differ from the marks made")
                                         .arg(step)
                                         .arg(did)
                                         .arg(v)));
                // An entry per listed id and per mark at most, in a table per channel and per
                // group posted into; a table holds at most eight places per entry, or its
                // fewest (16).
                qsizetype entries = list.count();
                UuidSet channelTables = listedChannelTables;
                UuidSet postTables = listedPostTables;
                for (const auto& [kept, tables] :
                     {std::pair{&marks[v], &channelTables}, std::pair{&postMarks[v], &postTables}})
                    for (auto read = kept->cbegin(); read != kept->cend(); ++read) {
                        entries += read->size();
                        tables->insert(read.key());
                    }
                const qsizetype tables = channelTables.size() + postTables.size();
                if (unread.placesKept() > 16 * tables + 8 * entries)
                    QFAIL(qPrintable(QStringLiteral("step %1 (%2): window %3 keeps %4 places "
                                                    "for %5 messages and marks")
                                         .arg(step)
                                         .arg(did)
                                         .arg(v)
                                         .arg(unread.placesKept())
                                         .arg(entries)));
                const FreshCounts counts = freshCounts(v, values);
                for (const std::optional<QUuid>& channel : std::as_const(asked)) {
                    const int fresh = freshChannel(counts, channel);
                    const int kept = unread.unreadCountForChannel(channel);
                    if (kept != fresh)
                        QFAIL(qPrintable(fail(QStringLiteral("a channel"), v, kept, fresh)));
                    const int recounted = unread.unreadCountForChannel(values, channel);
                    if (recounted != fresh)
                        QFAIL(qPrintable(
                            fail(QStringLiteral("a channel over the list"), v, recounted, fresh)));
                }
                for (const QUuid& group : std::as_const(groups)) {
                    const int fresh = freshGroup(counts, stored, group);
                    const int kept = unread.unreadCountForGroup(group, channels);
                    if (kept != fresh)
                        QFAIL(qPrintable(fail(QStringLiteral("a group"), v, kept, fresh)));
                    const int recounted = unread.unreadCountForGroup(group, values, channels);
                    if (recounted != fresh)
                        QFAIL(qPrintable(
                            fail(QStringLiteral("a group over the list"), v, recounted, fresh)));
                }
            }
        }
        QVERIFY(removalsTold > 50);
        QVERIFY(marksGone > 50);
        QVERIFY(list.count() > 0);
    }
};

QTEST_GUILESS_MAIN(TestUnreadMessageManager)
#include "platform/uuid_key.h"
#include "tst_unread_message_manager.moc"
