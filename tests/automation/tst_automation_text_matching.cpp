/*
 * Feeds randomly built rule lists and recognised texts to AutomationManager and to a plain matcher
 * side by side, and stops a row at the first difference. Generator makes the rules and texts from
 * a fixed seed. For each text ReferenceMatcher answers first, then the manager, and the returned
 * answer, the matching console lines and the ids of rules fired on partial texts are compared.
 * Both sides carry state from text to text, so they must be given the same rule list and be reset
 * together between utterances, or a later text would differ for no good reason.
 */
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>

#include "automation_test_rules.h"
#include "platform/console.h"

using namespace automation_test;

// Matching recognised text against many generated rule sets and texts, compared with a plain
// reference that tries every rule by itself with full searches: whatever shortcut the manager
// takes, the answers, the rules that fire, the utterance state and the console lines of the
// matching must be the same.
namespace {

qsizetype graphemes(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// As the console shows text from outside: escaped and bounded.
QString quoted(const QString& text) {
    return QLatin1Char('"') + Console::outsideText(text) + QLatin1Char('"');
}

// The matching rules written out plainly, one rule and one search at a time. Assumes every
// rule that matches is accepted by its run (no flash, no ignore-while-running).
struct ReferenceMatcher {
    QList<AutomationRule> rules;
    // The trimmed text last seen of each kind. Partial and final are kept apart so that a final
    // text equal to the last partial is still checked.
    QString lastPartial;
    QString lastFinal;
    // Rules that fired on a partial text in this utterance; the final text must not fire them a
    // second time.
    UuidSet quickFired;

    // Answers true when a rule fires on this text, or when a final text finds that a quick rule
    // has already fired. At most one rule fires per text, the first match in list order.
    bool check(const QString& text, const std::optional<QUuid>& channel, bool isFinal,
               QStringList& lines) {
        const QString t = text.trimmed();
        // A blank text forgets both last texts, so the same words are examined again after it.
        // quickFired stays, because the utterance has not ended.
        if (t.isEmpty()) {
            lastPartial.clear();
            lastFinal.clear();
            return false;
        }
        QString& last = isFinal ? lastFinal : lastPartial;
        if (t == last)
            return false;
        // Stored before the rules are tried, so a text that matched nothing is not examined or
        // logged again either.
        last = t;
        lines << QStringLiteral("🔍 检查文本: ") + quoted(t);
        // Counts enabled rules of every trigger type, MIDI rules included, although the loop below
        // skips those.
        const auto enabled = std::count_if(rules.cbegin(), rules.cend(),
                                           [](const AutomationRule& r) { return r.isEnabled; });
        lines << QStringLiteral("📋 当前有 %1 条规则，其中 %2 条已启用")
                     .arg(rules.size())
                     .arg(enabled);
        // Text and phrase both go through lower-casing first and normalising second; a different
        // order on one side could make equal words compare unequal.
        const QString n = AutomationManager::normalizeForMatching(t.toLower());
        bool firedSeen = false;
        for (const AutomationRule& rule : std::as_const(rules)) {
            if (!rule.isEnabled || rule.triggerType != AutomationTriggerType::message)
                continue;
            if (!isFinal && !rule.quickMatch)
                continue;
            // A rule without a filter accepts any channel, also none. A rule with a filter needs
            // that same id, so a text without a channel fails it.
            const bool accepts = !rule.filterChannelId || rule.filterChannelId == channel;
            // The rule is passed over without a console line, and the search goes on, so a later
            // rule can still fire on the final text. Only a rule whose channel filter accepts this
            // text counts towards the answer.
            if (isFinal && rule.quickMatch && quickFired.contains(rule.id)) {
                firedSeen = firedSeen || accepts;
                continue;
            }
            if (!accepts)
                continue;
            const QString p = AutomationManager::normalizeForMatching(rule.triggerPhrase.toLower());
            // Every text contains the empty string, so a phrase that normalises to nothing would
            // otherwise match everything.
            if (p.isEmpty())
                continue;
            bool matches = n.contains(p);
            if (!matches && !isFinal) {
                const QString q = AutomationManager::quickMatchPrefix(p);
                // A one-character prefix of a longer phrase is too weak to count. Otherwise the
                // text must end with the prefix, or merely contain it when the phrase is at least
                // as long as the text. If the prefix of "light" were "lig", "onlig" would match by
                // its end and "ligo" by length (5 >= 4), but "ligabc" would not (5 < 6).
                if (!q.isEmpty() && !(graphemes(q) <= 1 && graphemes(p) > 1))
                    matches = n.endsWith(q) || (graphemes(p) >= graphemes(n) && n.contains(q));
            }
            if (!matches) {
                lines << QStringLiteral("   ❌ 不匹配: ") + quoted(rule.triggerPhrase);
                continue;
            }
            lines << QStringLiteral("✅ 匹配到规则: %1 (快速识别: %2)")
                         .arg(quoted(rule.triggerPhrase),
                              rule.quickMatch ? QStringLiteral("true") : QStringLiteral("false"));
            // Only partial texts record the id; a rule fired by a final text leaves the set as it
            // was.
            if (!isFinal)
                quickFired.insert(rule.id);
            return true;
        }
        return isFinal && firedSeen;
    }

    void resetUtterance() {
        lastPartial.clear();
        lastFinal.clear();
        quickFired.clear();
    }
};

// The lines matching prints; the lines of the runs it starts are not compared here.
QStringList matchingLines(const QStringList& lines) {
    QStringList out;
    for (const QString& line : lines) {
        // These openings must equal the ones check() writes, down to the three leading blanks. A
        // changed wording in the manager drops its line here and shows up as a difference.
        if (line.startsWith(QStringLiteral("🔍 检查文本: ")) ||
            line.startsWith(QStringLiteral("📋 当前有 ")) ||
            line.startsWith(QStringLiteral("   ❌ 不匹配: ")) ||
            line.startsWith(QStringLiteral("✅ 匹配到规则: ")))
            out << line;
    }
    return out;
}

// Phrases and texts are made of the same few pieces, so that phrases overlap each other and
// the texts: whole phrases, prefixes, ends of texts, and near misses.
class Generator {
public:
    // The seed fixes the sequence of draws, so adding or removing one draw changes the cases
    // generated after it.
    Generator(QStringList pieces, quint32 seed) : m_pieces(std::move(pieces)), m_random(seed) {}

    // Gives 0 to bound - 1, so callers drawing an index make sure that the list is not empty.
    int below(int bound) { return int(m_random.bounded(bound)); }
    bool chance(int percent) { return below(100) < percent; }

    QString pieces(int maxCount) {
        QString text;
        const int count = below(maxCount + 1);
        for (int i = 0; i < count; ++i) {
            text += m_pieces[below(int(m_pieces.size()))];
            // About one piece in five is followed by a separator, which puts blanks and
            // punctuation inside phrases and texts.
            if (chance(20))
                text += QStringList{QStringLiteral(" "), QStringLiteral(","), QStringLiteral("。"),
                                    QStringLiteral("!")}[below(4)];
        }
        return text;
    }

    QList<AutomationRule> ruleSet(const QList<QUuid>& channels) {
        QList<AutomationRule> rules;
        const int count = below(13);
        for (int i = 0; i < count; ++i) {
            // About one phrase in twelve is nothing but separators; the others have up to three
            // pieces and can be empty.
            AutomationRule rule =
                textRule(chance(8) ? QStringLiteral(" ,!") : pieces(3), chance(60));
            rule.isEnabled = !chance(12);
            if (chance(8))
                rule.triggerType = AutomationTriggerType::midi;
            if (chance(25))
                rule.filterChannelId = channels[below(int(channels.size()))];
            rules << rule;
        }
        return rules;
    }

    // Often the start of a phrase at the end of other words, as a speaker is heard saying it.
    QString text(const QList<AutomationRule>& rules) {
        QString text = pieces(5);
        if (!rules.isEmpty() && chance(50)) {
            const QString phrase = rules[below(int(rules.size()))].triggerPhrase;
            // Takes anything from none to all of the phrase. The cut counts UTF-16 units, so it
            // can fall between a letter and its combining mark.
            text += phrase.left(below(int(phrase.size()) + 1));
            if (chance(30))
                text += pieces(2);
        }
        if (chance(10))
            text = QStringLiteral("  ") + text + QStringLiteral("\n");
        return text;
    }

private:
    QStringList m_pieces;
    QRandomGenerator m_random;
};

}  // namespace

class TestAutomationTextMatching : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void sameAsTryingEveryRuleByItself_data() {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<quint32>("seed");
        const QStringList latin{"light", "lig", "li", "on",  "go",    "Go",       "a", "ab",
                                "abc",   "ba",  "x",  "cue", "cue 1", "stand by", "s"};
        const QStringList chinese{"开", "开灯", "请开灯", "灯光",  "第一",
                                  "光", "号",   "提示",   "第1号", "灯"};
        const QStringList casesAndClusters{"LIGHT", "LiGht",  "light",   "ÄB", "äb",       "İ",
                                           "i",     "\u0307", "e\u0301", "É",  "👍🏽", "👍",
                                           "🎬",     "ΣΑ",     "σα",      "ß",  "SS"};
        QTest::newRow("latin") << latin << 11u;
        QTest::newRow("chinese") << chinese << 23u;
        QTest::newRow("mixed case, combining marks, emoji") << casesAndClusters << 37u;
        QTest::newRow("all scripts together") << (latin + chinese + casesAndClusters) << 41u;
    }
    void sameAsTryingEveryRuleByItself() {
        QFETCH(QStringList, pieces);
        QFETCH(quint32, seed);
        Generator generate(pieces, seed);
        const QList<QUuid> channels{QUuid::createUuid(), QUuid::createUuid()};
        int round = 0;
        int fired = 0;
        int missed = 0;
        for (int set = 0; set < 150; ++set) {
            // The seed and round give every rule set its own file, such as 11-1.json, so no set
            // starts from rules stored by another.
            Harness harness(m_dir.filePath(QStringLiteral("%1-%2.json").arg(seed).arg(++round)));
            AutomationManager& manager = harness.make();
            ReferenceMatcher reference;
            reference.rules = generate.ruleSet(channels);
            manager.setRules(reference.rules);
            for (int utterance = 0; utterance < 4; ++utterance) {
                // Toggles one rule and gives it a new phrase under its old id. Anything the
                // manager worked out from the former list must not affect the last two utterances.
                if (utterance == 2 && !reference.rules.isEmpty()) {
                    // A change of the list between utterances.
                    AutomationRule& changed =
                        reference.rules[generate.below(int(reference.rules.size()))];
                    changed.isEnabled = !changed.isEnabled;
                    changed.triggerPhrase = generate.pieces(2);
                    manager.setRules(reference.rules);
                }
                const int partials = 1 + generate.below(5);
                // Sends one to five partial texts and then one final text, the step where i equals
                // partials.
                for (int i = 0; i <= partials; ++i) {
                    const bool isFinal = i == partials;
                    const QString text = generate.text(reference.rules);
                    // 0 sends no channel, 1 and 2 send the first or second one, so channel filters
                    // meet a match, a mismatch and a missing channel.
                    const int pick = generate.below(3);
                    const std::optional<QUuid> channel =
                        pick == 0 ? std::nullopt : std::optional<QUuid>(channels[pick - 1]);
                    QStringList expectedLines;
                    const bool expected = reference.check(text, channel, isFinal, expectedLines);
                    // A new capture for each text, so the lines compared belong to this text
                    // alone.
                    ConsoleCapture console;
                    const bool answer = manager.checkRecognizedText(text, channel, isFinal);
                    const QStringList lines = matchingLines(console.lines());
                    if (answer != expected || lines != expectedLines ||
                        manager.quickTriggeredRuleIdsInCurrentUtterance() != reference.quickFired) {
                        QStringList phrases;
                        for (const AutomationRule& r : std::as_const(reference.rules))
                            phrases << quoted(r.triggerPhrase);
                        QFAIL(qPrintable(
                            QStringLiteral("text %1 (%2), rules %3\nexpected %4: %5\ngot %6: %7")
                                .arg(quoted(text), isFinal ? "final" : "partial",
                                     phrases.join(", "), expected ? "true" : "false",
                                     expectedLines.join(" | "), answer ? "true" : "false",
                                     lines.join(" | "))));
                    }
                    (answer ? fired : missed) += 1;
                }
                manager.resetUtteranceState();
                reference.resetUtterance();
                drainEvents();
            }
        }
        // The generated cases reach both outcomes often.
        QVERIFY(fired > 100);
        QVERIFY(missed > 100);
    }
};

QTEST_GUILESS_MAIN(TestAutomationTextMatching)
#include "platform/uuid_key.h"
#include "tst_automation_text_matching.moc"
