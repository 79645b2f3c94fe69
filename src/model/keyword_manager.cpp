/*
 * Keeps the keyword list in step with the settings store and searches text for its keywords.
 * Adding, updating and deleting each build a new list, store it and only then publish it through
 * setKeywords(), which also rebuilds the lowered texts and matchers that detect() reads by the
 * same index. Both highlight calls run detect() and differ only in whether finds are announced.
 * Separately, recordKeywordMemory() takes the keyword ids of a message and fills the keyword
 * memory and the missed-keyword list, neither of which is stored here.
 */
#include "model/keyword_manager.h"

#include <QJsonArray>
#include <QStringMatcher>
#include <QTextBoundaryFinder>
#include <array>
#include <cmath>
#include <limits>

#include "model/channel_manager.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"

namespace {
void clearIfNotFinite(std::optional<double>& number) {
    if (number && !std::isfinite(*number))
        number.reset();
}

// JSON cannot hold a number that is not finite, and one such component would keep the
// whole list from being saved: it reads as absent instead (the named colour is shown).
Keyword withFiniteNumbers(Keyword keyword) {
    clearIfNotFinite(keyword.customColorRed);
    clearIfNotFinite(keyword.customColorGreen);
    clearIfNotFinite(keyword.customColorBlue);
    return keyword;
}

// The first `count` user-perceived characters of `text`.
QString graphemePrefix(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        // No boundary is left, so the text has fewer than `count` characters and is returned
        // whole.
        if (finder.toNextBoundary() < 0)
            return text;
        ++seen;
    }
    // position() counts UTF-16 units, so a letter and its combining mark stay together: for "e" +
    // U+0301 + "x" and a count of 1 it is 2.
    return text.left(finder.position());
}
// The character pairs (and single characters) of a text, hashed into a bit set. A keyword
// with a pair the text lacks cannot occur in it, which spares most full searches when
// hundreds of keywords are checked. Hash collisions only let a search through.
class PairFilter {
public:
    explicit PairFilter(QStringView text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            mark(text[i].unicode());
            if (i + 1 < text.size())
                mark(pair(text[i].unicode(), text[i + 1].unicode()));
        }
    }
    // True is only a maybe: "abc" passes for the text "ab bc", which holds both of its pairs, so a
    // real search must follow. An empty needle passes too.
    bool mayContain(QStringView needle) const {
        // A single character forms no pair; it is looked up by its own code, which the constructor
        // marks as well.
        if (needle.size() == 1)
            return has(needle[0].unicode());
        for (qsizetype i = 0; i + 1 < needle.size(); ++i)
            if (!has(pair(needle[i].unicode(), needle[i + 1].unicode())))
                return false;
        return true;
    }

private:
    // The multipliers differ so that the order of the two characters counts.
    static quint32 pair(char16_t a, char16_t b) {
        return (a * 40503u) ^ (b * 2654435761u) ^ 0x5bd1u;
    }
    // The low 16 bits of the hash pick one of 65536 bits: ten choose the word, six the bit within
    // it. For "a" (97) that is word 1, bit 33. has() must split the hash in the same way.
    void mark(quint32 h) { m_bits[(h >> 6) & 1023] |= quint64(1) << (h & 63); }
    bool has(quint32 h) const { return m_bits[(h >> 6) & 1023] & (quint64(1) << (h & 63)); }
    std::array<quint64, 1024> m_bits{};
};
}  // namespace

KeywordManager::KeywordManager(SettingsStore& store, std::unique_ptr<KeywordNoteOutput> noteOutput,
                               QObject* parent)
    : QObject(parent), m_store(store), m_noteOutput(std::move(noteOutput)) {
    // keywordsChanged() emitted during this load cannot reach slots connected after construction;
    // an owner reads keywords() once instead.
    loadKeywords();
}

KeywordManager::~KeywordManager() = default;

bool KeywordManager::setKeywords(const QList<Keyword>& keywords) {
    if (keywords.size() > kMaxKeywords)
        return false;
    QList<Keyword> finite;
    finite.reserve(keywords.size());
    for (const Keyword& k : keywords)
        finite.append(withFiniteNumbers(k));
    m_keywords = std::move(finite);
    m_loweredKeywordTexts.clear();
    m_keywordMatchers.clear();
    m_loweredKeywordTexts.reserve(keywords.size());
    m_keywordMatchers.reserve(keywords.size());
    // Walks the published list so that index i means the same keyword in all three lists; detect()
    // relies on it.
    for (const Keyword& k : m_keywords) {
        m_loweredKeywordTexts.append(k.text.toLower());
        m_keywordMatchers.append(QStringMatcher(m_loweredKeywordTexts.last()));
    }
    // Emitted last, so a slot that calls back into detection finds the matchers already rebuilt.
    // It is emitted for an equal list too.
    emit keywordsChanged();
    return true;
}

std::optional<KeywordManager::Refusal> KeywordManager::addKeyword(const Keyword& keyword) {
    // Checked before anything is stored, because replaceKeywords() stores first and does not look
    // at the result of setKeywords().
    if (m_keywords.size() >= kMaxKeywords)
        return Refusal::listFull;
    QList<Keyword> list = m_keywords;
    list.append(keyword);
    return replaceKeywords(list);
}

AlertPresenter::Alert KeywordManager::refusalAlert(Refusal refusal, bool english) {
    AlertPresenter::Alert alert;
    if (refusal == Refusal::settingsFileFull) {
        alert.title = english ? QStringLiteral("Change Not Saved") : QStringLiteral("未保存更改");
        alert.message = StoredRecordList::fileFullMessage(english);
    } else {
        alert.title =
            english ? QStringLiteral("Keyword Not Added") : QStringLiteral("未添加关键词");
        // The parentheses make arg() apply to both languages; without them only the Chinese text
        // would get its number.
        alert.message =
            (english ? QStringLiteral("There are already %1 keywords, the most that can be "
                                      "kept. Delete a keyword to add another.")
                     : QStringLiteral("关键词已达 %1 个，不能再添加。请先删除一个关键词。"))
                .arg(kMaxKeywords);
    }
    alert.buttonText = english ? QStringLiteral("OK") : QStringLiteral("确定");
    return alert;
}

std::optional<KeywordManager::Refusal> KeywordManager::updateKeyword(const Keyword& keyword) {
    for (qsizetype i = 0; i < m_keywords.size(); ++i) {
        // Only the first keyword with this id is replaced, in place, so the list order, and with
        // it the order of detection, stays the same.
        if (m_keywords[i].id == keyword.id) {
            QList<Keyword> list = m_keywords;
            list[i] = keyword;
            return replaceKeywords(list);
        }
    }
    return std::nullopt;
}

// An id that is not in the list still goes through a store and a keywordsChanged().
std::optional<KeywordManager::Refusal> KeywordManager::deleteKeyword(const QUuid& id) {
    QList<Keyword> list = m_keywords;
    list.removeIf([&](const Keyword& k) { return k.id == id; });
    return replaceKeywords(list);
}

std::optional<KeywordManager::Refusal> KeywordManager::replaceKeywords(const QList<Keyword>& list) {
    // Stored first: a change the file has no room for is never published.
    if (!storeKeywords(list))
        return Refusal::settingsFileFull;
    // Cannot be refused for length: an add is checked beforehand, an update keeps the length and a
    // delete never grows it.
    setKeywords(list);
    return std::nullopt;
}

void KeywordManager::saveKeywords() {
    // The largest qint64 as the bound leaves no size to refuse, so the result is not looked at.
    storeKeywords(m_keywords, std::numeric_limits<qint64>::max());
}

// Encodes every keyword afresh through storedObject(), without the texts held in m_storedTexts,
// and can therefore be static. One keyword that fails voids the whole text.
std::optional<QByteArray> KeywordManager::storedText(const QList<Keyword>& keywords) {
    QJsonArray array;
    for (const Keyword& k : keywords) {
        const std::optional<QJsonObject> object = storedObject(k);
        if (!object)
            return std::nullopt;
        array.append(*object);
    }
    return StoredRecordList::text(array);
}

// replaceKeywords() stores a list before setKeywords() has cleaned it, so the same cleaning is
// done here; otherwise the stored and published colours could differ.
std::optional<QJsonObject> KeywordManager::storedObject(const Keyword& keyword) {
    // As setKeywords() publishes it.
    std::optional<QJsonObject> object = withFiniteNumbers(keyword).toJson();
    if (!object) {
        // The stored list stays as it was; say so rather than lose the change quietly.
        Console::line(QStringLiteral("❌ 保存关键词失败: 关键词 %1 无法编码")
                          .arg(Console::outsideText(keyword.text)));
    }
    return object;
}

bool KeywordManager::storeKeywords(const QList<Keyword>& list, qint64 maxFileBytes) {
    const std::optional<QByteArray> text =
        m_storedTexts.text(list, [](const Keyword& k, qsizetype) { return storedObject(k); });
    // False means only that the write was refused. A list that could not be encoded gives true, as
    // lack of room was not the reason.
    return !text || StoredRecordList::write(m_store, kKeywords.key(), *text, maxFileBytes);
}

void KeywordManager::loadKeywords() {
    const QString key = kKeywords.key();
    if (!m_store.hasEntry(key))
        return;
    const std::optional<QJsonArray> array = StoredRecordList::read(m_store, key, kMaxKeywords);
    if (!array)
        return;  // already kept aside
    QList<Keyword> list;
    for (const QJsonValue& element : *array) {
        std::optional<Keyword> keyword = Keyword::fromJson(element);
        if (!keyword) {
            // One element that does not decode rejects the whole list; the keywords read before it
            // are not published.
            StoredRecordList::keepAside(m_store, key);
            return;
        }
        list.append(*keyword);
    }
    m_storedTexts.seed(m_store, key, list);
    setKeywords(list);
}

KeywordManager::Highlight KeywordManager::highlightKeywords(
    const QString& text, const std::optional<FontDescriptor>& font, double fontSize) {
    return detect(text, font, fontSize, true);
}

KeywordManager::Highlight KeywordManager::highlightKeywordsForDisplay(
    const QString& text, const std::optional<FontDescriptor>& font, double fontSize) const {
    return detect(text, font, fontSize, false);
}

// Whether a keyword is found depends on the original text, but where it is styled depends on the
// result so far, which earlier replacements may have changed. Only the first occurrence is styled
// or replaced. With "cat" replaced by "dog", the text "cat dog" becomes "dog dog", and a later
// keyword "dog" is styled at 0, on the replacement.
KeywordManager::Highlight KeywordManager::detect(const QString& text,
                                                 const std::optional<FontDescriptor>& font,
                                                 double fontSize, bool announce) const {
    FontDescriptor baseFont;
    if (font) {
        baseFont = *font;
    } else {
        baseFont.pointSize = fontSize;
    }
    FontDescriptor boldFont = baseFont;
    // A given font gets its bold face at its own size; the system font its semibold one.
    boldFont.weight = font ? FontDescriptor::Weight::bold : FontDescriptor::Weight::semibold;

    Highlight result;
    result.styledText = StyledText(text, StyledText::Attributes{baseFont, {}, {}});
    const QString lowered = text.toLower();
    const PairFilter filter(lowered);
    // A lower-cased copy of the current result, for a fast occurrence search. Used only
    // while lower-casing keeps every length (it does for nearly all text); otherwise the
    // search folds case itself.
    QString currentLowered = lowered;
    // Offsets in the lowered copy are used on the styled text, so the two must line up. "İ" lowers
    // to two units and would shift everything after it.
    bool lowerKeepsLength = lowered.size() == text.size();

    for (qsizetype i = 0; i < m_keywords.size(); ++i) {
        const Keyword& keyword = m_keywords[i];
        const QString& keywordLowered = m_loweredKeywordTexts[i];
        const QStringMatcher& matcher = m_keywordMatchers[i];
        // Cheapest test first. An empty keyword must be skipped, since it would match at 0 in any
        // text.
        if (keyword.text.isEmpty() || !filter.mayContain(keywordLowered) ||
            matcher.indexIn(lowered) < 0)
            continue;
        result.found.append(keyword.id);

        const bool fastSearch = lowerKeepsLength && keywordLowered.size() == keyword.text.size();
        const qsizetype at =
            fastSearch ? matcher.indexIn(currentLowered)
                       : result.styledText.text().indexOf(keyword.text, 0, Qt::CaseInsensitive);
        // A keyword found in the original may be gone from the result: once "cat dog" has been
        // replaced by "x", "dog" has no place to style. It still counts as found and is still
        // announced.
        if (at >= 0) {
            const RgbaColor color = keyword.displayColor();
            StyledText::Attributes highlight{boldFont, color, color.withAlpha(0.3)};
            if (keyword.colorHighlightEnabled)
                result.styledText.merge(at, keyword.text.size(), highlight);
            if (keyword.replacement && !keyword.replacement->isEmpty()) {
                // The replacement brings its own style, as it takes the place of the range merged
                // above. Without highlighting it keeps the base font and takes only the keyword's
                // colour.
                const StyledText::Attributes replacementStyle =
                    keyword.colorHighlightEnabled
                        ? highlight
                        : StyledText::Attributes{baseFont, color, std::nullopt};
                result.styledText.replace(at, keyword.text.size(),
                                          StyledText(*keyword.replacement, replacementStyle));
                const QString replacementLowered = keyword.replacement->toLower();
                lowerKeepsLength =
                    lowerKeepsLength && replacementLowered.size() == keyword.replacement->size();
                // Keeps the copy aligned for the next keywords: "Hi BOB" with "bob" replaced by
                // "Robert" at 3 turns "hi bob" into "hi robert". Once the flag is false it stays
                // false, and the copy is not read again.
                if (lowerKeepsLength)
                    currentLowered.replace(at, keyword.text.size(), replacementLowered);
            }
        }
        if (announce)
            this->announce(keyword);
    }
    return result;
}

void KeywordManager::announce(const Keyword& keyword) const {
    if (keyword.triggerAlert)
        NotificationCenter::defaultCenter().post(QStringLiteral("KeywordDetected"),
                                                 QVariant::fromValue(keyword));
    // The note needs both numbers and an output; it goes out at 127, the highest MIDI velocity.
    if (keyword.triggerMIDI && keyword.midiChannel && keyword.midiNote && m_noteOutput)
        m_noteOutput->sendNoteOn(*keyword.midiChannel, *keyword.midiNote, 127);
}

void KeywordManager::recordMissedKeyword(const QUuid& keywordId, const QString& keywordText,
                                         const QString& messageText) {
    // Appended, so the newest is last, the reverse of the keyword memory. The text is passed in,
    // so later edits of the keyword leave the entry alone.
    m_missedKeywords.append(MissedKeyword{QUuid::createUuid(), keywordId, keywordText,
                                          QDateTime::currentDateTime(), messageText});
    emit missedKeywordsChanged();
}

void KeywordManager::clearMissedKeywords() {
    m_missedKeywords.clear();
    emit missedKeywordsChanged();
}

void KeywordManager::recordKeywordMemory(const Message& message,
                                         const ChannelManager& channelManager) {
    if (message.detectedKeywords.isEmpty())
        return;
    // Stays when the message has no channel or its channel is no longer known.
    QString channelName = QStringLiteral("未知频道");
    if (message.channelId) {
        if (const std::optional<Channel> channel = channelManager.channel(*message.channelId))
            channelName = channel->displayName();
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString snippet = graphemePrefix(message.text, kSnippetLength);

    auto keywordFor = [this](const QUuid& id) -> const Keyword* {
        for (const Keyword& k : m_keywords)
            if (k.id == id)
                return &k;
        return nullptr;
    };

    bool added = false;
    for (const QUuid& id : message.detectedKeywords) {
        const Keyword* keyword = keywordFor(id);
        // The keyword may have been deleted since the detection; its id is then passed over.
        if (!keyword)
            continue;
        m_keywordMemory.prepend(KeywordMemoryEntry{QUuid::createUuid(), keyword->id, keyword->text,
                                                   channelName, message.channelId, now, snippet});
        added = true;
    }
    // Trimmed before the signal, so slots never see more than the limit. Entries are prepended, so
    // the oldest are cut: 499 and 2 new ones make 501, and one goes.
    if (m_keywordMemory.size() > kMemoryLimit)
        m_keywordMemory.resize(kMemoryLimit);
    if (added)
        emit keywordMemoryChanged();

    // Looked up again rather than kept from the first loop, as a slot of keywordMemoryChanged()
    // may have changed m_keywords. These entries get the full text, not the snippet, and one
    // signal each.
    for (const QUuid& id : message.detectedKeywords) {
        if (const Keyword* keyword = keywordFor(id))
            recordMissedKeyword(keyword->id, keyword->text, message.text);
    }
}
