/*
 * Makes, finds and raises the application's windows and runs the steps of quitting. Menu signals
 * and the commands given to transcript windows arrive here and act on a window looked up in the
 * registry, or on a new one. A new transcript window is registered and then adopted, which ties
 * its closing to the check for the last one. quit() stops the services, and their completion
 * callback leads to finishQuit(), which writes the settings and emits quitFinished(), after an
 * alert is dismissed if one has to be shown.
 */
#include "app/ui/application_windows.h"

#include <QApplication>
#include <QWidget>

#include "app/app_services.h"
#include "app/refusal_notices.h"
#include "app/settings_file_notice.h"
#include "app/ui/about_dialog.h"
#include "app/ui/app_menus.h"
#include "app/ui/chat_window.h"
#include "app/ui/flash_overlay.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "app/ui/window_registry.h"
#include "model/appearance_manager.h"
#include "model/language_manager.h"
#include "platform/console.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/window_chooser.h"

// The flash overlay takes a reference to the registry, so the registry must be declared before it;
// destruction in reverse order then removes the overlay first.
ApplicationWindows::ApplicationWindows(AppServices& services, AlertPresenter* startAlerts,
                                       QObject* parent)
    : QObject(parent),
      m_services(services),
      m_startAlerts(startAlerts),
      m_refusalNotices(std::make_unique<RefusalNotices>(services.settings(), services.handlers(),
                                                        services.languageManager())),
      m_registry(std::make_unique<WindowRegistry>()),
      m_menus(std::make_unique<AppMenus>(services.languageManager(), services.notificationCenter(),
                                         services.settings())),
      m_flashOverlay(std::make_unique<FlashOverlay>(*m_registry, services.clock())) {
    // The services get a plain pointer to an object owned here; the destructor takes it back
    // before the overlay is destroyed.
    m_services.setScreenFlasher(m_flashOverlay.get());

    connect(m_menus.get(), &AppMenus::aboutRequested, this, &ApplicationWindows::showAbout);
    connect(m_menus.get(), &AppMenus::floatOnTopRequested, this,
            &ApplicationWindows::toggleFloatOnTop);
    connect(m_menus.get(), &AppMenus::mainWindowRequested, this,
            &ApplicationWindows::bringMainWindowToFront);
    // A lambda is needed because quit() has a parameter the signal lacks, and a default argument
    // does not count in a direct connection. A quit from the menu is thus byOperator.
    connect(m_menus.get(), &AppMenus::quitRequested, this, [this] { quit(); });
    // Both toggles reach just the active window, and do nothing when that is the settings window,
    // another kind of window or none.
    connect(m_menus.get(), &AppMenus::toggleToolbarRequested, this, [this] {
        if (TranscriptWindow* window = activeTranscriptWindow()) {
            window->toggleToolbar();
        }
    });
    connect(m_menus.get(), &AppMenus::toggleSidebarRequested, this, [this] {
        if (TranscriptWindow* window = activeTranscriptWindow()) {
            window->toggleSidebar();
        }
    });
}

ApplicationWindows::~ApplicationWindows() {
    // Detached first, while the overlay still exists. The windows are deleted in this body rather
    // than left for later because they were given a reference to the menus, which go when the
    // members are destroyed.
    m_services.setScreenFlasher(nullptr);
    delete AboutDialog::current();
    // Windows delete themselves when closed; the ones still open go with the application.
    const QList<QWidget*> windows = m_registry->windows();
    // The loop runs over its own copy of the list, so changes to the registry during the deletions
    // do not disturb it.
    for (QWidget* window : windows) {
        delete window;
    }
}

// Call it once for each new transcript window: a second call would connect closed again and run
// the check for the last window twice.
void ApplicationWindows::adopt(TranscriptWindow* window) {
    connect(window, &TranscriptWindow::closed, this, &ApplicationWindows::transcriptWindowClosed);
    TranscriptWindow::WindowCommands commands;
    // The commands capture a plain `this`, so they must not run after this object is gone; the
    // destructor deletes the registered windows for that reason too.
    commands.openChatWindow = [this](const ChatWindowSelection& selection) {
        openChatWindow(selection);
    };
    commands.showMainWindow = [this] { showMainWindowForAutomation(); };
    commands.hideMainWindow = [this] {
        if (QWidget* main = automationMainWindow())
            main->hide();
    };
    window->setWindowCommands(std::move(commands));
}

QWidget* ApplicationWindows::automationMainWindow() const {
    const QList<QWidget*> windows = m_registry->applicationWindows();
    // The chooser sees descriptions, not widgets, and answers with an index into the same list, or
    // with nothing. The list must therefore stay unchanged between the two calls; an index of 1
    // means the second window in it.
    const auto chosen = WindowChooser::transcriptMainWindow(WindowRegistry::describe(windows));
    return chosen ? windows.value(*chosen) : nullptr;
}

// Unlike showMainWindow(), this makes no window: without a suitable one the command has no effect.
void ApplicationWindows::showMainWindowForAutomation() {
    QWidget* window = automationMainWindow();
    if (window == nullptr)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    // A window manager may refuse the focus to a program the operator is not using.
    if (!window->isActiveWindow())
        QApplication::alert(window);
}

void ApplicationWindows::openSettingsFromWindow() {
    openSettingsWindow();
}

// The cast gives null both when no main window is registered and when the registered one is of
// another type; either way a new one is made.
MainWindow* ApplicationWindows::showMainWindow() {
    auto* window = qobject_cast<MainWindow*>(m_registry->mainWindow());
    if (window == nullptr) {
        window = new MainWindow(m_services, *m_menus, [this] { openSettingsFromWindow(); });
        m_registry->add(window, WindowRegistry::Role::mainChat);
        adopt(window);
        // Emitted once the window is registered and adopted but before it is shown, so a listener
        // can still prepare it unseen.
        emit mainWindowCreated(window);
    }
    if (window->isMinimized()) {
        // Only the minimised bit is cleared, so a window that was maximised before comes back
        // maximised: 0x3 (minimised and maximised) becomes 0x2.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
    // Runs after the window is shown, so the alert has something to stand over. The flag is set
    // before presenting, which keeps a later or nested call from telling it again.
    if (!m_startNoticeShown && m_startAlerts != nullptr) {
        m_startNoticeShown = true;
        const bool english = m_services.languageManager().interfaceLanguage() ==
                             LanguageManager::InterfaceLanguage::en;
        if (const auto alert = SettingsFileNotice::alert(
                SettingsFileNotice::Findings::of(m_services.settings()), english))
            m_startAlerts->present(*alert, {});
        // Set after the start notice was handed over, so refusals of the run come behind it.
        m_refusalNotices->setPresenter(m_startAlerts);
    }
    return window;
}

ChatWindow* ApplicationWindows::openChatWindow(const ChatWindowSelection& selection) {
    // Entries of closed windows have turned null and must go first, because the loop below
    // dereferences each entry.
    m_chatWindows.removeAll(nullptr);
    ChatWindow* window = nullptr;
    for (const QPointer<ChatWindow>& open : m_chatWindows) {
        if (open->selection() == selection) {
            window = open;
            break;
        }
    }
    if (window == nullptr) {
        window =
            new ChatWindow(m_services, *m_menus, selection, [this] { openSettingsFromWindow(); });
        m_registry->add(window, WindowRegistry::Role::auxChat);
        m_chatWindows.append(window);
        adopt(window);
    }
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

SettingsWindow* ApplicationWindows::openSettingsWindow() {
    if (m_settings == nullptr) {
        m_settings = new SettingsWindow(m_services, *m_menus);
        // Closing deletes the window and m_settings turns null, so the next call makes a new one.
        // It is not adopted: closing it does not start the quit, and an open settings window does
        // not hold the quit back.
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
        m_registry->add(m_settings, WindowRegistry::Role::settings);
    }
    if (m_settings->isMinimized()) {
        m_settings->setWindowState(m_settings->windowState() & ~Qt::WindowMinimized);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
    return m_settings;
}

QList<TranscriptWindow*> ApplicationWindows::transcriptWindows() const {
    QList<TranscriptWindow*> result;
    for (QWidget* window : m_registry->windows()) {
        if (auto* transcript = qobject_cast<TranscriptWindow*>(window)) {
            result.append(transcript);
        }
    }
    return result;
}

// The chooser may pick a hidden or minimised window. With no choice, showMainWindow() does the
// whole job, raising included.
void ApplicationWindows::bringMainWindowToFront() {
    const QList<QWidget*> windows = m_registry->applicationWindows();
    const auto chosen = WindowChooser::mainWindowToFront(WindowRegistry::describe(windows));
    QWidget* window = chosen ? windows.value(*chosen) : nullptr;
    if (window == nullptr) {
        showMainWindow();
        return;
    }
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void ApplicationWindows::toggleFloatOnTop() {
    QWidget* window = QApplication::activeWindow();
    if (window == nullptr) {
        return;
    }
    // This is the wanted state, the opposite of the present one: a window without the hint gives
    // true and will float.
    const bool floating = !window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (auto* transcript = qobject_cast<TranscriptWindow*>(window)) {
        transcript->setFloating(floating);
    } else {
        window->setWindowFlag(Qt::WindowStaysOnTopHint, floating);
        // Changing a window flag hides the widget in Qt, so it has to be shown again.
        window->show();
    }
    m_services.notificationCenter().post(QStringLiteral("MurmelotWindowFloatingChanged"));
}

void ApplicationWindows::showAbout() {
    m_services.appearanceManager().applyAppearance();
    AboutDialog::present(m_services.languageManager(), *m_menus);
}

TranscriptWindow* ApplicationWindows::activeTranscriptWindow() const {
    return qobject_cast<TranscriptWindow*>(QApplication::activeWindow());
}

// The window that just closed may still be registered, and so may others that are closed but not
// yet deleted; neither counts as open. With a main and a chat window, closing the first returns
// early and closing the second quits.
void ApplicationWindows::transcriptWindowClosed(TranscriptWindow* closed) {
    for (TranscriptWindow* window : transcriptWindows()) {
        if (window != closed && !window->isClosed()) {
            return;
        }
    }
    quit();
}

void ApplicationWindows::quit(QuitRequest request) {
    if (m_quitting) {
        return;
    }
    m_quitting = true;
    // The services may report back after this object was destroyed; the QPointer is null then and
    // the callback does nothing.
    QPointer<ApplicationWindows> self(this);
    m_services.shutdown([self, request] {
        if (self != nullptr) {
            self->finishQuit(request);
        }
    });
}

// Each path ends in one quitFinished(): at once after a good write, on dismissal of the alert, or
// after the console line.
void ApplicationWindows::finishQuit(QuitRequest request) {
    // The failure the flush announces is told here, once, while the windows still stand; the
    // run's notices would only open it again over an application on its way out.
    m_refusalNotices->setPresenter(nullptr);
    SettingsStore& store = m_services.settings();
    if (store.flush()) {
        emit quitFinished();
        return;
    }
    const bool english =
        m_services.languageManager().interfaceLanguage() == LanguageManager::InterfaceLanguage::en;
    if (request == QuitRequest::byOperator && m_startAlerts != nullptr) {
        QPointer<ApplicationWindows> self(this);
        m_startAlerts->present(RefusalNotices::quitNotWrittenAlert(store.filePath(), english),
                               [self] {
                                   if (self != nullptr) {
                                       emit self->quitFinished();
                                   }
                               });
        return;
    }
    // Reached for a quit by signal or without a presenter, so the end of the program does not wait
    // for an answer.
    Console::line(RefusalNotices::quitNotWrittenLine(store.filePath(), english));
    emit quitFinished();
}
