/*
 * Shows one step of an action sequence as an editable card and turns what the user does there into
 * calls on the shared rule editor state. The row holds the step's id and looks up its position and
 * values again when it needs them. Edits, menu choices and drags go to the state, while refresh()
 * and updatePlace() bring the state back into the widgets. A drag starts in the card's event
 * filter, runs inside startDrag(), and reaches the drop handlers of whichever row is under the
 * pointer.
 */
#include "automation/ui/action_step_row.h"

#include <QApplication>
#include <QComboBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "automation/rule_editor_state.h"
#include "automation/rule_texts.h"
#include "automation/ui/rounded_panel.h"
#include "automation/ui/stepper_field.h"
#include "platform/interface_text.h"
#include "platform/uuid_text.h"
#include "widgets/symbol_icons.h"

ActionStepRow::ActionStepRow(const StepEditorContext& context, const QUuid& stepId, QWidget* parent)
    : QWidget(parent), m_context(context), m_stepId(stepId) {
    setAcceptDrops(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_position = new QLabel(this);
    m_position->setFixedWidth(24);
    m_position->setAlignment(Qt::AlignCenter);
    m_position->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_position);

    m_card = new RoundedPanel(10, this);
    m_card->setObjectName(QStringLiteral("actionStepCard"));
    // Presses and moves on the card go through eventFilter(), which selects the step and starts
    // drags.
    m_card->installEventFilter(this);
    m_card->setContextMenuPolicy(Qt::CustomContextMenu);
    row->addWidget(m_card, 1);
    auto* card = new QVBoxLayout(m_card);
    card->setContentsMargins(10, 10, 10, 10);
    card->setSpacing(8);

    auto* delayLine = new QHBoxLayout;
    auto* delayBox = new RoundedPanel(8, m_card);
    auto* delayRow = new QHBoxLayout(delayBox);
    delayRow->setContentsMargins(10, 8, 10, 8);
    m_delayLabel = new QLabel(delayBox);
    m_delay = new StepperField(56, delayBox);
    m_delay->setObjectName(QStringLiteral("delayField"));
    m_delay->setUnit(QStringLiteral("s"));
    delayRow->addWidget(m_delayLabel);
    delayRow->addWidget(m_delay);
    delayLine->addWidget(delayBox);
    delayLine->addStretch(1);
    m_remove = new QToolButton(m_card);
    m_remove->setObjectName(QStringLiteral("removeStepButton"));
    m_remove->setAutoRaise(true);
    m_remove->setIcon(SymbolIcons::tintedThemeIcon(QStringLiteral("window-close-symbolic"),
                                                   QColor(0xd7, 0x37, 0x2c)));
    delayLine->addWidget(m_remove);
    card->addLayout(delayLine);
    card->addSpacing(4);

    auto* operationRow = new QHBoxLayout;
    m_operationLabel = new QLabel(m_card);
    m_operation = new QComboBox(m_card);
    m_operation->setObjectName(QStringLiteral("operationPicker"));
    m_operation->setFixedWidth(220);
    operationRow->addWidget(m_operationLabel);
    operationRow->addStretch(1);
    operationRow->addWidget(m_operation);
    card->addLayout(operationRow);

    connect(m_delay, &StepperField::committed, this, [this](const QString& t) {
        // Text that does not read as a number changes nothing; refresh() then puts the stored
        // delay back into the field.
        if (const std::optional<double> seconds = readLocaleNumber(t))
            state().setDelaySeconds(m_stepId, *seconds);
        refresh();
    });
    connect(m_delay, &StepperField::stepped, this, [this](int delta) {
        // One click is 0.1 s, held within 0 to 60 s: 59.95 s stepped up once would be 60.05 and
        // becomes 60.
        const double now = state().delaySeconds(m_stepId);
        state().setDelaySeconds(m_stepId, std::clamp(now + 0.1 * delta, 0.0, 60.0));
    });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (const int i = index(); i >= 0)
            state().removeActionStep(i);
    });
    // Qt emits activated only for a choice the user makes, so the index set in refresh() is never
    // written back as an edit. The operation comes from the item's data, not from its place in the
    // list.
    connect(m_operation, &QComboBox::activated, this, [this](int i) {
        state().setStepOperation(
            m_stepId, static_cast<AutomationActionType>(m_operation->itemData(i).toInt()));
    });
    connect(m_card, &QWidget::customContextMenuRequested, this, &ActionStepRow::showContextMenu);
    // Fills the picker and, through refresh(), the values and the first editor, so it has to
    // follow the creation of all the widgets above.
    relabel();
}

// Looked up on every call because steps move while the row lives; callers that change the sequence
// take a negative result as "no such step" and do nothing.
int ActionStepRow::index() const {
    return state().indexOfStep(m_stepId);
}

void ActionStepRow::relabel() {
    m_delayLabel->setText(text(QStringLiteral("Delay"), QStringLiteral("延迟")));
    const QString delayName = m_delayLabel->text();
    m_delay->setAccessibleNames(delayName,
                                text(QStringLiteral("Increase delay"), QStringLiteral("增加延迟")),
                                text(QStringLiteral("Decrease delay"), QStringLiteral("减少延迟")));
    m_remove->setAccessibleName(text(QStringLiteral("Delete"), QStringLiteral("删除")));
    m_remove->setToolTip(m_remove->accessibleName());
    m_operationLabel->setText(text(QStringLiteral("Operation"), QStringLiteral("操作")));
    m_operation->setAccessibleName(m_operationLabel->text());
    {
        // Clearing and refilling moves the current index, which must not be signalled as a change.
        // The refresh() below selects the step's operation again.
        const QSignalBlocker block(m_operation);
        m_operation->clear();
        const bool english = InterfaceText::isEnglish(*m_context.settings);
        for (const AutomationActionType type : allCases<AutomationActionType>())
            m_operation->addItem(RuleTexts::operationLabel(type, english), static_cast<int>(type));
    }
    m_editorOperation.reset();  // editors carry texts: build them again
    refresh();
}

// Replaces the operation's editor. Deleting the old one also takes it out of the card's layout,
// and deleting null on the first call does nothing. Anything held only in the old editor's
// widgets, such as focus, is lost, which is why refresh() avoids this call when the operation is
// the same.
void ActionStepRow::rebuildEditor(AutomationActionType operation) {
    delete m_editor;
    m_editor = StepEditor::create(operation, m_context, m_stepId, m_card);
    if (m_editor != nullptr) {
        const bool oneRow = operation == AutomationActionType::markMessagesRead ||
                            operation == AutomationActionType::clearMessages ||
                            operation == AutomationActionType::selectChannel;
        m_editor->setContentsMargins(0, oneRow ? 6 : 0, 0, oneRow ? 6 : 0);
        static_cast<QVBoxLayout*>(m_card->layout())->addWidget(m_editor);
    }
    // Recorded even when create() gave no editor, so that refresh() does not try again each time
    // for an operation without one.
    m_editorOperation = operation;
}

void ActionStepRow::refresh() {
    const std::optional<AutomationActionStep> step = state().step(m_stepId);
    // The step may already be gone from the sequence; the row then keeps what it last showed.
    if (!step)
        return;
    const int i = index();
    m_position->setText(QString::number(i + 1));
    // Stored in milliseconds, shown in seconds with one decimal and the locale's decimal sign:
    // 1500 becomes "1.5" or "1,5".
    m_delay->showText(QLocale().toString(static_cast<double>(step->delayMs) / 1000.0, 'f', 1));
    {
        const QSignalBlocker block(m_operation);
        m_operation->setCurrentIndex(m_operation->findData(static_cast<int>(step->operation)));
    }
    // An empty m_editorOperation differs from every operation, so the first refresh and the one
    // after relabel() build the editor; otherwise the existing one is updated in place.
    if (m_editorOperation != step->operation)
        rebuildEditor(step->operation);
    else if (m_editor != nullptr)
        m_editor->refresh();
    updateOutline();
}

// The light update for when steps move or the selection changes: the delay field, the picker and
// the editor are left untouched.
void ActionStepRow::updatePlace() {
    m_position->setText(QString::number(index() + 1));
    updateOutline();
}

void ActionStepRow::updateOutline() {
    m_card->setOutlineOpacity(index() == state().selectedActionStepIndex() ? 0.65 : 0.35);
}

bool ActionStepRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_card) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton) {
                // Only remembers the press; a drag begins once the pointer has moved far enough,
                // so a plain click just selects the step.
                m_pressed = true;
                m_pressAt = mouse->position().toPoint();
                if (const int i = index(); i >= 0)
                    state().selectActionStep(i);
            }
        } else if (event->type() == QEvent::MouseMove && m_pressed) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The distance is the sum of both axes: with a start distance of 10, moving 6 across
            // and 4 down is enough.
            if ((mouse->position().toPoint() - m_pressAt).manhattanLength() >=
                QApplication::startDragDistance()) {
                // Cleared before the drag, since the drag takes over the mouse and the release may
                // never reach the card; a leftover press would start another drag on the next
                // move.
                m_pressed = false;
                startDrag();
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_pressed = false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ActionStepRow::startDrag() {
    // The state has to know the carried step before exec(), because the rows entered meanwhile
    // report only their own id.
    state().beginActionStepDrag(m_stepId);
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kDragMimeType), uuidString(m_stepId).toLatin1());
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(m_card->grab());
    // Returns only when the drag is over; the rows' drag events are handled while it runs. The
    // drag object owns the mime data.
    drag->exec(Qt::MoveAction);
    // However the drag ended (dropped on a row, elsewhere, or cancelled).
    state().endActionStepDrag();
}

void ActionStepRow::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kDragMimeType))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // The target is reported on entering a row, not on dropping: dropEvent() passes no position
    // on.
    state().dropEntered(m_stepId);
}

void ActionStepRow::dragMoveEvent(QDragMoveEvent* event) {
    // Qt asks again on every move, and the latest answer decides whether a drop is possible here,
    // so the type is checked as on entry.
    if (event->mimeData()->hasFormat(QString::fromLatin1(kDragMimeType)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ActionStepRow::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasFormat(QString::fromLatin1(kDragMimeType))) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // After a drop on a row this is called twice, here and in startDrag() once exec() returns, so
    // ending a drag must stay harmless when repeated.
    state().endActionStepDrag();
}

// The point is in the card's coordinates, as the card sends the request. popup() returns at once
// and the menu deletes itself on closing, so the actions look the step's index up when chosen, not
// when the menu opens.
void ActionStepRow::showContextMenu(const QPoint& at) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(text(QStringLiteral("Duplicate"), QStringLiteral("复制")), this, [this] {
        if (const int i = index(); i >= 0)
            state().duplicateActionStep(i);
    });
    menu->addAction(text(QStringLiteral("Delete"), QStringLiteral("删除")), this, [this] {
        if (const int i = index(); i >= 0)
            state().removeActionStep(i);
    });
    menu->popup(m_card->mapToGlobal(at));
}
