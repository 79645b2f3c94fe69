/*
 * Checks the two forms in which a DashboardSnapshot is served: the JSON document and the HTML
 * page. The tests build snapshots from small helpers, render them through apiDocument() or page(),
 * and compare fields, element texts and message items. DashboardAPIWriter is tested separately,
 * since it keeps encoded messages from one call to the next; its output is compared with a
 * document built in one go. Times come from one fixed UTC moment, and the test of local times sets
 * its own time zone.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>
#include <ctime>

#include "dashboard_page_reader.h"
#include "network/dashboard_content.h"
#include "platform/uuid_text.h"
#include "scoped_environment.h"

namespace {

// In UTC, so the JSON form ends in "Z"; the page shows the same moment in local time.
const QDateTime kAt(QDate(2024, 11, 5), QTime(8, 30, 5), Qt::UTC);

// No abbreviation and an empty one are different inputs here, and the display name test covers
// both.
Channel channel(const QString& name, std::optional<QString> abbreviation = std::nullopt) {
    Channel c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.abbreviation = std::move(abbreviation);
    return c;
}

// Every message gets the same timestamp, so the order the tests expect comes from the position in
// the list alone.
Message message(const QString& text, std::optional<QUuid> channelId = std::nullopt) {
    Message m;
    m.text = text;
    m.timestamp = kAt;
    m.channelId = channelId;
    return m;
}

// Numbering starts at 1, so the last text carries the count: 301 messages run from "m1" to "m301".
QList<Message> numberedMessages(int count) {
    QList<Message> messages;
    for (int i = 1; i <= count; ++i)
        messages.append(message(QStringLiteral("m%1").arg(i)));
    return messages;
}

// A parse error only prints a warning and yields an empty object; the test then fails at its own
// comparison, with the reason in the log.
QJsonObject apiDocument(const DashboardSnapshot& snapshot) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(dashboardAPIJSON(snapshot), &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << "JSON does not parse:" << error.errorString();
    return document.object();
}

// The page's markup without its script (whose templates look like markup).
QString page(const DashboardSnapshot& snapshot) {
    // If the page had no script, indexOf() would give -1 and left() would return the whole page.
    const QString html = QString::fromUtf8(dashboardHTML(snapshot));
    return html.left(html.indexOf(QStringLiteral("<script>")));
}

}  // namespace

class TestDashboardContent : public QObject {
    Q_OBJECT

private slots:
    void emptySnapshotGivesEmptyListsInBothForms() {
        DashboardSnapshot snapshot;
        snapshot.updatedAt = kAt;
        const QJsonObject json = apiDocument(snapshot);
        // QJsonObject returns its keys sorted, so this compares the set of keys and not their
        // order in the text.
        QCOMPARE(json.keys(), (QStringList{"channels", "groups", "messages", "updatedAt"}));
        QCOMPARE(json.value("updatedAt").toString(), QStringLiteral("2024-11-05T08:30:05Z"));
        for (const char* key : {"channels", "groups", "messages"}) {
            // The type is checked first because toArray() on a missing key also gives an empty
            // array, which the next check would accept.
            QVERIFY2(json.value(key).isArray(), key);
            QVERIFY2(json.value(key).toArray().isEmpty(), key);
        }

        const QString html = page(snapshot);
        QCOMPARE(elementText(html, "statChannels"), QStringLiteral("0"));
        QCOMPARE(elementText(html, "statMessages"), QStringLiteral("0"));
        QCOMPARE(elementText(html, "channelsTitle"), QStringLiteral("频道（0）"));
        QCOMPARE(elementText(html, "messagesTitle"), QStringLiteral("聊天消息（最近 0 条）"));
        // Empty lists still show one placeholder entry each, so these texts must not be mistaken
        // for a channel or a message.
        QVERIFY(html.contains(QStringLiteral("<span class=\"chip\">暂无频道</span>")));
        QVERIFY(html.contains(QStringLiteral("<div class=\"msg-meta\">暂无消息</div>")));
        QVERIFY(html.contains(QStringLiteral("<title>Murmelot Dashboard</title>")));
        QVERIFY(html.contains(QStringLiteral("<h1>Murmelot Dashboard</h1>")));
        QVERIFY(html.contains(QStringLiteral("<html lang=\"zh-CN\">")));
    }

    // One message above the limit is enough to show which end is cut: "m1" goes. The JSON keeps
    // the oldest first, while the page turns the order round, and its counters show the 300
    // served, not the 301 held.
    void onlyTheNewest300MessagesAreServed() {
        DashboardSnapshot snapshot;
        snapshot.messages = numberedMessages(301);
        const QJsonArray messages = apiDocument(snapshot).value("messages").toArray();
        QCOMPARE(messages.size(), 300);
        QCOMPARE(messages.first().toObject().value("text").toString(), QStringLiteral("m2"));
        QCOMPARE(messages.last().toObject().value("text").toString(), QStringLiteral("m301"));

        const QString html = page(snapshot);
        const QList<MessageItem> items = messageItems(html);
        QCOMPARE(items.size(), 300);
        QCOMPARE(items.first().text, QStringLiteral("m301"));  // newest first
        QCOMPARE(items.last().text, QStringLiteral("m2"));
        QCOMPARE(elementText(html, "statMessages"), QStringLiteral("300"));
        QCOMPARE(elementText(html, "messagesTitle"), QStringLiteral("聊天消息（最近 300 条）"));
    }

    // "/api" is joined from messages written once each: byte for byte the document written in
    // one piece, while a new snapshot writes only its new and changed messages.
    void apiDocumentIsJoinedFromMessagesWrittenOnce() {
        DashboardSnapshot snapshot;
        snapshot.updatedAt = kAt;
        snapshot.channels = {channel(QStringLiteral("Stage \"A\""), QStringLiteral("L"))};
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("组 <1>");
        group.channelIds = {snapshot.channels[0].id};
        snapshot.groups = {group};
        // The document as written in one piece, from the same message objects.
        const auto whole = [](const DashboardSnapshot& s) {
            // Messages go through dashboardMessageObject() here too, so this comparison checks the
            // joining, indentation and escaping; the fields of a message are checked in
            // messagesCarrySevenFieldsAndNoMore().
            QJsonArray channels;
            for (const Channel& c : s.channels)
                channels.append(QJsonObject{{"id", uuidString(c.id)}, {"name", c.displayName()}});
            QJsonArray groups;
            for (const Group& g : s.groups) {
                QJsonArray ids;
                for (const QUuid& id : g.channelIds)
                    ids.append(uuidString(id));
                groups.append(
                    QJsonObject{{"id", uuidString(g.id)}, {"name", g.name}, {"channelIds", ids}});
            }
            QJsonArray messages;
            // The start is cut at 0 for short lists: no messages start at 0, 320 start at 20, and
            // 321 start at 21.
            for (qsizetype i = std::max<qsizetype>(0, s.messages.size() - 300);
                 i < s.messages.size(); ++i)
                messages.append(dashboardMessageObject(s.messages[i]));
            return QJsonDocument(QJsonObject{{"updatedAt", s.updatedAt.toString(Qt::ISODate)},
                                             {"channels", channels},
                                             {"groups", groups},
                                             {"messages", messages}})
                .toJson(QJsonDocument::Indented);
        };
        // One writer serves the whole test, because the counts below depend on what it kept from
        // earlier calls. Its first document has no messages, the case with nothing to join.
        DashboardAPIWriter writer;
        QCOMPARE(writer.json(snapshot), whole(snapshot));
        // The remainders mix the optional fields: every fourth message has no channel, every third
        // no group, and every fifth is a gesture. The text holds quotes, a newline, a tab, a
        // control character and non-ASCII letters, so that escaping has to match byte for byte.
        for (int i = 0; i < 320; ++i) {
            Message m = message(QStringLiteral("m%1 \"q\"\n\t\u0001 中文 <&>").arg(i),
                                i % 4 ? std::optional(snapshot.channels[0].id) : std::nullopt);
            m.groupId = i % 3 ? std::optional(group.id) : std::nullopt;
            m.isGestureInput = i % 5 == 0;
            snapshot.messages.append(m);
        }
        QCOMPARE(writer.json(snapshot), whole(snapshot));
        // Of the 320 messages just the newest 300 are encoded; the 20 before them cost nothing.
        QCOMPARE(writer.messageEncodings(), quint64(300));
        // An unchanged snapshot gives the same bytes with no further encoding, so the count stays
        // at 300.
        QCOMPARE(writer.json(snapshot), whole(snapshot));
        QCOMPARE(writer.messageEncodings(), quint64(300));

        // One new message and one changed: two written.
        snapshot.messages.append(message(QStringLiteral("new")));
        // After the append the served range is 21 to 320, so index 200 is inside it and the edit
        // must show. The count goes from 300 to 302, although the new `updatedAt` changes the
        // document as well.
        snapshot.messages[200].text = QStringLiteral("edited");
        snapshot.updatedAt = kAt.addSecs(1);
        QCOMPARE(writer.json(snapshot), whole(snapshot));
        QCOMPARE(writer.messageEncodings(), quint64(302));
        // Dropping every message must bring back the empty array, with nothing left over from the
        // messages kept before.
        snapshot.messages.clear();
        QCOMPARE(writer.json(snapshot), whole(snapshot));
    }

    void channelsAreServedUnderTheirDisplayNames_data() {
        QTest::addColumn<QVariant>("abbreviation");  // invalid: none
        QTest::addColumn<QString>("name");
        QTest::newRow("abbreviation")
            << QVariant(QStringLiteral("A")) << QStringLiteral("Stage [A]");
        // An empty abbreviation must not leave empty brackets behind: the name stays "Stage", not
        // "Stage []".
        QTest::newRow("empty abbreviation") << QVariant(QString("")) << QStringLiteral("Stage");
        QTest::newRow("no abbreviation") << QVariant() << QStringLiteral("Stage");
    }
    void channelsAreServedUnderTheirDisplayNames() {
        QFETCH(QVariant, abbreviation);
        QFETCH(QString, name);
        DashboardSnapshot snapshot;
        snapshot.channels = {
            channel(QStringLiteral("Stage"), abbreviation.isValid()
                                                 ? std::optional<QString>(abbreviation.toString())
                                                 : std::nullopt)};
        const QJsonArray channels = apiDocument(snapshot).value("channels").toArray();
        QCOMPARE(channels.size(), 1);
        const QJsonObject served = channels.first().toObject();
        QCOMPARE(served.keys(), (QStringList{"id", "name"}));
        QCOMPARE(served.value("name").toString(), name);
        QCOMPARE(served.value("id").toString(), uuidString(snapshot.channels.first().id));
        // The list element is expected to have no text of its own; the name stands in a chip
        // inside it, which the next check looks for.
        QCOMPARE(elementText(page(snapshot), "channelsList"), QString());
        QVERIFY(
            page(snapshot).contains(QStringLiteral("<span class=\"chip\">%1</span>").arg(name)));
    }

    void groupsKeepTheirChannelOrder() {
        DashboardSnapshot snapshot;
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("Band");
        // These ids belong to no channel of the snapshot, so the test also shows that a group's
        // ids are served as they are, without being looked up. Comparing whole arrays makes the
        // order count.
        group.channelIds = {QUuid::createUuid(), QUuid::createUuid()};
        snapshot.groups = {group};
        const QJsonObject served =
            apiDocument(snapshot).value("groups").toArray().first().toObject();
        QCOMPARE(served.keys(), (QStringList{"channelIds", "id", "name"}));
        QCOMPARE(served.value("name").toString(), QStringLiteral("Band"));
        QCOMPARE(served.value("channelIds").toArray(),
                 (QJsonArray{uuidString(group.channelIds[0]), uuidString(group.channelIds[1])}));
    }

    // The display name override, the translation and the keywords are filled in so that the key
    // list would show them if they were served.
    void messagesCarrySevenFieldsAndNoMore() {
        Message m = message(QStringLiteral("hello"), QUuid::createUuid());
        m.groupId = QUuid::createUuid();
        m.channelDisplayNameOverride = QStringLiteral("Override");
        m.translatedText = QStringLiteral("hola");
        m.detectedKeywords = {QUuid::createUuid()};
        m.isKeyboardInput = true;
        const QJsonObject served = dashboardMessageObject(m);
        QCOMPARE(served.keys(), (QStringList{"channelId", "groupId", "id", "isGestureInput",
                                             "isKeyboardInput", "text", "timestamp"}));
        QCOMPARE(served.value("id").toString(), uuidString(m.id));
        // Comparing the id with its own upper-case form pins the letter case, which the line
        // before leaves to uuidString().
        QCOMPARE(served.value("id").toString(), served.value("id").toString().toUpper());
        QCOMPARE(served.value("channelId").toString(), uuidString(*m.channelId));
        QCOMPARE(served.value("groupId").toString(), uuidString(*m.groupId));
        QCOMPARE(served.value("timestamp").toString(), QStringLiteral("2024-11-05T08:30:05Z"));
        QCOMPARE(served.value("isKeyboardInput"), QJsonValue(true));
        QCOMPARE(served.value("isGestureInput"), QJsonValue(false));

        const QJsonObject bare = dashboardMessageObject(message(QStringLiteral("x")));
        // isNull() is false for a missing key, so this requires the key to be present with the
        // value null.
        QVERIFY(bare.value("channelId").isNull());
        QVERIFY(bare.value("groupId").isNull());
    }

    // The expected times are the fixed 08:30:05 UTC moved eight hours ahead, to 16:30:05. The
    // badge follows one blank after the name; without a badge that blank still ends the line.
    void messageMetaLinesShowLocalTimeNameAndBadge_data() {
        QTest::addColumn<int>("channelIndex");  // -1: none, 2: an id no channel has
        QTest::addColumn<QString>("override");  // empty: none
        QTest::addColumn<bool>("typed");
        QTest::addColumn<bool>("gesture");
        QTest::addColumn<QString>("meta");
        QTest::newRow("typed, abbreviated channel")
            << 0 << QString() << true << false
            << QStringLiteral("[2024-11-05 16:30:05] Stage [A] ⌨️");
        QTest::newRow("override wins") << 0 << QStringLiteral("Guest") << true << false
                                       << QStringLiteral("[2024-11-05 16:30:05] Guest ⌨️");
        QTest::newRow("spoken: the blank stays")
            << 1 << QString() << false << false << QStringLiteral("[2024-11-05 16:30:05] FOH ");
        // Both flags are set, and just the gesture badge may appear.
        QTest::newRow("gesture wins over typed")
            << 1 << QString() << true << true
            << QStringLiteral("[2024-11-05 16:30:05] FOH 🖐️");
        QTest::newRow("no channel") << -1 << QString() << false << false
                                    << QStringLiteral("[2024-11-05 16:30:05] 未知频道 ");
        QTest::newRow("channel gone") << 2 << QString() << false << false
                                      << QStringLiteral("[2024-11-05 16:30:05] 未知频道 ");
        // The expected text is in its escaped form because messageItems() is compared here as it
        // stands in the markup, which shows that an override is escaped like any other name.
        QTest::newRow("names are escaped")
            << -1 << QStringLiteral("<i>&") << false << false
            << QStringLiteral("[2024-11-05 16:30:05] &lt;i&gt;&amp; ");
    }
    void messageMetaLinesShowLocalTimeNameAndBadge() {
        QFETCH(int, channelIndex);
        QFETCH(QString, override);
        QFETCH(bool, typed);
        QFETCH(bool, gesture);
        QFETCH(QString, meta);
        ScopedEnvironment environment;
        // Changing TZ is not enough by itself: tzset() makes the C library read it again, and both
        // must happen before the page is built.
        environment.set("TZ", "Asia/Shanghai");
        tzset();
        DashboardSnapshot snapshot;
        snapshot.channels = {channel(QStringLiteral("Stage"), QStringLiteral("A")),
                             channel(QStringLiteral("FOH"))};
        const QList<QUuid> ids = {snapshot.channels[0].id, snapshot.channels[1].id,
                                  QUuid::createUuid()};
        // The index is tested before it is used, since -1 stands for no channel and would be out
        // of range for `ids`.
        Message m =
            message(QStringLiteral("text"),
                    channelIndex < 0 ? std::nullopt : std::optional<QUuid>(ids[channelIndex]));
        // An empty text in the table leaves the override unset, so no row covers an override that
        // is set but empty.
        if (!override.isEmpty())
            m.channelDisplayNameOverride = override;
        m.isKeyboardInput = typed;
        m.isGestureInput = gesture;
        snapshot.messages = {m};
        const QList<MessageItem> items = messageItems(page(snapshot));
        QCOMPARE(items.size(), 1);
        QCOMPARE(items.first().meta, meta);
        // The variable is removed before the second tzset(), so that the library drops the
        // Shanghai zone for what runs afterwards.
        environment.unset("TZ");
        tzset();
    }

    void aRepeatedChannelIdTakesTheLaterName() {
        DashboardSnapshot snapshot;
        Channel first = channel(QStringLiteral("First"));
        Channel second = channel(QStringLiteral("Second"));
        // Both channels now share one id, and the message refers to it. The later entry in the
        // list must win; the expected text ends in a blank because the message has no badge.
        second.id = first.id;
        snapshot.channels = {first, second};
        snapshot.messages = {message(QStringLiteral("x"), first.id)};
        QVERIFY(messageItems(page(snapshot)).first().meta.endsWith(QStringLiteral("] Second ")));
    }

    void peerTextIsEscapedInThePage() {
        DashboardSnapshot snapshot;
        // This name also tests the cut made by page(): unescaped, it would be the first "<script>"
        // in the page, the markup would end there, and the chip looked for below would be missing.
        snapshot.channels = {channel(QStringLiteral("<script>"))};
        snapshot.messages = {message(QStringLiteral("<b>&'\"\nline"))};
        const QString html = page(snapshot);
        // All five special characters are replaced, while the newline is passed through unchanged.
        QCOMPARE(messageItems(html).first().text,
                 QStringLiteral("&lt;b&gt;&amp;&#39;&quot;\nline"));
        QVERIFY(html.contains(QStringLiteral("<span class=\"chip\">&lt;script&gt;</span>")));
        QVERIFY(!html.contains(QStringLiteral("<b>&")));
    }
};

QTEST_GUILESS_MAIN(TestDashboardContent)
#include "tst_dashboard_content.moc"
