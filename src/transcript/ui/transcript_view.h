#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "model/chat_window_selection.h"
#include "platform/alert_presenter.h"
#include "transcript/toolbar_state.h"

class AudioHardware;
class AutoClearPolicy;
class Channel;
class ChannelManager;
class ChatMessagesView;
class Clock;
class ComputerNameSource;
class IconEditorPanel;
class MissedKeywordsDialog;
class SidebarView;
class DownloadBanner;
class Group;
class KeywordManager;
class LANSourceBrowser;
class LanguageManager;
class MessageList;
class NotificationCenter;
class NotificationManager;
class QLabel;
class QSplitter;
class QToolBar;
class SelectionMessageModel;
class SettingsStore;
class SpeechRecognizer;
class TranscriptScope;
class TranscriptToolbar;
class TypedInputBar;
template <typename T>
class SettingBinding;

// The content of a transcript window: the sidebar column beside the detail column (a chat
// window shows the detail column alone), the error strip, the message list, the typed-input
// bar and the model-download banner, with the header and buttons in the window's toolbar.
// It owns the window's scope (selection, font size, unread tracker), the model of the
// messages it shows and its automatic clearing, and carries out automation steps in its
// own scope.
//
// The sidebar fills sidebarColumn() and the message list messageListColumn(); the
// missed-keywords sheet and the icon editor open over the window while their flags are on.
//
// Thread rules: main thread only.
class TranscriptView : public QWidget {
    Q_OBJECT

public:
    // What the view and the views inside it read and drive; all of it must outlive the view.
    struct Services {
        MessageList& transcript;
        ChannelManager& channels;
        KeywordManager& keywords;
        LanguageManager& languages;
        NotificationManager& notices;
        SpeechRecognizer& recognizer;
        SettingsStore& store;
        NotificationCenter& notifications;
        Clock& time;
        AudioHardware& audio;
        LANSourceBrowser& lanSources;
        const ComputerNameSource& names;

        MessageList& messages() const { return transcript; }
        ChannelManager& channelManager() const { return channels; }
        KeywordManager& keywordManager() const { return keywords; }
        LanguageManager& languageManager() const { return languages; }
        NotificationManager& notificationManager() const { return notices; }
        SpeechRecognizer& speechRecognizer() const { return recognizer; }
        SettingsStore& settings() const { return store; }
        NotificationCenter& notificationCenter() const { return notifications; }
        Clock& clock() const { return time; }
        AudioHardware& audioHardware() const { return audio; }
        LANSourceBrowser& lanSourceBrowser() const { return lanSources; }
        const ComputerNameSource& computerNames() const { return names; }
    };

    // The sheets of channel and group management that the sidebar opens over the window:
    // the channel editor, the group editor and the network-source import. Each opens its
    // sheet, or brings the open one forward.
    struct SidebarSheets {
        std::function<void(const Channel&)> editChannel;
        std::function<void(const Group&)> editGroup;
        std::function<void()> importNetworkSource;
    };

    // What only the window around the view can do.
    struct WindowActions {
        std::function<void(const ChatWindowSelection&)> openChatWindow;
        std::function<void()> openSettings;  // absent in chat windows
        std::function<void()> showMainWindow;
        std::function<void()> hideMainWindow;
        std::function<bool()> isPinned;
        std::function<void(bool)> setPinned;
        // Builds the sidebar's sheets once, over the view given, which owns what they keep
        // between openings; absent in chat windows, which have no sidebar.
        std::function<SidebarSheets(QWidget& view)> sidebarSheets;
        // Shows an alert over the window (the sidebar's refused duplicates).
        std::function<void(const AlertPresenter::Alert&)> alert;
    };

    TranscriptView(Services services, bool chatOnly, QToolBar& toolbar, WindowActions actions,
                   QWidget* parent = nullptr);
    ~TranscriptView() override;

    TranscriptScope& scope() const { return *m_scope; }
    SelectionMessageModel& messageModel() const { return *m_model; }
    TranscriptToolbar& toolbar() const { return *m_toolbar; }
    ToolbarState toolbarState() const;

    QWidget* sidebarColumn() const { return m_sidebarColumn; }
    SidebarView* sidebar() const { return m_sidebar; }  // none in a chat window
    ChatMessagesView* messageList() const { return m_messageList; }
    QWidget* messageListColumn() const { return m_messageListColumn; }
    QSplitter* splitter() const { return m_splitter; }
    TypedInputBar* typedInputBar() const { return m_inputBar; }

    bool isShowingSidebar() const { return m_showingSidebar; }
    bool isShowingIconEditor() const { return m_showingIconEditor; }
    bool isShowingMissedKeywords() const { return m_showingMissedKeywords; }
    void setShowingMissedKeywords(bool showing);
    void setShowingIconEditor(bool showing);
    void toggleSidebar();

    // Brings the pin button in line with the window's level.
    void refreshPinnedState();

    void relabel();

signals:
    void showingMissedKeywordsChanged(bool showing);
    void showingIconEditorChanged(bool showing);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildDetailColumn(QWidget* detail);
    void buildViews();
    void showMissedKeywordsSheet(bool showing);
    void showIconEditor(bool showing);
    QRect iconPanelRect() const;
    void handleButton(ToolbarState::Button button);
    void sendTypedText();
    void refreshToolbar();
    void refreshStrips();
    void handleAppear();
    bool isEnglish() const;

    Services m_services;
    bool m_chatOnly;
    WindowActions m_actions;
    std::unique_ptr<TranscriptScope> m_scope;
    std::unique_ptr<SelectionMessageModel> m_model;
    std::unique_ptr<AutoClearPolicy> m_autoClear;
    std::unique_ptr<SettingBinding<bool>> m_autoScroll;
    std::unique_ptr<SettingBinding<double>> m_sidebarWidth;
    std::unique_ptr<SettingBinding<double>> m_sidebarFontSize;
    TranscriptToolbar* m_toolbar = nullptr;
    QSplitter* m_splitter = nullptr;
    QWidget* m_sidebarColumn = nullptr;
    QWidget* m_messageListColumn = nullptr;
    QLabel* m_errorStrip = nullptr;
    TypedInputBar* m_inputBar = nullptr;
    ChatMessagesView* m_messageList = nullptr;
    SidebarView* m_sidebar = nullptr;
    MissedKeywordsDialog* m_missedSheet = nullptr;
    IconEditorPanel* m_iconPanel = nullptr;
    DownloadBanner* m_banner = nullptr;
    bool m_showingSidebar = true;
    bool m_showingIconEditor = false;
    bool m_showingMissedKeywords = false;
    bool m_pinned = false;
    bool m_appeared = false;
};
