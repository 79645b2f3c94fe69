#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "model/channel.h"
#include "model/group.h"
#include "platform/setting_binding.h"

class AlertPresenter;
class AudioDeviceManager;
class AudioHardware;
class ChannelEditorState;
class ChannelManager;
class Clock;
class LANSourceBrowser;
class LanguageManager;
class NetworkSourceImportState;
class NotificationCenter;
class ServiceBrowser;
class SettingsStore;

// The channels page of the settings window: which content it shows, and the editor and
// sheets it has open. It owns the page's own device list and LAN source browser (both live
// as long as the page) and answers the six add requests that arrive as notifications
// while it exists.
//
// A request that arrives while an editor with unsaved changes is open does not replace
// it: channelEditorRaised() or groupEditorRaised() asks the view to bring it forward, so
// typed input is never discarded. An untouched editor is replaced by the new request (the
// group editor, one sheet at a time, then shows the new group). The group editor's edits
// live in its sheet, which reports them through setGroupEditorEdited().
//
// Thread rules: main thread only.
class ChannelsPageState : public QObject {
    Q_OBJECT

public:
    enum class Content { empty, cards, matrix };

    static inline const SettingKey<bool> kMatrixLayout{"Murmelot.settings.channelsMatrixLayout",
                                                       false};
    static constexpr const char* kCreateChannelFromFileMenu = "CreateChannelFromFileMenu";
    static constexpr const char* kSettingsAddChannelMenu = "SettingsAddChannelMenu";
    static constexpr const char* kCreateGroupFromFileMenu = "CreateGroupFromFileMenu";
    static constexpr const char* kSettingsAddGroupMenu = "SettingsAddGroupMenu";
    static constexpr const char* kCreateNetworkSourceFromFileMenu =
        "CreateNetworkSourceFromFileMenu";
    static constexpr const char* kSettingsAddNetworkSourceMenu = "SettingsAddNetworkSourceMenu";

    struct Dependencies {
        ChannelManager& channels;
        LanguageManager& languages;
        SettingsStore& store;
        AudioHardware& audioHardware;
        ServiceBrowser& serviceBrowser;
        Clock& clock;
        AlertPresenter& alerts;
        NotificationCenter& notifications;
    };

    // Everything in `dependencies` must outlive the page. Starts its device list (refresh
    // and listening) and an idle LAN browser.
    explicit ChannelsPageState(Dependencies dependencies, QObject* parent = nullptr);
    ~ChannelsPageState() override;

    Content content() const;
    bool showsChannelSection() const;
    bool showsGroupSection() const;
    bool isEnglish() const;
    QString emptyText() const;
    QString channelsHeader() const;
    QString groupsHeader() const;
    QString cardSubtitle(const Channel& channel) const;

    ChannelManager& channels() const { return m_deps.channels; }
    AudioDeviceManager& audioDeviceManager() const { return *m_devices; }
    LANSourceBrowser& lanSourceBrowser() const { return *m_browser; }

    // The open channel editor, or null.
    ChannelEditorState* channelEditor() const { return m_channelEditor.get(); }
    // The group the group editor shows, while it is open.
    std::optional<Group> editingGroup() const { return m_editingGroup; }
    // The import sheet's state while it is shown, else null.
    NetworkSourceImportState* networkSourceImport() const { return m_import.get(); }

    void beginNewChannel();
    void beginNewGroup();
    void openNetworkSourceImport();
    // Opens the editor for `channel` on a later turn of the main loop; nothing for a
    // channel fed by a LAN sender.
    void requestEditChannel(const Channel& channel);
    void requestEditGroup(const Group& group);

    // Save (when allowed) and close, or close without writing. A save the store refuses
    // leaves the editor open with its edits (see ChannelEditorState::refusalText()).
    bool saveChannelEditor();
    void closeChannelEditor();
    void closeGroupEditor();
    // The open group editor's sheet says whether it holds edits (false again once another
    // group replaces them, or the editor closes).
    void setGroupEditorEdited(bool edited);
    void closeNetworkSourceImport();

    // Card actions: a copy appended at the end (an alert says so when the list is full);
    // deletion after the operator confirms.
    void duplicateChannel(const Channel& channel);
    void requestDeleteChannel(const Channel& channel);

signals:
    void contentChanged();
    // The channel list changed (cards update in place by id).
    void channelsChanged();
    void groupsChanged();
    // The interface language changed: every text is read again.
    void textsChanged();
    // An editor was opened, replaced or closed.
    void channelEditorChanged();
    // A request found an editor with unsaved changes: show it instead of replacing it.
    void channelEditorRaised();
    void groupEditorChanged();
    // A request found the group editor holding edits: show it instead of replacing them.
    void groupEditorRaised();
    void networkSourceImportChanged();

private:
    void setChannelEditor(const Channel& channel);
    void setEditingGroup(const Group& group);

    Dependencies m_deps;
    std::unique_ptr<AudioDeviceManager> m_devices;
    std::unique_ptr<LANSourceBrowser> m_browser;
    SettingBinding<bool> m_matrixLayout;
    SettingBinding<QString> m_language;
    std::unique_ptr<ChannelEditorState> m_channelEditor;
    std::optional<Group> m_editingGroup;
    bool m_groupEditorEdited = false;
    std::unique_ptr<NetworkSourceImportState> m_import;
};
