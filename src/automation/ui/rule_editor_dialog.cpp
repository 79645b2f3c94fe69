/*
 * Builds a fixed-size, window-modal sheet for one automation rule and keeps its widgets in step
 * with a RuleEditorState, which holds the values being edited. Data runs in a circle: input
 * handlers write into the state, and its signals lead to syncForm for the fields and syncRows for
 * the action steps, which copy the state back into the widgets. Texts are set apart from the
 * widgets, in relabel, so that a language change can repeat that part alone. Closing is also left
 * to the state, except for Cancel.
 */
#include "automation/ui/rule_editor_dialog.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "automation/automation_manager.h"
#include "automation/rule_channel_menu_model.h"
#include "automation/rule_editor_state.h"
#include "automation/rule_texts.h"
#include "automation/ui/action_step_row.h"
#include "automation/ui/rounded_panel.h"
#include "automation/ui/step_editors.h"
#include "automation/ui/stepper_field.h"
#include "model/channel_manager.h"
#include "platform/interface_text.h"
#include "platform/setting_binding.h"
#include "platform/uuid_key.h"
#include "platform/uuid_text.h"
#include "widgets/field_border_style.h"
#include "widgets/symbol_icons.h"
#include "widgets/toggle_switch.h"

namespace {

constexpr QSize kSheetSize{500, 550};

// The layout made here is a QVBoxLayout, and build() casts layout() back to that type without a
// check, so another layout type here would break those casts.
QFrame* section(QWidget* parent) {
    auto* frame = new RoundedPanel(8, parent);
    frame->setObjectName(QStringLiteral("formSection"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);
    return frame;
}

// The stretch between the two pushes the control to the right edge. Either widget may be null and
// is then left out. The row is returned so that a caller can append more, as the Learn row does
// with its hint.
QHBoxLayout* formRow(QVBoxLayout* into, QWidget* label, QWidget* control) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    if (label != nullptr)
        row->addWidget(label);
    row->addStretch(1);
    if (control != nullptr)
        row->addWidget(control);
    into->addLayout(row);
    return row;
}

QLabel* fixedLabel(QWidget* parent, int width) {
    auto* label = new QLabel(parent);
    label->setFixedWidth(width);
    return label;
}

}  // namespace

RuleEditorDialog::RuleEditorDialog(std::optional<AutomationRule> rule,
                                   AutomationManager& automation, const ChannelManager* channels,
                                   SettingsStore& settings, NotificationCenter& notifications,
                                   SourceLister listSources, QWidget* parent)
    : QDialog(parent),
      m_state(new RuleEditorState(std::move(rule), automation, channels, settings, this)),
      m_settings(settings),
      m_listSources(std::move(listSources)),
      m_language(new SettingBinding<QString>(settings, InterfaceText::kLanguage, this)) {
    setObjectName(QStringLiteral("ruleEditor"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(kSheetSize);
    // The state has to exist by now, because build() connects the inputs to it and asks it for the
    // rule. The connections below come after, since their slots use the widgets made here.
    build();

    m_state->observeMIDILearn(notifications);
    connect(m_state, &RuleEditorState::formChanged, this, &RuleEditorDialog::syncForm);
    connect(m_state, &RuleEditorState::sequenceChanged, this, &RuleEditorDialog::syncRows);
    connect(m_state, &RuleEditorState::stepChanged, this, [this](const QUuid& id) {
        // value() gives null for an id that has no row, so a change to such a step is passed over.
        if (ActionStepRow* r = m_rows.value(id))
            r->refresh();
    });
    connect(m_state, &RuleEditorState::selectionChanged, this, [this] {
        // A change of selection concerns the row that loses it as well as the one that gains it,
        // so all rows are told.
        for (ActionStepRow* r : std::as_const(m_rows))
            r->updatePlace();
    });
    // The state closes the sheet through accept, while Cancel uses reject, so the dialog's result
    // tells the two apart.
    connect(m_state, &RuleEditorState::closeRequested, this, &QDialog::accept);
    connect(m_language, &SettingBindingBase::changed, this, &RuleEditorDialog::relabel);

    // Loading comes after the connections, so that signals sent meanwhile are heard, and before
    // relabel(), which ends in syncForm() and thus shows the loaded values in any case.
    m_state->loadRuleState();
    relabel();
}

RuleEditorDialog::~RuleEditorDialog() {
    // Hiding takes the focus from a field being typed in, which commits it: let that happen
    // while the rows and the state exist, then stop hearing from the state.
    hide();
    // The state is a child object, destroyed by the base class after members such as m_rows are
    // gone. A signal sent that late would otherwise run a slot on destroyed members.
    m_state->disconnect(this);
}

void RuleEditorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The sheet opens at the top of its form, with the name ready for typing.
    m_name->setFocus();
    // Queued so that it runs after the showing and focusing now under way, either of which may
    // still move the scroll position.
    QMetaObject::invokeMethod(
        this, [this] { m_scroll->verticalScrollBar()->setValue(0); }, Qt::QueuedConnection);
}

QString RuleEditorDialog::text(const QString& en, const QString& zh) const {
    return InterfaceText::pick(en, zh, m_settings);
}

void RuleEditorDialog::setRule(const AutomationRule& rule) {
    // Another rule's steps may carry the same ids (a duplicate's do): show them afresh.
    m_refreshAllRows = true;
    // The flag works only because syncRows is called directly, within this call. Were the
    // connection queued, the flag would be false again by the time the rows are synced.
    m_state->setRule(rule);
    m_refreshAllRows = false;
    // The sheet can go from a new rule to a stored one or back, so the choice made in build() is
    // repeated here.
    m_delete->setVisible(m_state->rule().has_value());
}

// The order comes from the state's sequence, not from m_rows. Steps that share an id also share a
// row, which is listed once: ids A, B, A give the rows A, B.
QList<ActionStepRow*> RuleEditorDialog::rowsInOrder() const {
    QList<ActionStepRow*> ordered;
    for (const AutomationActionStep& step : m_state->actionSequence()) {
        if (ActionStepRow* r = m_rows.value(step.id); r != nullptr && !ordered.contains(r))
            ordered.append(r);
    }
    return ordered;
}

// Creates the widgets and connects the inputs, but leaves nearly all texts and the translated
// combo box items to relabel(). It must run once only, as it neither looks for nor removes earlier
// widgets.
void RuleEditorDialog::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Only the form is inside the scroll area. The divider and footer are added to the outer
    // layout, so Save and Cancel stay in view however many steps the rule has.
    auto* scroll = m_scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);
    formLayout->setSpacing(14);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    // General settings.
    QFrame* general = section(form);
    auto* g = static_cast<QVBoxLayout*>(general->layout());
    m_nameLabel = new QLabel(general);
    m_name = new QLineEdit(general);
    m_name->setObjectName(QStringLiteral("ruleNameField"));
    m_name->setMinimumWidth(260);
    formRow(g, m_nameLabel, m_name);
    m_enabledLabel = new QLabel(general);
    m_enabled = new ToggleSwitch(general);
    m_enabled->setObjectName(QStringLiteral("ruleEnabledSwitch"));
    formRow(g, m_enabledLabel, m_enabled);
    m_logicLabel = new QLabel(general);
    m_logic = new QComboBox(general);
    formRow(g, m_logicLabel, m_logic);
    formLayout->addWidget(general);

    // Trigger.
    m_triggerTitle = new QLabel(form);
    m_triggerTitle->setForegroundRole(QPalette::PlaceholderText);
    formLayout->addWidget(m_triggerTitle);
    QFrame* trigger = section(form);
    auto* t = static_cast<QVBoxLayout*>(trigger->layout());
    m_sourceLabel = new QLabel(trigger);
    m_source = new QComboBox(trigger);
    m_source->setObjectName(QStringLiteral("triggerSourcePicker"));
    formRow(t, m_sourceLabel, m_source);

    // The message block and the MIDI block share this section, and syncForm() shows exactly one of
    // them, depending on the trigger type.
    m_messageBlock = new QWidget(trigger);
    auto* mb = new QVBoxLayout(m_messageBlock);
    mb->setContentsMargins(0, 0, 0, 0);
    m_keywordLabel = new QLabel(m_messageBlock);
    m_keyword = new QLineEdit(m_messageBlock);
    m_keyword->setObjectName(QStringLiteral("triggerPhraseField"));
    m_keyword->setMinimumWidth(260);
    formRow(mb, m_keywordLabel, m_keyword);
    m_filterLabel = new QLabel(m_messageBlock);
    // The box gets its own refill function, so it can fetch the channels known at that time
    // instead of keeping those from when the sheet was built. The device box below works the same
    // way.
    m_filter = new RefreshingComboBox([this] { fillChannelFilter(); }, m_messageBlock);
    m_filter->setObjectName(QStringLiteral("channelFilterPicker"));
    m_filterMenu = attachChannelMenu(m_filter);
    m_filter->setMinimumWidth(180);
    formRow(mb, m_filterLabel, m_filter);
    m_quickLabel = new QLabel(m_messageBlock);
    m_quick = new ToggleSwitch(m_messageBlock);
    formRow(mb, m_quickLabel, m_quick);
    t->addWidget(m_messageBlock);

    m_midiBlock = new QWidget(trigger);
    auto* md = new QVBoxLayout(m_midiBlock);
    md->setContentsMargins(0, 0, 0, 0);
    m_deviceLabel = new QLabel(m_midiBlock);
    m_device = new RefreshingComboBox([this] { fillTriggerDevices(); }, m_midiBlock);
    m_device->setObjectName(QStringLiteral("triggerDevicePicker"));
    m_device->setMinimumWidth(180);
    formRow(md, m_deviceLabel, m_device);
    // These fields have a container of their own inside the MIDI block, because syncForm() hides
    // them until a device is chosen while the device row has to stay in reach.
    m_midiFields = new QWidget(m_midiBlock);
    auto* mf = new QVBoxLayout(m_midiFields);
    mf->setContentsMargins(0, 0, 0, 0);
    m_eventLabel = new QLabel(m_midiFields);
    m_event = new QComboBox(m_midiFields);
    // The event names take no language argument, so they are filled in once here and not in
    // relabel(). The enum value is kept as item data, by which syncForm() finds the entry again.
    for (const AutomationMIDIEventType type : allCases<AutomationMIDIEventType>())
        m_event->addItem(RuleTexts::midiEventName(type), static_cast<int>(type));
    formRow(mf, m_eventLabel, m_event);
    m_channelLabel = fixedLabel(m_midiFields, 90);
    m_channel = new QComboBox(m_midiFields);
    m_channel->setFixedWidth(180);
    formRow(mf, m_channelLabel, m_channel);
    m_noteLabel = fixedLabel(m_midiFields, 90);
    m_note = new StepperField(44, m_midiFields);
    m_note->setObjectName(QStringLiteral("triggerNoteField"));
    formRow(mf, m_noteLabel, m_note);
    m_velocityLabel = fixedLabel(m_midiFields, 90);
    m_velocity = new StepperField(44, m_midiFields);
    m_velocity->setObjectName(QStringLiteral("triggerVelocityField"));
    formRow(mf, m_velocityLabel, m_velocity);
    m_learn = new QPushButton(m_midiFields);
    m_learn->setObjectName(QStringLiteral("learnButton"));
    m_learn->setAutoDefault(false);
    m_hint = new QLabel(m_midiFields);
    m_hint->setForegroundRole(QPalette::PlaceholderText);
    auto* learnRow = formRow(mf, nullptr, m_learn);
    learnRow->addWidget(m_hint);
    md->addWidget(m_midiFields);
    t->addWidget(m_midiBlock);
    formLayout->addWidget(trigger);

    // Action sequence.
    auto* header = new QHBoxLayout;
    m_actionTitle = new QLabel(form);
    m_actionTitle->setForegroundRole(QPalette::PlaceholderText);
    m_test = new QPushButton(form);
    m_test->setObjectName(QStringLiteral("testSequenceButton"));
    m_test->setAutoDefault(false);
    header->addWidget(m_actionTitle);
    header->addStretch(1);
    header->addWidget(m_test);
    formLayout->addLayout(header);
    QFrame* actions = section(form);
    auto* a = static_cast<QVBoxLayout*>(actions->layout());
    // Holds the step rows and nothing else, so an index in this layout equals a step's position.
    // syncRows() depends on that, which is why the "No Action" label is placed outside it.
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(8);
    a->addLayout(m_rowsLayout);
    m_noAction = new QLabel(actions);
    m_noAction->setForegroundRole(QPalette::PlaceholderText);
    m_noAction->setContentsMargins(0, 6, 0, 6);
    a->addWidget(m_noAction);
    m_add = new QToolButton(actions);
    m_add->setObjectName(QStringLiteral("addActionButton"));
    m_add->setPopupMode(QToolButton::InstantPopup);
    m_add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_add->setIcon(SymbolIcons::tintedThemeIcon(QStringLiteral("list-add-symbolic"),
                                                palette().color(QPalette::Highlight)));
    // setMenu() does not take ownership, so the menu is made a child of the button. It stays empty
    // until relabel() adds one entry for each action type.
    m_add->setMenu(new QMenu(m_add));
    a->addWidget(m_add, 0, Qt::AlignLeft);
    formLayout->addWidget(actions);
    formLayout->addStretch(1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    outer->addWidget(divider);

    auto* footer = new QWidget(this);
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Base);
    auto* f = new QHBoxLayout(footer);
    f->setContentsMargins(16, 16, 16, 16);
    m_delete = new QPushButton(footer);
    m_delete->setObjectName(QStringLiteral("deleteRuleButton"));
    FieldBorderStyle::markDestructive(m_delete);
    m_cancel = new QPushButton(footer);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_save = new QPushButton(footer);
    m_save->setObjectName(QStringLiteral("saveButton"));
    for (QPushButton* button : {m_delete, m_cancel, m_save}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, so a plain Return in
        // the name field would press one of them. Saving from the keyboard takes the Ctrl
        // shortcuts below.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    f->addWidget(m_delete);
    // Why the last save was refused: takes the free space while shown.
    m_refusal = new QLabel(footer);
    m_refusal->setObjectName(QStringLiteral("saveRefusal"));
    m_refusal->setTextFormat(Qt::PlainText);
    m_refusal->setWordWrap(true);
    m_refusal->hide();
    f->addWidget(m_refusal, 1);
    // While the refusal label is hidden, this stretch takes the free space in its place and keeps
    // Cancel and Save at the right edge.
    f->addStretch();
    f->addWidget(m_cancel);
    f->addWidget(m_save);
    outer->addWidget(footer);
    // A new rule has nothing stored to delete, so the button is shown only when the state holds a
    // rule.
    m_delete->setVisible(m_state->rule().has_value());

    // Inputs.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& v) {
        m_state->editFields([&v](RuleEditorState::Fields& x) { x.ruleName = v; });
    });
    // Unlike clicked, toggled is also sent when code changes the switch, so syncForm() has to
    // block signals while it sets it. The same goes for the quick match switch.
    connect(m_enabled, &ToggleSwitch::toggled, this, [this](bool on) {
        m_state->editFields([on](RuleEditorState::Fields& x) { x.isEnabled = on; });
    });
    // activated is sent for a choice made by the user, not for setCurrentIndex(). The value is
    // read from the item data, so the order of the entries can change without changing what is
    // stored.
    connect(m_logic, &QComboBox::activated, this, [this](int i) {
        const auto logic = static_cast<AutomationExecutionLogic>(m_logic->itemData(i).toInt());
        m_state->editFields([logic](RuleEditorState::Fields& x) { x.executionLogic = logic; });
    });
    connect(m_source, &QComboBox::activated, this, [this](int i) {
        const auto type = static_cast<AutomationTriggerType>(m_source->itemData(i).toInt());
        m_state->editFields([type](RuleEditorState::Fields& x) { x.triggerType = type; });
    });
    connect(m_keyword, &QLineEdit::textEdited, this, [this](const QString& v) {
        m_state->editFields([&v](RuleEditorState::Fields& x) { x.triggerPhrase = v; });
    });
    connect(m_filter, &QComboBox::activated, this, [this](int i) {
        // The items carry channel ids as text. "Any Channel" carries an empty string and stands
        // for a filterChannelId that is not set, as fillChannelFilter() shows in the other
        // direction.
        const std::optional<QUuid> id = parseUuid(m_filter->itemData(i).toString());
        m_state->editFields([&id](RuleEditorState::Fields& x) { x.filterChannelId = id; });
    });
    connect(m_quick, &ToggleSwitch::toggled, this, [this](bool on) {
        m_state->editFields([on](RuleEditorState::Fields& x) { x.quickMatch = on; });
    });
    connect(m_device, &QComboBox::activated, this, [this](int i) {
        const QString id = m_device->itemData(i).toString();
        m_state->editFields([&id](RuleEditorState::Fields& x) { x.midiInputDeviceID = id; });
    });
    connect(m_event, &QComboBox::activated, this, [this](int i) {
        const auto type = static_cast<AutomationMIDIEventType>(m_event->itemData(i).toInt());
        m_state->editFields([type](RuleEditorState::Fields& x) { x.midiTriggerEventType = type; });
    });
    connect(m_channel, &QComboBox::activated, this, [this](int i) {
        const QString n = m_channel->itemData(i).toString();
        m_state->editFields([&n](RuleEditorState::Fields& x) { x.midiTriggerChannel = n; });
    });
    // Serves both number fields, with a pointer to the member of Fields that each one edits. Both
    // are kept as text and limited to 0 to 127, the range of a MIDI data byte.
    const auto bindNumber = [this](StepperField* field, QString RuleEditorState::Fields::*member) {
        connect(field, &StepperField::textEdited, this, [this, field, member](const QString& v) {
            const QString kept = RuleEditorState::filterNumberFieldText(v, 0, 127);
            m_state->editFields([&kept, member](RuleEditorState::Fields& x) { x.*member = kept; });
            // The kept text is written back explicitly, so characters the filter took out also
            // vanish from the field when the stored value stays the same.
            field->showText(kept);
        });
        connect(field, &StepperField::stepped, this, [this, member](int delta) {
            // Steps from the stored text, not from what the widget shows, so the state remains the
            // one source of the value.
            const QString next =
                RuleEditorState::stepNumberFieldText(m_state->fields().*member, 0, 127, delta);
            m_state->editFields([&next, member](RuleEditorState::Fields& x) { x.*member = next; });
        });
    };
    bindNumber(m_note, &RuleEditorState::Fields::midiTriggerNote);
    bindNumber(m_velocity, &RuleEditorState::Fields::midiTriggerVelocity);
    // Learn, Test, Delete and Save go straight to the state. Neither Save nor Delete closes the
    // sheet here: that waits for closeRequested, so a refused save can leave the form open with
    // the reason in the footer.
    connect(m_learn, &QPushButton::clicked, m_state, &RuleEditorState::toggleMIDILearning);
    connect(m_test, &QPushButton::clicked, m_state, &RuleEditorState::testSequence);
    connect(m_delete, &QPushButton::clicked, m_state, &RuleEditorState::deleteAndClose);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, m_state, &RuleEditorState::save);

    // Qt has separate key codes for the main Return key and the keypad's Enter, so each needs its
    // own shortcut.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(keys, this);
        connect(shortcut, &QShortcut::activated, this, [this] {
            // The shortcut does not go through the Save button, so the button being disabled does
            // not stop it and the condition is tested again.
            if (m_state->canSave())
                m_state->save();
        });
    }
    auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), this);
    connect(deleteKey, &QShortcut::activated, this, &RuleEditorDialog::onDeleteKey);
}

void RuleEditorDialog::onDeleteKey() {
    // Text fields take the key for editing; only elsewhere does it delete the rule.
    QWidget* focus = focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
        qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus))
        return;
    // On a new rule the key does nothing, in line with the hidden Delete button.
    if (m_state->rule())
        m_state->deleteAndClose();
}

// Runs once at the end of construction and again on each language change, so everything here has
// to be repeatable: lists are cleared before they are filled. Accessible names are taken from the
// labels, so a label's text must be set before the name that reads it.
void RuleEditorDialog::relabel() {
    setWindowTitle(text(QStringLiteral("Edit Rule"), QStringLiteral("编辑规则")));
    setAccessibleName(windowTitle());
    m_nameLabel->setText(text(QStringLiteral("Name"), QStringLiteral("名称")));
    m_name->setAccessibleName(m_nameLabel->text());
    m_enabledLabel->setText(text(QStringLiteral("Enabled"), QStringLiteral("启用")));
    m_enabled->setAccessibleName(m_enabledLabel->text());
    m_logicLabel->setText(text(QStringLiteral("Execution Logic"), QStringLiteral("执行逻辑")));
    m_logic->setAccessibleName(m_logicLabel->text());
    {
        const QSignalBlocker block(m_logic);
        // Clearing drops the selection, and the first item added to an empty box becomes current
        // by itself. Neither reflects the rule; the stored choice comes back with the syncForm()
        // at the end.
        m_logic->clear();
        m_logic->addItem(
            text(QStringLiteral("Cancel and Restart"), QStringLiteral("取消并重新执行")),
            static_cast<int>(AutomationExecutionLogic::cancelAndRestart));
        m_logic->addItem(
            text(QStringLiteral("Ignore While Running"), QStringLiteral("正在执行中则忽略")),
            static_cast<int>(AutomationExecutionLogic::ignoreWhileRunning));
    }
    m_triggerTitle->setText(text(QStringLiteral("Trigger"), QStringLiteral("触发")));
    m_sourceLabel->setText(text(QStringLiteral("Trigger Source"), QStringLiteral("触发源")));
    m_source->setAccessibleName(m_sourceLabel->text());
    {
        const QSignalBlocker block(m_source);
        m_source->clear();
        m_source->addItem(text(QStringLiteral("Message Received"), QStringLiteral("消息接收")),
                          static_cast<int>(AutomationTriggerType::message));
        m_source->addItem(text(QStringLiteral("MIDI Received"), QStringLiteral("MIDI接收")),
                          static_cast<int>(AutomationTriggerType::midi));
    }
    m_keywordLabel->setText(text(QStringLiteral("Keyword"), QStringLiteral("关键词")));
    m_keyword->setAccessibleName(m_keywordLabel->text());
    m_filterLabel->setText(text(QStringLiteral("Channel Filter"), QStringLiteral("频道过滤")));
    m_filter->setAccessibleName(m_filterLabel->text());
    m_quickLabel->setText(text(QStringLiteral("Quick Match"), QStringLiteral("快速识别")));
    m_quick->setAccessibleName(m_quickLabel->text());
    m_deviceLabel->setText(text(QStringLiteral("Device"), QStringLiteral("设备")));
    m_device->setAccessibleName(m_deviceLabel->text());
    m_eventLabel->setText(text(QStringLiteral("Event"), QStringLiteral("事件")));
    m_event->setAccessibleName(m_eventLabel->text());
    m_channelLabel->setText(text(QStringLiteral("Channel"), QStringLiteral("通道")));
    m_channel->setAccessibleName(m_channelLabel->text());
    {
        const QSignalBlocker block(m_channel);
        m_channel->clear();
        // The item data is the number as text, because midiTriggerChannel is a string. For n = 10
        // the entry reads "Channel 10" and holds "10", which syncForm() finds at index 9.
        for (int n = 1; n <= 16; ++n)
            m_channel->addItem(m_channelLabel->text() + QStringLiteral(" ") + QString::number(n),
                               QString::number(n));
    }
    m_noteLabel->setText(text(QStringLiteral("Note"), QStringLiteral("音符")));
    m_note->setAccessibleNames(m_noteLabel->text(),
                               text(QStringLiteral("Increase note"), QStringLiteral("增加音符")),
                               text(QStringLiteral("Decrease note"), QStringLiteral("减少音符")));
    m_velocityLabel->setText(text(QStringLiteral("Velocity"), QStringLiteral("力度")));
    m_velocity->setAccessibleNames(
        m_velocityLabel->text(),
        text(QStringLiteral("Increase velocity"), QStringLiteral("增加力度")),
        text(QStringLiteral("Decrease velocity"), QStringLiteral("减少力度")));
    m_actionTitle->setText(text(QStringLiteral("Action Sequence"), QStringLiteral("动作序列")));
    m_test->setText(text(QStringLiteral("Test Sequence"), QStringLiteral("测试序列")));
    m_test->setAccessibleName(m_test->text());
    m_noAction->setText(text(QStringLiteral("No Action"), QStringLiteral("无动作")));
    m_add->setText(text(QStringLiteral("Add Action"), QStringLiteral("添加动作")));
    m_add->setAccessibleName(m_add->text());
    // Clearing also deletes the actions the menu owns, together with their connections, so a
    // language change leaves no second set of entries behind.
    m_add->menu()->clear();
    const bool english = InterfaceText::isEnglish(m_settings);
    for (const AutomationActionType type : allCases<AutomationActionType>()) {
        m_add->menu()->addAction(RuleTexts::operationLabel(type, english), this,
                                 [this, type] { m_state->addActionStep(type); });
    }
    m_delete->setText(text(QStringLiteral("Delete"), QStringLiteral("删除")));
    m_cancel->setText(text(QStringLiteral("Cancel"), QStringLiteral("取消")));
    m_save->setText(text(QStringLiteral("Save"), QStringLiteral("保存")));
    for (QPushButton* button : {m_delete, m_cancel, m_save})
        button->setAccessibleName(button->text());
    // Both lists begin with a translated entry, so they are refilled as well. The step rows renew
    // their own texts.
    fillChannelFilter();
    fillTriggerDevices();
    for (ActionStepRow* r : std::as_const(m_rows))
        r->relabel();
    // Besides restoring the selections, this sets the texts that depend on the state, namely those
    // of the Learn button and the refusal label.
    syncForm();
}

// Refills the box and then selects by the id in the state, since the previous index may mean
// another channel in the new list. Without a channel manager the list passed on is empty.
void RuleEditorDialog::fillChannelFilter() {
    const QSignalBlocker block(m_filter);
    const ChannelManager* channels = m_state->channelManager();
    m_filterMenu->fill(text(QStringLiteral("Any Channel"), QStringLiteral("任意频道")), QString(),
                       channels ? channels->channels() : QList<Channel>());
    const std::optional<QUuid>& id = m_state->fields().filterChannelId;
    m_filter->setCurrentIndex(m_filter->findData(id ? uuidString(*id) : QString()));
}

// Index 0 is the prompt with an empty id, which is selected while no device has been chosen. With
// three sources at 1 to 3, a stored id that none of them has is appended at index 4, with the id
// itself as its name, and selected.
void RuleEditorDialog::fillTriggerDevices() {
    const QSignalBlocker block(m_device);
    m_device->clear();
    m_device->addItem(text(QStringLiteral("Select Device"), QStringLiteral("请选择设备")),
                      QString());
    // The sheet may be given no lister, and then only the prompt and a stored id are offered.
    if (m_listSources) {
        for (const MIDIInputSourceInfo& source : m_listSources())
            m_device->addItem(source.name, source.id);
    }
    const QString& id = m_state->fields().midiInputDeviceID;
    if (m_device->findData(id) < 0)
        m_device->addItem(id, id);  // a stored id no source has stays until changed
    m_device->setCurrentIndex(m_device->findData(id));
}

// Copies all the fields from the state into the widgets. It may run while the user is typing, so
// it must neither send edits back to the state nor disturb a field that already shows the right
// text.
void RuleEditorDialog::syncForm() {
    const RuleEditorState::Fields& f = m_state->fields();
    // setText() moves the cursor to the end and clears the undo history, so it is called only for
    // a real difference. Otherwise typing in the middle of the name could throw the cursor to its
    // end.
    if (m_name->text() != f.ruleName) {
        const QSignalBlocker block(m_name);
        m_name->setText(f.ruleName);
    }
    {
        const QSignalBlocker block(m_enabled);
        m_enabled->setChecked(f.isEnabled);
    }
    {
        const QSignalBlocker block(m_logic);
        m_logic->setCurrentIndex(m_logic->findData(static_cast<int>(f.executionLogic)));
    }
    {
        const QSignalBlocker block(m_source);
        m_source->setCurrentIndex(m_source->findData(static_cast<int>(f.triggerType)));
    }
    const bool message = f.triggerType == AutomationTriggerType::message;
    m_messageBlock->setVisible(message);
    m_midiBlock->setVisible(!message);
    if (m_keyword->text() != f.triggerPhrase) {
        const QSignalBlocker block(m_keyword);
        m_keyword->setText(f.triggerPhrase);
    }
    {
        const QSignalBlocker block(m_filter);
        m_filter->setCurrentIndex(
            m_filter->findData(f.filterChannelId ? uuidString(*f.filterChannelId) : QString()));
    }
    {
        const QSignalBlocker block(m_quick);
        m_quick->setChecked(f.quickMatch);
    }
    // The refill adds an entry for an id the box lacks, so the selection below finds it. For a
    // known id the sources are not listed again, which keeps ordinary edits cheap.
    if (m_device->findData(f.midiInputDeviceID) < 0)
        fillTriggerDevices();
    {
        const QSignalBlocker block(m_device);
        m_device->setCurrentIndex(m_device->findData(f.midiInputDeviceID));
    }
    // An empty id means that no device is chosen yet, so event, channel, note, velocity and Learn
    // stay hidden.
    m_midiFields->setVisible(!f.midiInputDeviceID.isEmpty());
    {
        const QSignalBlocker block(m_event);
        m_event->setCurrentIndex(m_event->findData(static_cast<int>(f.midiTriggerEventType)));
    }
    {
        const QSignalBlocker block(m_channel);
        m_channel->setCurrentIndex(m_channel->findData(f.midiTriggerChannel));
    }
    m_note->showText(f.midiTriggerNote);
    m_velocity->showText(f.midiTriggerVelocity);
    m_learn->setText(f.isMIDILearning
                         ? text(QStringLiteral("Learning..."), QStringLiteral("学习中…"))
                         : text(QStringLiteral("Learn"), QStringLiteral("学习")));
    m_learn->setAccessibleName(m_learn->text());
    m_hint->setText(f.midiLearnHint);
    m_hint->setVisible(!f.midiLearnHint.isEmpty());
    m_save->setEnabled(m_state->canSave());
    m_refusal->setText(
        m_state->refusal()
            ? RuleTexts::refusalMessage(*m_state->refusal(), InterfaceText::isEnglish(m_settings))
            : QString());
    // Whether the label shows is decided by saveRefused(), not by there being a text.
    m_refusal->setVisible(m_state->saveRefused());

    // The flash editors show the rule-level look.
    for (const AutomationActionStep& step : m_state->actionSequence()) {
        // Rows of other kinds are left alone here and refresh on stepChanged. A step that has no
        // row yet is skipped; syncRows() makes its row.
        if (step.operation == AutomationActionType::flashScreen) {
            if (ActionStepRow* r = m_rows.value(step.id))
                r->refresh();
        }
    }
}

// Matches the rows to the steps by id: rows without a step go first, then each step gets its old
// row or a new one, moved into place. Reusing rows keeps the widgets the user is working in when
// another step is added, moved or removed.
void RuleEditorDialog::syncRows() {
    const QList<AutomationActionStep>& steps = m_state->actionSequence();
    UuidSet present;
    for (const AutomationActionStep& step : steps)
        present.insert(step.id);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!present.contains(it.key())) {
            // The signal may have started in this very row, so it is not deleted until control is
            // back in the event loop. Until then it is hidden and out of the layout, so it neither
            // shows nor counts as a position. erase() returns the next iterator, hence no
            // increment in this branch.
            it.value()->deleteLater();
            m_rowsLayout->removeWidget(it.value());
            it.value()->hide();
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    StepEditorContext context{m_state, &m_settings, m_listSources};
    int position = 0;
    for (const AutomationActionStep& step : steps) {
        ActionStepRow* r = m_rows.value(step.id);
        if (r == nullptr) {
            // Made without a parent: inserting it into the layout below gives it one, and with
            // that an owner.
            r = new ActionStepRow(context, step.id);
            m_rows.insert(step.id, r);
        } else if (!m_refreshAllRows) {
            // A kept row is told of its own content changes by stepChanged, so here only its place
            // in the sequence needs updating.
            r->updatePlace();
        } else {
            r->refresh();
        }
        // A new row is not in the layout, so indexOf() gives -1 and it is always inserted. Going
        // from A, B, C to C, A, B takes one move: C goes from 2 to 0, after which A and B are
        // already at 1 and 2.
        if (m_rowsLayout->indexOf(r) != position) {
            m_rowsLayout->removeWidget(r);
            m_rowsLayout->insertWidget(position, r);
        }
        ++position;
    }
    m_noAction->setVisible(steps.isEmpty());
    // sequenceChanged does not lead to syncForm(), so the Save button has to be brought up to date
    // here too.
    m_save->setEnabled(m_state->canSave());
}
