// The shared transcript list: its change signals and the unread managers it keeps current.
#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <atomic>
#include <thread>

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

    // Copies of the list are taken all the time (every feed of the share and the dashboard,
    // possibly every message): appending must still leave every message where it is, at any
    // length and across the block boundaries, and a copy must keep what it saw.
    void appendingWhileCopiesAreHeldCopiesNothing_data() {
        QTest::addColumn<int>("before");
        QTest::newRow("empty") << 0;
        QTest::newRow("inside a block") << 100;
        QTest::newRow("at a block boundary") << int(MessageSequence::kBlockSize);
        QTest::newRow("many blocks") << 10 * int(MessageSequence::kBlockSize) + 3;
    }
    void appendingWhileCopiesAreHeldCopiesNothing() {
        QFETCH(int, before);
        MessageList list;
        const QUuid channel = QUuid::createUuid();
        for (int i = 0; i < before; ++i)
            list.append(on(channel, QString::number(i)));
        QList<MessageSequence> copies;
        QList<const Message*> places;
        for (int i = 0; i < 2 * MessageSequence::kBlockSize + 1; ++i) {
            copies.append(list.messages());
            list.append(on(channel, QStringLiteral("new %1").arg(i)));
            places.append(&list.messages().last());
        }
        for (qsizetype i = 0; i < places.size(); ++i)
            QCOMPARE(&list.messages().at(before + i), places.at(i));
        for (qsizetype i = 0; i < copies.size(); ++i) {
            QCOMPARE(copies.at(i).size(), before + i);
            if (i > 0)
                QCOMPARE(&copies.at(i).last(), places.at(i - 1));
        }
        QCOMPARE(list.count(), before + places.size());
        QCOMPARE(list.messages().last().text, QStringLiteral("new %1").arg(places.size() - 1));
    }

    // A copy never changes: not by a translation, a removal or a replacement of the list.
    void aCopyKeepsWhatItSaw_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("translation") << "translation";
        QTest::newRow("removal") << "removal";
        QTest::newRow("replacement") << "replacement";
        QTest::newRow("clear") << "clear";
    }
    void aCopyKeepsWhatItSaw() {
        QFETCH(QString, change);
        MessageList list;
        const QUuid channel = QUuid::createUuid();
        for (int i = 0; i < 300; ++i)
            list.append(on(channel, QString::number(i)));
        const MessageSequence copy = list.messages();
        const QList<Message> seen = copy.toList();
        const QUuid target = list.messages().at(280).id;
        if (change == QLatin1String("translation")) {
            QVERIFY(list.setTranslation(target, QStringLiteral("x"), {}, {}));
            QCOMPARE(list.message(target)->translatedText, std::optional<QString>("x"));
            // Appending after a translation goes on behind it.
            list.append(on(channel, QStringLiteral("after")));
            QCOMPARE(list.messages().at(280).translatedText, std::optional<QString>("x"));
            QCOMPARE(list.messages().last().text, QStringLiteral("after"));
        } else if (change == QLatin1String("removal")) {
            QCOMPARE(list.removeIf([](const Message& m) { return m.text.size() == 2; }), 90);
            QVERIFY(!list.message(list.messages().at(0).id)->text.isEmpty());
            QCOMPARE(list.message(target)->text, QStringLiteral("280"));
        } else if (change == QLatin1String("replacement")) {
            list.setMessages({on(channel, "only")});
            QVERIFY(!list.message(target));
        } else {
            list.clear();
            QVERIFY(!list.message(target));
        }
        QCOMPARE(copy.toList(), seen);
    }

    // A copy let go on another thread hands the messages back to the list only once that
    // thread is done reading them, so the removal that then moves them where they are cannot
    // race with its reads. The threads share nothing else that orders them (the flag is
    // relaxed): under ThreadSanitizer, a count of holders read without acquire is a race here.
    void aCopyLetGoOnAnotherThreadIsDoneReadingBeforeTheListChangesIt() {
        MessageList list;
        const QUuid channel = QUuid::createUuid();
        for (int i = 0; i < 600; ++i)
            list.append(on(channel, QString::number(i)));
        std::atomic<bool> letGo{false};
        qsizetype characters = 0;
        std::thread reader([copy = list.messages(), &letGo, &characters]() mutable {
            for (const Message& message : copy)
                characters += message.text.size();
            copy = MessageSequence();
            letGo.store(true, std::memory_order_relaxed);
        });
        const QDeadlineTimer deadline(60000);
        while (!letGo.load(std::memory_order_relaxed) && !deadline.hasExpired())
            std::this_thread::yield();
        const bool wasLetGo = letGo.load(std::memory_order_relaxed);
        // Every message behind the first moves forward.
        QCOMPARE(list.removeIf([](const Message& m) { return m.text == QLatin1String("0"); }), 1);
        reader.join();
        QVERIFY(wasLetGo);
        QCOMPARE(characters, 10 + 90 * 2 + 500 * 3);
        QCOMPARE(list.count(), 599);
        QCOMPARE(list.messages().first().text, QStringLiteral("1"));
        QCOMPARE(list.messages().last().text, QStringLiteral("599"));
    }

    // Several messages with one id (a restored backup, a peer's post that reuses an id): the
    // first one is found and takes the translation, whichever road each copy came by; once it
    // is gone, the next one is.
    void theFirstMessageWithAnIdIsTheOneFound_data() {
        QTest::addColumn<QString>("road");  // how the copies came into the list
        QTest::newRow("both in one setMessages") << "set";
        QTest::newRow("both appended") << "append";
        QTest::newRow("the second appended after a setMessages") << "set, append";
    }
    void theFirstMessageWithAnIdIsTheOneFound() {
        QFETCH(QString, road);
        MessageList list;
        Message first = on(QUuid::createUuid(), "first");
        Message second = first;
        second.text = QStringLiteral("second");
        if (road == "set") {
            list.setMessages({first, second});
        } else if (road == "append") {
            list.append(first);
            list.append(second);
        } else {
            list.setMessages({first});
            list.append(second);
        }
        QCOMPARE(list.message(first.id)->text, QStringLiteral("first"));
        QVERIFY(list.setTranslation(first.id, QStringLiteral("x"), {}, {}));
        QCOMPARE(list.messages().at(0).translatedText, std::optional<QString>("x"));
        QVERIFY(!list.messages().at(1).translatedText);
        list.removeIf([](const Message& m) { return m.text == QLatin1String("first"); });
        QCOMPARE(list.message(first.id)->text, QStringLiteral("second"));
    }

    // The list against a plain list that takes the same changes: removals of every size and
    // shape (a few, most, all, runs across blocks, every message with some ids, every message
    // at or before a time, alone or with another condition, whatever zone the times are
    // written in, also times that are not valid), messages
    // sharing an id, translations by id, replacements, and copies of the list held across
    // the changes or let go first (a removal then works in place, or copies what stays).
    // After every step: the same messages, each id finds its first message, a gone id finds
    // nothing, and every copy still holds what it saw.
    void everyChangeKeepsTheListAndItsLookUps_data() {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<int>("keepCopies");  // of 4 steps, how many take a copy and hold it
        QTest::newRow("no copy held") << 3u << 0;
        QTest::newRow("copies held now and then") << 5u << 1;
        QTest::newRow("copies held mostly") << 7u << 3;
    }
    void everyChangeKeepsTheListAndItsLookUps() {
        QFETCH(quint32, seed);
        QFETCH(int, keepCopies);
        QRandomGenerator random(seed);
        const auto below = [&](qsizetype bound) {
            return bound <= 0 ? qsizetype(0) : qsizetype(random.bounded(int(bound)));
        };
        const QUuid channel = QUuid::createUuid();
        MessageList list;
        QList<Message> expected;
        QList<QUuid> seenIds;
        QList<std::pair<MessageSequence, QList<Message>>> copies;
        int made = 0;
        // Times around one moment (far from any zone's change of daylight time), written in the
        // local zone, in UTC or with an offset, and now and then not valid.
        const QDateTime base(QDate(2026, 1, 15), QTime(12, 0), Qt::LocalTime);
        const auto anyTime = [&]() -> QDateTime {
            const QDateTime local = base.addSecs(below(600) - 300);
            switch (random.bounded(8)) {
                case 0:
                    return local.toUTC();
                case 1:
                    return local.toOffsetFromUtc(2 * 3600 + 1800);
                case 2:
                    return QDateTime();
                default:
                    return local;
            }
        };
        const auto newMessage = [&] {
            Message m = on(channel, QStringLiteral("m%1").arg(made++));
            m.timestamp = anyTime();
            // Now and then an id the list had before, kept or gone.
            if (!seenIds.isEmpty() && random.bounded(5) == 0)
                m.id = seenIds.at(below(seenIds.size()));
            seenIds.append(m.id);
            return m;
        };
        for (int step = 0; step < 200; ++step) {
            // A few copies at a time, each held for some steps.
            if (copies.size() == 3 || (!copies.isEmpty() && random.bounded(2)))
                copies.removeAt(below(copies.size()));
            if (random.bounded(4) < keepCopies)
                copies.append({list.messages(), expected});
            QString did;
            // The list stays within a few blocks, so that every step can be checked whole.
            const int roll = expected.size() > 1500 ? 60 : int(random.bounded(100));
            if (roll < 55) {
                const qsizetype count = 1 + below(int(MessageSequence::kBlockSize) + 40);
                for (qsizetype i = 0; i < count; ++i) {
                    const Message m = newMessage();
                    list.append(m);
                    expected.append(m);
                }
                did = QStringLiteral("append %1").arg(count);
            } else if (roll < 85) {
                // Which go: a share of all, a run, every message with some of the ids, every
                // other one, or those at or before a time (some of them).
                const int shape = int(random.bounded(5));
                QDateTime cutoff = random.bounded(10) == 0 ? QDateTime() : anyTime();
                if (!expected.isEmpty() && random.bounded(3) == 0)
                    cutoff = expected.at(below(expected.size())).timestamp;  // the same moment
                const bool also = random.bounded(2);
                const auto alsoGoes = [](const Message& m) { return m.text.size() % 2 == 0; };
                const int share = std::array{2, 50, 90, 100}[random.bounded(4)];
                const qsizetype from = below(expected.size());
                const qsizetype to = from + below(expected.size() - from + 1);
                QSet<QUuid> ids;
                for (int i = 0; i < 3 && !expected.isEmpty(); ++i)
                    ids.insert(expected.at(below(expected.size())).id);
                QSet<QString> going;
                for (qsizetype i = 0; i < expected.size(); ++i) {
                    const Message& m = expected.at(i);
                    const bool goes = shape == 0   ? int(random.bounded(100)) < share
                                      : shape == 1 ? i >= from && i < to
                                      : shape == 2 ? ids.contains(m.id)
                                      : shape == 3
                                          ? i % 2 == 0
                                          : !(m.timestamp > cutoff) && (!also || alsoGoes(m));
                    if (goes)
                        going.insert(expected.at(i).text);
                }
                const auto goes = [&](const Message& m) { return going.contains(m.text); };
                if (shape == 4)
                    QCOMPARE(list.removeCreatedUpTo(cutoff,
                                                    also ? std::function(alsoGoes)
                                                         : std::function<bool(const Message&)>()),
                             int(going.size()));
                else
                    QCOMPARE(list.removeIf(goes), int(going.size()));
                expected.removeIf(goes);
                did = QStringLiteral("remove %1 (shape %2)").arg(going.size()).arg(shape);
            } else if (roll < 95) {
                if (expected.isEmpty())
                    continue;
                const QUuid id = expected.at(below(expected.size())).id;
                const QString translation = QStringLiteral("t%1").arg(step);
                QVERIFY(list.setTranslation(id, translation, {}, {}));
                for (Message& m : expected) {
                    if (m.id == id) {
                        m.translatedText = translation;
                        break;
                    }
                }
                did = QStringLiteral("translate");
            } else {
                QList<Message> replacement;
                for (qsizetype i = below(600); i > 0; --i)
                    replacement.append(newMessage());
                list.setMessages(replacement);
                expected = replacement;
                did = QStringLiteral("replace with %1").arg(replacement.size());
            }
            const QString where = QStringLiteral("step %1, %2").arg(step).arg(did);
            if (list.messages().toList() != expected)
                QFAIL(qPrintable(where + QStringLiteral(": the messages differ")));
            QSet<QUuid> present;
            for (const Message& m : std::as_const(expected)) {
                if (present.contains(m.id))
                    continue;
                present.insert(m.id);
                const std::optional<Message> found = list.message(m.id);
                if (!found || found->text != m.text)
                    QFAIL(qPrintable(where + QStringLiteral(": %1 not found first").arg(m.text)));
            }
            for (int i = 0; i < 200 && !seenIds.isEmpty(); ++i) {
                const QUuid& id = seenIds.at(below(seenIds.size()));
                if (!present.contains(id) && list.message(id))
                    QFAIL(qPrintable(where + QStringLiteral(": a gone id is found")));
            }
            for (const auto& [copy, saw] : std::as_const(copies))
                if (copy.toList() != saw)
                    QFAIL(qPrintable(where + QStringLiteral(": a copy changed")));
        }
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
