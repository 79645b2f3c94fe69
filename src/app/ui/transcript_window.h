#pragma once

#include <QMainWindow>
#include <QUuid>
#include <functional>
#include <optional>

#include "model/chat_window_selection.h"

class AppMenus;
class AppServices;
class QToolBar;
class TranscriptView;

// What the main window and the chat windows share: the menu bar of the shared actions, the
// toolbar, the transcript area, the chrome, and the hand-over of their appearance, their
// hiding and their close to the core (the composition root, the application handlers and,
// for the main window, the services that run while it is open).
//
// Appearing means the first show; the main window's services then start, and stop when it
// closes (not when it is hidden or minimised). Hiding or minimising reports the usage count.
//
// Thread rules: main thread only. The window deletes itself when closed.
class TranscriptWindow : public QMainWindow {
    Q_OBJECT

public:
    // Opens the one settings window (or raises it).
    using OpenSettings = std::function<void()>;
    // What the window's view asks of the application's windows.
    struct WindowCommands {
        std::function<void(const ChatWindowSelection&)> openChatWindow;
        std::function<void()> showMainWindow;  // the automation step "showWindow"
        std::function<void()> hideMainWindow;  // the automation step "hideWindow"
    };

    ~TranscriptWindow() override;

    bool isChatOnly() const { return m_chatOnly; }
    // Closed by the operator or the program (the object lives until the next event turn).
    bool isClosed() const { return m_closed; }
    // The area the transcript view fills; the flash overlay covers it.
    QWidget* transcriptArea() const { return m_area; }
    QToolBar* toolbar() const { return m_toolbar; }

    std::optional<QUuid> selectedGroupId() const;
    std::optional<QUuid> selectedChannelId() const;
    TranscriptView* transcriptView() const { return m_view; }
    void setWindowCommands(WindowCommands commands);

    void toggleToolbar();
    // Shows or hides the sidebar column; a chat window has none.
    void toggleSidebar();
    // Floating = stays on top of other windows; re-shown, as changing the flag hides it.
    void setFloating(bool floating);
    bool isFloating() const;

    void relabel();

signals:
    // The window closed; it is deleted on the next turn of the event loop.
    void closed(TranscriptWindow* window);

protected:
    TranscriptWindow(AppServices& services, AppMenus& menus, bool chatOnly,
                     OpenSettings openSettings, QWidget* parent = nullptr);

    void setSelection(std::optional<QUuid> groupId, std::optional<QUuid> channelId);
    virtual QString titleText(bool english) const = 0;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

    AppServices& m_services;
    AppMenus& m_menus;

private:
    bool m_chatOnly;
    bool m_appeared = false;
    bool m_closed = false;
    bool m_changingFlags = false;
    QToolBar* m_toolbar = nullptr;
    QWidget* m_area = nullptr;
    TranscriptView* m_view = nullptr;
    WindowCommands m_commands;
};
