/*
 * Holds the edits of one keyword apart from the store until save() writes them. load() fills plain
 * values from a keyword or from the defaults of a new one, turning optional fields into concrete
 * ones, and save() turns them back. The setters signal changed() only when a value differs. The
 * loaded keyword is kept for its id, by which save() finds the stored one.
 */
#include "management/keyword_editor_state.h"

#include "management/duplication.h"
#include "model/keyword_manager.h"

KeywordEditorState::KeywordEditorState(KeywordManager& keywords, QObject* parent)
    : QObject(parent), m_keywords(keywords) {
    // Gives the fields the defaults of a new keyword, so the state is usable before a caller loads
    // one.
    load(std::nullopt);
}

Keyword KeywordEditorState::newKeyword() {
    Keyword keyword;
    keyword.id = QUuid::createUuid();
    keyword.color = KeywordColor::yellow;
    keyword.colorHighlightEnabled = true;
    keyword.keywordVisible = true;
    return keyword;
}

void KeywordEditorState::load(const std::optional<Keyword>& keyword) {
    m_keyword = keyword;
    // The id made by newKeyword() is not kept by the editor; save() creates its own when it adds a
    // keyword.
    const Keyword shown = keyword.value_or(newKeyword());
    m_text = shown.text;
    m_color = shown.color;
    // Takes the colour as displayed, so saving writes explicit components even for a keyword that
    // had only a named colour.
    m_customColor = shown.displayColor();
    m_colorHighlightEnabled = keyword ? keyword->colorHighlightEnabled : true;
    m_keywordVisible = shown.keywordVisible.value_or(true);
    m_replacement = shown.replacement.value_or(QString());
    m_refusal.reset();
    emit changed();
}

void KeywordEditorState::setText(const QString& text) {
    // The text cannot be edited while the keyword is hidden; such a call is dropped without a
    // signal.
    if (text == m_text || !m_keywordVisible)
        return;
    m_text = text;
    emit changed();
}

void KeywordEditorState::setCustomColor(const RgbaColor& color) {
    if (color == m_customColor)
        return;
    m_customColor = color;
    emit changed();
}

void KeywordEditorState::setColorHighlightEnabled(bool on) {
    if (on == m_colorHighlightEnabled)
        return;
    m_colorHighlightEnabled = on;
    emit changed();
}

void KeywordEditorState::setKeywordVisible(bool visible) {
    if (visible == m_keywordVisible)
        return;
    m_keywordVisible = visible;
    emit changed();
}

void KeywordEditorState::setReplacement(const QString& replacement) {
    if (replacement == m_replacement)
        return;
    m_replacement = replacement;
    emit changed();
}

std::optional<Keyword> KeywordEditorState::save() {
    std::optional<Keyword> stored;
    if (m_keyword) {
        // The store is searched at saving time, so a keyword deleted since load() is added as a
        // new one instead of updated.
        for (const Keyword& k : m_keywords.keywords()) {
            if (k.id == m_keyword->id) {
                stored = k;
                break;
            }
        }
    }
    Keyword result;
    result.text = m_text;
    result.color = m_color;
    ::setCustomColor(result, m_customColor);
    result.colorHighlightEnabled = m_colorHighlightEnabled;
    result.keywordVisible = m_keywordVisible;
    // An empty replacement is stored as none, the reverse of load(), which shows none as an empty
    // string.
    result.replacement = m_replacement.isEmpty() ? std::nullopt : std::optional(m_replacement);
    if (stored) {
        result.id = stored->id;
        // The alert and MIDI fields have no setters here. They come from the stored keyword as it
        // is now, not as it was loaded, so later changes to them survive.
        result.triggerAlert = stored->triggerAlert;
        result.triggerMIDI = stored->triggerMIDI;
        result.midiChannel = stored->midiChannel;
        result.midiNote = stored->midiNote;
        m_refusal = m_keywords.updateKeyword(result);
    } else {
        result.id = QUuid::createUuid();
        m_refusal = m_keywords.addKeyword(result);
    }
    // The edits stay in place after a refusal, and the signal lets the view read the reason.
    if (m_refusal) {
        emit changed();
        return std::nullopt;
    }
    return result;
}
