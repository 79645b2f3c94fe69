#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QStringMatcher>
#include <QUuid>
#include <memory>
#include <optional>

#include "model/font_descriptor.h"
#include "model/keyword.h"
#include "model/keyword_note_output.h"
#include "model/message.h"
#include "model/styled_text.h"
#include "platform/alert_presenter.h"
#include "platform/setting_key.h"
#include "platform/stored_record_list.h"
#include "platform/stored_record_texts.h"

class ChannelManager;
class SettingsStore;

// One detection for the missed-keywords sheet.
struct MissedKeyword {
    QUuid id;
    QUuid keywordId;
    QString keywordText;  // the keyword's text at detection time
    QDateTime detectedAt;
    QString messageText;
    friend bool operator==(const MissedKeyword&, const MissedKeyword&) = default;
};
Q_DECLARE_METATYPE(MissedKeyword)

// One detection in the keyword memory (newest first, at most 500).
struct KeywordMemoryEntry {
    QUuid id;
    QUuid keywordId;
    QString keywordText;
    QString channelName;
    std::optional<QUuid> channelId;
    QDateTime detectedAt;
    QString messageSnippet;  // the first 120 user-perceived characters
    friend bool operator==(const KeywordMemoryEntry&, const KeywordMemoryEntry&) = default;
};
Q_DECLARE_METATYPE(KeywordMemoryEntry)

// The keyword list with its storage ("com.murmelot.keywords"), keyword detection and
// styling, and the in-memory missed-keyword list and keyword memory. Owns an output of its
// own for keyword notes (a MIDI controller separate from the automation engine's).
//
// Thread rules: main thread only. Recognisers hand their text to the main thread first.
class KeywordManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Keyword> keywords READ keywords WRITE setKeywords NOTIFY keywordsChanged)
    Q_PROPERTY(QList<MissedKeyword> missedKeywords READ missedKeywords NOTIFY missedKeywordsChanged)
    Q_PROPERTY(
        QList<KeywordMemoryEntry> keywordMemory READ keywordMemory NOTIFY keywordMemoryChanged)

public:
    // A stored record list (compact JSON array data).
    static inline const SettingKey<QByteArray> kKeywords{"com.murmelot.keywords"};
    // What the stored list or a backup may hold. A backup with more is refused whole; a stored
    // list loads its first kMaxKeywords keywords and those past them are set aside alone. The
    // list in memory never passes it either (addKeyword(), setKeywords()), so that what a run
    // saves is what the next start loads; an add or an update the settings file has no room
    // for is refused too, stored before it is published.
    static constexpr qsizetype kMaxKeywords = 10000;
    static constexpr int kMemoryLimit = 500;
    static constexpr int kSnippetLength = 120;

    struct Highlight {
        StyledText styledText;
        QList<QUuid> found;  // keyword-list order, one id per keyword found
    };

    // Takes `noteOutput` for keyword notes (none: notes go nowhere), then loads the keywords.
    // An unreadable stored list loads as empty; its raw value is kept aside
    // (key + ".unreadable") first.
    explicit KeywordManager(SettingsStore& store,
                            std::unique_ptr<KeywordNoteOutput> noteOutput = {},
                            QObject* parent = nullptr);
    ~KeywordManager() override;

    QList<Keyword> keywords() const { return m_keywords; }
    // Publishes; saves nothing. A list over kMaxKeywords is refused: false, nothing changed.
    bool setKeywords(const QList<Keyword>& keywords);
    QList<MissedKeyword> missedKeywords() const { return m_missedKeywords; }
    QList<KeywordMemoryEntry> keywordMemory() const { return m_keywordMemory; }

    // Why a change was refused; nothing was changed or saved.
    enum class Refusal {
        listFull,          // kMaxKeywords keywords already
        settingsFileFull,  // the settings file has no room for it (StoredRecordList::write)
    };
    // Appends and saves.
    std::optional<Refusal> addKeyword(const Keyword& keyword);
    // What the operator is told of a refused change, in English or Chinese.
    static AlertPresenter::Alert refusalAlert(Refusal refusal, bool english);
    // Replaces the keyword with the same id and saves; unknown id: no change, no save, no
    // refusal.
    std::optional<Refusal> updateKeyword(const Keyword& keyword);
    // Removes every keyword with `id` and saves; settingsFileFull (nothing changed) when the
    // store refuses the shorter list (see ChannelManager::deleteChannel()).
    std::optional<Refusal> deleteKeyword(const QUuid& id);
    // Stores the list as it is published, whatever room the settings file has: a caller that
    // publishes a list first checks the room first (a backup restored, see storedText()). The
    // store keeps the file within its bound.
    void saveKeywords();
    // The text the list is stored as (StoredRecordList::text); nullopt when a keyword cannot
    // be encoded (nothing is then stored).
    static std::optional<QByteArray> storedText(const QList<Keyword>& keywords);
    void loadKeywords();

    // For recognised text: finds and styles the keywords, and for each keyword found posts
    // "KeywordDetected" (when its alert is on) and sends its MIDI note (when set).
    Highlight highlightKeywords(const QString& text, const std::optional<FontDescriptor>& font,
                                double fontSize);
    // For drawing a message: the same result, with no alert and no MIDI note.
    Highlight highlightKeywordsForDisplay(const QString& text,
                                          const std::optional<FontDescriptor>& font,
                                          double fontSize) const;

    void recordMissedKeyword(const QUuid& keywordId, const QString& keywordText,
                             const QString& messageText);
    void clearMissedKeywords();
    // Records the detections of a new message (made from a finished segment).
    void recordKeywordMemory(const Message& message, const ChannelManager& channelManager);

signals:
    void keywordsChanged();
    void missedKeywordsChanged();
    void keywordMemoryChanged();

private:
    // Stores `list`, then publishes it; settingsFileFull (nothing changed) when the settings
    // file has no room for it.
    std::optional<Refusal> replaceKeywords(const QList<Keyword>& list);
    // Stores `list` within `maxFileBytes`: false when the settings file has no room for it. A
    // list that cannot be encoded is not stored (a "❌" line says so).
    bool storeKeywords(const QList<Keyword>& list,
                       qint64 maxFileBytes = StoredRecordList::kMaxFileBytes);
    // One keyword's stored object; nullopt (with a "❌" line) when it cannot be encoded.
    static std::optional<QJsonObject> storedObject(const Keyword& keyword);
    Highlight detect(const QString& text, const std::optional<FontDescriptor>& font,
                     double fontSize, bool announce) const;
    void announce(const Keyword& keyword) const;

    SettingsStore& m_store;
    // The stored text of the list as last made, with each keyword's own text.
    StoredRecordTexts<Keyword> m_storedTexts;
    std::unique_ptr<KeywordNoteOutput> m_noteOutput;
    QList<Keyword> m_keywords;
    // Parallel to m_keywords: lower-cased texts and their matchers, for detection.
    QStringList m_loweredKeywordTexts;
    QList<QStringMatcher> m_keywordMatchers;
    QList<MissedKeyword> m_missedKeywords;
    QList<KeywordMemoryEntry> m_keywordMemory;
};
