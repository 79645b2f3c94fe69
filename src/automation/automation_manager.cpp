#include "automation/automation_manager.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <array>
#include <limits>

#include "automation/automation_rule_run.h"
#include "automation/midi_controller.h"
#include "automation/osc_client.h"
#include "automation/screen_flasher.h"
#include "platform/console.h"
#include "platform/json_text.h"
#include "platform/main_thread.h"
#include "platform/midi_backend.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_key.h"
#include "platform/uuid_text.h"

namespace {

// Rules come from the settings file and checked texts from recognisers and peers.
QString quoted(const QString& text) {
    return QLatin1Char('"') + Console::outsideText(text) + QLatin1Char('"');
}

// A real as the console shows it: the shortest form that reads back, with ".0" on whole
// numbers ("5.0", "0.15").
QString decimalText(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) &&
        !text.contains(QLatin1String("inf")) && !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

int midiArgument(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min(),
                                               std::numeric_limits<int>::max()));
}

bool isMatchingSpace(char32_t c) {
    return QChar::isSpace(c) || c == 0x2028 || c == 0x2029;
}

// Characters that always form a grapheme cluster of their own when they follow each
// other: Latin, Greek and Cyrillic letters without combining marks, and the CJK ideographs.
// Anything else takes the full boundary analysis.
bool isSimpleGrapheme(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x20 && u < 0x0300) || (u >= 0x0370 && u < 0x0483) || (u >= 0x3400 && u < 0xA000);
}

bool isSimpleText(QStringView text) {
    return std::all_of(text.begin(), text.end(), isSimpleGrapheme);
}

qsizetype graphemeCount(const QString& text) {
    if (isSimpleText(text))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(const QString& text, qsizetype graphemes) {
    if (isSimpleText(text))
        return text.left(graphemes);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype i = 0; i < graphemes; ++i) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

// The code units and the pairs of neighbouring code units of one text, hashed into a bit
// set in one pass over the text. A phrase with a unit or pair the text lacks cannot occur in
// it, so most rules are settled by a few bit tests instead of a search through the text.
// Hash collisions only let a rule through to the exact search; a very long text that fills
// the set lets every rule through.
class PairFilter {
public:
    explicit PairFilter(QStringView text) {
        const qsizetype size = text.size();
        for (qsizetype i = 0; i < size; ++i) {
            mark(single(text[i].unicode()));
            if (i + 1 < size)
                mark(pair(text[i].unicode(), text[i + 1].unicode()));
        }
    }

    // False only when `needle` is certainly not a substring of the text.
    bool mayContain(QStringView needle) const {
        if (needle.isEmpty())
            return true;
        if (needle.size() == 1)
            return has(single(needle[0].unicode()));
        for (qsizetype i = 0; i + 1 < needle.size(); ++i) {
            if (!has(pair(needle[i].unicode(), needle[i + 1].unicode())))
                return false;
        }
        return true;
    }

private:
    static constexpr quint32 kWords = 256;  // 16384 bits

    static quint32 single(char16_t a) { return a * 2654435761u; }
    static quint32 pair(char16_t a, char16_t b) {
        return (a * 40503u) ^ (b * 2246822519u) ^ 0x5bd1u;
    }
    void mark(quint32 h) { m_bits[(h >> 6) % kWords] |= quint64(1) << (h & 63); }
    bool has(quint32 h) const { return m_bits[(h >> 6) % kWords] & (quint64(1) << (h & 63)); }

    std::array<quint64, kWords> m_bits{};
};

// The text a rule read from `stored` keeps for the first change, when it was stored in the
// one-action form: its step was made at this reading (with an id of its own), so the stored
// text alone would read back to another step. With no sequence key the stored text gains the
// step's, the rest kept as it is; a rule whose sequence is null is encoded whole. Null when it
// cannot be made (the rule is then encoded at the first change). nullopt for a rule stored
// with its sequence, which keeps its stored text.
std::optional<QByteArray> textWithItsStep(const QJsonObject& record, QByteArrayView stored,
                                          const AutomationRule& rule) {
    const QJsonValue sequence = record.value(QLatin1String("actionSequence"));
    if (!sequence.isUndefined() && !sequence.isNull())
        return std::nullopt;
    if (sequence.isNull()) {
        const std::optional<QJsonObject> object = rule.toJson();
        if (!object)
            return QByteArray();
        return JsonText::escapedByteOrderMarks(
            QJsonDocument(*object).toJson(QJsonDocument::Compact));
    }
    QJsonArray steps;
    for (const AutomationActionStep& step : rule.actionSequence) {
        const std::optional<QJsonObject> object = step.toJson();
        if (!object)
            return QByteArray();
        steps.append(*object);
    }
    // `stored` is one object's text without the white space around it: it ends with its "}".
    const QByteArrayView members = stored.chopped(1).trimmed();
    QByteArray text;
    text.reserve(stored.size() + 512);
    text.append(members.data(), members.size());
    if (!members.endsWith('{'))
        text += ',';
    text += "\"actionSequence\":";
    text += JsonText::escapedByteOrderMarks(QJsonDocument(steps).toJson(QJsonDocument::Compact));
    text += '}';
    return text;
}

// The lines that say the list was not saved because a rule could not be encoded.
void reportUnsaved(const MurmelotError& error) {
    // The description and location may quote the rule's own texts.
    const QString description = Console::outsideText(error.description);
    Console::line(QStringLiteral("❌ 保存规则失败: ") + description);
    Console::line(QStringLiteral("   错误详情: %1 (%2 %3) at %4")
                      .arg(description, error.domain)
                      .arg(int(error.code))
                      .arg(Console::outsideText(error.location)));
}

}  // namespace

AutomationManager::AutomationManager(Clock& clock, SettingsStore& store,
                                     std::unique_ptr<MIDIBackend> midiBackend, QObject* parent)
    : QObject(parent), m_clock(clock), m_store(store) {
    m_oscClient = std::make_unique<OSCClient>();
    m_midiController = std::make_unique<MIDIController>(std::move(midiBackend));
    loadRules();
    // The controller hands events over on this thread, in arrival order, and drops them
    // once it (and so this manager) is gone.
    m_midiController->setOnIncomingEvent(
        [this](const MIDIIncomingEvent& event) { handleMIDIEvent(event); });
    m_midiController->connectAllSources();
}

AutomationManager::~AutomationManager() {
    m_midiController->setOnIncomingEvent({});
    m_liveRuns.clear();
    m_runningRuleTasks.clear();
}

void AutomationManager::rulesDidChange() {
    {
        std::lock_guard lock(m_matchMutex);
        m_matchRules = matchEntries(m_rules);
    }
    emit rulesChanged();
}

bool AutomationManager::setRules(const QList<AutomationRule>& rules) {
    if (rules.size() > kMaxRules)
        return false;
    m_rules = rules;
    rulesDidChange();
    return true;
}

// ---- Storage ----

void AutomationManager::loadRules() {
    const QString key = kRules.key();
    if (!m_store.hasEntry(key))
        return;
    const std::optional<QByteArray> bytes = m_store.dataValue(key);
    if (!bytes) {
        // Not data: read as nothing stored, but keep it aside so no save can destroy it.
        StoredRecordList::keepAside(m_store, key);
        return;
    }
    std::optional<MurmelotError> error;
    QJsonParseError parseError{};
    // A list past the bound is found from its count, before a rule is parsed: its first rules
    // load and those past the bound are set aside alone (a list that cannot be cut goes aside
    // whole).
    QJsonDocument document;
    if (StoredRecordList::countElements(*bytes, kMaxRules) > kMaxRules) {
        const std::optional<QJsonArray> first = StoredRecordList::read(m_store, key, kMaxRules);
        if (!first)
            return;
        document = QJsonDocument(*first);
    } else {
        // Each U+FEFF that opens a text is kept (a raw one, as an earlier version wrote it, too).
        document = QJsonDocument::fromJson(JsonText::escapedByteOrderMarks(*bytes), &parseError);
    }
    std::optional<QList<AutomationRule>> rules;
    if (parseError.error != QJsonParseError::NoError) {
        error = AutomationCodingError::make(AutomationCodingError::dataCorrupted,
                                            QStringLiteral("数据不是有效的JSON"),
                                            parseError.errorString());
    } else if (!document.isArray()) {
        error = AutomationCodingError::make(AutomationCodingError::typeMismatch,
                                            QStringLiteral("数据应为JSON数组"), QString());
    } else if (document.array().size() > kMaxRules) {
        error = AutomationCodingError::make(
            AutomationCodingError::dataCorrupted,
            QStringLiteral("%1 条规则，最多 %2 条").arg(document.array().size()).arg(kMaxRules),
            QString());
    } else {
        rules = AutomationRule::listFromJson(document.array(), &error);
    }
    if (!rules) {
        // The description and location may quote what the settings file holds.
        const QString description = Console::outsideText(error->description);
        Console::line(QStringLiteral("❌ 加载规则失败: ") + description);
        Console::line(QStringLiteral("   错误详情: %1 (%2 %3) at %4")
                          .arg(description, error->domain)
                          .arg(int(error->code))
                          .arg(error->location.isEmpty() ? QStringLiteral("<root>")
                                                         : Console::outsideText(error->location)));
        StoredRecordList::keepAside(m_store, key,
                                    document.array().size() > kMaxRules
                                        ? StoredRecordList::Reason::overBound
                                        : StoredRecordList::Reason::unreadable);
        return;
    }
    // A rule of the one-action form is given a new step at every reading: the first change
    // writes it with that step, so the step keeps its id from then on and the next start
    // shows what this run showed. Its text is made here, while the list is read, so that
    // change costs no more than a later one.
    const QJsonArray stored = document.array();
    m_storedTexts.seed(
        m_store, key, *rules, [&stored, &rules](qsizetype position, QByteArrayView text) {
            return textWithItsStep(stored.at(position).toObject(), text, rules->at(position));
        });
    m_rules = *rules;
    rulesDidChange();
}

void AutomationManager::saveRules() {
    storeRules(m_rules, std::numeric_limits<qint64>::max());
}

std::optional<QByteArray> AutomationManager::storedText(const QList<AutomationRule>& rules) {
    std::optional<MurmelotError> error;
    const std::optional<QJsonArray> array = AutomationRule::listToJson(rules, &error);
    if (!array) {
        reportUnsaved(*error);
        return std::nullopt;
    }
    return StoredRecordList::text(*array);
}

bool AutomationManager::storeRules(const QList<AutomationRule>& list, qint64 maxFileBytes) {
    const std::optional<QByteArray> text =
        m_storedTexts.text(list, [](const AutomationRule& rule, qsizetype position) {
            std::optional<MurmelotError> error;
            // As listToJson() encodes it, so a failure names the same place.
            std::optional<QJsonObject> object =
                rule.toJson(&error, QStringLiteral("[%1]").arg(position));
            if (!object)
                reportUnsaved(*error);
            return object;
        });
    if (!text)
        return true;  // the stored list stays as it was, as the lines say
    if (!StoredRecordList::write(m_store, kRules.key(), *text, maxFileBytes))
        return false;
    Console::line(QStringLiteral("💾 已保存 %1 条自动化规则").arg(list.size()));
    return true;
}

// ---- Edits ----

std::optional<AutomationManager::Refusal> AutomationManager::addRule(const AutomationRule& rule) {
    if (m_rules.size() >= kMaxRules)
        return Refusal::listFull;
    QList<AutomationRule> list = m_rules;
    list.append(rule);
    // Stored first: a change the file has no room for is never published.
    if (!storeRules(list))
        return Refusal::settingsFileFull;
    m_rules = std::move(list);
    rulesDidChange();
    return std::nullopt;
}

std::optional<AutomationManager::Refusal> AutomationManager::updateRule(
    const AutomationRule& rule) {
    QList<AutomationRule> list = m_rules;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const AutomationRule& r) { return r.id == rule.id; });
    if (it == list.end())
        return std::nullopt;
    *it = rule;
    if (!storeRules(list))
        return Refusal::settingsFileFull;
    m_rules = std::move(list);
    rulesDidChange();
    return std::nullopt;
}

void AutomationManager::stopRun(const QUuid& ruleId) {
    if (const std::shared_ptr<AutomationRuleRun> run = m_runningRuleTasks.value(ruleId))
        run->cancel();
    m_runningRuleTasks.remove(ruleId);
    m_runningRuleTaskTokens.remove(ruleId);
}

std::optional<AutomationManager::Refusal> AutomationManager::deleteRule(
    const AutomationRule& rule) {
    const QUuid id = rule.id;
    QList<AutomationRule> list = m_rules;
    const qsizetype removed = list.removeIf([&](const AutomationRule& r) { return r.id == id; });
    // Stored first, as every edit: a deletion the file has no room for is not published.
    if (!storeRules(list))
        return Refusal::settingsFileFull;
    stopRun(id);
    m_lastTriggerAt.remove(id);
    if (removed > 0) {
        m_rules = std::move(list);
        rulesDidChange();
    }
    return std::nullopt;
}

std::optional<AutomationManager::Refusal> AutomationManager::toggleRule(
    const AutomationRule& rule) {
    QList<AutomationRule> list = m_rules;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const AutomationRule& r) { return r.id == rule.id; });
    if (it == list.end())
        return std::nullopt;
    it->isEnabled = !it->isEnabled;
    const bool nowEnabled = it->isEnabled;
    if (!storeRules(list))
        return Refusal::settingsFileFull;
    m_rules = std::move(list);
    if (!nowEnabled)
        stopRun(rule.id);
    rulesDidChange();
    return std::nullopt;
}

bool AutomationManager::testRule(const AutomationRule& rule) {
    Console::line(QStringLiteral("🧪 测试规则: ") + Console::outsideText(rule.triggerPhrase));
    m_lastTriggerAt.remove(rule.id);
    stopRun(rule.id);
    return triggerRule(rule);
}

// ---- Matching ----

QString AutomationManager::normalizeForMatching(const QString& text) {
    // Written through a pointer into a buffer of the input's size: the text never grows.
    QString out(text.size(), Qt::Uninitialized);
    QChar* write = out.data();
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = data[i].unicode();
        // The unified CJK ideographs are letters: neither white space nor punctuation.
        if (c >= 0x4E00 && c <= 0x9FFF) {
            *write++ = data[i];
            continue;
        }
        qsizetype units = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < size && data[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(data[i], data[i + 1]);
            units = 2;
        }
        if (!isMatchingSpace(c) && !QChar::isPunct(c)) {
            for (qsizetype u = 0; u < units; ++u)
                *write++ = data[i + u];
        }
        i += units - 1;
    }
    out.truncate(write - out.constData());
    return out;
}

QList<AutomationManager::MatchEntry> AutomationManager::matchEntries(
    const QList<AutomationRule>& rules) {
    QList<MatchEntry> entries;
    entries.reserve(rules.size());
    for (const AutomationRule& rule : rules) {
        MatchEntry entry{rule, normalizeForMatching(rule.triggerPhrase.toLower()), {}, {}, 0,
                         false};
        entry.quickPrefix = quickMatchPrefix(entry.phrase);
        entry.mismatchLine = QStringLiteral("   ❌ 不匹配: ") + quoted(rule.triggerPhrase);
        entry.phraseLength = graphemeCount(entry.phrase);
        entry.quickPrefixUsable =
            !entry.quickPrefix.isEmpty() &&
            !(graphemeCount(entry.quickPrefix) <= 1 && entry.phraseLength > 1);
        entries.append(std::move(entry));
    }
    return entries;
}

QString AutomationManager::quickMatchPrefix(const QString& phrase) {
    const qsizetype count = graphemeCount(phrase);
    if (count == 0)
        return {};
    if (count == 1)
        return phrase;
    return graphemePrefix(phrase, count <= 3 ? 2 : 3);
}

bool AutomationManager::checkRecognizedText(const QString& text,
                                            const std::optional<QUuid>& channelId, bool isFinal) {
    const QString trimmed = text.trimmed();
    QList<MatchEntry> rules;
    {
        std::lock_guard lock(m_matchMutex);
        if (trimmed.isEmpty()) {
            m_lastAutomationCheckedPartialText.clear();
            m_lastAutomationCheckedFinalText.clear();
            return false;
        }
        QString& last =
            isFinal ? m_lastAutomationCheckedFinalText : m_lastAutomationCheckedPartialText;
        if (trimmed == last)
            return false;
        last = trimmed;
        rules = m_matchRules;
    }

    Console::line(QStringLiteral("🔍 检查文本: ") + quoted(trimmed));
    const qsizetype enabled = std::count_if(rules.cbegin(), rules.cend(),
                                            [](const MatchEntry& e) { return e.rule.isEnabled; });
    Console::line(
        QStringLiteral("📋 当前有 %1 条规则，其中 %2 条已启用").arg(rules.size()).arg(enabled));

    const QString normalizedText = normalizeForMatching(trimmed.toLower());
    if (rules.isEmpty())
        return false;
    qsizetype textLength = -1;  // grapheme count of normalizedText, computed when needed

    const PairFilter filter(normalizedText);
    const bool onMainThread = MainThread::isCurrent();
    bool alreadyFiredSeen = false;
    for (const MatchEntry& entry : std::as_const(rules)) {
        const AutomationRule& rule = entry.rule;
        if (!rule.isEnabled || rule.triggerType != AutomationTriggerType::message)
            continue;
        if (!isFinal && !rule.quickMatch)
            continue;
        const bool acceptsChannel = !rule.filterChannelId || rule.filterChannelId == channelId;
        if (isFinal && rule.quickMatch) {
            bool firedOnPartial = false;
            {
                std::lock_guard lock(m_matchMutex);
                firedOnPartial = m_quickTriggeredRuleIdsInCurrentUtterance.contains(rule.id);
            }
            if (firedOnPartial) {
                if (acceptsChannel)
                    alreadyFiredSeen = true;
                continue;
            }
        }
        if (!acceptsChannel)
            continue;
        if (entry.phrase.isEmpty())
            continue;

        // The quick prefix begins the phrase, so a text without the prefix cannot hold the
        // phrase either, and every way a quick rule matches needs the prefix in the text: the
        // filter settles most rules without a search, one search usually settles the rest.
        const bool quick = !isFinal && entry.quickPrefixUsable;
        if (!filter.mayContain(quick ? entry.quickPrefix : entry.phrase)) {
            Console::line(entry.mismatchLine);
            continue;
        }
        const bool prefixFound = quick && normalizedText.contains(entry.quickPrefix);
        bool matches = (!quick || prefixFound) && filter.mayContain(entry.phrase) &&
                       normalizedText.contains(entry.phrase);
        if (!matches && prefixFound) {
            if (normalizedText.endsWith(entry.quickPrefix)) {
                matches = true;
            } else {
                if (textLength < 0)
                    textLength = graphemeCount(normalizedText);
                matches = entry.phraseLength >= textLength;
            }
        }
        if (!matches) {
            Console::line(entry.mismatchLine);
            continue;
        }
        Console::line(QStringLiteral("✅ 匹配到规则: %1 (快速识别: %2)")
                          .arg(quoted(rule.triggerPhrase),
                               rule.quickMatch ? QStringLiteral("true") : QStringLiteral("false")));
        if (onMainThread) {
            if (!executeRule(rule)) {
                Console::line(
                    QStringLiteral(
                        "⏸️ 规则匹配但未执行（冷静时间或执行中忽略）: ") +
                    quoted(rule.triggerPhrase));
                continue;
            }
        } else {
            MainThread::post(this, [this, rule] { executeRule(rule); });
        }
        if (!isFinal) {
            std::lock_guard lock(m_matchMutex);
            m_quickTriggeredRuleIdsInCurrentUtterance.insert(rule.id);
        }
        return true;
    }
    return isFinal && alreadyFiredSeen;
}

void AutomationManager::resetUtteranceState() {
    std::lock_guard lock(m_matchMutex);
    m_lastAutomationCheckedPartialText.clear();
    m_lastAutomationCheckedFinalText.clear();
    m_quickTriggeredRuleIdsInCurrentUtterance.clear();
}

QString AutomationManager::lastAutomationCheckedPartialText() const {
    std::lock_guard lock(m_matchMutex);
    return m_lastAutomationCheckedPartialText;
}

QString AutomationManager::lastAutomationCheckedFinalText() const {
    std::lock_guard lock(m_matchMutex);
    return m_lastAutomationCheckedFinalText;
}

UuidSet AutomationManager::quickTriggeredRuleIdsInCurrentUtterance() const {
    std::lock_guard lock(m_matchMutex);
    return m_quickTriggeredRuleIdsInCurrentUtterance;
}

void AutomationManager::handleMIDIEvent(const MIDIIncomingEvent& event) {
    NotificationCenter::defaultCenter().post(
        QString::fromLatin1(kMIDIEventNotification), {},
        QVariantMap{{QStringLiteral("sourceID"), event.sourceID},
                    {QStringLiteral("eventType"), rawValue(event.eventType)},
                    {QStringLiteral("channel"), event.channel},
                    {QStringLiteral("note"), event.note},
                    {QStringLiteral("velocity"), event.velocity}});
    // The notification's observers may have changed the list; match what is there now.
    const QList<AutomationRule> rules = m_rules;
    for (const AutomationRule& rule : rules) {
        if (!rule.isEnabled || rule.triggerType != AutomationTriggerType::midi)
            continue;
        if (rule.midiInputDeviceID && !rule.midiInputDeviceID->isEmpty() &&
            *rule.midiInputDeviceID != event.sourceID)
            continue;
        if (rule.midiTriggerEventType != event.eventType)
            continue;
        if (rule.midiTriggerChannel != event.channel || rule.midiTriggerNote != event.note)
            continue;
        if (event.eventType != AutomationMIDIEventType::programChange &&
            rule.midiTriggerVelocity != event.velocity)
            continue;
        triggerRule(rule);
        return;
    }
}

// ---- Running ----

bool AutomationManager::triggerRule(const AutomationRule& rule) {
    if (MainThread::isCurrent())
        return executeRule(rule);
    MainThread::post(this, [this, rule] { executeRule(rule); });
    return true;
}

bool AutomationManager::isRuleRunning(const QUuid& ruleId) const {
    const std::shared_ptr<AutomationRuleRun> run = m_runningRuleTasks.value(ruleId);
    return run && !run->isCancelled();
}

bool AutomationManager::executeRule(const AutomationRule& rule) {
    if (rule.actionSequence.isEmpty()) {
        Console::line(QStringLiteral("ℹ️ 规则无动作步骤，跳过执行"));
        return false;
    }
    if (isRuleRunning(rule.id)) {
        if (rule.executionLogic == AutomationExecutionLogic::ignoreWhileRunning) {
            Console::line(QStringLiteral("⏭️ 规则正在执行，忽略新触发: ") +
                          quoted(rule.triggerPhrase));
            return false;
        }
        Console::line(QStringLiteral("🔁 规则正在执行，取消并重新执行: ") +
                      quoted(rule.triggerPhrase));
        m_runningRuleTasks.value(rule.id)->cancel();
    }
    const bool hasFlash = std::any_of(rule.actionSequence.cbegin(), rule.actionSequence.cend(),
                                      [](const AutomationActionStep& s) {
                                          return s.operation == AutomationActionType::flashScreen;
                                      });
    if (hasFlash) {
        // Measured on the monotonic clock, so a change of the wall clock cannot lock a
        // rule out or let it through early.
        const Clock::Duration now = m_clock.uptime();
        const auto last = m_lastTriggerAt.constFind(rule.id);
        const double cooldown = std::max(0.0, rule.flashCooldownSeconds);
        if (last != m_lastTriggerAt.cend() &&
            std::chrono::duration<double>(now - *last).count() < cooldown) {
            Console::line(
                QStringLiteral("🧊 冷静时间内跳过闪烁: %1 (cooldown=%2s)")
                    .arg(quoted(rule.triggerPhrase), decimalText(rule.flashCooldownSeconds)));
            return false;
        }
        m_lastTriggerAt.insert(rule.id, now);
    }
    Console::line(QStringLiteral("🎯 触发自动化规则: %1 (序列步数: %2)")
                      .arg(quoted(rule.triggerPhrase))
                      .arg(rule.actionSequence.size()));

    const QUuid token = QUuid::createUuid();
    m_runningRuleTaskTokens.insert(rule.id, token);
    QPointer<AutomationManager> self(this);
    auto run = std::make_shared<AutomationRuleRun>(
        m_clock, this, rule, token,
        [self](const AutomationActionStep& step, const AutomationRule& runRule) {
            if (self)
                self->executeStep(step, runRule);
        },
        [self](const QUuid& ruleId, const QUuid& runToken) {
            if (!self)
                return;
            // The clean-up is its own turn of the event loop, after the last step returned.
            MainThread::post(self, [self, ruleId, runToken] {
                if (self)
                    self->finishRuleRun(ruleId, runToken);
            });
        });
    m_liveRuns.insert(token, run);
    m_runningRuleTasks.insert(rule.id, run);
    run->start();
    return true;
}

void AutomationManager::finishRuleRun(const QUuid& ruleId, const QUuid& token) {
    m_liveRuns.remove(token);
    if (m_runningRuleTaskTokens.value(ruleId) != token)
        return;
    m_runningRuleTasks.remove(ruleId);
    m_runningRuleTaskTokens.remove(ruleId);
}

void AutomationManager::executeStep(const AutomationActionStep& step, const AutomationRule& rule) {
    switch (step.operation) {
        case AutomationActionType::osc:
            Console::line(QStringLiteral("📡 发送OSC消息:"));
            Console::line(QStringLiteral("   地址: ") + Console::outsideText(step.oscAddress));
            Console::line(QStringLiteral("   主机: ") + Console::outsideText(step.oscHost));
            Console::line(QStringLiteral("   端口: %1").arg(step.oscPort));
            m_oscClient->sendMessage(step.oscAddress, step.oscHost, step.oscPort);
            return;
        case AutomationActionType::midi:
            performMIDIStep(step);
            return;
        case AutomationActionType::flashScreen:
            Console::line(QStringLiteral("💡 闪烁窗口"));
            flashWindowForRule(rule, step);
            return;
        default:
            postUIAction(step);
            return;
    }
}

void AutomationManager::performMIDIStep(const AutomationActionStep& step) {
    Console::line(QStringLiteral("🎹 发送MIDI消息:"));
    Console::line(QStringLiteral("   通道: %1").arg(step.midiChannel));
    const int channel = midiArgument(step.midiChannel);
    switch (step.midiEventType) {
        case AutomationMIDIEventType::noteOn:
            Console::line(QStringLiteral("   事件: NOTE ON, 音符: %1, 力度: %2")
                              .arg(step.midiNote)
                              .arg(step.midiVelocity));
            m_midiController->sendNoteOn(channel, midiArgument(step.midiNote),
                                         midiArgument(step.midiVelocity));
            return;
        case AutomationMIDIEventType::noteOff:
            Console::line(QStringLiteral("   事件: NOTE OFF, 音符: %1").arg(step.midiNote));
            m_midiController->sendNoteOff(channel, midiArgument(step.midiNote));
            return;
        case AutomationMIDIEventType::controlChange: {
            const qint64 controller = step.midiControlChange.value_or(step.midiNote);
            const qint64 value = step.midiControlValue.value_or(step.midiVelocity);
            Console::line(QStringLiteral("   事件: CONTROL CHANGE, CC: %1, 值: %2")
                              .arg(controller)
                              .arg(value));
            m_midiController->sendControlChange(channel, midiArgument(controller),
                                                midiArgument(value));
            return;
        }
        case AutomationMIDIEventType::programChange: {
            const qint64 program = step.midiProgramChange.value_or(step.midiNote);
            Console::line(QStringLiteral("   事件: PROGRAM CHANGE, Program: %1").arg(program));
            m_midiController->sendProgramChange(channel, midiArgument(program));
            return;
        }
    }
}

void AutomationManager::postUIAction(const AutomationActionStep& step) {
    QVariantMap info{{QStringLiteral("action"), rawValue(step.operation)}};
    switch (step.operation) {
        case AutomationActionType::markMessagesRead:
            info.insert(QStringLiteral("markReadUseCurrentSelection"),
                        step.markReadUseCurrentSelection);
            if (step.markReadChannelId)
                info.insert(QStringLiteral("markReadChannelId"),
                            uuidString(*step.markReadChannelId));
            break;
        case AutomationActionType::clearMessages:
            info.insert(QStringLiteral("clearUseCurrentSelection"),
                        step.markReadUseCurrentSelection);
            break;
        case AutomationActionType::selectChannel:
            if (step.targetChannelId)
                info.insert(QStringLiteral("targetChannelId"), uuidString(*step.targetChannelId));
            break;
        default:
            break;
    }
    NotificationCenter::defaultCenter().post(QString::fromLatin1(kUIActionNotification), {}, info);
}

void AutomationManager::flashWindowForRule(const AutomationRule& rule,
                                           const AutomationActionStep& step) {
    // The flash starts on the next turn, so the step returns at once.
    MainThread::post(this, [this, rule, step] {
        if (m_screenFlasher) {
            m_screenFlasher->flashWindowForRule(rule, step);
        } else {
            Console::line(QStringLiteral(
                "⚠️ 未找到可闪烁的主窗口（可能已最小化或尚未打 "
                "tag），仅 "
                "Dock "
                "提示"));
        }
    });
}
