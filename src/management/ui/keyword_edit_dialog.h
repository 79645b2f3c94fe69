#pragma once

#include <QDialog>
#include <optional>

#include "management/keyword_editor_state.h"
#include "platform/setting_binding.h"

class EditorButtonBar;
class LabeledField;
class KeywordManager;
class SettingsCard;
class SwitchRow;
class QLineEdit;
class QToolButton;
class SettingsStore;

// The keyword editor: the keyword (shown as six bullets and read-only while hidden, with
// an eye button that shows or hides it), the colour highlight with its colour, and the
// replacement. Window-modal, opened with open(); Escape cancels, Ctrl+Return saves.
//
// Thread rules: main thread only. The manager and settings outlive the dialog.
class KeywordEditDialog : public QDialog {
    Q_OBJECT

public:
    KeywordEditDialog(const std::optional<Keyword>& keyword, KeywordManager& keywords,
                      SettingsStore& settings, QWidget* parent = nullptr);

    // Loads another record (or a new one), replacing the edits made so far.
    void setKeyword(const std::optional<Keyword>& keyword);
    KeywordEditorState& state() { return m_state; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();
    void showState();
    void chooseColor();
    bool isEnglish() const;
    QString pick(const QString& en, const QString& zh) const { return isEnglish() ? en : zh; }

    KeywordEditorState m_state;
    SettingBinding<QString> m_language;
    SettingsCard* m_displaySection;
    QLineEdit* m_text;
    LabeledField* m_textRow;
    QToolButton* m_eye;
    SwitchRow* m_highlight;
    QToolButton* m_colorWell;
    QLineEdit* m_replacement;
    LabeledField* m_replacementRow;
    EditorButtonBar* m_buttons;
};
