/*
 * Runs the keyword manager on a real settings file in a private folder, with a MIDI backend that
 * records what is sent. A test builds a Fixture on a path, changes the list through the manager
 * and compares its list, signals, stored bytes or styled text with what is expected. Persistence
 * is checked by ending one Fixture or store and building another on the same path, so the second
 * sees only what went through the file. Alerts travel through the process-wide notification
 * center, from which the Fixture collects them.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "automation/midi_controller.h"
#include "fake_midi_backend.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"

namespace {
// The store entry the manager keeps its list in. Tests write it before a manager exists and read
// it behind the manager's back, so it has to match the key the manager uses.
const QString kKey = QStringLiteral("com.murmelot.keywords");

// Each call draws a new id, so two keywords with the same text are still different keywords. Tests
// that need a duplicate id reuse one returned value. Fields not set here keep their defaults, and
// tests that expect an alert or a note switch it on themselves.
Keyword makeKeyword(const QString& text, bool highlight = true) {
    Keyword k;
    k.id = QUuid::createUuid();
    k.text = text;
    k.color = KeywordColor::red;
    k.colorHighlightEnabled = highlight;
    return k;
}

// A keyword manager on a private store with a recording MIDI system.
struct Fixture {
    // The MIDI destination is added before the manager is built, so the manager's controller
    // starts with a world that already has it. The world is shared: the backend moved into the
    // manager and the test look at the same record of sent bytes.
    explicit Fixture(const QString& path)
        : store(path),
          world(std::make_shared<FakeMIDIBackend::World>()),
          synth(world->addDestination(QStringLiteral("Synth"))),
          manager(store,
                  std::make_unique<MIDIController>(std::make_unique<FakeMIDIBackend>(world))) {
        // The handler appends to a member through the captured this, so a Fixture must stay where
        // it was built. The notification carries the whole keyword, not just its id, which lets a
        // test compare it field by field.
        NotificationCenter::defaultCenter().observe(
            QStringLiteral("KeywordDetected"), &context,
            [this](const Notification& n) { alerts.append(n.object.value<Keyword>()); });
    }
    // Declaration order matters: members are built from top to bottom, so the store and the world
    // exist before the manager that takes them. Destruction runs the other way, and the manager is
    // gone before the store it holds on to.
    SettingsStore store;
    std::shared_ptr<FakeMIDIBackend::World> world;
    quint32 synth;
    KeywordManager manager;
    QObject context;
    QList<Keyword> alerts;
};
}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data runs before its namesake and
// supplies the rows that QFETCH reads by column name, so the names and types must agree.
class TestKeywordManager : public QObject {
    Q_OBJECT

private:
    // One folder serves all tests of the class. They stay apart because each asks for its own path
    // and uses it again only to reopen the same settings.
    SettingsTestFolder m_folder;
    QString freshPath() { return m_folder.freshPath(); }

private slots:
    void keywordsSurviveARestart() {
        const QString path = freshPath();
        const Keyword a = makeKeyword("fire");
        {
            // The inner scope ends the first manager and its store before the second pair opens
            // the file. No flush is called, so this also depends on the store having written by
            // the time it is destroyed.
            Fixture f(path);
            f.manager.addKeyword(a);
            f.manager.addKeyword(makeKeyword("cue"));
        }
        Fixture f(path);
        QCOMPARE(f.manager.keywords().size(), 2);
        // Compares the whole keyword, id and colour included, and its place: the order of adding
        // survives the file.
        QCOMPARE(f.manager.keywords().first(), a);
    }

    // Changes of every kind in a seeded random order: after each, the stored list is byte for
    // byte what the whole list encodes to.
    void everyChangeStoresTheWholeEncodingOfTheList() {
        Fixture f(freshPath());
        // A fixed seed makes a run repeatable, so a failure at some step can be reached again.
        QRandomGenerator random(5113);
        // Needs a list that is not empty, since there would be no index to draw. The switch below
        // ensures this by turning to the add while the list is empty.
        const auto any = [&random](const QList<Keyword>& list) {
            return list.at(random.bounded(int(list.size())));
        };
        for (int step = 0; step < 1000; ++step) {
            QList<Keyword> list = f.manager.keywords();
            switch (list.isEmpty() ? 0 : random.bounded(6)) {
                case 0:
                    // The text starts with U+FEFF, which a decoder may take for a byte order mark
                    // and drop. The step number keeps the texts apart.
                    f.manager.addKeyword(makeKeyword(QStringLiteral("\uFEFFk%1").arg(step)));
                    break;
                case 1: {
                    Keyword k = any(list);
                    k.replacement = QStringLiteral("r%1").arg(step);
                    // About one update in three puts in a NaN, which JSON has no number for.
                    // Comparing encoded bytes also works for such a keyword, whereas NaN compares
                    // unequal even to itself.
                    k.customColorBlue = random.bounded(3) == 0 ? std::nan("") : 0.25;
                    f.manager.updateKeyword(k);
                    break;
                }
                case 2:
                    // Duplicates from case 3 make this remove several entries at once, so the
                    // stored text may have to lose more than one piece.
                    f.manager.deleteKeyword(any(list).id);
                    break;
                case 3:
                    f.manager.addKeyword(any(list));  // the same id twice
                    break;
                case 4:
                    list.move(random.bounded(int(list.size())), random.bounded(int(list.size())));
                    // The reordered list is saved explicitly before the comparison, as setKeywords
                    // alone is not relied on here to store it.
                    f.manager.setKeywords(list);
                    f.manager.saveKeywords();
                    break;
                default:
                    // A save with nothing changed must leave the same bytes.
                    f.manager.saveKeywords();
                    break;
            }
            // A missing entry counts as an empty list, so after the last deletion the store may
            // hold either "[]" or nothing. The expected text is encoded afresh from the whole
            // list, which would show up a stored text that had drifted from it.
            QCOMPARE(f.store.dataValue(kKey).value_or(QByteArray("[]")),
                     KeywordManager::storedText(f.manager.keywords()).value());
        }
    }

    // Adding stops at the bound: with one place left the keyword is added, at the bound it
    // is refused with nothing changed, and the next start loads every keyword kept (a list
    // one over its count would load none).
    void addingStopsAtTheCountBound_data() {
        QTest::addColumn<bool>("full");
        QTest::newRow("one place left") << false;
        QTest::newRow("list full") << true;
    }
    void addingStopsAtTheCountBound() {
        QFETCH(bool, full);
        const QString path = freshPath();
        const qsizetype bound = KeywordManager::kMaxKeywords;
        {
            Fixture f(path);
            QList<Keyword> list;
            // Starts one short of the bound or exactly at it, so both rows must end with the same
            // count: one by adding, the other by refusing.
            for (qsizetype i = 0; i < (full ? bound : bound - 1); ++i)
                list.append(makeKeyword(QString::number(i)));
            QVERIFY(f.manager.setKeywords(list));
            // Saved before the spy exists, so that the spy counts the add alone and the refused
            // row still has a full list on disk.
            f.manager.saveKeywords();
            QSignalSpy changes(&f.manager, &KeywordManager::keywordsChanged);
            // addKeyword returns nothing when it accepts and the reason when it refuses, so
            // std::nullopt is the success value.
            QCOMPARE(f.manager.addKeyword(makeKeyword("new")),
                     full ? std::optional(KeywordManager::Refusal::listFull) : std::nullopt);
            QCOMPARE(changes.count(), full ? 0 : 1);
            QCOMPARE(f.manager.keywords().size(), bound);
            f.store.flush();
        }
        Fixture f(path);
        QCOMPARE(f.manager.keywords().size(), bound);
        // The last text tells which list was kept. Texts count from 0, so a full list ends with
        // the bound less one: 9999 for a bound of 10000.
        QCOMPARE(f.manager.keywords().last().text,
                 full ? QString::number(bound - 1) : QStringLiteral("new"));
    }

    // A whole list over the bound is refused as it is handed in, before anything changes.
    void wholeListOverTheBoundIsRefused() {
        Fixture f(freshPath());
        f.manager.setKeywords({makeKeyword("kept")});
        QSignalSpy changes(&f.manager, &KeywordManager::keywordsChanged);
        // This constructor repeats one keyword, so all entries share an id. The manager takes such
        // a list once its length fits, which shows that only the count is at issue here.
        QList<Keyword> list(KeywordManager::kMaxKeywords + 1, makeKeyword("same"));
        QVERIFY(!f.manager.setKeywords(list));
        QCOMPARE(changes.count(), 0);
        QCOMPARE(f.manager.keywords().size(), 1);
        // Dropping a single entry brings the list to exactly the bound, which is still allowed.
        list.removeLast();
        QVERIFY(f.manager.setKeywords(list));
        QCOMPARE(f.manager.keywords().size(), KeywordManager::kMaxKeywords);
    }

    // An add or an update the settings file has no room for is refused where it is made,
    // nothing published or stored; a deletion goes through. Told in either language.
    void changesTheSettingsFileHasNoRoomForAreRefused() {
        Fixture f(freshPath());
        // The result is the refusal, so the negation means that the keyword was added.
        QVERIFY(!f.manager.addKeyword(makeKeyword("cue")));
        // Filled after "cue" is stored, so the file is nearly full with a keyword already in it.
        // The update and the deletion below need that keyword.
        QVERIFY(fillSettingsFile(f.store, StoredRecordList::kMaxFileBytes, 8));
        // Taken after the filling, to show later that neither refused change touched the stored
        // bytes.
        const std::optional<QByteArray> stored = f.store.dataValue(kKey);
        QSignalSpy changes(&f.manager, &KeywordManager::keywordsChanged);
        const auto refused = std::optional(KeywordManager::Refusal::settingsFileFull);
        QCOMPARE(f.manager.addKeyword(makeKeyword("standby")), refused);
        Keyword longer = f.manager.keywords().first();
        // Grows the text from 3 to 50 letters, 47 bytes more in the encoding. An update is
        // therefore refused for its size although the number of keywords stays the same.
        longer.text = QString(50, QLatin1Char('c'));
        QCOMPARE(f.manager.updateKeyword(longer), refused);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(f.store.dataValue(kKey), stored);
        QCOMPARE(f.manager.keywords().first().text, QStringLiteral("cue"));
        // The local copy has a longer text but the same id, and deleting goes by id. Removing an
        // entry needs no extra room, so a full file must not block it.
        f.manager.deleteKeyword(longer.id);
        QVERIFY(f.manager.keywords().isEmpty());
        // The flag picks the language: true for English, false for Chinese.
        QCOMPARE(KeywordManager::refusalAlert(*refused, true).message,
                 StoredRecordList::fileFullMessage(true));
        QCOMPARE(KeywordManager::refusalAlert(*refused, false).title, QStringLiteral("未保存更改"));
    }

    void listFullAlertInBothLanguages() {
        // The bound is written out as 10000 in both expected messages, so changing it means
        // changing these texts as well.
        const AlertPresenter::Alert english =
            KeywordManager::refusalAlert(KeywordManager::Refusal::listFull, true);
        QCOMPARE(english.title, QStringLiteral("Keyword Not Added"));
        QCOMPARE(english.message, QStringLiteral("There are already 10000 keywords, the most that "
                                                 "can be kept. Delete a keyword to add another."));
        QCOMPARE(english.buttonText, QStringLiteral("OK"));
        const AlertPresenter::Alert chinese =
            KeywordManager::refusalAlert(KeywordManager::Refusal::listFull, false);
        QCOMPARE(chinese.title, QStringLiteral("未添加关键词"));
        QCOMPARE(chinese.message,
                 QStringLiteral("关键词已达 10000 个，不能再添加。请先删除一个关键词。"));
        QCOMPARE(chinese.buttonText, QStringLiteral("确定"));
    }

    void updateUnknownIdWritesNothingAndDeleteRemovesAll() {
        Fixture f(freshPath());
        // Watches the store and not the manager: an update that matches nothing must not even
        // write the same list again.
        QSignalSpy writes(&f.store, &SettingsStore::valueChanged);
        f.manager.updateKeyword(makeKeyword("ghost"));
        QCOMPARE(writes.count(), 0);
        Keyword k = makeKeyword("a");
        f.manager.addKeyword(k);
        // A second add with a known id is accepted as another entry.
        f.manager.addKeyword(k);
        k.text = QStringLiteral("b");
        // Both entries have this id, but an update changes the first match only: the list goes
        // from "a", "a" to "b", "a".
        f.manager.updateKeyword(k);
        QCOMPARE(f.manager.keywords()[0].text, QStringLiteral("b"));
        QCOMPARE(f.manager.keywords()[1].text, QStringLiteral("a"));
        // Deleting differs from updating here: it takes out every entry with the id, so none is
        // left.
        f.manager.deleteKeyword(k.id);
        QVERIFY(f.manager.keywords().isEmpty());
    }

    void undecodableStoredListLoadsEmptyAndIsKeptAside() {
        const QString path = freshPath();
        // Well-formed JSON that still does not decode as a keyword list. It is kept as raw text so
        // that the file set aside can be compared byte for byte.
        const QByteArray stored =
            R"([{"id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","text":"fire","color":"teal",)"
            R"("colorHighlightEnabled":true,"triggerAlert":true,"triggerMIDI":false}])";
        {
            // A bare store writes the entry and closes before the Fixture opens the path, so the
            // manager meets it on loading.
            SettingsStore store(path);
            store.setValue(kKey, stored);
        }
        // Loading happens while the Fixture is being built, so the capture has to start first to
        // catch what is printed.
        ConsoleCapture console;
        Fixture f(path);
        QVERIFY(f.manager.keywords().isEmpty());
        // Moved out of the store into a file of its own, as it was.
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey), QByteArrayList{stored});
        // The entry itself is gone, not replaced by an empty list.
        QVERIFY(!f.store.hasEntry(kKey));
    }

    // A stored list past the count loads its first keywords; those past it are set aside
    // alone and the list keeps the others as stored. One at the count loads whole.
    void keywordsPastTheCountLoadUpToIt_data() {
        QTest::addColumn<int>("past");
        QTest::newRow("at the count") << 0;
        QTest::newRow("one past the count") << 1;
    }
    void keywordsPastTheCountLoadUpToIt() {
        QFETCH(int, past);
        const QString path = freshPath();
        QJsonArray keywords;
        // One row makes exactly the allowed count, the other one more, with texts counting from 0.
        for (qsizetype i = 0; i < KeywordManager::kMaxKeywords + past; ++i)
            keywords.append(*makeKeyword(QString::number(i)).toJson());
        {
            SettingsStore store(path);
            // Written straight to the store because the manager would refuse a list this long in
            // setKeywords.
            store.setValue(kKey, QJsonDocument(keywords).toJson(QJsonDocument::Compact));
        }
        ConsoleCapture console;
        Fixture f(path);
        QCOMPARE(f.manager.keywords().size(), KeywordManager::kMaxKeywords);
        QCOMPARE(f.manager.keywords().last().text,
                 QString::number(KeywordManager::kMaxKeywords - 1));
        // The text looked for is the report of data that cannot be parsed. Being too long is a
        // different case and must not be reported as that.
        QVERIFY(!console.contains(QStringLiteral("无法解析")));
        // Built from the very values that were stored, so the expected file is an array holding
        // just the tail. With one past a count of 10000 it has a single keyword, the one with text
        // "10000".
        QJsonArray pastTheCount;
        for (qsizetype i = KeywordManager::kMaxKeywords; i < keywords.size(); ++i)
            pastTheCount.append(keywords.at(i));
        // At the count there must be no file at all, not one with an empty array.
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey),
                 past == 0
                     ? QByteArrayList{}
                     : QByteArrayList{QJsonDocument(pastTheCount).toJson(QJsonDocument::Compact)});
    }

    // Stored data the settings store cannot decode (not base64) is reported and kept aside,
    // and the next save does not remove it.
    void listTheStoreCannotDecodeIsKeptAside() {
        const QString path = freshPath();
        // The asterisk is outside the base64 alphabet, so the entry is labelled as data but yields
        // no bytes.
        const QJsonObject entry{{QStringLiteral("type"), QStringLiteral("data")},
                                {QStringLiteral("value"), QStringLiteral("W3siaWQiOi*")}};
        QVERIFY(SettingsTestFolder::writeFileWithValues(path, QJsonObject{{kKey, entry}}));
        {
            ConsoleCapture console;
            Fixture f(path);
            QVERIFY(f.manager.keywords().isEmpty());
            // Exactly one error line: the failure is reported, but not once by each layer that
            // meets it.
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
            // Makes the manager store a list under the same key, which would destroy the broken
            // entry if it had not been moved out before.
            f.manager.addKeyword(makeKeyword("fire"));
        }
        SettingsStore reopened(path);
        // With no decoded bytes to keep, the file holds the raw entry wrapped in an object under
        // its key. An undecodable keyword list, in contrast, is kept as its own bytes.
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey),
                 QByteArrayList{
                     QJsonDocument(QJsonObject{{kKey, entry}}).toJson(QJsonDocument::Compact)});
        // The key holds readable data again, from the keyword added after the failure.
        QVERIFY(reopened.dataValue(kKey).has_value());
    }

    // A colour component JSON cannot hold reads as absent once stored, so the keyword and
    // every later change still reach the disk.
    void nonFiniteColourComponentIsStoredAsAbsent_data() {
        QTest::addColumn<int>("component");
        QTest::addColumn<double>("number");
        QTest::newRow("red not a number") << 0 << std::nan("");
        QTest::newRow("green infinite") << 1 << std::numeric_limits<double>::infinity();
        QTest::newRow("blue minus infinite") << 2 << -std::numeric_limits<double>::infinity();
    }
    void nonFiniteColourComponentIsStoredAsAbsent() {
        QFETCH(int, component);
        QFETCH(double, number);
        const QString path = freshPath();
        Keyword odd = makeKeyword("odd");
        // The other two components get an ordinary value, so each row tests a single bad one.
        odd.customColorRed = odd.customColorGreen = odd.customColorBlue = 0.25;
        // Points into the keyword itself, so the same component can take the bad number now and be
        // cleared later for the comparison.
        std::optional<double>* target = component == 0   ? &odd.customColorRed
                                        : component == 1 ? &odd.customColorGreen
                                                         : &odd.customColorBlue;
        *target = number;
        {
            Fixture f(path);
            ConsoleCapture console;
            f.manager.addKeyword(odd);
            // A second change after the odd one shows that the bad number does not hold up later
            // saves.
            f.manager.addKeyword(makeKeyword("later"));
            QVERIFY(console.lines().isEmpty());
        }
        Fixture f(path);
        QCOMPARE(f.manager.keywords().size(), 2);
        *target = std::nullopt;
        // Compared with the component cleared, which is how it reads back. With a NaN still in it
        // the comparison could never hold.
        QCOMPARE(f.manager.keywords().first(), odd);
        QCOMPARE(f.manager.keywords().first().displayColor(), odd.displayColor());
    }

    void firstOccurrenceIsStyledAndCaseKept() {
        Fixture f(freshPath());
        const Keyword fire = makeKeyword("fire");
        f.manager.addKeyword(fire);
        // No font is given, so the size in the last argument applies and the match becomes
        // semibold.
        const auto result =
            f.manager.highlightKeywords(QStringLiteral("the Fire exit, fire!"), std::nullopt, 14);
        // The text contains the word twice, yet the id is listed once.
        QCOMPARE(result.found, QList<QUuid>{fire.id});
        QCOMPARE(result.styledText.text(), QStringLiteral("the Fire exit, fire!"));
        // Offset 4 is the F of "Fire": "the" and a space take 0 to 3. The other offsets checked
        // are the spaces on either side, 3 and 8, and the second "fire" at 15.
        const StyledText::Attributes styled = result.styledText.attributesAt(4);
        QCOMPARE(styled.foreground, std::optional<RgbaColor>(fire.displayColor()));
        QCOMPARE(styled.background, std::optional<RgbaColor>(fire.displayColor().withAlpha(0.3)));
        QCOMPARE(styled.font->weight, FontDescriptor::Weight::semibold);
        QCOMPARE(styled.font->pointSize, 14.0);
        // Only "Fire" is styled: its neighbours and the second "fire" are plain.
        for (qsizetype at : {qsizetype(3), qsizetype(8), qsizetype(15)}) {
            QVERIFY2(!result.styledText.attributesAt(at).foreground,
                     qPrintable(QString::number(at)));
            QCOMPARE(result.styledText.attributesAt(at).font->weight,
                     FontDescriptor::Weight::regular);
        }
        QCOMPARE(f.alerts.size(), 0);  // alert switch off
    }

    void givenFontGetsItsBoldFace() {
        Fixture f(freshPath());
        f.manager.addKeyword(makeKeyword("go"));
        // A given font brings its own size, so 20 must win over the 14 passed as the fallback. The
        // match takes the bold face here, not the semibold used without a font.
        const FontDescriptor font{QStringLiteral("DejaVu Serif"), 20,
                                  FontDescriptor::Weight::regular};
        const auto result =
            f.manager.highlightKeywordsForDisplay(QStringLiteral("go now"), font, 14);
        QCOMPARE(result.styledText.attributesAt(0).font,
                 std::optional<FontDescriptor>(
                     FontDescriptor{font.family, 20, FontDescriptor::Weight::bold}));
        // Offset 3 is the n of "now", outside the match, and keeps the font unchanged.
        QCOMPARE(result.styledText.attributesAt(3).font, std::optional<FontDescriptor>(font));
    }

    void replacementsAndContainment() {
        Fixture f(freshPath());
        Keyword cue = makeKeyword("cue");
        cue.replacement = QStringLiteral("CUE!");
        Keyword plain = makeKeyword("stand", false);
        Keyword swallowed = makeKeyword("ue");  // its text is gone after the replacement
        Keyword inserted = makeKeyword("!");    // only in the replacement's text
        Keyword empty = makeKeyword("");
        // The order of adding is the order of the ids in the result, whatever the order of the
        // words in the text.
        for (const Keyword& k : {cue, plain, swallowed, inserted, empty})
            f.manager.addKeyword(k);

        const auto result =
            f.manager.highlightKeywords(QStringLiteral("stand by cue 5, cue 6"), std::nullopt, 14);
        // The keyword "!" is missing because the given text has none, and the one with an empty
        // text matches nothing. "stand" is listed although its highlight is off.
        QCOMPARE(result.found, (QList<QUuid>{cue.id, plain.id, swallowed.id}));
        // Only the first "cue" is replaced; the one before 6 stays.
        QCOMPARE(result.styledText.text(), QStringLiteral("stand by CUE! 5, cue 6"));
        // "stand by " takes offsets 0 to 8, so the replacement starts at 9.
        QCOMPARE(result.styledText.attributesAt(9).foreground,
                 std::optional<RgbaColor>(cue.displayColor()));
        QVERIFY(!result.styledText.attributesAt(0).foreground);  // highlight off: not styled
    }

    // Containment is judged on the text as given: a keyword that an earlier keyword's
    // replacement removes from the styled result is still found and announced.
    void keywordSwallowedByAReplacementIsStillFound() {
        Fixture f(freshPath());
        Keyword standBy = makeKeyword("stand by");
        standBy.replacement = QStringLiteral("SB");
        Keyword by = makeKeyword("by");
        by.triggerAlert = true;
        // The longer keyword goes first, so its replacement has already removed "by" from the
        // styled text when the second one's turn comes.
        f.manager.addKeyword(standBy);
        f.manager.addKeyword(by);

        const auto result =
            f.manager.highlightKeywords(QStringLiteral("Stand by, all"), std::nullopt, 14);
        QCOMPARE(result.styledText.text(), QStringLiteral("SB, all"));
        QCOMPARE(result.found, (QList<QUuid>{standBy.id, by.id}));
        // Only the second keyword has its alert on, so the single alert must be for the one no
        // longer visible in the result.
        QCOMPARE(f.alerts.size(), 1);
        QCOMPARE(f.alerts.first().id, by.id);
    }

    void detectionIgnoresLetterCaseOnly_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::addColumn<qsizetype>("styledAt");
        // The offsets are where the match starts in QString code units, for example 2 in "a fire".
        // The emoji takes two units but begins at 3, after "on" and a space.
        QTest::newRow("upper-case keyword") << "FIRE"
                                            << "a fire" << true << qsizetype(2);
        QTest::newRow("accented") << "ÉCOLE"
                                  << "l'école ferme" << true << qsizetype(2);
        QTest::newRow("single character") << "x"
                                          << "max" << true << qsizetype(2);
        QTest::newRow("emoji") << "🔥"
                               << "on 🔥 now" << true << qsizetype(3);
        QTest::newRow("chinese") << "灯光"
                                 << "准备灯光" << true << qsizetype(2);
        // No match is expected, so the -1 is never used as an offset.
        QTest::newRow("letters apart") << "fire"
                                       << "fi re" << false << qsizetype(-1);
        QTest::newRow("at the very end") << "exit"
                                         << "go to the exit" << true << qsizetype(10);
    }
    void detectionIgnoresLetterCaseOnly() {
        QFETCH(QString, keyword);
        QFETCH(QString, text);
        QFETCH(bool, found);
        QFETCH(qsizetype, styledAt);
        Fixture f(freshPath());
        const Keyword k = makeKeyword(keyword);
        f.manager.addKeyword(k);
        const auto result = f.manager.highlightKeywordsForDisplay(text, {}, 14);
        QCOMPARE(result.found.size(), found ? 1 : 0);
        if (found)
            QVERIFY(result.styledText.attributesAt(styledAt).foreground.has_value());
    }

    void replacementWithoutHighlightIsColouredOnly() {
        Fixture f(freshPath());
        Keyword k = makeKeyword("go", false);
        k.replacement = QStringLiteral("GO");
        f.manager.addKeyword(k);
        const auto result = f.manager.highlightKeywordsForDisplay(QStringLiteral("go"), {}, 12);
        QCOMPARE(result.styledText.text(), QStringLiteral("GO"));
        const auto attributes = result.styledText.attributesAt(0);
        // A replacement is coloured even with highlighting off, but the background and the heavier
        // weight come only with highlighting.
        QCOMPARE(attributes.foreground, std::optional<RgbaColor>(k.displayColor()));
        QVERIFY(!attributes.background);
        QCOMPARE(attributes.font->weight, FontDescriptor::Weight::regular);
    }

    void announcementsOnlyForRecognisedText() {
        Fixture f(freshPath());
        Keyword drum = makeKeyword("kick");
        drum.triggerAlert = true;
        drum.triggerMIDI = true;
        drum.midiChannel = 10;
        drum.midiNote = 36;
        Keyword noNote = makeKeyword("snare");
        noNote.triggerMIDI = true;
        noNote.midiChannel = 10;  // note absent: nothing is sent
        f.manager.addKeyword(drum);
        f.manager.addKeyword(noNote);

        // Display styling, any number of times: no alert, no note.
        for (int i = 0; i < 3; ++i)
            f.manager.highlightKeywordsForDisplay(QStringLiteral("kick snare kick"), {}, 14);
        QVERIFY(f.world->sent().isEmpty());
        QVERIFY(f.alerts.isEmpty());

        ConsoleCapture console;
        // This call announces, unlike the display variant above. The word occurs twice in the
        // text, but the keyword gives one alert and one note.
        f.manager.highlightKeywords(QStringLiteral("kick snare kick"), {}, 14);
        QCOMPARE(f.alerts.size(), 1);  // synchronous on the main thread
        QCOMPARE(f.alerts.first(), drum);
        const QList<FakeMIDIBackend::Sent> sent = f.world->sent();
        QCOMPARE(sent.size(), 1);  // one note per announcing call
        QCOMPARE(sent.first().destination, f.synth);
        // A Note On for channel 10 starts with 0x90 plus the channel counted from 0, so 0x99. Note
        // 36 is 0x24 and the full velocity 127 is 0x7F. The length is passed along with the bytes.
        QCOMPARE(sent.first().bytes, QByteArray("\x99\x24\x7F", 3));
        QVERIFY(console.contains(QStringLiteral("MIDI Note On已发送: 通道10, 音符36, 力度127")));
    }

    void keywordMemoryAndMissedKeywords() {
        Fixture f(freshPath());
        // The channels get a settings file of their own, so the two managers never write to the
        // same one.
        SettingsStore channelStore(freshPath());
        ChannelManager channels(channelStore);
        Channel stage;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage Left");
        stage.abbreviation = QStringLiteral("SL");
        channels.addChannel(stage);

        const Keyword a = makeKeyword("alpha");
        const Keyword b = makeKeyword("beta");
        f.manager.addKeyword(a);
        f.manager.addKeyword(b);

        Message message;
        message.text = QStringLiteral("alpha beta");
        message.channelId = stage.id;
        // Three ids go in and two entries come out: an id with no keyword in the list is skipped
        // and does not stop the others.
        message.detectedKeywords = {a.id, b.id, QUuid::createUuid()};  // the last was deleted
        f.manager.recordKeywordMemory(message, channels);

        const QList<KeywordMemoryEntry> memory = f.manager.keywordMemory();
        QCOMPARE(memory.size(), 2);
        QCOMPARE(memory[0].keywordId, b.id);  // the last id ends up first
        QCOMPARE(memory[1].keywordId, a.id);
        QCOMPARE(memory[0].channelName, QStringLiteral("Stage Left [SL]"));
        // Both entries come from one message and carry one time, so the order cannot be recovered
        // by sorting on it.
        QCOMPARE(memory[0].detectedAt, memory[1].detectedAt);
        QCOMPARE(f.manager.missedKeywords().size(), 2);
        // Missed keywords run the opposite way to the memory: a comes first here and b comes first
        // there.
        QCOMPARE(f.manager.missedKeywords()[0].keywordId, a.id);  // oldest first
        QCOMPARE(f.manager.missedKeywords()[0].messageText, message.text);

        Message lost;
        lost.text = QStringLiteral("alpha");
        lost.detectedKeywords = {a.id};
        f.manager.recordKeywordMemory(lost, channels);
        QCOMPARE(f.manager.keywordMemory().first().channelName, QStringLiteral("未知频道"));
        QVERIFY(!f.manager.keywordMemory().first().channelId);

        f.manager.clearMissedKeywords();
        QVERIFY(f.manager.missedKeywords().isEmpty());
        // Clearing the missed list leaves the memory alone: two entries from the first message and
        // one from the second.
        QCOMPARE(f.manager.keywordMemory().size(), 3);
    }

    void memoryKeepsTheNewest500AndSnippetsCountGraphemes() {
        Fixture f(freshPath());
        SettingsStore channelStore(freshPath());
        ChannelManager channels(channelStore);
        const Keyword k = makeKeyword("x");
        f.manager.addKeyword(k);
        Message first;
        first.text = QStringLiteral("first x");
        first.detectedKeywords = {k.id};
        f.manager.recordKeywordMemory(first, channels);
        Message other;
        other.detectedKeywords = {k.id};
        // 130 family emoji (each one grapheme of several code units) and then "x".
        const QString family = QStringLiteral("👨‍👩‍👧");
        other.text = family.repeated(130) + QStringLiteral("x");
        // With the first message this makes 501 entries, one over the limit, so exactly the oldest
        // has to go.
        for (int i = 0; i < 500; ++i)
            f.manager.recordKeywordMemory(other, channels);
        const QList<KeywordMemoryEntry> memory = f.manager.keywordMemory();
        QCOMPARE(memory.size(), 500);
        for (const KeywordMemoryEntry& e : memory)
            QVERIFY(e.messageSnippet != first.text);
        // The text has 131 graphemes and the snippet stops at 120. One family is three emoji of
        // two code units and two joiners, 8 units, so the snippet is 960 units long. Counting
        // units instead would cut it far shorter, possibly inside an emoji.
        QCOMPARE(memory.first().messageSnippet, family.repeated(120));
    }
};

// Runs with a core application only, so no display is needed. The include after it brings in the
// meta-object code, which a Q_OBJECT class declared in a .cpp file needs.
QTEST_GUILESS_MAIN(TestKeywordManager)
#include "tst_keyword_manager.moc"
