#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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
};

QTEST_GUILESS_MAIN(TestUnreadMessageManager)
#include "tst_unread_message_manager.moc"
