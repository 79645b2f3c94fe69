#include "keyword_manager.h"

#include <QJsonArray>
#include <QTextBoundaryFinder>

#include "automation/midi_controller.h"
#include "model/channel_manager.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"

namespace {
// The first `count` user-perceived characters of `text`.
QString graphemePrefix(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    while (seen < count) {
        if (finder.toNextBoundary() < 0) return text;
        ++seen;
    }
    return text.left(finder.position());
}
}  // namespace

KeywordManager::KeywordManager(SettingsStore& store, std::unique_ptr<MidiBackend> midiBackend,
                               QObject* parent)
    : QObject(parent),
      m_store(store),
      m_midiController(std::make_unique<MIDIController>(
          midiBackend ? std::move(midiBackend) : MidiBackend::createDefault())) {
    loadKeywords();
}

KeywordManager::KeywordManager(QObject* parent)
    : KeywordManager(SettingsStore::standard(), nullptr, parent) {}

KeywordManager::~KeywordManager() = default;

void KeywordManager::setKeywords(const QList<Keyword>& keywords) {
    m_keywords = keywords;
    emit keywordsChanged();
}

void KeywordManager::addKeyword(const Keyword& keyword) {
    QList<Keyword> list = m_keywords;
    list.append(keyword);
    setKeywords(list);
    saveKeywords();
}

void KeywordManager::updateKeyword(const Keyword& keyword) {
    for (qsizetype i = 0; i < m_keywords.size(); ++i) {
        if (m_keywords[i].id == keyword.id) {
            QList<Keyword> list = m_keywords;
            list[i] = keyword;
            setKeywords(list);
            saveKeywords();
            return;
        }
    }
}

void KeywordManager::deleteKeyword(const QUuid& id) {
    QList<Keyword> list = m_keywords;
    list.removeIf([&](const Keyword& k) { return k.id == id; });
    setKeywords(list);
    saveKeywords();
}

void KeywordManager::saveKeywords() {
    QJsonArray array;
    for (const Keyword& k : m_keywords) {
        const std::optional<QJsonObject> object = k.toJson();
        if (!object) return;  // cannot be encoded: nothing is written
        array.append(*object);
    }
    StoredRecordList::write(m_store, QString::fromLatin1(kKeywordsKey), array);
}

void KeywordManager::loadKeywords() {
    const QString key = QString::fromLatin1(kKeywordsKey);
    if (!m_store.contains(key)) return;
    const std::optional<QJsonArray> array = StoredRecordList::read(m_store, key);
    if (!array) return;  // already kept aside
    QList<Keyword> list;
    for (const QJsonValue& element : *array) {
        std::optional<Keyword> keyword = Keyword::fromJson(element);
        if (!keyword) {
            StoredRecordList::keepAside(m_store, key);
            return;
        }
        list.append(*keyword);
    }
    setKeywords(list);
}

KeywordManager::Highlight KeywordManager::highlightKeywords(const QString& text,
                                                            const std::optional<FontSpec>& font,
                                                            double fontSize) {
    return detect(text, font, fontSize, true);
}

KeywordManager::Highlight KeywordManager::highlightKeywordsForDisplay(
    const QString& text, const std::optional<FontSpec>& font, double fontSize) const {
    return detect(text, font, fontSize, false);
}

KeywordManager::Highlight KeywordManager::detect(const QString& text,
                                                 const std::optional<FontSpec>& font,
                                                 double fontSize, bool announce) const {
    FontSpec baseFont;
    if (font) {
        baseFont = *font;
    } else {
        baseFont.pointSize = fontSize;
    }
    FontSpec boldFont = baseFont;
    // A given font gets its bold face at its own size; the system font its semibold one.
    boldFont.weight = font ? FontSpec::Weight::bold : FontSpec::Weight::semibold;

    Highlight result;
    result.styledText = StyledText(text, StyledText::Attributes{baseFont, {}, {}});
    const QString lowered = text.toLower();

    for (const Keyword& keyword : m_keywords) {
        if (keyword.text.isEmpty() || !lowered.contains(keyword.text.toLower())) continue;
        result.found.append(keyword.id);

        const qsizetype at =
            result.styledText.text().indexOf(keyword.text, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            const RgbaColor color = keyword.displayColor();
            StyledText::Attributes highlight{boldFont, color, color.withAlpha(0.3)};
            if (keyword.colorHighlightEnabled)
                result.styledText.merge(at, keyword.text.size(), highlight);
            if (keyword.replacement && !keyword.replacement->isEmpty()) {
                const StyledText::Attributes replacementStyle =
                    keyword.colorHighlightEnabled
                        ? highlight
                        : StyledText::Attributes{baseFont, color, std::nullopt};
                result.styledText.replace(at, keyword.text.size(),
                                          StyledText(*keyword.replacement, replacementStyle));
            }
        }
        if (announce) this->announce(keyword);
    }
    return result;
}

void KeywordManager::announce(const Keyword& keyword) const {
    if (keyword.triggerAlert)
        NotificationCenter::defaultCenter().post(QStringLiteral("KeywordDetected"),
                                                 QVariant::fromValue(keyword));
    if (keyword.triggerMIDI && keyword.midiChannel && keyword.midiNote)
        m_midiController->sendNoteOn(*keyword.midiChannel, *keyword.midiNote, 127);
}

void KeywordManager::recordMissedKeyword(const QUuid& keywordId, const QString& keywordText,
                                         const QString& messageText) {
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
    if (message.detectedKeywords.isEmpty()) return;
    QString channelName = QStringLiteral("未知频道");
    if (message.channelId) {
        if (const std::optional<Channel> channel = channelManager.channel(*message.channelId))
            channelName = channel->displayName();
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString snippet = graphemePrefix(message.text, kSnippetLength);

    auto keywordFor = [this](const QUuid& id) -> const Keyword* {
        for (const Keyword& k : m_keywords)
            if (k.id == id) return &k;
        return nullptr;
    };

    bool added = false;
    for (const QUuid& id : message.detectedKeywords) {
        const Keyword* keyword = keywordFor(id);
        if (!keyword) continue;
        m_keywordMemory.prepend(KeywordMemoryEntry{QUuid::createUuid(), keyword->id,
                                                   keyword->text, channelName,
                                                   message.channelId, now, snippet});
        added = true;
    }
    if (m_keywordMemory.size() > kMemoryLimit) m_keywordMemory.resize(kMemoryLimit);
    if (added) emit keywordMemoryChanged();

    for (const QUuid& id : message.detectedKeywords) {
        if (const Keyword* keyword = keywordFor(id))
            recordMissedKeyword(keyword->id, keyword->text, message.text);
    }
}
