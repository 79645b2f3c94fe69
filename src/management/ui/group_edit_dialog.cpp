/*
 * Edits one group, new or existing, through a GroupEditorState that holds the values and decides
 * whether they can be saved. User input goes from the widgets into the state, and its changed
 * signal leads back to showState, which refreshes the switches, the Save button and the refusal
 * message. The text fields are the exception: they are written only by setGroup. Texts are set
 * apart from values, in relabel, which also runs when the interface language changes.
 */
#include "management/ui/group_edit_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "management/group_channel_choice_model.h"
#include "management/ui/channel_choice_list.h"
#include "management/ui/editor_button_bar.h"
#include "management/ui/labeled_field.h"
#include "management/ui/switch_row.h"
#include "model/channel_manager.h"
#include "platform/interface_text.h"
#include "widgets/settings_card.h"
#include "widgets/toggle_switch.h"

GroupEditDialog::GroupEditDialog(const std::optional<Group>& group, ChannelManager& channels,
                                 SettingsStore& settings, QWidget* parent)
    : QDialog(parent),
      m_state(channels),
      m_language(settings, InterfaceText::kLanguage),
      m_settingsSection(new SettingsCard),
      m_channelsSection(new SettingsCard),
      m_channelList(new ChannelChoiceList),
      m_channelChoices(new GroupChannelChoiceModel(channels, m_state, this)),
      m_name(new QLineEdit),
      m_nameRow(new LabeledField(m_name)),
      m_textInput(new SwitchRow),
      m_lanShare(new SwitchRow),
      m_lanTextInput(new SwitchRow),
      m_password(new QLineEdit),
      m_passwordRow(new LabeledField(m_password)),
      m_buttons(new EditorButtonBar(this)) {
    setObjectName(QStringLiteral("groupEditor"));
    setWindowModality(Qt::WindowModal);
    resize(500, 500);

    m_name->setObjectName(QStringLiteral("groupNameField"));
    m_textInput->toggle()->setObjectName(QStringLiteral("textInputSwitch"));
    m_lanShare->toggle()->setObjectName(QStringLiteral("lanShareSwitch"));
    m_lanTextInput->toggle()->setObjectName(QStringLiteral("lanTextInputSwitch"));
    m_password->setObjectName(QStringLiteral("accessPasswordField"));
    m_password->setEchoMode(QLineEdit::Password);

    for (QWidget* w : std::initializer_list<QWidget*>{m_nameRow, m_textInput, m_lanShare,
                                                      m_lanTextInput, m_passwordRow})
        m_settingsSection->addRow(w);
    m_channelList->setModel(m_channelChoices);
    m_channelsSection->addRow(m_channelList);

    // Save counts as done when the state's save() returns a value; an empty result keeps the
    // dialog open.
    layOutEditorDialog(
        this, {m_settingsSection, m_channelsSection}, m_buttons,
        [this] { return m_state.canSave(); }, [this] { return m_state.save().has_value(); });

    // textEdited fires for typing but not for setText, so filling the field in setGroup does not
    // write back to the state.
    connect(m_name, &QLineEdit::textEdited, &m_state, &GroupEditorState::setName);
    // Unlike textEdited, toggled also fires when code sets the switch, which is why showState
    // blocks signals.
    connect(m_textInput->toggle(), &QAbstractButton::toggled, &m_state,
            &GroupEditorState::setTextInputEnabled);
    connect(m_lanShare->toggle(), &QAbstractButton::toggled, &m_state,
            &GroupEditorState::setLanShareEnabled);
    connect(m_lanTextInput->toggle(), &QAbstractButton::toggled, &m_state,
            &GroupEditorState::setLanTextInputEnabled);
    connect(m_password, &QLineEdit::textEdited, &m_state, &GroupEditorState::setAccessPassword);
    connect(&m_state, &GroupEditorState::changed, this, &GroupEditDialog::showState);
    connect(&m_language, &SettingBindingBase::changed, this, &GroupEditDialog::relabel);

    // Loaded after the connections are made, so that a change the state reports while loading
    // reaches showState. relabel follows because the window title uses the loaded name.
    setGroup(group);
    relabel();
}

bool GroupEditDialog::isEnglish() const {
    return m_language.value() == QStringLiteral("en");
}

// Loads the state first and then copies its name and password into the fields, discarding what
// they held. Doing this here and not in showState means that typing does not reset the text and
// move the cursor.
void GroupEditDialog::setGroup(const std::optional<Group>& group) {
    m_state.load(group);
    m_name->setText(m_state.name());
    m_password->setText(m_state.accessPassword());
}

void GroupEditDialog::relabel() {
    // An existing group with a name gives the window its title; a new or nameless one falls back
    // to the general word.
    setWindowTitle(m_state.group() && !m_state.name().isEmpty() ? m_state.name()
                                                                : pick("Group", "组"));
    m_settingsSection->setTitle(pick("Group Settings", "组设置"));
    m_channelsSection->setTitle(pick("Select Channels", "选择频道"));
    m_channelList->setAccessibleName(m_channelsSection->title());
    m_nameRow->setText(pick("Group Name", "组名称"));
    m_textInput->setText(pick("Text Input", "文字键入"));
    m_lanShare->setText(pick("Share to LAN", "共享到局域网"));
    m_lanTextInput->setText(pick("Allow LAN Text Input", "允许局域网文字键入"));
    m_passwordRow->setText(pick("Group Access Password (Optional)", "组访问密码（可选）"));
    m_buttons->setTexts(pick("Cancel", "取消"), pick("Save", "保存"));
    // The refusal text depends on the language too, so it is built again along with the labels.
    showRefusal();
}

void GroupEditDialog::showRefusal() {
    const std::optional<ChannelManager::Refusal> refusal = m_state.refusal();
    m_buttons->setMessage(refusal ? ChannelManager::refusalAlert(*refusal, isEnglish()).message
                                  : QString());
}

void GroupEditDialog::showState() {
    // The blockers last until the function returns. Without them setChecked would emit toggled and
    // call the state's setters while the state is still reporting its change.
    const QSignalBlocker blockText(m_textInput->toggle()), blockShare(m_lanShare->toggle()),
        blockLanText(m_lanTextInput->toggle());
    m_textInput->toggle()->setChecked(m_state.textInputEnabled());
    m_lanShare->toggle()->setChecked(m_state.lanShareEnabled());
    m_lanTextInput->toggle()->setChecked(m_state.lanTextInputEnabled());
    m_lanTextInput->toggle()->setEnabled(m_state.lanTextInputEditable());
    // Disabling the button also stops the Ctrl+Return shortcuts, since they check whether it is
    // enabled.
    m_buttons->saveButton()->setEnabled(m_state.canSave());
    showRefusal();
}
