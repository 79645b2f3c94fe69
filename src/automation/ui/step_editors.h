#pragma once

#include <QComboBox>
#include <QList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <optional>

#include "automation/automation_enums.h"
#include "automation/midi_incoming_event.h"

class RuleChannelMenuModel;
class RuleEditorState;
class SettingsStore;

// What every step editor of one rule editor shares.
struct StepEditorContext {
    RuleEditorState* state = nullptr;
    SettingsStore* settings = nullptr;
    // Lists the MIDI sources now (the device pickers, when shown and opened).
    std::function<QList<MIDIInputSourceInfo>()> listSources;

    QString text(const QString& en, const QString& zh) const;
};

// A number typed in the operator's locale (the C form is understood as well); nullopt when
// the text does not read.
std::optional<double> readLocaleNumber(const QString& text);

// Gives `combo` a channel menu model (see RuleChannelMenuModel) and makes it cost its
// screenful of rows: rows of one height, a width that does not measure every name. Fill the
// returned model instead of adding items.
RuleChannelMenuModel* attachChannelMenu(QComboBox* combo);

// A combo box that asks for its items again each time its list opens.
class RefreshingComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit RefreshingComboBox(std::function<void()> refill, QWidget* parent = nullptr);
    void showPopup() override;

private:
    std::function<void()> m_refill;
};

// The editor of one step's operation, shown in the step's row. Reads and writes its step
// through the rule editor's state by the step's id, so a removed step's editor changes
// nothing. refresh() shows the state again without reporting anything back.
//
// Thread rules: main thread only.
class StepEditor : public QWidget {
    Q_OBJECT

public:
    StepEditor(const StepEditorContext& context, const QUuid& stepId, QWidget* parent);
    virtual void refresh() = 0;

    // The editor for `operation`, or nullptr for the operations that have nothing to set.
    static StepEditor* create(AutomationActionType operation, const StepEditorContext& context,
                              const QUuid& stepId, QWidget* parent);

protected:
    const StepEditorContext& context() const { return m_context; }
    RuleEditorState& state() const { return *m_context.state; }
    const QUuid& stepId() const { return m_stepId; }
    QString text(const QString& en, const QString& zh) const { return m_context.text(en, zh); }

private:
    StepEditorContext m_context;
    QUuid m_stepId;
};
