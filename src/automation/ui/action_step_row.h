#pragma once

#include <QPoint>
#include <QUuid>
#include <QWidget>

#include "automation/automation_enums.h"
#include "automation/ui/step_editors.h"

class QComboBox;
class RoundedPanel;
class QLabel;
class QToolButton;
class StepperField;

// The row of one step of the rule editor's action sequence: its position, its delay, its
// operation and the operation's editor. Kept per step id and updated in place, so a row
// keeps its identity (and its focus) while steps move.
//
// Dragging the row's card carries the step's id under an application-private type; rows
// accept only that type, so text dragged in from elsewhere moves nothing.
//
// Thread rules: main thread only.
class ActionStepRow : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kDragMimeType = "application/x-murmelot-action-step";

    ActionStepRow(const StepEditorContext& context, const QUuid& stepId, QWidget* parent = nullptr);

    const QUuid& stepId() const { return m_stepId; }
    StepperField* delayField() const { return m_delay; }
    QComboBox* operationPicker() const { return m_operation; }
    StepEditor* operationEditor() const { return m_editor; }

    // Shows the step and the rule-level values its editor reads.
    void refresh();
    // Shows the row's position and whether it is the selected step.
    void updatePlace();
    // Rebuilds every text in the interface language.
    void relabel();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    RuleEditorState& state() const { return *m_context.state; }
    QString text(const QString& en, const QString& zh) const { return m_context.text(en, zh); }
    int index() const;
    void startDrag();
    void showContextMenu(const QPoint& at);
    void updateOutline();
    void rebuildEditor(AutomationActionType operation);

    StepEditorContext m_context;
    QUuid m_stepId;
    QLabel* m_position;
    RoundedPanel* m_card;
    QLabel* m_delayLabel;
    StepperField* m_delay;
    QToolButton* m_remove;
    QLabel* m_operationLabel;
    QComboBox* m_operation;
    StepEditor* m_editor = nullptr;
    std::optional<AutomationActionType> m_editorOperation;
    QPoint m_pressAt;
    bool m_pressed = false;
};
