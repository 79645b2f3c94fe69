#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <numeric>

#include "model/channel_manager.h"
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
        const QUuid b = QUuid::createUuid();  // names no channel: its messages still count
        Channel channelA;
        channelA.id = a;
        channels.addChannel(channelA);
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
        Message grouped = messageOn({});
        grouped.groupId = both.id;  // no channel: never unread
        messages.append(grouped);

        UnreadMessageManager unread;
        QCOMPARE(unread.unreadCountForGroup(both.id, messages, channels), 3);
        QCOMPARE(unread.unreadCountForGroup(twice.id, messages, channels), 5);
        QCOMPARE(unread.unreadCountForGroup(empty.id, messages, channels), 0);
        QCOMPARE(unread.unreadCountForGroup(QUuid::createUuid(), messages, channels), 0);
        QCOMPARE(unread.unreadCountForGroup(std::nullopt, messages, channels), 0);
        QCOMPARE(unread.unreadCountForGroup(both.id, {}, channels), 0);

        // Read state belongs to one window.
        UnreadMessageManager otherWindow;
        unread.markMessageRead(messages[0].id, a);
        QCOMPARE(unread.unreadCountForGroup(both.id, messages, channels), 2);
        QCOMPARE(otherWindow.unreadCountForGroup(both.id, messages, channels), 3);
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
        for (int i = 0; i < 5; ++i)
            ids.append(QUuid::createUuid());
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
};

QTEST_GUILESS_MAIN(TestUnreadMessageManager)
#include "tst_unread_message_manager.moc"
