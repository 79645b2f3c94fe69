// Finished recognition results turned into messages, and translations finding their
// message.
#include <QSignalSpy>
#include <QTest>

#include "recognition/translation_notice.h"
#include "transcript/finished_result_converter.h"
#include "transcript/message_translation.h"
#include "transcript_rig.h"

namespace {
using R = TranscriptRig;

// Only builds the value; the rig knows the keyword once it has been passed to setKeywords().
Keyword keyword(const QString& text) {
    Keyword k;
    k.id = QUuid::createUuid();
    k.text = text;
    return k;
}

// Takes the place of a finished recognition result. The channel defaults to A; pass std::nullopt
// for a result without a channel.
MessageData result(const QString& text, QList<QUuid> keywords = {},
                   std::optional<QUuid> channel = R::kA) {
    MessageData data;
    data.text = text;
    data.channelId = channel;
    data.detectedKeywords = keywords;
    return data;
}

// Without an id the notice can be matched to a message only by its text.
TranslationNotice notice(const QString& text, const QString& translated,
                         std::optional<QUuid> id = std::nullopt) {
    return TranslationNotice{text, translated, id};
}

// Gives one entry per message in list order, with "-" for a message that has no translation, so
// one comparison shows both which message was changed and which were left alone.
QStringList translations(const MessageList& list) {
    QStringList result;
    for (const Message& m : list.messages())
        result << m.translatedText.value_or(QStringLiteral("-"));
    return result;
}
}  // namespace

// The tests share one folder, but each builds its own rig, which asks the folder for a fresh path.
class TestFinishedResults : public QObject {
    Q_OBJECT

    SettingsTestFolder m_folder;

private slots:
    void messageTakesTheResult() {
        TranscriptRig rig(m_folder);
        FinishedResultConverter convert(rig.keywords, rig.channels);
        MessageData data = result(QStringLiteral("  turn on the lights "));
        // Set because it is off in the other results here; the converter has to carry it over.
        data.triggeredAutomation = true;
        const std::optional<Message> message = convert(data);
        QVERIFY(message);
        QCOMPARE(message->id, data.messageId);
        QCOMPARE(message->text, data.text);  // not trimmed
        QCOMPARE(message->channelId, data.channelId);
        QVERIFY(message->triggeredAutomation);
        // A recognised result is neither typed nor a gesture, and it gets no group, although the
        // rig has one.
        QVERIFY(!message->isKeyboardInput && !message->isGestureInput && !message->groupId);
    }

    void keywordRecords() {
        TranscriptRig rig(m_folder);
        const Keyword a = keyword("alpha"), b = keyword("beta"), c = keyword("gamma");
        // The converter records only ids that it can find among the manager's keywords, so they
        // are registered before it runs.
        rig.keywords.setKeywords({a, b, c});
        FinishedResultConverter convert(rig.keywords, rig.channels);
        const std::optional<Message> message = convert(result("x", {a.id, b.id, c.id}));
        QCOMPARE(message->detectedKeywords, (QList<QUuid>{a.id, b.id, c.id}));
        // The two lists run in opposite directions. Ids a, b, c are handled in that order; the
        // memory puts the newest first and reads c, b, a, while the missed list appends and reads
        // a, b, c.
        const auto memory = rig.keywords.keywordMemory();
        QCOMPARE(memory.size(), 3);
        QCOMPARE(memory.at(0).keywordId, c.id);
        QCOMPARE(memory.at(2).keywordId, a.id);
        // The record holds the channel's display name, abbreviation included.
        QCOMPARE(memory.at(0).channelName, QStringLiteral("Stage Left [SL]"));
        const auto missed = rig.keywords.missedKeywords();
        QCOMPARE(missed.size(), 3);
        QCOMPARE(missed.at(0).keywordId, a.id);
        QCOMPARE(missed.at(2).keywordId, c.id);
    }

    void unknownKeywordIdsRecordNothing() {
        TranscriptRig rig(m_folder);
        FinishedResultConverter convert(rig.keywords, rig.channels);
        // Neither id belongs to a keyword. The message still keeps both as given, while memory and
        // missed list stay empty.
        const QList<QUuid> ids{QUuid::createUuid(), QUuid::createUuid()};
        const std::optional<Message> message = convert(result("x", ids, std::nullopt));
        QCOMPARE(message->detectedKeywords, ids);
        QVERIFY(rig.keywords.keywordMemory().isEmpty());
        QVERIFY(rig.keywords.missedKeywords().isEmpty());
    }

    void memoryIsCappedAndSnippetsCut() {
        TranscriptRig rig(m_folder);
        const Keyword a = keyword("alpha"), b = keyword("beta");
        rig.keywords.setKeywords({a, b});
        FinishedResultConverter convert(rig.keywords, rig.channels);
        // 250 results with two keywords each make 500 records, which fills the memory exactly to
        // its limit.
        for (int i = 0; i < 250; ++i)
            convert(result(QStringLiteral("old"), {a.id, b.id}));
        QCOMPARE(rig.keywords.keywordMemory().size(), 500);
        const QString text = QString(200, u'x');
        // Adds two more records, so the two oldest must drop out for the size to stay at 500.
        convert(result(text, {a.id, b.id}));
        const auto memory = rig.keywords.keywordMemory();
        QCOMPARE(memory.size(), 500);
        // The 200 characters are cut to the first 120. Indexes 0 and 1 are the two new records,
        // and index 2 is the newest of the old ones.
        QCOMPARE(memory.at(0).messageSnippet, text.left(120));
        QCOMPARE(memory.at(1).messageSnippet, text.left(120));
        QCOMPARE(memory.at(2).messageSnippet, QStringLiteral("old"));
    }

    // The same words finished twice: translations go newest-untranslated first, then
    // replace the newest.
    void translationByText() {
        TranscriptRig rig(m_folder);
        rig.add("same", R::kA);
        rig.add("same", R::kA);
        QVERIFY(applyTranslation(rig.messages, notice("same", "one")));
        QCOMPARE(translations(rig.messages), (QStringList{"-", "one"}));
        QVERIFY(applyTranslation(rig.messages, notice("same", "two")));
        QCOMPARE(translations(rig.messages), (QStringList{"two", "one"}));
        // Both messages have a translation by now, so the newest one is overwritten and "one"
        // becomes "three".
        QVERIFY(applyTranslation(rig.messages, notice("same", "three")));
        QCOMPARE(translations(rig.messages), (QStringList{"two", "three"}));
    }

    void translationByIdBeatsText() {
        TranscriptRig rig(m_folder);
        // The id is copied at once, because the next add() overwrites the message that the
        // returned reference points to.
        const QUuid older = rig.add("same", R::kA).id;
        rig.add("same", R::kA);
        // By text alone the newer message would be chosen, so a change to the older one shows that
        // the id decides.
        QVERIFY(applyTranslation(rig.messages, notice("same", "mine", older)));
        QCOMPARE(translations(rig.messages), (QStringList{"mine", "-"}));
        // An id that names no message falls back to the text.
        QVERIFY(applyTranslation(rig.messages, notice("same", "text", QUuid::createUuid())));
        QCOMPARE(translations(rig.messages), (QStringList{"mine", "text"}));
    }

    void unknownTextIsDropped() {
        TranscriptRig rig(m_folder);
        rig.add("kept", R::kA);
        // Created after the message was added, so it counts only signals caused by the translation
        // call; a notice that matches nothing must not make views refresh.
        QSignalSpy changed(&rig.messages, &MessageList::messagesChanged);
        QVERIFY(!applyTranslation(rig.messages, notice("cleared long ago", "x")));
        QCOMPARE(changed.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestFinishedResults)
#include "tst_finished_results.moc"
