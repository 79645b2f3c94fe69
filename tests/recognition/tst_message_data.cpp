/*
 * Exercises a recognized message from its record, through the publisher that hands finished
 * records on, to the notice that brings a translation back over the default notification centre.
 * One helper builds records with equal content but different message ids, so content is checked
 * with == and identity with messageId. The translation cases drive a manager with a fake service
 * and a fake clock, then read the posts collected by a spy and the captured console lines. The spy
 * has to exist before the request is made, because it collects posts only from its construction
 * on.
 */
#include <QSignalSpy>
#include <QTest>

#include "fake_clock.h"
#include "fake_translation_service.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/uuid_text.h"
#include "recognition/message_data.h"
#include "recognition/message_data_publisher.h"
#include "recognition/translation_manager.h"
#include "recognition/translation_notice.h"

using namespace std::chrono_literals;

namespace {

const QUuid kChannel = QUuid::fromString(QStringLiteral("6F1E3C2A-0B4D-4E5F-8A9B-1C2D3E4F5A6B"));
// Two distinct ids, so swapping them gives the same members in another order.
const QUuid kKeywordA = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));
const QUuid kKeywordB = QUuid::fromString(QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"));

// Two calls give records that are equal under == yet have different message ids. The spaces around
// the text let a trimmed copy count as different, and translatedText stays unset.
MessageData sample() {
    MessageData record;
    record.text = QStringLiteral(" cue lights ");
    record.channelId = kChannel;
    record.detectedKeywords = {kKeywordA, kKeywordB};
    record.triggeredAutomation = true;
    return record;
}

// Records every "MessageTranslated" delivered on the default centre while it lives.
struct TranslatedSpy {
    // Context object for the lambda below, which captures this and so must not run once the spy is
    // gone. A QObject member also makes the struct non-copyable, so the captured pointer cannot
    // refer to some other copy.
    QObject context;
    QList<QVariantMap> posts;

    TranslatedSpy() {
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("MessageTranslated"), &context,
            [this](const Notification& n) { posts.append(n.userInfo); });
    }
};

}  // namespace

class TestMessageData : public QObject {
    Q_OBJECT

private slots:
    void aNewRecordHasNoTranslationAndItsOwnMessageId() {
        const MessageData a;
        const MessageData b;
        QVERIFY(!a.translatedText);
        QVERIFY(!a.channelId);
        QVERIFY(a.detectedKeywords.isEmpty());
        QVERIFY(!a.triggeredAutomation);
        QVERIFY(!a.messageId.isNull());
        QVERIFY(a.messageId != b.messageId);
        // A copy keeps its id: the id names the message, not the object, so passing a record by
        // value does not turn it into another message.
        const MessageData copy = a;
        QCOMPARE(copy.messageId, a.messageId);
    }

    // The first row changes nothing, and each later row changes one field of sample(), so an
    // expected false shows that this field takes part in ==.
    void equalityComparesTheFiveFields_data() {
        QTest::addColumn<MessageData>("other");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same fields, other message id") << sample() << true;
        MessageData r = sample();
        // The same two ids swapped: the list is compared by position, not as a set.
        r.detectedKeywords = {kKeywordB, kKeywordA};
        QTest::newRow("keywords in another order") << r << false;
        r = sample();
        r.text = QStringLiteral("cue lights");
        QTest::newRow("text trimmed") << r << false;
        r = sample();
        r.channelId.reset();
        QTest::newRow("no channel") << r << false;
        r = sample();
        // An optional that holds a null QString still holds a value, so it differs from the unset
        // one in sample().
        r.translatedText = QString();
        QTest::newRow("empty translation vs none") << r << false;
        r = sample();
        r.triggeredAutomation = false;
        QTest::newRow("automation flag") << r << false;
    }
    void equalityComparesTheFiveFields() {
        QFETCH(MessageData, other);
        QFETCH(bool, equal);
        // This call makes another record, so in each row the two sides have different message ids
        // and an id comparison inside == would break the first row.
        QCOMPARE(sample() == other, equal);
    }

    void everyPublishedRecordIsDeliveredOnce() {
        MessageDataPublisher publisher;
        QList<MessageData> delivered;
        connect(&publisher, &MessageDataPublisher::messageFinalized, this,
                [&](const MessageData& record) { delivered.append(record); });
        // Counts changes of the current record apart from deliveries: publish raises both signals,
        // clear only this one.
        QSignalSpy changed(&publisher, &MessageDataPublisher::finalizedMessageDataChanged);

        const MessageData first = sample();
        // A publisher that skipped a value equal to its current one would drop this record, which
        // is why the checks below compare message ids.
        const MessageData second = sample();  // equal content, another message
        publisher.publish(first);
        publisher.publish(second);

        QCOMPARE(delivered.size(), 2);
        QCOMPARE(delivered[0].messageId, first.messageId);
        QCOMPARE(delivered[1].messageId, second.messageId);
        QVERIFY(publisher.finalizedMessageData());
        QCOMPARE(publisher.finalizedMessageData()->messageId, second.messageId);
        QCOMPARE(changed.count(), 2);

        publisher.clear();
        QVERIFY(!publisher.finalizedMessageData());
        QCOMPARE(changed.count(), 3);
        // The publisher is already empty, so the count stays at 3. The number of deliveries stays
        // at 2, since clearing hands no record on.
        publisher.clear();
        QCOMPARE(changed.count(), 3);
        QCOMPARE(delivered.size(), 2);
    }

    void queuedDeliveriesKeepEveryRecord() {
        MessageDataPublisher publisher;
        QList<QUuid> delivered;
        // Declared after delivered and so destroyed before it. Destroying a receiver discards its
        // pending queued calls, which write to delivered by reference.
        QObject receiver;
        connect(
            &publisher, &MessageDataPublisher::messageFinalized, &receiver,
            [&](const MessageData& record) { delivered.append(record.messageId); },
            Qt::QueuedConnection);
        const MessageData a = sample();
        const MessageData b = sample();
        // Both calls return before the lambda runs for the first time. Each queued call carries
        // its own copy of the record, so the result is a then b, not the latest record twice.
        publisher.publish(a);
        publisher.publish(b);
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 20000);
        QCOMPARE(delivered, QList<QUuid>({a.messageId, b.messageId}));
    }

    void theNoticeCarriesTextTranslationAndMessageId() {
        const QUuid id = QUuid::createUuid();
        const QVariantMap info =
            TranslationNotice{QStringLiteral("hello"), QStringLiteral("hola"), id}.userInfo();
        // QVariantMap keeps its keys sorted, so the expected list is alphabetical whatever the
        // order of insertion.
        QCOMPARE(info.keys(), QStringList({QStringLiteral("messageId"), QStringLiteral("text"),
                                           QStringLiteral("translated")}));
        QCOMPARE(info.value(QStringLiteral("messageId")).toString(), uuidString(id));
        // Without an id the key is left out altogether, not stored with an empty value.
        const QVariantMap plain =
            TranslationNotice{QStringLiteral("hello"), QStringLiteral("hola"), std::nullopt}
                .userInfo();
        QCOMPARE(plain.keys(), QStringList({QStringLiteral("text"), QStringLiteral("translated")}));
    }

    void readingANotice_data() {
        // Contains hex letters, so the lower-case row really tests case.
        const QUuid id = QUuid::fromString(QStringLiteral("0E2F0E2F-1A1A-4B4B-8C8C-0D0D0D0D0D0D"));
        QTest::addColumn<QVariantMap>("info");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QUuid>("messageId");
        QTest::newRow("text only")
            << QVariantMap{{"text", "a"}, {"translated", "b"}} << true << QUuid();
        QTest::newRow("with id") << QVariantMap{{"text", "a"},
                                                {"translated", "b"},
                                                {"messageId", uuidString(id)}}
                                 << true << id;
        QTest::newRow("id in lower case") << QVariantMap{{"text", "a"},
                                                         {"translated", "b"},
                                                         {"messageId", uuidString(id).toLower()}}
                                          << true << id;
        QTest::newRow("unreadable id falls back to text")
            << QVariantMap{{"text", "a"}, {"translated", "b"}, {"messageId", "{not-a-uuid}"}}
            << true << QUuid();
        // A value of the wrong type is treated like unreadable id text: the notice is still read,
        // only without an id. A wrong type under "text", two rows down, rejects the whole notice.
        QTest::newRow("id of another type")
            << QVariantMap{{"text", "a"}, {"translated", "b"}, {"messageId", 7}} << true << QUuid();
        QTest::newRow("no translation") << QVariantMap{{"text", "a"}} << false << QUuid();
        QTest::newRow("text not a string")
            << QVariantMap{{"text", 3}, {"translated", "b"}} << false << QUuid();
        QTest::newRow("empty") << QVariantMap() << false << QUuid();
    }
    void readingANotice() {
        QFETCH(QVariantMap, info);
        QFETCH(bool, readable);
        QFETCH(QUuid, messageId);
        const std::optional<TranslationNotice> notice = TranslationNotice::read(info);
        QCOMPARE(notice.has_value(), readable);
        if (!notice)
            return;
        QCOMPARE(notice->text, QStringLiteral("a"));
        QCOMPARE(notice->translated, QStringLiteral("b"));
        // Folds a missing id into the null UUID, so rows with and without an id share one column.
        QCOMPARE(notice->messageId.value_or(QUuid()), messageId);
    }

    void aRequestedTranslationIsPostedForItsMessage() {
        auto service = std::make_shared<FakeTranslationService>();
        FakeClock clock;
        TranslationManager manager(service, clock);
        TranslatedSpy spy;
        ConsoleCapture console;
        const QUuid first = QUuid::createUuid();
        const QUuid second = QUuid::createUuid();

        // Two channels say the same words: each translation names its own message.
        TranslationNotice::request(manager, QStringLiteral("same words"), first,
                                   QStringLiteral("en-US"), QStringLiteral("en-US"),
                                   QStringLiteral("Translation"));
        TranslationNotice::request(manager, QStringLiteral("same words"), second,
                                   QStringLiteral("en-US"), QStringLiteral("en-US"),
                                   QStringLiteral("Multi translation"));
        // Turns the event loop until both posts are in; the 20 seconds are used up only on
        // failure.
        QTRY_COMPARE_WITH_TIMEOUT(spy.posts.size(), 2, 20000);
        QCOMPARE(spy.posts[0].value(QStringLiteral("messageId")).toString(), uuidString(first));
        QCOMPARE(spy.posts[1].value(QStringLiteral("messageId")).toString(), uuidString(second));
        QCOMPARE(spy.posts[0].value(QStringLiteral("translated")).toString(),
                 QStringLiteral("same words"));
        // The last argument of request is the label that opens this line, so the two callbacks can
        // be told apart although their text is the same.
        QVERIFY(console.contains(
            QStringLiteral("📬 Translation callback text=same words hasResult=true")));
        QVERIFY(console.contains(
            QStringLiteral("📬 Multi translation callback text=same words hasResult=true")));
    }

    void aFailedTranslationPostsNothing() {
        auto service = std::make_shared<FakeTranslationService>();
        FakeClock clock;
        TranslationManager manager(service, clock);
        TranslatedSpy spy;
        ConsoleCapture console;
        TranslationNotice::request(manager, QStringLiteral("hello"), QUuid::createUuid(),
                                   QStringLiteral("en-US"), QStringLiteral("es-ES"),
                                   QStringLiteral("Multi translation"));
        // Moves fake time only, so the test does not wait 12 real seconds.
        clock.advance(12s);  // no bridge: the watchdog answers nothing
        QTRY_VERIFY_WITH_TIMEOUT(console.contains(QStringLiteral(
                                     "📬 Multi translation callback text=hello hasResult=false")),
                                 20000);
        // The console line proves that the callback ran. One more turn of the event loop lets a
        // queued post arrive, so an empty list does not just mean that the check came too early.
        QCoreApplication::processEvents();
        QVERIFY(spy.posts.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMessageData)
#include "tst_message_data.moc"
