#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

#include "app/ui/chat_window.h"
#include "app/ui/settings_window.h"
#include "model/chat_window_selection.h"

class AlertPresenter;
class AppMenus;
class AppServices;
class FlashOverlay;
class MainWindow;
class RefusalNotices;
class TranscriptWindow;
class WindowRegistry;

// The application's windows: the main window, the chat windows (one per selection), the one
// settings window and the About panel, with the menu commands that act on windows and the
// screen flash the automation manager draws through.
//
// Quitting (the Quit command, closing the last transcript window, or a termination signal)
// stops recognition and the services through the composition root, reports the usage count
// (waiting at most 2 s), writes the settings that wait and then emits quitFinished(); the
// program ends its event loop on it. When that write fails the run's changes are lost, so the
// operator is told first, in the interface language: over the main window through
// `startAlerts` for a quit the operator asked for (quitFinished() follows the alert's
// dismissal), on the console for one a signal asked for or when there is no presenter.
//
// What the settings could not load or will not keep at this start (SettingsFileNotice) the
// first main window to be shown tells through `startAlerts`, once per start; after it, what the
// run refuses where no editor says it (RefusalNotices) goes through the same presenter.
//
// Thread rules: main thread only. `services` (and `startAlerts`, when given) must outlive
// this object; destroying it deletes every window it made.
class ApplicationWindows : public QObject {
    Q_OBJECT

public:
    explicit ApplicationWindows(AppServices& services, AlertPresenter* startAlerts = nullptr,
                                QObject* parent = nullptr);
    ~ApplicationWindows() override;

    WindowRegistry& registry() const { return *m_registry; }
    AppMenus& menus() const { return *m_menus; }
    FlashOverlay& flashOverlay() const { return *m_flashOverlay; }

    // Shows the main window, making one when none is open.
    MainWindow* showMainWindow();
    // Opens a chat window for `selection`, or raises the one already open for it.
    ChatWindow* openChatWindow(const ChatWindowSelection& selection);
    // Opens the one settings window, or raises it.
    SettingsWindow* openSettingsWindow();
    SettingsWindow* settingsWindow() const { return m_settings; }
    QList<TranscriptWindow*> transcriptWindows() const;

    // Window → "Murmelot": the visible main window, else a hidden or minimised one, else a
    // new one.
    void bringMainWindowToFront();
    // Window → "Float on Top": the active window floats or stops floating, then
    // "MurmelotWindowFloatingChanged" is posted; nothing without an active window.
    void toggleFloatOnTop();
    void showAbout();

    // Who asked for the quit: the operator (a menu command, the last window closed), who is at
    // the screen to read an alert, or a termination signal, whose sender may not be.
    enum class QuitRequest { byOperator, bySignal };
    // Starts the orderly quit once; later calls do nothing.
    void quit(QuitRequest request = QuitRequest::byOperator);
    bool isQuitting() const { return m_quitting; }

signals:
    // A main window was made; it is shown right after.
    void mainWindowCreated(MainWindow* window);
    void quitFinished();

private:
    void adopt(TranscriptWindow* window);
    // The window the automation steps "showWindow" and "hideWindow" act on.
    QWidget* automationMainWindow() const;
    void showMainWindowForAutomation();
    void transcriptWindowClosed(TranscriptWindow* window);
    TranscriptWindow* activeTranscriptWindow() const;
    void openSettingsFromWindow();
    // The services have stopped: writes the settings, tells a failed write, ends the quit.
    void finishQuit(QuitRequest request);

    AppServices& m_services;
    AlertPresenter* m_startAlerts;
    bool m_startNoticeShown = false;
    std::unique_ptr<RefusalNotices> m_refusalNotices;
    std::unique_ptr<WindowRegistry> m_registry;
    std::unique_ptr<AppMenus> m_menus;
    std::unique_ptr<FlashOverlay> m_flashOverlay;
    QList<QPointer<ChatWindow>> m_chatWindows;
    QPointer<SettingsWindow> m_settings;
    bool m_quitting = false;
};
