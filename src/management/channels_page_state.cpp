/*
 * Turns requests to add, edit, copy or delete channels and groups into editors, an import sheet,
 * alerts and store calls, and tells the view through signals what to read again. Add requests
 * arrive as notifications and edits from the cards; both end in setChannelEditor() or
 * setEditingGroup(), which alone decide whether an open editor is raised or replaced. The answers
 * about content, headers and texts are computed from the store and settings at each call, so the
 * signals carry no data. State is changed before its signal goes out, so a slot that reads the
 * page back sees the new state.
 */
#include "management/channels_page_state.h"

#include <QMetaObject>
#include <QPointer>

#include "management/channel_card_text.h"
#include "management/channel_editor_state.h"
#include "model/channel_manager.h"
#include "network/lan_source_browser.h"
#include "network/network_source_import_state.h"
#include "platform/alert_presenter.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "recognition/audio_device_manager.h"

ChannelsPageState::ChannelsPageState(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      m_deps(dependencies),
      m_devices(std::make_unique<AudioDeviceManager>(dependencies.audioHardware)),
      m_browser(
          std::make_unique<LANSourceBrowser>(dependencies.serviceBrowser, dependencies.clock)),
      m_matrixLayout(dependencies.store, kMatrixLayout),
      m_language(dependencies.store, InterfaceText::kLanguage) {
    // The list is filled once here, and later device changes come in through the listener started
    // next.
    m_devices->refreshDevices();
    m_devices->startListening();

    // Both signals are needed: adding the first channel or deleting the last one can also change
    // what content() returns.
    connect(&m_deps.channels, &ChannelManager::channelsChanged, this, [this] {
        emit channelsChanged();
        emit contentChanged();
    });
    connect(&m_deps.channels, &ChannelManager::groupsChanged, this, [this] {
        emit groupsChanged();
        emit contentChanged();
    });
    connect(&m_matrixLayout, &SettingBindingBase::changed, this,
            &ChannelsPageState::contentChanged);
    // The texts are not cached, so a language change needs only this signal for the view to ask
    // for them again.
    connect(&m_language, &SettingBindingBase::changed, this, &ChannelsPageState::textsChanged);
    // The device names in the subtitles arrive after the page is built.
    connect(m_devices.get(), &AudioDeviceManager::availableInputDevicesChanged, this,
            &ChannelsPageState::channelsChanged);

    // Six notification names lead to three operations: each pair is the same request from the file
    // menu and from the settings.
    const struct {
        const char* name;
        void (ChannelsPageState::*operation)();
    } requests[] = {
        {kCreateChannelFromFileMenu, &ChannelsPageState::beginNewChannel},
        {kSettingsAddChannelMenu, &ChannelsPageState::beginNewChannel},
        {kCreateGroupFromFileMenu, &ChannelsPageState::beginNewGroup},
        {kSettingsAddGroupMenu, &ChannelsPageState::beginNewGroup},
        {kCreateNetworkSourceFromFileMenu, &ChannelsPageState::openNetworkSourceImport},
        {kSettingsAddNetworkSourceMenu, &ChannelsPageState::openNetworkSourceImport},
    };
    for (const auto& request : requests) {
        // Copied into a local so that the callback holds the pointer itself; the table is gone
        // once the constructor returns.
        const auto operation = request.operation;
        m_deps.notifications.observe(
            QString::fromLatin1(request.name), this,
            [this, operation](const Notification&) { (this->*operation)(); });
    }
}

ChannelsPageState::~ChannelsPageState() {
    // The editor's capture and the import state go before the lists they read.
    m_channelEditor.reset();
    // Without these resets the members would go in reverse order of declaration, after this body.
    // Doing it here keeps the order right even if the fields are moved.
    m_import.reset();
}

ChannelsPageState::Content ChannelsPageState::content() const {
    // Emptiness wins over the layout setting. With no channels and one group the page is not
    // empty, so the setting then picks matrix or cards.
    if (m_deps.channels.channels().isEmpty() && m_deps.channels.groups().isEmpty())
        return Content::empty;
    return m_matrixLayout.value() ? Content::matrix : Content::cards;
}

bool ChannelsPageState::showsChannelSection() const {
    return !m_deps.channels.channels().isEmpty();
}

bool ChannelsPageState::showsGroupSection() const {
    return !m_deps.channels.groups().isEmpty();
}

bool ChannelsPageState::isEnglish() const {
    return InterfaceText::isEnglish(m_deps.store);
}

QString ChannelsPageState::emptyText() const {
    return isEnglish() ? QStringLiteral("No channels or groups")
                       : QStringLiteral("还没有频道或分组");
}

QString ChannelsPageState::channelsHeader() const {
    return isEnglish() ? QStringLiteral("Channels") : QStringLiteral("频道");
}

QString ChannelsPageState::groupsHeader() const {
    return isEnglish() ? QStringLiteral("Groups") : QStringLiteral("组");
}

// Reads the page's device list as well as the channel, which is why a change of the input devices
// is passed on as channelsChanged().
QString ChannelsPageState::cardSubtitle(const Channel& channel) const {
    return ChannelCardText::subtitle(channel, *m_devices, isEnglish());
}

// The single way to open a channel editor. When the open one holds edits, the new request is
// dropped, not queued: the operator has to ask again after saving or closing.
void ChannelsPageState::setChannelEditor(const Channel& channel) {
    if (m_channelEditor && m_channelEditor->hasUnsavedChanges()) {
        emit channelEditorRaised();
        return;
    }
    // The old editor's capture stops before the new one starts.
    m_channelEditor.reset();
    // Assigning without the reset above would construct the new editor while the old one still
    // existed, because the right-hand side is evaluated first.
    m_channelEditor = std::make_unique<ChannelEditorState>(
        channel, m_deps.channels, m_deps.languages, *m_devices, m_deps.audioHardware, m_deps.clock);
    emit channelEditorChanged();
}

// Follows the same rule as setChannelEditor(), but the edits live in the sheet, so the decision
// rests on the flag last reported through setGroupEditorEdited().
void ChannelsPageState::setEditingGroup(const Group& group) {
    if (m_editingGroup && m_groupEditorEdited) {
        emit groupEditorRaised();
        return;
    }
    m_editingGroup = group;
    // The flag belongs to the group shown before. It is cleared ahead of the signal, so that a
    // report the sheet makes in answer to the signal is kept.
    m_groupEditorEdited = false;
    emit groupEditorChanged();
}

void ChannelsPageState::beginNewChannel() {
    setChannelEditor(Channel::blank());
}

void ChannelsPageState::beginNewGroup() {
    setEditingGroup(Group::blank());
}

void ChannelsPageState::openNetworkSourceImport() {
    // A second request leaves the running import and its state untouched, and sends no signal.
    if (m_import)
        return;
    m_import =
        std::make_unique<NetworkSourceImportState>(m_deps.channels, *m_browser, m_deps.store);
    emit networkSourceImportChanged();
}

void ChannelsPageState::requestEditChannel(const Channel& channel) {
    // The lock is tested when the request is made, while the test for unsaved changes runs later,
    // when the queued call reaches setChannelEditor().
    if (ChannelCardText::isLocked(channel))
        return;
    // The channel is captured by value because the caller's reference may be gone by the time the
    // call runs. With the page as context object, Qt drops the call if the page is destroyed
    // first.
    QMetaObject::invokeMethod(
        this, [this, channel] { setChannelEditor(channel); }, Qt::QueuedConnection);
}

void ChannelsPageState::requestEditGroup(const Group& group) {
    QMetaObject::invokeMethod(
        this, [this, group] { setEditingGroup(group); }, Qt::QueuedConnection);
}

bool ChannelsPageState::saveChannelEditor() {
    // The order matters: save() runs only when canSave() agrees, and the editor is closed only
    // after save() succeeded. Each failure returns false with the editor still open.
    if (!m_channelEditor || !m_channelEditor->canSave() || !m_channelEditor->save())
        return false;
    closeChannelEditor();
    return true;
}

// Discards edits without asking; a second call does nothing and sends no signal.
void ChannelsPageState::closeChannelEditor() {
    if (!m_channelEditor)
        return;
    m_channelEditor.reset();
    emit channelEditorChanged();
}

void ChannelsPageState::closeGroupEditor() {
    if (!m_editingGroup)
        return;
    m_editingGroup.reset();
    m_groupEditorEdited = false;
    emit groupEditorChanged();
}

void ChannelsPageState::setGroupEditorEdited(bool edited) {
    // Without an open group the flag stays false, so a late report from a closing sheet cannot
    // block the next group from opening.
    m_groupEditorEdited = m_editingGroup && edited;
}

void ChannelsPageState::closeNetworkSourceImport() {
    if (!m_import)
        return;
    m_import.reset();
    emit networkSourceImportChanged();
}

void ChannelsPageState::duplicateChannel(const Channel& channel) {
    // Read once, so that the name suffix of the copy and a possible refusal alert use the same
    // language.
    const bool english = isEnglish();
    if (const auto refusal =
            m_deps.channels.addChannel(ChannelCardText::duplicate(channel, english)))
        m_deps.alerts.present(ChannelManager::refusalAlert(*refusal, english), {});
}

void ChannelsPageState::requestDeleteChannel(const Channel& channel) {
    const bool english = isEnglish();
    AlertPresenter::Confirmation question;
    question.title = ChannelCardText::deleteTitle(english);
    question.message = ChannelCardText::deleteMessage(channel, english);
    question.cancelText = english ? QStringLiteral("Cancel") : QStringLiteral("取消");
    question.confirmText = english ? QStringLiteral("Delete") : QStringLiteral("删除");
    // The answer may come after the page is gone; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<ChannelsPageState> self(this);
    // Only the id is kept, so the deletion applies to the channel that has this id when the
    // operator answers, even if its name changed meanwhile.
    const QUuid id = channel.id;
    m_deps.alerts.confirm(question, [self, id](bool confirmed) {
        if (!self || !confirmed)
            return;
        if (const auto refusal = self->m_deps.channels.deleteChannel(id))
            self->m_deps.alerts.present(ChannelManager::refusalAlert(*refusal, self->isEnglish()),
                                        {});
    });
}
