#pragma once

#include <QDialog>
#include <optional>

#include "management/group_editor_state.h"
#include "platform/setting_binding.h"

class ChannelChoiceList;
class ChannelManager;
class EditorButtonBar;
class GroupChannelChoiceModel;
class LabeledField;
class SettingsCard;
class SwitchRow;
class QLineEdit;
class SettingsStore;

// The group editor: name, the typed-text and LAN switches, the LAN access password
// (masked) and a list with one switch per channel (only the rows on screen are drawn); each
// text field keeps its label above it. Window-modal,
// opened with open(); Escape cancels, Ctrl+Return saves. Save is enabled once a name and a member
// are chosen.
//
// Thread rules: main thread only. The store and settings outlive the dialog.
class GroupEditDialog : public QDialog {
    Q_OBJECT

public:
    // `group` is the record to edit as the presenter holds it; none for a new group.
    GroupEditDialog(const std::optional<Group>& group, ChannelManager& channels,
                    SettingsStore& settings, QWidget* parent = nullptr);

    // Loads another record (or a new one), replacing the edits made so far.
    void setGroup(const std::optional<Group>& group);
    GroupEditorState& state() { return m_state; }

private:
    void relabel();
    void showState();
    // Why the last save was refused, beside the buttons; the dialog stays open with its edits.
    void showRefusal();
    bool isEnglish() const;
    QString pick(const QString& en, const QString& zh) const { return isEnglish() ? en : zh; }

    GroupEditorState m_state;
    SettingBinding<QString> m_language;
    SettingsCard* m_settingsSection;
    SettingsCard* m_channelsSection;
    ChannelChoiceList* m_channelList;
    GroupChannelChoiceModel* m_channelChoices;
    QLineEdit* m_name;
    LabeledField* m_nameRow;
    SwitchRow* m_textInput;
    SwitchRow* m_lanShare;
    SwitchRow* m_lanTextInput;
    QLineEdit* m_password;
    LabeledField* m_passwordRow;
    EditorButtonBar* m_buttons;
};
