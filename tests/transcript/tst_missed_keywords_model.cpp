/*
 * Tests the list of missed keywords, which joins two sources: the recorded detections give the
 * rows and their message text, and the current keywords give label and colour. Both live in the
 * keyword manager, so the tests change the manager and read the model's roles and signals. Several
 * models over one manager must stay in step.
 */
#include <QSignalSpy>
#include <QtTest>

#include "model/standard_colors.h"
#include "transcript/missed_keywords_model.h"
#include "transcript_fixture.h"

namespace {

// Reads one role of a row in the single column.
QVariant at(const MissedKeywordsModel& model, int row, int role) {
    return model.index(row).data(role);
}

}  // namespace

class TestMissedKeywordsModel : public QObject {
    Q_OBJECT

private slots:
    void rowsFollowTheDetectionsAndTheCurrentKeywords() {
        TranscriptFixture f;
        Keyword cue = f.addKeyword(QStringLiteral("cue"), KeywordColor::red);
        const Keyword go = f.addKeyword(QStringLiteral("go"), KeywordColor::green);
        // Made before any detection, so the rows below can arrive only through the manager's
        // change signals. The colour test does it the other way round.
        MissedKeywordsModel model(f.keywords);

        // Two keywords of one message: two rows, in the order recorded.
        f.keywords.recordMissedKeyword(cue.id, cue.text, QStringLiteral("cue the <b>go</b>"));
        f.keywords.recordMissedKeyword(go.id, go.text, QStringLiteral("cue the <b>go</b>"));
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(at(model, 0, MissedKeywordsModel::kKeywordTextRole).toString(),
                 QStringLiteral("cue"));
        QCOMPARE(at(model, 1, MissedKeywordsModel::kKeywordTextRole).toString(),
                 QStringLiteral("go"));
        QCOMPARE(at(model, 1, Qt::DisplayRole).toString(), QStringLiteral("cue the <b>go</b>"));
        // Just checked for presence, since the text depends on the moment the test runs.
        QVERIFY(!at(model, 0, MissedKeywordsModel::kTimeTextRole).toString().isEmpty());

        // Renamed and recoloured after the detection: shown as it is now.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        // The detection was recorded with the text "cue". If the model showed that recorded text,
        // the check for "standby" would fail.
        cue.text = QStringLiteral("standby");
        cue.color = KeywordColor::blue;
        f.keywords.updateKeyword(cue);
        // How many signals announce the change is left open. A view needs at least one.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(at(model, 0, MissedKeywordsModel::kKeywordTextRole).toString(),
                 QStringLiteral("standby"));
        QCOMPARE(at(model, 0, MissedKeywordsModel::kKeywordColorRole).value<RgbaColor>(),
                 standardColor(StandardColor::blue));

        // Deleted: the row stays, without a label.
        f.keywords.deleteKeyword(go.id);
        // With the keyword gone its text role is an invalid QVariant, not an empty string, and a
        // separate role tells that there is no label. The message text comes from the detection
        // and so outlives the keyword.
        QVERIFY(!at(model, 1, MissedKeywordsModel::kHasKeywordRole).toBool());
        QVERIFY(!at(model, 1, MissedKeywordsModel::kKeywordTextRole).isValid());
        QCOMPARE(at(model, 1, MissedKeywordsModel::kMessageTextRole).toString(),
                 QStringLiteral("cue the <b>go</b>"));

        // A detection while the sheet is open comes in at the bottom.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        f.keywords.recordMissedKeyword(cue.id, cue.text, QStringLiteral("later"));
        QCOMPARE(inserted.count(), 1);
        // The arguments of rowsInserted are parent, first and last, so this is the first new row:
        // 2, after rows 0 and 1.
        QCOMPARE(inserted.first().at(1).toInt(), 2);
        QCOMPARE(at(model, 2, Qt::DisplayRole).toString(), QStringLiteral("later"));
    }

    void labelColour_data() {
        QTest::addColumn<std::optional<double>>("red");
        QTest::addColumn<std::optional<double>>("green");
        QTest::addColumn<std::optional<double>>("blue");
        QTest::addColumn<RgbaColor>("expected");
        // A custom colour counts only when complete. With a component missing, the keyword's named
        // colour, purple, has to appear instead of a mix.
        const RgbaColor purple = standardColor(StandardColor::purple);
        // The custom colour has no alpha of its own, so the expected value is fully opaque.
        QTest::newRow("all three") << std::optional<double>(0.1) << std::optional<double>(0.2)
                                   << std::optional<double>(0.3) << RgbaColor{0.1, 0.2, 0.3, 1};
        QTest::newRow("red missing") << std::optional<double>() << std::optional<double>(0.2)
                                     << std::optional<double>(0.3) << purple;
        QTest::newRow("blue missing") << std::optional<double>(0.1) << std::optional<double>(0.2)
                                      << std::optional<double>() << purple;
    }

    void labelColour() {
        QFETCH(std::optional<double>, red);
        QFETCH(std::optional<double>, green);
        QFETCH(std::optional<double>, blue);
        QFETCH(RgbaColor, expected);
        TranscriptFixture f;
        // The keyword's named colour is the purple that the incomplete rows expect.
        Keyword keyword = f.addKeyword(QStringLiteral("cue"), KeywordColor::purple);
        keyword.customColorRed = red;
        keyword.customColorGreen = green;
        keyword.customColorBlue = blue;
        f.keywords.updateKeyword(keyword);
        f.keywords.recordMissedKeyword(keyword.id, keyword.text, QStringLiteral("cue"));

        // Made after the detection, so the model must also pick up what the manager already holds.
        MissedKeywordsModel model(f.keywords);
        QCOMPARE(at(model, 0, MissedKeywordsModel::kKeywordColorRole).value<RgbaColor>(), expected);
    }

    // Clearing empties the one shared list (every window's model and toolbar follow) and
    // leaves the keywords and the keyword memory alone.
    void clearEmptiesEveryWindowsList() {
        TranscriptFixture f;
        const Keyword cue = f.addKeyword(QStringLiteral("cue"));
        f.keywords.recordMissedKeyword(cue.id, cue.text, QStringLiteral("cue one"));
        f.keywords.recordMissedKeyword(cue.id, cue.text, QStringLiteral("cue two"));
        // Two models over one manager stand for two windows.
        MissedKeywordsModel mine(f.keywords);
        MissedKeywordsModel other(f.keywords);
        QSignalSpy sharedChange(&f.keywords, &KeywordManager::missedKeywordsChanged);

        // Clearing one model has to go through the manager, because the other model learns of it
        // from there.
        mine.clear();
        QCOMPARE(mine.rowCount(), 0);
        QCOMPARE(other.rowCount(), 0);
        QVERIFY(f.keywords.missedKeywords().isEmpty());
        QCOMPARE(f.keywords.keywords().size(), 1);
        // Two entries went, but the list changed once.
        QCOMPARE(sharedChange.count(), 1);

        mine.clear();  // on an empty list: no change at all
        QCOMPARE(sharedChange.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestMissedKeywordsModel)
#include "tst_missed_keywords_model.moc"
