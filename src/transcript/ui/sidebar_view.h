#pragma once

#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>

#include "transcript/sidebar_actions.h"
#include "transcript/ui/symbol_source.h"

class AudioDeviceManager;
class AudioHardware;
class ChannelManager;
class Clock;
class LANSourceBrowser;
class LanguageManager;
class MessageList;
class NotificationManager;
class QListView;
class QMenu;
class QToolButton;
class SettingsStore;
class SidebarModel;
class SidebarRowDelegate;
class SpeechRecognizer;
class UnreadMessageManager;

// The left column of a transcript window: every group and channel as a row, the floating
// add button and the context menus. A click selects a row and marks its messages read in
// the window's tracker, a click on the empty space clears the selection, a double click
// opens the row's editor (a LAN-source channel has none).
//
// The selection belongs to the window: it sets it with setSelection() and follows
// selectionChanged(). The editors, the import sheet and the chat windows are reached
// through the callbacks. The sidebar owns its device list; the LAN browser is the window
// owner's (it browses while the window is shown) and the sidebar keeps the LAN-source
// channels in step with every list it publishes.
//
// Thread rules: main thread. Every object passed in must outlive the view.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    struct Dependencies {
        ChannelManager& channels;
        MessageList& messages;
        UnreadMessageManager& unread;  // the window's own tracker
        NotificationManager& notifications;
        LanguageManager& languages;
        SettingsStore& settings;
        Clock& clock;
        AudioHardware* audioHardware = nullptr;  // none: no device names
        LANSourceBrowser* browser = nullptr;     // none: LAN channels show disconnected
        SpeechRecognizer* recognizer = nullptr;  // none: meters stay dark
        QString localHostName;                   // this computer's name
        SymbolSource symbols;                    // the rows' and menus' symbols
    };

    SidebarView(Dependencies dependencies, SidebarActions::Callbacks callbacks,
                QWidget* parent = nullptr);
    ~SidebarView() override;

    SidebarModel& model() const { return *m_model; }
    SidebarActions& actions() const { return *m_actions; }
    QListView* listView() const { return m_list; }
    QToolButton* addButton() const { return m_addButton; }

    void setSelection(std::optional<QUuid> groupId, std::optional<QUuid> channelId);
    void setFontSize(double fontSize);
    void relabel();

signals:
    void selectionChanged(std::optional<QUuid> groupId, std::optional<QUuid> channelId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fillMenu(QMenu* menu, SidebarActions::Menu kind, std::optional<int> row);
    void showContextMenu(const QPoint& position);
    void placeAddButton();
    // Selects, in the list's selection model, the row the model marks as selected.
    void markSelectedRow();
    void followHosts();
    bool isEnglish() const;

    Dependencies m_deps;
    std::unique_ptr<SidebarModel> m_model;
    std::unique_ptr<SidebarActions> m_actions;
    std::unique_ptr<AudioDeviceManager> m_devices;
    SidebarRowDelegate* m_delegate = nullptr;
    QListView* m_list = nullptr;
    QToolButton* m_addButton = nullptr;
    QMenu* m_addMenu = nullptr;
};
