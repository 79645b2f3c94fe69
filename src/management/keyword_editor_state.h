#pragma once

#include <QObject>
#include <QString>
#include <optional>

#include "model/keyword.h"
#include "model/keyword_manager.h"
#include "model/rgba_color.h"

// The keyword editor's working copy of one keyword: text, visibility, colour highlight
// with its colour, and replacement. Nothing reaches the store before save(). The editor
// offers no control for the alert and MIDI fields; save() keeps the stored ones.
//
// Thread rules: main thread only; the manager outlives the state.
class KeywordEditorState : public QObject {
    Q_OBJECT

public:
    // What a hidden keyword's field shows instead of its text.
    static inline const QString kHiddenText = QStringLiteral("••••••");

    explicit KeywordEditorState(KeywordManager& keywords, QObject* parent = nullptr);

    // The record the page hands a new editor: a fresh id, empty text, "yellow" without
    // custom components, highlight and visibility on, no replacement, triggers off.
    static Keyword newKeyword();

    // Fills the state from `keyword` (none: a blank keyword), replacing every edit so far.
    void load(const std::optional<Keyword>& keyword);
    const std::optional<Keyword>& keyword() const { return m_keyword; }

    QString text() const { return m_text; }
    void setText(const QString& text);  // ignored while the keyword is hidden
    KeywordColor color() const { return m_color; }
    RgbaColor customColor() const { return m_customColor; }
    void setCustomColor(const RgbaColor& color);
    bool colorHighlightEnabled() const { return m_colorHighlightEnabled; }
    void setColorHighlightEnabled(bool on);
    bool keywordVisible() const { return m_keywordVisible; }
    void setKeywordVisible(bool visible);
    QString replacement() const { return m_replacement; }
    void setReplacement(const QString& replacement);

    // The keyword field: the text while visible, six bullets and read-only while hidden.
    QString fieldText() const { return m_keywordVisible ? m_text : kHiddenText; }
    bool fieldReadOnly() const { return !m_keywordVisible; }

    // Any text, untrimmed and also while hidden.
    bool canSave() const { return !m_text.isEmpty(); }

    // Replaces the stored keyword with the editor's id, or appends a new keyword with a
    // fresh id, both triggers off and no MIDI note when there is no such keyword any more.
    // The alert and MIDI fields of an existing keyword are read from the stored record at
    // this moment, so a change made elsewhere while the editor was open survives.
    // Returns what was stored; nullopt when the store refused it (the list is full,
    // kMaxKeywords, and the keyword would be new, or the settings file has no room for it):
    // refusal() then says why and the edits stay.
    std::optional<Keyword> save();
    // Why the last save() was refused; none after a load or a save that wrote.
    std::optional<KeywordManager::Refusal> refusal() const { return m_refusal; }

signals:
    void changed();

private:
    KeywordManager& m_keywords;
    std::optional<Keyword> m_keyword;
    QString m_text;
    KeywordColor m_color = KeywordColor::yellow;
    RgbaColor m_customColor;
    bool m_colorHighlightEnabled = true;
    bool m_keywordVisible = true;
    QString m_replacement;
    std::optional<KeywordManager::Refusal> m_refusal;
};
