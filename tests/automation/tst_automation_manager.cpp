/*
 * Checks how the manager keeps its rules and how it picks the one to run: saving, loading,
 * refusing and setting aside the list, then matching recognised texts and MIDI events. Most tests
 * take a manager on an unused settings file from fresh(). The loading tests instead write a stored
 * value first and then open a Harness on the same path, because the list is read when the manager
 * is created. Much is judged by captured console lines, so the wording of those lines is part of
 * what is checked.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include "automation/rule_texts.h"
#include "automation_test_rules.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/stored_record_list.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"

using namespace automation_test;

namespace {
const QString kKey = AutomationManager::kRules.key();
// The entry name that must stay unused: a list that does not read goes to a file of its own, not
// to a second entry in the settings file. Built from kKey, so it has to stay below it.
const QString kAside = kKey + QStringLiteral(".unreadable");
// Start of the line written when a rule is set off. Counting it tells how many runs began, without
// waiting for their steps.
const QString kRan = QStringLiteral("🎯 触发自动化规则");
}  // namespace

class TestAutomationManager : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_round = 0;
    std::unique_ptr<Harness> m_h;

    // setRules() does not save, so the store holds no list until the test makes a change that
    // does. The reference is valid until the next fresh() or cleanup().
    AutomationManager& fresh(const QList<AutomationRule>& rules = {}) {
        m_h = std::make_unique<Harness>(m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round)));
        AutomationManager& manager = m_h->make();
        manager.setRules(rules);
        return manager;
    }

private slots:
    // Lets runs that a test started finish before their manager, clock and store are destroyed.
    void cleanup() {
        drainEvents();
        m_h.reset();
    }

    // ---- Storage ----

    void firstStartIsEmptyAndSilent() {
        // Opened before the manager is made, so that lines written while loading are caught too. A
        // missing entry is a normal first start, not a failure.
        ConsoleCapture console;
        AutomationManager& manager = fresh();
        QVERIFY(manager.rules().isEmpty());
        QVERIFY(console.lines().isEmpty());
    }

    void savedRulesLoadInTheNextRun() {
        const QString path = m_dir.filePath(QStringLiteral("persist.json"));
        AutomationRule first = textRule(QStringLiteral("go"));
        AutomationRule second = textRule(QStringLiteral("stop"), true);
        {
            // The block ends the first manager and store before the second harness opens the same
            // path, so what is loaded below has come from the file and not from memory.
            Harness h(path);
            AutomationManager& manager = h.make();
            ConsoleCapture console;
            QSignalSpy changed(&manager, &AutomationManager::rulesChanged);
            manager.addRule(first);
            manager.addRule(second);
            QCOMPARE(changed.size(), 2);
            QVERIFY(console.contains(QStringLiteral("💾 已保存 2 条自动化规则")));
            // Stored as compact JSON data.
            const QByteArray stored = *h.store.dataValue(kKey);
            QVERIFY(stored.startsWith("[{"));
            QVERIFY(!stored.contains('\n'));
        }
        Harness h(path);
        const AutomationManager& manager = h.make();
        QCOMPARE(manager.rules().size(), 2);
        QCOMPARE(manager.rules()[0].id, first.id);
        QCOMPARE(manager.rules()[1].triggerPhrase, QStringLiteral("stop"));
        QCOMPARE(manager.rules()[1].quickMatch, true);
        // Ids of steps are stored with the rule; loading must not hand out new ones.
        QCOMPARE(manager.rules()[0].actionSequence.first().id, first.actionSequence.first().id);
    }

    // A stored list that does not read: both failure lines, an empty list, and the raw value
    // kept aside so the next save cannot erase the operator's rules.
    // A rule added, changed or switched that the settings file has no room for is refused
    // where it is made, nothing published or stored; a deletion goes through.
    void changesTheSettingsFileHasNoRoomForAreRefused() {
        // Prepares one stored rule, fills the settings file to its limit, then tries each kind of
        // change against it.
        AutomationManager& manager = fresh();
        // A change answers with an optional refusal, so an empty answer means that it was
        // accepted.
        QVERIFY(!manager.addRule(textRule(QStringLiteral("go"))));
        AutomationRule rule = manager.rules().first();
        rule.isEnabled = true;
        QVERIFY(!manager.updateRule(rule));
        // Switched off, the list's text grows by a byte ("false" for "true"): the file, by four
        // bytes of base64 when the text's length is a multiple of three.
        while (m_h->store.dataValue(kKey)->size() % 3 != 0) {
            // Each round adds one byte, so two rounds at most reach a multiple of three. Base64
            // turns 3 bytes into 4 characters: a text of 300 bytes takes 400, and one more byte
            // makes it 404.
            rule.name += QLatin1Char('x');
            QVERIFY(!manager.updateRule(rule));
        }
        // From here the file has no space left, so even the four characters that switching the
        // rule off would add do not fit.
        QVERIFY(fillSettingsFile(m_h->store, StoredRecordList::kMaxFileBytes, 0));
        const std::optional<QByteArray> stored = m_h->store.dataValue(kKey);
        QSignalSpy changes(&manager, &AutomationManager::rulesChanged);
        const auto refused = std::optional(AutomationManager::Refusal::settingsFileFull);
        QCOMPARE(manager.addRule(textRule(QStringLiteral("stop"))), refused);
        AutomationRule longer = rule;
        longer.name = QString(50, QLatin1Char('n'));
        QCOMPARE(manager.updateRule(longer), refused);
        QCOMPARE(manager.toggleRule(rule), refused);
        // A refused change must leave no trace in three places: no signal, the stored bytes as
        // they were, and the list in memory as it was.
        QCOMPARE(changes.count(), 0);
        QCOMPARE(m_h->store.dataValue(kKey), stored);
        QCOMPARE(manager.rules().size(), 1);
        QCOMPARE(manager.rules().first().name, rule.name);
        QVERIFY(manager.rules().first().isEnabled);
        // Deleting makes the list shorter, so it is accepted even in a full file and gives the
        // operator a way to make room.
        manager.deleteRule(rule);
        QVERIFY(manager.rules().isEmpty());
        QCOMPARE(RuleTexts::refusalMessage(*refused, true),
                 StoredRecordList::fileFullMessage(true));
        QCOMPARE(RuleTexts::refusalTitle(*refused, false), QStringLiteral("未保存更改"));
    }

    // A rule list an earlier version stored with a raw U+FEFF opening a text reads back with it.
    void textOpenedByARawMarkReadsBackWithIt() {
        const QString mark(QChar(0xFEFF));
        AutomationRule rule = textRule(mark + QStringLiteral("go"));
        rule.name = mark + QStringLiteral("Cue");
        // Uses the present encoder to get a valid list, then changes only the way the mark is
        // written.
        QByteArray text =
            StoredRecordList::text(AutomationRule::listToJson({rule}, nullptr).value());
        // Guards the replacement that follows. If the encoder wrote the mark in another way,
        // replace() would change nothing and the raw form would go untested.
        QVERIFY(text.contains("\\ufeff"));
        // Puts the three UTF-8 bytes of U+FEFF where the six-character JSON escape stood.
        text.replace("\\ufeff", "\xEF\xBB\xBF");
        const QString path = m_dir.filePath(QStringLiteral("raw-mark.json"));
        {
            SettingsStore store(path);
            QVERIFY(store.setValue(kKey, text));
        }
        m_h = std::make_unique<Harness>(path);
        AutomationManager& manager = m_h->make();
        QCOMPARE(manager.rules().size(), 1);
        QCOMPARE(manager.rules().first().name, rule.name);
        QCOMPARE(manager.rules().first().triggerPhrase, rule.triggerPhrase);
    }

    void unreadableListIsReportedAndKeptAside_data() {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("reportsLoadFailure");
        QTest::addColumn<QString>("detail");  // the start of the details line
        // A record that reads without error although it has no action sequence. As the first
        // element of the arrays below, it shows that one bad rule is enough to reject the whole
        // list.
        const QByteArray good =
            R"({"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","triggerPhrase":"go","actionType":"OSC","isEnabled":true,"oscAddress":"/a","oscHost":"localhost","oscPort":53000,"midiChannel":1,"midiNote":60,"midiVelocity":127})";
        QByteArray noDelay = good;
        // Takes off the closing brace so that an action sequence can be added; the added text
        // brings the brace back.
        noDelay.chop(1);
        noDelay +=
            R"(,"actionSequence":[{"id":"11111111-2222-4333-8444-555555555555","operation":"OSC","oscAddress":"/a","oscHost":"h","oscPort":1,"midiChannel":1,"midiNote":1,"midiVelocity":1,"midiEventType":"noteOn","markReadUseCurrentSelection":true,"flashDuration":0.1,"flashCount":1,"flashOpacity":0.5}]})";
        QByteArray missingId = good;
        missingId.replace(R"("id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F",)", "");
        // Positions count from zero, so the second rule is reported as [1].
        QTest::newRow("second rule lacks id")
            << "[" + good + "," + missingId + "]" << true
            << QStringLiteral(
                   "   错误详情: 缺少必需的键 \"id\" (Murmelot.AutomationRule 1) at [1].id");
        QTest::newRow("step without delayMs")
            << "[" + good + "," + noDelay + "]" << true
            << QStringLiteral(
                   "   错误详情: 缺少必需的键 \"delayMs\" (Murmelot.AutomationRule 1) at "
                   "[1].actionSequence[0].delayMs");
        // Text that cannot be parsed has no position to name, so the details line ends after "at".
        QTest::newRow("not JSON")
            << QByteArray("[{") << true
            << QStringLiteral("   错误详情: 数据不是有效的JSON (Murmelot.AutomationRule 4) at ");
        // The record is valid in itself, but the stored value has to be an array. The position
        // reported is then the root.
        QTest::newRow("object, not array")
            << good << true
            << QStringLiteral(
                   "   错误详情: 数据应为JSON数组 (Murmelot.AutomationRule 3) at <root>");
    }
    void unreadableListIsReportedAndKeptAside() {
        QFETCH(QByteArray, stored);
        QFETCH(bool, reportsLoadFailure);
        QFETCH(QString, detail);
        const QString path = m_dir.filePath(QStringLiteral("bad%1.json").arg(++m_round));
        {
            // Written through a store of its own that is closed before the harness opens the file,
            // as an earlier run would have left it.
            SettingsStore store(path);
            store.setValue(kKey, stored);
        }
        Harness h(path);
        ConsoleCapture console;
        AutomationManager& manager = h.make();
        QVERIFY(manager.rules().isEmpty());
        QCOMPARE(console.contains(QStringLiteral("❌ 加载规则失败: ")), reportsLoadFailure);
        QCOMPARE(console.contains(QStringLiteral("   错误详情: ")), reportsLoadFailure);
        QVERIFY2(console.contains(detail), qPrintable(detail));
        // The file set aside holds the stored bytes exactly, not a version encoded anew.
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey), QByteArrayList{stored});
        QVERIFY(!h.store.hasEntry(kAside));

        // Saving replaces the unreadable value under the live key. The copy set aside must stay as
        // it is, and no second one may appear.
        manager.addRule(textRule(QStringLiteral("new")));
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey), QByteArrayList{stored});
        QCOMPARE(manager.rules().size(), 1);
    }

    // Texts of the settings file reach the console escaped and bounded, whether a rule that
    // does not read quotes them or a rule that reads shows its phrase: a stored escape
    // sequence is never played in the operator's terminal, nor a huge text printed whole.
    void storedTextsReachTheConsoleEscapedAndBounded_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("checked");  // a text checked after loading; empty: none
        QTest::newRow("rule id that is no UUID") << QStringLiteral("id") << QString();
        QTest::newRow("action type of no known name") << QStringLiteral("actionType") << QString();
        QTest::newRow("trigger phrase of a rule that loads")
            << QStringLiteral("triggerPhrase") << QStringLiteral("something else");
    }
    void storedTextsReachTheConsoleEscapedAndBounded() {
        QFETCH(QString, field);
        QFETCH(QString, checked);
        QJsonObject rule =
            QJsonDocument::fromJson(
                R"({"id":"6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F","triggerPhrase":"go","actionType":"OSC","isEnabled":true,"oscAddress":"/a","oscHost":"localhost","oscPort":53000,"midiChannel":1,"midiNote":60,"midiVelocity":127})")
                .object();
        // Terminal control sequences followed by 100000 letters: one text that tests both the
        // escaping and the limit on length.
        const QString hostile = QStringLiteral("\x1b[2J\x1b]0;owned\x07") + QString(100000, u'k');
        rule.insert(field, hostile);
        const QString path = m_dir.filePath(QStringLiteral("hostile%1.json").arg(++m_round));
        {
            SettingsStore store(path);
            QVERIFY(store.setValue(kKey,
                                   QJsonDocument(QJsonArray{rule}).toJson(QJsonDocument::Compact)));
        }
        Harness h(path);
        ConsoleCapture console;
        AutomationManager& manager = h.make();
        // In the other two rows the rule does not load, and the failure report quotes the text.
        // This row's rule loads, so a text that does not match is checked to make the manager
        // print the phrase in its mismatch line.
        if (!checked.isEmpty()) {
            QCOMPARE(manager.rules().size(), 1);
            // The rule in memory keeps the phrase as stored. Escaping and cutting apply to what is
            // printed, not to the data.
            QCOMPARE(manager.rules().first().triggerPhrase, hostile);
            manager.checkRecognizedText(checked, std::nullopt, true);
        }
        const QStringList lines = console.lines();
        QVERIFY(console.contains(QStringLiteral("\\e[2J\\e]0;owned\\x07kkk")));
        // The start of the mark that shows where a long text was cut.
        QVERIFY(console.contains(QStringLiteral("…(+")));
        for (const QString& line : lines) {
            QVERIFY2(!line.contains(QChar(0x1B)) && !line.contains(QChar(0x07)),
                     qPrintable(line.left(80)));
            // The limit is meant for the quoted text alone. A whole line may be up to twice as
            // long, which leaves room for its own words and for escapes that are longer than the
            // characters they replace.
            QVERIFY2(line.size() < 2 * Console::kMaxOutsideTextChars, qPrintable(line.left(80)));
        }
    }

    // A stored list past the count loads its first rules; those past it are set aside alone
    // and the list keeps the others as stored. One at the count loads whole.
    void rulesPastTheCountLoadUpToIt_data() {
        QTest::addColumn<int>("past");
        QTest::newRow("at the count") << 0;
        QTest::newRow("one past the count") << 1;
    }
    void rulesPastTheCountLoadUpToIt() {
        QFETCH(int, past);
        const QString path = m_dir.filePath(QStringLiteral("many%1.json").arg(++m_round));
        QList<AutomationRule> rules;
        // Each phrase is the rule's index, so the last phrase loaded tells which end of the list
        // was kept.
        for (qsizetype i = 0; i < AutomationManager::kMaxRules + past; ++i)
            rules.append(textRule(QString::number(i)));
        std::optional<MurmelotError> error;
        const std::optional<QJsonArray> array = AutomationRule::listToJson(rules, &error);
        QVERIFY(array);
        {
            SettingsStore store(path);
            // Goes straight to the store, so the count is tested on loading and not on adding.
            store.setValue(kKey, QJsonDocument(*array).toJson(QJsonDocument::Compact));
        }
        Harness h(path);
        ConsoleCapture console;
        AutomationManager& manager = h.make();
        QCOMPARE(manager.rules().size(), AutomationManager::kMaxRules);
        QCOMPARE(manager.rules().last().triggerPhrase,
                 QString::number(AutomationManager::kMaxRules - 1));
        // Too many rules is not a failure to read: the first ones are in use, and the usual
        // failure line must not appear.
        QVERIFY(!console.contains(QStringLiteral("加载规则失败")));
        // Expected in the file set aside: a valid array of its own with just the surplus records.
        // In the row one past the count it holds a single rule.
        QJsonArray pastTheCount;
        for (qsizetype i = AutomationManager::kMaxRules; i < array->size(); ++i)
            pastTheCount.append(array->at(i));
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey),
                 past == 0
                     ? QByteArrayList{}
                     : QByteArrayList{QJsonDocument(pastTheCount).toJson(QJsonDocument::Compact)});
        QCOMPARE(h.store.setAsideEntries().size(), past == 0 ? 0 : 1);
    }

    // The list is stored as data, and here the entry is a string. Even though its text would parse
    // as an empty array, it is not read as a list. What is set aside is the whole entry with its
    // key and type, so that the kind of value is kept as well.
    void valueOfAnotherKindReadsAsNothingStored() {
        const QString path = m_dir.filePath(QStringLiteral("text.json"));
        {
            SettingsStore store(path);
            store.setValue(kKey, QStringLiteral("[]"));
        }
        Harness h(path);
        ConsoleCapture console;
        QVERIFY(h.make().rules().isEmpty());
        QVERIFY(!console.contains(QStringLiteral("加载规则失败")));
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey),
                 QByteArrayList{QByteArray("{\"") + kKey.toUtf8() +
                                "\":{\"type\":\"string\",\"value\":\"[]\"}}"});
    }

    // A stored entry the settings store cannot decode (data that is not base64) reads as
    // nothing stored, but is kept aside with a report and outlives the next save.
    void entryTheStoreCannotDecodeIsKeptAside() {
        const QString path = m_dir.filePath(QStringLiteral("undecodable.json"));
        // The asterisk is not a base64 character, so the entry has the right type but no bytes can
        // be got from it.
        const QJsonObject entry{{QStringLiteral("type"), QStringLiteral("data")},
                                {QStringLiteral("value"), QStringLiteral("W3siaWQiOi*")}};
        // Writes the file directly, since the store itself would not produce such an entry.
        QVERIFY(SettingsTestFolder::writeFileWithValues(path, QJsonObject{{kKey, entry}}));
        {
            Harness h(path);
            ConsoleCapture console;
            AutomationManager& manager = h.make();
            QVERIFY(manager.rules().isEmpty());
            QVERIFY(console.contains(QStringLiteral("❌")));
            manager.addRule(textRule(QStringLiteral("new")));
            // Ends the manager while its store is still there and runs what is left posted, so
            // that the new list is in the file before it is opened again.
            h.manager.reset();
            drainEvents();
        }
        SettingsStore reopened(path);
        // The entry is set aside as it stood in the file, with its type and its undecoded value,
        // while the live key now holds the newly saved list.
        QCOMPARE(SettingsTestFolder::asideFiles(path, kKey),
                 QByteArrayList{
                     QJsonDocument(QJsonObject{{kKey, entry}}).toJson(QJsonDocument::Compact)});
        QVERIFY(!reopened.hasEntry(kAside));
        QVERIFY(reopened.dataValue(kKey).has_value());
    }

    // The list is encoded as a whole, so one rule that cannot be written blocks the save of the
    // others too. This differs from a full settings file, where the change itself is turned down
    // and the list in memory stays as it was.
    void saveFailureKeepsTheStoredValue() {
        AutomationManager& manager = fresh();
        manager.addRule(textRule(QStringLiteral("go")));
        const QByteArray before = *m_h->store.dataValue(kKey);
        AutomationRule broken = textRule(QStringLiteral("broken"));
        // JSON has no way to write infinity, so this rule is enough to make the encoding fail. It
        // is the second in the list, hence [1] in the details line.
        broken.flashCooldownSeconds = qInf();
        ConsoleCapture console;
        manager.addRule(broken);
        QVERIFY(console.contains(QStringLiteral("❌ 保存规则失败: ")));
        QVERIFY(console.contains(
            QStringLiteral("   错误详情: 无法写入非有限数值 inf (键 \"flashCooldownSeconds\") "
                           "(Murmelot.AutomationRule 5) at [1].flashCooldownSeconds")));
        QCOMPARE(*m_h->store.dataValue(kKey), before);
        QCOMPARE(manager.rules().size(), 2);  // the list in memory keeps the change
    }

    // Changes of every kind in a seeded random order, some with a rule that cannot be
    // encoded: after each, the stored list is byte for byte what the whole list encodes to,
    // or what was stored before when the list does not encode.
    void everyChangeStoresTheWholeEncodingOfTheList() {
        AutomationManager& manager = fresh();
        // A fixed seed gives the same changes in each run, so a failure comes back at the same
        // step.
        QRandomGenerator random(9157);
        // Needs a list with at least one rule; the switch below takes case 0 when the list is
        // empty.
        const auto any = [&random](const QList<AutomationRule>& list) {
            return list.at(random.bounded(int(list.size())));
        };
        ConsoleCapture console;  // the lines of the lists that do not encode
        for (int step = 0; step < 800; ++step) {
            const std::optional<QByteArray> before = m_h->store.dataValue(kKey);
            QList<AutomationRule> list = manager.rules();
            switch (list.isEmpty() ? 0 : random.bounded(7)) {
                case 0:
                    // The phrase opens with U+FEFF, so the special way that mark is written is
                    // exercised along with the changes.
                    manager.addRule(textRule(QStringLiteral("\uFEFFgo %1").arg(step)));
                    break;
                case 1: {
                    AutomationRule rule = any(list);
                    rule.name = QStringLiteral("rule %1").arg(step);
                    // About one update in eight makes the rule impossible to encode. The rule
                    // stays in the list, so later saves fail too, until another update gives it
                    // 0.2 or it is deleted.
                    rule.flashDuration = random.bounded(8) == 0 ? qQNaN() : 0.2;
                    manager.updateRule(rule);
                    break;
                }
                case 2: {
                    AutomationRule rule = any(list);
                    AutomationActionStep added;
                    added.id = QUuid::createUuid();
                    added.oscAddress = QStringLiteral("/cue/%1").arg(step);
                    // The same for a value inside a step, which lies deeper in the encoded record
                    // than the rule's own fields.
                    added.flashOpacity = random.bounded(8) == 0 ? qInf() : 0.5;
                    rule.actionSequence.append(added);
                    manager.updateRule(rule);
                    break;
                }
                case 3:
                    manager.deleteRule(any(list));
                    break;
                case 4:
                    manager.toggleRule(any(list));
                    break;
                case 5:
                    list.move(random.bounded(int(list.size())), random.bounded(int(list.size())));
                    // setRules() changes only the list in memory, so the new order has to be saved
                    // by a call of its own.
                    manager.setRules(list);
                    manager.saveRules();
                    break;
                default:
                    manager.addRule(any(list));  // the same id twice
                    break;
            }
            // storedText() encodes the complete list afresh and gives nothing when that fails. The
            // store must then still hold the value from before this step, so a partly updated text
            // would show up here.
            const std::optional<QByteArray> whole = AutomationManager::storedText(manager.rules());
            QCOMPARE(m_h->store.dataValue(kKey), whole ? whole : before);
        }
    }

    // The list becomes a, other, twin, where the first and last share an id. Updating and
    // switching reach index 0 and leave index 2 alone, while deleting takes both.
    void editsActOnTheFirstRuleWithTheId() {
        AutomationRule a = textRule(QStringLiteral("a"));
        AutomationRule twin = a;
        twin.triggerPhrase = QStringLiteral("twin");
        AutomationRule other = textRule(QStringLiteral("other"));
        AutomationManager& manager = fresh({a, other});
        manager.addRule(twin);  // no check of the id: both stay
        QCOMPARE(manager.rules().size(), 3);

        AutomationRule renamed = a;
        renamed.triggerPhrase = QStringLiteral("renamed");
        manager.updateRule(renamed);
        QCOMPARE(manager.rules()[0].triggerPhrase, QStringLiteral("renamed"));
        QCOMPARE(manager.rules()[2].triggerPhrase, QStringLiteral("twin"));

        AutomationRule argument = a;
        argument.isEnabled = false;  // the stored value is inverted, not the argument's
        manager.toggleRule(argument);
        QCOMPARE(manager.rules()[0].isEnabled, false);
        QCOMPARE(manager.rules()[2].isEnabled, true);

        manager.deleteRule(a);  // removes every rule with the id
        QCOMPARE(manager.rules().size(), 1);
        QCOMPARE(manager.rules()[0].id, other.id);
    }

    // Updating or switching an id that is not in the list neither saves nor signals. Deleting one
    // saves the unchanged list again, still without a signal.
    void editsOfUnknownIdsChangeNothing() {
        AutomationManager& manager = fresh({textRule(QStringLiteral("a"))});
        ConsoleCapture console;
        QSignalSpy changed(&manager, &AutomationManager::rulesChanged);
        const AutomationRule stranger = textRule(QStringLiteral("stranger"));
        manager.updateRule(stranger);
        manager.toggleRule(stranger);
        QCOMPARE(changed.size(), 0);
        QVERIFY(!console.contains(QStringLiteral("💾")));
        manager.deleteRule(stranger);  // still saves
        QCOMPARE(changed.size(), 0);
        QVERIFY(console.contains(QStringLiteral("💾 已保存 1 条自动化规则")));
    }

    void directChangesSaveOnlyWhenAsked() {
        AutomationManager& manager = fresh();
        QSignalSpy changed(&manager, &AutomationManager::rulesChanged);
        // Announced at once but not written: a caller that replaces the list has to save it as a
        // separate step.
        manager.setRules({textRule(QStringLiteral("restored"))});
        QCOMPARE(changed.size(), 1);
        QVERIFY(!m_h->store.contains(kKey));
        manager.saveRules();
        QVERIFY(m_h->store.contains(kKey));
    }

    // ---- Text matching ----

    void normalizesForMatching_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Blanks and punctuation go, but capitals stay. Ignoring case is left to the comparison,
        // as the quick match rows below show.
        QTest::newRow("blanks and punctuation") << "Lights On!"
                                                << "LightsOn";
        QTest::newRow("chinese punctuation")
            << QStringLiteral("请开灯。") << QStringLiteral("请开灯");
        // Signs such as +, = and $ are symbols in Unicode, not punctuation, so they are kept.
        QTest::newRow("symbols and digits stay") << "a+b = $5"
                                                 << "a+b=$5";
        QTest::newRow("newlines, tabs, ideographic space")
            << QStringLiteral("a\tb\nc\u3000d\u2028e") << "abcde";
        // The underscore counts as punctuation here and is dropped with the dashes and quotes.
        QTest::newRow("dashes, quotes, brackets") << QStringLiteral("«x»-(y)_‘z’") << "xyz";
        QTest::newRow("emoji stay") << QStringLiteral("go 🎬!") << QStringLiteral("go🎬");
        // U+20000 takes two 16-bit units in a QString. It survives only if the text is read by
        // whole code points rather than unit by unit.
        QTest::newRow("ideographs, fullwidth punctuation, supplementary ideograph")
            << QStringLiteral("第1号，灯光！\U00020000」x")
            << QStringLiteral("第1号灯光\U00020000x");
        QTest::newRow("empty") << ""
                               << "";
    }
    void normalizesForMatching() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(AutomationManager::normalizeForMatching(text), expected);
    }

    // The prefix has 3 characters for a phrase of four or more, 2 for a phrase of three or two,
    // and the phrase itself when it is shorter.
    void quickMatchPrefixes_data() {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("one") << "a"
                             << "a";
        QTest::newRow("two") << QStringLiteral("开灯") << QStringLiteral("开灯");
        QTest::newRow("three") << "abc"
                               << "ab";
        QTest::newRow("four or more") << "lightson"
                                      << "lig";
        // Lengths count characters as a reader sees them. An e with a combining accent is one, so
        // this phrase has five and its prefix is two accented letters and the x.
        QTest::newRow("grapheme clusters")
            << QStringLiteral("e\u0301e\u0301xyz") << QStringLiteral("e\u0301e\u0301x");
        // A thumb and its skin tone together are one character, so the phrase has four and keeps
        // three of them.
        QTest::newRow("emoji with modifier")
            << QStringLiteral("👍🏽👍🏽ok") << QStringLiteral("👍🏽👍🏽o");
    }
    void quickMatchPrefixes() {
        QFETCH(QString, phrase);
        QFETCH(QString, expected);
        QCOMPARE(AutomationManager::quickMatchPrefix(phrase), expected);
    }

    void quickRulesMatchPartialTexts_data() {
        QTest::addColumn<QString>("phrase");
        QTest::addColumn<QString>("partial");
        QTest::addColumn<bool>("fires");
        // The phrase becomes LightsOn with the prefix Lig, and the text becomes Turnthelig. It
        // ends with the prefix once case is ignored.
        QTest::newRow("ends with the prefix") << "Lights On!"
                                              << "Turn the lig" << true;
        // At five letters the text is shorter than the eight of the phrase, so containing the
        // prefix anywhere is enough.
        QTest::newRow("shorter and contains the prefix") << "Lights On!"
                                                         << "light" << true;
        // The text becomes thelightsare: 12 letters against 8, with the prefix neither at its end
        // nor followed by the rest of the phrase.
        QTest::newRow("longer, prefix inside") << "Lights On!"
                                               << "the lights are" << false;
        QTest::newRow("substring") << "Lights On!"
                                   << "turn the lights on" << true;
        QTest::newRow("length rule") << "start recording"
                                     << "star" << true;
        QTest::newRow("suffix rule") << "start recording"
                                     << "I said sta" << true;
        // The prefix of a phrase of two characters is the whole phrase, so the first character
        // alone does not set it off.
        QTest::newRow("two characters, not yet")
            << QStringLiteral("开灯") << QStringLiteral("请开") << false;
        QTest::newRow("two characters")
            << QStringLiteral("开灯") << QStringLiteral("请开灯") << true;
        QTest::newRow("one character only by substring") << "x"
                                                         << "ab" << false;
        QTest::newRow("one character substring") << "x"
                                                 << "axb" << true;
        // Nothing is left of this phrase after punctuation is dropped. An empty phrase is
        // contained in any text, so it has to be ruled out before matching.
        QTest::newRow("all punctuation never fires") << "?!"
                                                     << "?!" << false;
    }
    void quickRulesMatchPartialTexts() {
        QFETCH(QString, phrase);
        QFETCH(QString, partial);
        QFETCH(bool, fires);
        AutomationManager& manager = fresh({textRule(phrase, true)});
        ConsoleCapture console;
        // The last argument tells a final text from a partial one; false is a text still being
        // spoken.
        QCOMPARE(manager.checkRecognizedText(partial, std::nullopt, false), fires);
        QCOMPARE(console.count(kRan), fires ? 1 : 0);
    }

    void quickRuleFiresOncePerUtterance() {
        const AutomationRule rule = textRule(QStringLiteral("开灯"), true);
        AutomationManager& manager = fresh({rule});
        ConsoleCapture console;
        QVERIFY(!manager.checkRecognizedText(QStringLiteral("请开"), std::nullopt, false));
        QVERIFY(manager.checkRecognizedText(QStringLiteral("请开灯"), std::nullopt, false));
        QVERIFY(manager.quickTriggeredRuleIdsInCurrentUtterance().contains(rule.id));
        // True again, although nothing new is started: the rule already ran on the partial text of
        // this utterance, and the final text counts as handled. The count stays at 1.
        QVERIFY(manager.checkRecognizedText(QStringLiteral("请开灯。"), std::nullopt, true));
        QCOMPARE(console.count(kRan), 1);

        // Opens a new utterance. Both the set of rules already run and the last checked texts are
        // forgotten, so the same words can set the rule off again.
        manager.resetUtteranceState();
        QVERIFY(manager.quickTriggeredRuleIdsInCurrentUtterance().isEmpty());
        QVERIFY(manager.lastAutomationCheckedFinalText().isEmpty());
        drainEvents();  // the first run ends
        QVERIFY(manager.checkRecognizedText(QStringLiteral("请开灯"), std::nullopt, true));
        QCOMPARE(console.count(kRan), 2);
    }

    void quickRuleOfAnotherChannelDoesNotCountOnTheFinal() {
        const QUuid channel = QUuid::createUuid();
        AutomationRule rule = textRule(QStringLiteral("开灯"), true);
        rule.filterChannelId = channel;
        AutomationManager& manager = fresh({rule});
        QVERIFY(manager.checkRecognizedText(QStringLiteral("开灯"), channel, false));
        // The rule has run in this utterance, but it listens to one channel only. A final text
        // from another channel must not be counted as handled by it.
        QVERIFY(!manager.checkRecognizedText(QStringLiteral("开灯"), QUuid::createUuid(), true));
        // Uses other words than the final text before it, because a final text equal to the last
        // one is not checked again.
        QVERIFY(manager.checkRecognizedText(QStringLiteral("开灯了"), channel, true));
    }

    void repeatedTextsAndBlankTexts() {
        AutomationManager& manager = fresh({textRule(QStringLiteral("hello"), true)});
        ConsoleCapture console;
        QVERIFY(manager.checkRecognizedText(QStringLiteral(" hello "), std::nullopt, false));
        const int linesAfterFirst = console.lines().size();
        // The text is compared after trimming, so it equals the " hello " already checked and is
        // dropped before any line is written.
        QVERIFY(!manager.checkRecognizedText(QStringLiteral("hello"), std::nullopt, false));
        QCOMPARE(console.lines().size(), linesAfterFirst);  // silently
        QCOMPARE(manager.lastAutomationCheckedPartialText(), QStringLiteral("hello"));

        // A final text is compared with the last final text only.
        drainEvents();
        QVERIFY(manager.checkRecognizedText(QStringLiteral("hello"), std::nullopt, true));
        QCOMPARE(manager.lastAutomationCheckedFinalText(), QStringLiteral("hello"));

        // A blank text forgets the last partial and final texts but not the rules already run in
        // this utterance.
        QVERIFY(!manager.checkRecognizedText(QStringLiteral(" \n\t"), std::nullopt, true));
        QVERIFY(manager.lastAutomationCheckedPartialText().isEmpty());
        QVERIFY(manager.lastAutomationCheckedFinalText().isEmpty());
        QCOMPARE(manager.quickTriggeredRuleIdsInCurrentUtterance().size(), 1);
    }

    void linesOfACheck() {
        AutomationRule disabled = textRule(QStringLiteral("off"));
        disabled.isEnabled = false;
        AutomationManager& manager =
            fresh({textRule(QStringLiteral("Other")), disabled, textRule(QStringLiteral("Go!"))});
        ConsoleCapture console;
        QVERIFY(manager.checkRecognizedText(QStringLiteral("let's go"), std::nullopt, true));
        // The rule switched off counts among the 3 but not the 2, and it gets no mismatch line.
        // "let's go" loses its apostrophe and blank, and the result contains go, the normalised
        // form of "Go!".
        const QStringList expected{
            QStringLiteral("🔍 检查文本: \"let's go\""),
            QStringLiteral("📋 当前有 3 条规则，其中 2 条已启用"),
            QStringLiteral("   ❌ 不匹配: \"Other\""),
            QStringLiteral("✅ 匹配到规则: \"Go!\" (快速识别: false)"),
            QStringLiteral("🎯 触发自动化规则: \"Go!\" (序列步数: 1)"),
        };
        QCOMPARE(console.lines(), expected);
    }

    void gatesSkipRulesSilently() {
        AutomationRule filtered = textRule(QStringLiteral("go"));
        filtered.filterChannelId = QUuid::createUuid();
        AutomationRule slow = textRule(QStringLiteral("go"));  // not quick
        AutomationRule midi = midiRule(AutomationMIDIEventType::noteOn, 1, 60, 127);
        midi.triggerPhrase = QStringLiteral("go");
        // Three rules that are passed over for different reasons: one wants a channel and the text
        // has none, one has a MIDI trigger, and one has an empty phrase. None of them may write a
        // mismatch line.
        AutomationManager& manager = fresh({filtered, midi, textRule(QString())});
        ConsoleCapture console;
        QVERIFY(!manager.checkRecognizedText(QStringLiteral("go"), std::nullopt, true));
        QVERIFY(!console.contains(QStringLiteral("不匹配")));

        manager.setRules({slow});
        // Only quick rules listen to partial texts, so the rule waits for the final one.
        QVERIFY(!manager.checkRecognizedText(QStringLiteral("go"), std::nullopt, false));
        QVERIFY(manager.checkRecognizedText(QStringLiteral("go now"), std::nullopt, true));
        QCOMPARE(console.count(kRan), 1);
    }

    void refusedRuleLetsTheNextOneRun() {
        // The delay of 5 s before its only step keeps this rule running for the whole test.
        AutomationRule busy =
            textRule(QStringLiteral("go"), false, {oscStep(QStringLiteral("/a"), 53000, 5000)});
        busy.executionLogic = AutomationExecutionLogic::ignoreWhileRunning;
        const AutomationRule second = textRule(QStringLiteral("go"));
        AutomationManager& manager = fresh({busy, second});
        QVERIFY(manager.executeRule(busy));
        ConsoleCapture console;
        QVERIFY(manager.checkRecognizedText(QStringLiteral("go"), std::nullopt, true));
        QVERIFY(console.contains(
            QStringLiteral("⏭️ 规则正在执行，忽略新触发: \"go\"")));
        QVERIFY(console.contains(QStringLiteral(
            "⏸️ 规则匹配但未执行（冷静时间或执行中忽略）: \"go\"")));
        // The capture began after the busy rule was started, so the single line belongs to the
        // second rule. A refusal does not end the search through the list.
        QCOMPARE(console.count(kRan), 1);
        QVERIFY(manager.isRuleRunning(second.id));
    }

    void emptyListReturnsFalseAfterItsLines() {
        AutomationManager& manager = fresh();
        ConsoleCapture console;
        QVERIFY(!manager.checkRecognizedText(QStringLiteral("go"), std::nullopt, true));
        // The line with the checked text and the line with the counts come before the empty list
        // is noticed.
        QCOMPARE(console.lines().size(), 2);
    }

    // A recogniser on its own queue: the answer comes at once, the run on the main thread.
    void checkFromAnotherThreadRunsOnTheMainThread() {
        AutomationManager& manager = fresh({textRule(QStringLiteral("go"))});
        QThread* mainThread = QThread::currentThread();
        QThread* ranOn = nullptr;
        NotificationCenter::defaultCenter().observe(
            QString::fromLatin1(AutomationManager::kUIActionNotification), &manager,
            [&](const Notification&) { ranOn = QThread::currentThread(); });
        bool answer = false;
        std::thread recogniser([&] {
            answer = manager.checkRecognizedText(QStringLiteral("go"), std::nullopt, true);
        });
        // The main thread is blocked here and serves no events, so the answer has to come back
        // without waiting for the run.
        recogniser.join();
        QVERIFY(answer);
        // Serves the loop until the posted run has performed its step, and compares the thread the
        // step ran on with this one.
        QTRY_COMPARE_WITH_TIMEOUT(ranOn, mainThread, 10000);
    }

    // ---- MIDI matching ----

    void everyMidiEventIsAnnounced() {
        // No rules are set, so the announcement cannot depend on a match.
        AutomationManager& manager = fresh();
        QList<Notification> seen;
        NotificationCenter::defaultCenter().observe(
            QString::fromLatin1(AutomationManager::kMIDIEventNotification), &manager,
            [&](const Notification& n) { seen.append(n); });
        // From the MIDI system's own thread, through the real controller.
        std::thread receiveThread(
            [&] { m_h->world->deliver(m_h->midiSource, {QByteArray::fromHex("B5077F")}); });
        receiveThread.join();
        // The event comes from another thread, so it reaches the observer only when this thread's
        // loop runs.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 10000);
        const QVariantMap info = seen.first().userInfo;
        QCOMPARE(info.value(QStringLiteral("sourceID")).toString(), QStringLiteral("4242"));
        QCOMPARE(info.value(QStringLiteral("eventType")).toString(),
                 QStringLiteral("controlChange"));
        // B5 is a control change on the sixth channel: the low half of the byte counts from 0, the
        // reported channel from 1. The control number 7 and the value 7F, or 127, are reported as
        // note and velocity.
        QCOMPARE(info.value(QStringLiteral("channel")).toInt(), 6);
        QCOMPARE(info.value(QStringLiteral("note")).toInt(), 7);
        QCOMPARE(info.value(QStringLiteral("velocity")).toInt(), 127);
    }

    void midiRulesMatchExactly_data() {
        QTest::addColumn<AutomationRule>("rule");
        QTest::addColumn<MIDIIncomingEvent>("event");
        QTest::addColumn<bool>("fires");
        using T = AutomationMIDIEventType;
        const AutomationRule noteOn = midiRule(T::noteOn, 1, 60, 100);
        const MIDIIncomingEvent hit{QStringLiteral("7"), T::noteOn, 1, 60, 100};
        QTest::newRow("equal") << noteOn << hit << true;
        MIDIIncomingEvent e = hit;
        e.velocity = 99;
        QTest::newRow("velocity differs") << noteOn << e << false;
        e = hit;
        e.channel = 2;
        QTest::newRow("channel differs") << noteOn << e << false;
        e = hit;
        e.eventType = T::noteOff;
        QTest::newRow("type differs") << noteOn << e << false;
        // Many MIDI devices send a note on with velocity 0 in place of a note off. Here it stays a
        // note on and matches a rule that asks for velocity 0.
        AutomationRule zero = midiRule(T::noteOn, 1, 60, 0);
        e = hit;
        e.velocity = 0;
        QTest::newRow("note on with velocity 0") << zero << e << true;
        // A program change message carries no velocity, so the rule's 127 and the event's 0 must
        // not keep them apart.
        AutomationRule program = midiRule(T::programChange, 3, 5, 127);
        QTest::newRow("program ignores velocity")
            << program << MIDIIncomingEvent{QStringLiteral("1"), T::programChange, 3, 5, 0} << true;
        AutomationRule anySource = noteOn;
        anySource.midiInputDeviceID = QString();
        QTest::newRow("empty device id: any source") << anySource << hit << true;
        AutomationRule fromSource = noteOn;
        fromSource.midiInputDeviceID = QStringLiteral("7");
        QTest::newRow("named source") << fromSource << hit << true;
        fromSource.midiInputDeviceID = QStringLiteral("8");
        QTest::newRow("other source") << fromSource << hit << false;
        AutomationRule off = noteOn;
        off.isEnabled = false;
        QTest::newRow("disabled") << off << hit << false;
        // The MIDI fields all agree with the event, but the trigger type decides first.
        AutomationRule text = noteOn;
        text.triggerType = AutomationTriggerType::message;
        QTest::newRow("text rule") << text << hit << false;
    }
    void midiRulesMatchExactly() {
        QFETCH(AutomationRule, rule);
        QFETCH(MIDIIncomingEvent, event);
        QFETCH(bool, fires);
        AutomationManager& manager = fresh({rule});
        ConsoleCapture console;
        manager.handleMIDIEvent(event);
        // Read without a turn of the loop: the rule is chosen within the call, and only its steps
        // come later.
        QCOMPARE(console.count(kRan), fires ? 1 : 0);
    }

    // Both rules match the same event. Unlike a recognised text, which goes on to the next rule
    // after a refusal, a MIDI event ends with the first rule that matches, whether or not it runs.
    void onlyTheFirstMatchingMidiRuleIsTried() {
        AutomationRule first = midiRule(AutomationMIDIEventType::noteOn, 1, 60, 100);
        first.executionLogic = AutomationExecutionLogic::ignoreWhileRunning;
        // The delay keeps the first rule running while the second event arrives, since the clock
        // is not moved.
        first.actionSequence = {uiStep(AutomationActionType::showWindow, 1000)};
        const AutomationRule second = midiRule(AutomationMIDIEventType::noteOn, 1, 60, 100);
        AutomationManager& manager = fresh({first, second});
        const MIDIIncomingEvent event{QStringLiteral("1"), AutomationMIDIEventType::noteOn, 1, 60,
                                      100};
        manager.handleMIDIEvent(event);
        QVERIFY(manager.isRuleRunning(first.id));
        ConsoleCapture console;
        manager.handleMIDIEvent(event);  // refused, and the second rule is not tried
        QVERIFY(console.contains(QStringLiteral("⏭️")));
        QVERIFY(!manager.isRuleRunning(second.id));
    }
};

QTEST_GUILESS_MAIN(TestAutomationManager)
#include "tst_automation_manager.moc"
