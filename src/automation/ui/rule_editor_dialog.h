#pragma once

#include <QDialog>
#include <QHash>
#include <QUuid>
#include <functional>
#include <optional>

#include "automation/automation_rule.h"
#include "automation/midi_incoming_event.h"
#include "platform/uuid_key.h"

class ActionStepRow;
class AutomationManager;
class ChannelManager;
class NotificationCenter;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QWidget;
class RefreshingComboBox;
class RuleChannelMenuModel;
class RuleEditorState;
class SettingBindingBase;
class SettingsStore;
class StepperField;
class ToggleSwitch;

// The rule editor sheet (500 × 550, window-modal, opened with open()): name, switch and
// execution logic; the trigger (a phrase, or a MIDI event picked or learnt); the action
// sequence with one row per step and Test Sequence; Delete, Cancel (Escape) and Save
// (Ctrl+Return, off while Save is). Draws a RuleEditorState and forwards input to it.
//
// Thread rules: main thread only.
class RuleEditorDialog : public QDialog {
    Q_OBJECT

public:
    using SourceLister = std::function<QList<MIDIInputSourceInfo>()>;

    RuleEditorDialog(std::optional<AutomationRule> rule, AutomationManager& automation,
                     const ChannelManager* channels, SettingsStore& settings,
                     NotificationCenter& notifications, SourceLister listSources,
                     QWidget* parent = nullptr);
    ~RuleEditorDialog() override;

    RuleEditorState& state() const { return *m_state; }
    // Loads another rule when its id differs (the page's new request while open).
    void setRule(const AutomationRule& rule);
    ActionStepRow* row(const QUuid& stepId) const { return m_rows.value(stepId); }
    QList<ActionStepRow*> rowsInOrder() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString text(const QString& en, const QString& zh) const;
    void build();
    void relabel();
    void syncForm();
    void syncRows();
    void fillChannelFilter();
    void fillTriggerDevices();
    void onDeleteKey();

    RuleEditorState* m_state;
    SettingsStore& m_settings;
    SourceLister m_listSources;
    SettingBindingBase* m_language;

    QScrollArea* m_scroll = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_enabledLabel = nullptr;
    ToggleSwitch* m_enabled = nullptr;
    QLabel* m_logicLabel = nullptr;
    QComboBox* m_logic = nullptr;

    QLabel* m_triggerTitle = nullptr;
    QLabel* m_sourceLabel = nullptr;
    QComboBox* m_source = nullptr;
    QWidget* m_messageBlock = nullptr;
    QLabel* m_keywordLabel = nullptr;
    QLineEdit* m_keyword = nullptr;
    QLabel* m_filterLabel = nullptr;
    RefreshingComboBox* m_filter = nullptr;
    RuleChannelMenuModel* m_filterMenu = nullptr;
    QLabel* m_quickLabel = nullptr;
    ToggleSwitch* m_quick = nullptr;
    QWidget* m_midiBlock = nullptr;
    QLabel* m_deviceLabel = nullptr;
    RefreshingComboBox* m_device = nullptr;
    QWidget* m_midiFields = nullptr;
    QLabel* m_eventLabel = nullptr;
    QComboBox* m_event = nullptr;
    QLabel* m_channelLabel = nullptr;
    QComboBox* m_channel = nullptr;
    QLabel* m_noteLabel = nullptr;
    StepperField* m_note = nullptr;
    QLabel* m_velocityLabel = nullptr;
    StepperField* m_velocity = nullptr;
    QPushButton* m_learn = nullptr;
    QLabel* m_hint = nullptr;

    QLabel* m_actionTitle = nullptr;
    QPushButton* m_test = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QLabel* m_noAction = nullptr;
    QToolButton* m_add = nullptr;
    UuidHash<ActionStepRow*> m_rows;
    bool m_refreshAllRows = false;

    QPushButton* m_delete = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_refusal = nullptr;  // why the last save was refused
};
