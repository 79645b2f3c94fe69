// The shared transcript list: its change signals and the unread managers it keeps current.
#include <QSignalSpy>
#include <QTest>

#include "model/message_list.h"
#include "model/unread_message_manager.h"

namespace {

Message on(const QUuid& channel, const QString& text) {
    Message message;
    message.text = text;
    message.channelId = channel;
    return message;
}

}  // namespace

class TestMessageList : public QObject {
    Q_OBJECT

private slots:
    void removeIfAnnouncesOnceAndNothingWhenNothingWent_data() {
        QTest::addColumn<QString>("removed");  // texts matched
        QTest::addColumn<int>("gone");
        QTest::newRow("two of three") << "ab" << 2;
        QTest::newRow("none") << "x" << 0;
        QTest::newRow("all") << "abc" << 3;
    }

    void removeIfAnnouncesOnceAndNothingWhenNothingWent() {
        QFETCH(QString, removed);
        QFETCH(int, gone);
        MessageList list;
        const QUuid channel = QUuid::createUuid();
        for (const char* text : {"a", "b", "c"})
            list.append(on(channel, QString::fromLatin1(text)));
        QSignalSpy changed(&list, &MessageList::messagesChanged);
        QSignalSpy counts(&list, &MessageList::countChanged);

        QCOMPARE(list.removeIf([&](const Message& m) { return removed.contains(m.text); }), gone);
        QCOMPARE(list.count(), 3 - gone);
        QCOMPARE(changed.count(), gone ? 1 : 0);
        QCOMPARE(counts.count(), gone ? 1 : 0);
        if (gone) {
            QCOMPARE(counts.first().at(0).toInt(), 3);
            QCOMPARE(counts.first().at(1).toInt(), 3 - gone);
        }
    }

    void appendAnnouncesTheCountChange() {
        MessageList list;
        QSignalSpy counts(&list, &MessageList::countChanged);
        QSignalSpy appended(&list, &MessageList::messageAppended);
        list.append(on(QUuid::createUuid(), "a"));
        list.append(on(QUuid::createUuid(), "b"));
        QCOMPARE(appended.count(), 2);
        QCOMPARE(counts.count(), 2);
        QCOMPARE(counts.last().at(0).toInt(), 1);
        QCOMPARE(counts.last().at(1).toInt(), 2);

        // Replacing the list with one of equal length changes no count.
        list.setMessages({on(QUuid::createUuid(), "c"), on(QUuid::createUuid(), "d")});
        QCOMPARE(counts.count(), 2);
        list.clear();
        QCOMPARE(counts.count(), 3);
        list.clear();
        QCOMPARE(counts.count(), 3);
    }

    void translationIsStoredByMessageId() {
        MessageList list;
        const Message first = on(QUuid::createUuid(), "hello");
        const Message second = on(QUuid::createUuid(), "hello");
        list.append(first);
        list.append(second);
        QSignalSpy updated(&list, &MessageList::messageUpdated);
        QSignalSpy counts(&list, &MessageList::countChanged);
        QVERIFY(list.setTranslation(second.id, QStringLiteral("hola"), QStringLiteral("en-US"),
                                    QStringLiteral("es-ES")));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(updated.first().at(0).toInt(), 1);
        QCOMPARE(counts.count(), 0);
        QVERIFY(!list.messages().at(0).translatedText);
        QCOMPARE(list.messages().at(1).translatedText, std::optional<QString>("hola"));
        QCOMPARE(list.messages().at(1).targetLocale, std::optional<QString>("es-ES"));

        // The message was cleared while its translation ran.
        list.clear();
        QVERIFY(!list.setTranslation(second.id, QStringLiteral("hola"), {}, {}));
    }

    void attachedUnreadManagersFollowEveryChange() {
        MessageList list;
        const QUuid channel = QUuid::createUuid();
        list.append(on(channel, "before"));
        UnreadMessageManager first;
        list.attachUnreadManager(&first);
        list.attachUnreadManager(&first);
        QCOMPARE(first.unreadCountForChannel(channel), 1);
        {
            UnreadMessageManager second;
            list.attachUnreadManager(&second);
            list.append(on(channel, "after"));
            QCOMPARE(second.unreadCountForChannel(channel), 2);
        }
        // A destroyed manager is simply no longer told.
        list.append(on(channel, "third"));
        QCOMPARE(first.unreadCountForChannel(channel), 3);

        list.removeIf([](const Message& m) { return m.text == QLatin1String("before"); });
        QCOMPARE(first.unreadCountForChannel(channel), 2);
        list.setMessages({on(channel, "only")});
        QCOMPARE(first.unreadCountForChannel(channel), 1);

        list.detachUnreadManager(&first);
        list.clear();
        QCOMPARE(first.unreadCountForChannel(channel), 1);
    }
};

QTEST_GUILESS_MAIN(TestMessageList)
#include "tst_message_list.moc"
