// The application's windows offscreen: menus, shortcuts, the single settings window and
// About panel, floating, translucency, the services' life with the main window, the
// orderly quit, and the screen flash.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "app/app_services.h"
#include "app/main_window_services.h"
#include "app/ui/about_dialog.h"
#include "app/ui/app_menus.h"
#include "app/ui/application_windows.h"
#include "app/ui/chat_window.h"
#include "app/ui/flash_overlay.h"
#include "app/ui/flash_text_layout.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "app/ui/window_chrome.h"
#include "app/ui/window_registry.h"
#include "app_window_rig.h"
#include "automation/automation_action_step.h"
#include "automation/automation_rule.h"
#include "management/group_editor_state.h"
#include "management/ui/group_edit_dialog.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "network/api_settings_manager.h"
#include "network/web_dashboard_service.h"
#include "pixel_probe.h"
#include "platform/console.h"

namespace {

// Looks at the widgets on screen instead of asking ApplicationWindows, so a second settings window
// opened by mistake would be counted. Hidden ones are left out, because a closed window may stay
// among the top-level widgets until it is deleted.
QList<SettingsWindow*> settingsWindows() {
    QList<SettingsWindow*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<SettingsWindow*>(widget); window && window->isVisible()) {
            found.append(window);
        }
    }
    return found;
}

// Visible panels only, so one that is closed but still awaits deletion does not count.
QList<AboutDialog*> aboutPanels() {
    QList<AboutDialog*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* panel = qobject_cast<AboutDialog*>(widget); panel && panel->isVisible()) {
            found.append(panel);
        }
    }
    return found;
}

// Shortcuts and per-window actions depend on the active window, so tests call this before they
// press keys. It returns false when the window has not become active within 5 s; the callers wrap
// it in QVERIFY, which ends the test there.
bool activate(QWidget* window) {
    window->raise();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window, 5000);
}

// Keeps the order of the menu bar, so a comparison checks the order of the menus as well as their
// wording.
QStringList menuTitles(QMainWindow* window) {
    QStringList titles;
    for (QAction* action : window->menuBar()->actions()) {
        titles.append(action->text());
    }
    return titles;
}

}  // namespace

// Tests that need windows build their own AppWindowRig on the stack, so windows and services end
// with the test, while the settings store lives on and is emptied by the next rig. A slot ending
// in _data fills the table for the slot of the same name, which Qt Test then runs once per row.
class TestAppWindows : public QObject {
    Q_OBJECT

private slots:
    void windowsOpenWithTheirRolesAndSizes();
    void equalChatSelectionRaisesTheOpenWindow();
    void settingsShortcutOpensOneSettingsWindow_data();
    void settingsShortcutOpensOneSettingsWindow();
    void menusRelabelOnLanguageChange_data();
    void menusRelabelOnLanguageChange();
    void floatOnTopTogglesTheActiveWindow_data();
    void floatOnTopTogglesTheActiveWindow();
    void hideToolbarActsOnTheActiveWindow();
    void translucentReachesEveryWindowAtOnce();
    void secondAboutRaisesTheSameDialog();
    void closingTheMainWindowStopsServicesChatStays();
    void windowMurmelotReopensAClosedMainWindow();
    void quitEndsInOrder_data();
    void quitEndsInOrder();
    void flashRestoresCoversAndEnds();
    void flashWithoutWindowWarns();
    void addGroupCommandShowsTheBlankGroupEditor_data();
    void addGroupCommandShowsTheBlankGroupEditor();
    void flashTextKeepsThreeLinesCutAtTheTail_data();
    void flashTextKeepsThreeLinesCutAtTheTail();
    void flashLayerDrawsItsTextAsThreeCentredLines_data();
    void flashLayerDrawsItsTextAsThreeCentredLines();
    void everyControlHasAnAccessibleName();
};

void TestAppWindows::windowsOpenWithTheirRolesAndSizes() {
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    SettingsWindow* settings = rig.windows().openSettingsWindow();
    // The rig's store starts empty, so no stored value can change the default sizes compared here.
    QCOMPARE(main->size(), MainWindow::kDefaultSize);
    QCOMPARE(chat->size(), ChatWindow::kDefaultSize);
    QCOMPARE(settings->size(), SettingsWindow::kDefaultSize);
    QCOMPARE(main->objectName(), QStringLiteral("com.murmelot.window.mainChat"));
    QCOMPARE(chat->objectName(), QStringLiteral("com.murmelot.window.auxChat"));
    QCOMPARE(settings->objectName(), QStringLiteral("com.murmelot.window.settings"));
    QCOMPARE(WindowRegistry::roleOf(chat), WindowRegistry::Role::auxChat);
    QCOMPARE(rig.windows().registry().visibleMainWindow(), main);
    // The settings window was opened last, yet the answer is the chat window: the settings window
    // does not count as a transcript window.
    QCOMPARE(rig.windows().registry().lastAppearedTranscriptWindow(), chat);
    // The recogniser received its managers once, at the first window.
    QVERIFY(rig.services().didSetupManagers());
}

// A chat window is found by its whole selection: an equal pair returns the open window, a
// different pair makes a new one. Three calls therefore leave two windows.
void TestAppWindows::equalChatSelectionRaisesTheOpenWindow() {
    AppWindowRig rig;
    const QUuid group = QUuid::createUuid();
    ChatWindow* first = rig.windows().openChatWindow({group, std::nullopt});
    ChatWindow* again = rig.windows().openChatWindow({group, std::nullopt});
    // An empty selection is a selection of its own and does not match the window opened for the
    // group.
    ChatWindow* other = rig.windows().openChatWindow({std::nullopt, std::nullopt});
    QCOMPARE(again, first);
    QVERIFY(other != first);
    QCOMPARE(first->selectedGroupId(), std::optional<QUuid>(group));
    QCOMPARE(rig.windows().registry().windows(WindowRegistry::Role::auxChat).size(), 2);
}

void TestAppWindows::settingsShortcutOpensOneSettingsWindow_data() {
    QTest::addColumn<QStringList>("pressIn");
    QTest::newRow("main window") << QStringList{"main"};
    QTest::newRow("chat window") << QStringList{"chat"};
    // Pressing in both windows in turn is the case in which each of them could open a settings
    // window of its own.
    QTest::newRow("main, then chat") << QStringList{"main", "chat"};
}

void TestAppWindows::settingsShortcutOpensOneSettingsWindow() {
    QFETCH(QStringList, pressIn);
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    for (const QString& where : pressIn) {
        // The casts give both branches one common type, since MainWindow* and ChatWindow* do not
        // convert to each other.
        QMainWindow* window = where == QLatin1String("main") ? static_cast<QMainWindow*>(main)
                                                             : static_cast<QMainWindow*>(chat);
        QVERIFY(activate(window));
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        // On a second press the count is already 1 and this passes at once, so the check after the
        // loop is the one that can catch a second window.
        QTRY_COMPARE_WITH_TIMEOUT(settingsWindows().size(), 1, 20000);
    }
    // Handles what is still pending, so a second window that opens late is counted below.
    QCoreApplication::processEvents();
    QCOMPARE(settingsWindows().size(), 1);
    QCOMPARE(settingsWindows().first(), rig.windows().settingsWindow());
}

// Each row gives an action's object name, its text in both languages and its shortcut. An empty
// QKeySequence requires that the action has no shortcut.
void TestAppWindows::menusRelabelOnLanguageChange_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::newRow("add channel") << "addChannelAction"
                                 << "Add Channel..."
                                 << "添加频道..." << QKeySequence(QStringLiteral("Ctrl+N"));
    QTest::newRow("add group") << "addGroupAction"
                               << "Add Group..."
                               << "添加组..." << QKeySequence(QStringLiteral("Ctrl+Shift+N"));
    QTest::newRow("add network source")
        << "addNetworkSourceAction"
        << "Add Network Source..."
        << "添加网络源..." << QKeySequence(QStringLiteral("Ctrl+Alt+N"));
    QTest::newRow("settings") << "settingsAction"
                              << "Settings..."
                              << "设置..." << QKeySequence(QStringLiteral("Ctrl+,"));
    QTest::newRow("quit") << "quitAction"
                          << "Quit Murmelot"
                          << "退出 Murmelot" << QKeySequence(QStringLiteral("Ctrl+Q"));
    QTest::newRow("hide toolbar") << "hideToolbarAction"
                                  << "Hide Toolbar"
                                  << "隐藏工具栏" << QKeySequence(QStringLiteral("Ctrl+Alt+T"));
    QTest::newRow("hide sidebar") << "hideSidebarAction"
                                  << "Hide Sidebar"
                                  << "隐藏边栏" << QKeySequence(QStringLiteral("Ctrl+Alt+S"));
    QTest::newRow("float on top") << "floatOnTopAction"
                                  << "Float on Top"
                                  << "窗口置顶" << QKeySequence();
    QTest::newRow("translucent") << "translucentAction"
                                 << "Translucent"
                                 << "窗口半透明" << QKeySequence();
    QTest::newRow("main window") << "mainWindowAction"
                                 << "Murmelot"
                                 << "Murmelot本窗口" << QKeySequence();
    QTest::newRow("about") << "aboutAction"
                           << "About Murmelot"
                           << "关于 Murmelot" << QKeySequence();
}

// Switches the language while both windows are open, so their texts must change in place. English
// is set explicitly, so the result does not depend on the language a rig starts in.
void TestAppWindows::menusRelabelOnLanguageChange() {
    QFETCH(QString, action);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(QKeySequence, shortcut);
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    LanguageManager& languages = rig.services().languageManager();

    languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
    for (QMainWindow* window : {static_cast<QMainWindow*>(main), static_cast<QMainWindow*>(chat)}) {
        // The same action object in every transcript window's menus.
        QAction* shared = rig.windows().menus().findChild<QAction*>(action);
        QVERIFY(shared != nullptr);
        bool inThisWindow = false;
        // Searches for the action object itself and not for its text, so a copy with the same
        // label would not pass.
        for (QMenu* menu : window->menuBar()->findChildren<QMenu*>()) {
            inThisWindow = inThisWindow || menu->actions().contains(shared);
        }
        QVERIFY2(inThisWindow, qPrintable(window->objectName()));
        QCOMPARE(shared->text(), english);
        QCOMPARE(shared->shortcut(), shortcut);
        QCOMPARE(menuTitles(window),
                 (QStringList{QStringLiteral("File"), QStringLiteral("View"),
                              QStringLiteral("Window"), QStringLiteral("Help")}));
    }
    QCOMPARE(chat->windowTitle(), QStringLiteral("Chat"));

    languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
    // Both windows were shown to hold this one action, so reading it once covers both; the menu
    // titles are still read per window.
    QCOMPARE(rig.windows().menus().findChild<QAction*>(action)->text(), chinese);
    QCOMPARE(menuTitles(main), (QStringList{QStringLiteral("文件"), QStringLiteral("显示"),
                                            QStringLiteral("窗口"), QStringLiteral("帮助")}));
    QCOMPARE(menuTitles(chat), menuTitles(main));
    QCOMPARE(chat->windowTitle(), QStringLiteral("聊天"));
    // This window is first opened after the switch, so it has to take its title from the current
    // language, not from a change it was told of.
    QCOMPARE(rig.windows().openSettingsWindow()->windowTitle(), QStringLiteral("设置"));
}

void TestAppWindows::floatOnTopTogglesTheActiveWindow_data() {
    QTest::addColumn<QString>("active");
    QTest::newRow("main window") << "main";
    QTest::newRow("chat window") << "chat";
    // Without an active window the action must change no window and post nothing.
    QTest::newRow("no active window") << "none";
}

// Floating belongs to one window at a time: the action acts on the active window, leaves the other
// alone, and posts one notification per change. The pin buttons are then checked as followers of
// that state.
void TestAppWindows::floatOnTopTogglesTheActiveWindow() {
    QFETCH(QString, active);
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    int posted = 0;
    // The count is compared straight after each trigger() with no wait, so the change has to be
    // posted and delivered within the call.
    rig.notifications().observe(QStringLiteral("MurmelotWindowFloatingChanged"), this,
                                [&posted](const Notification&) { ++posted; });
    // Stays null in the row without an active window, and that null selects the short branch after
    // the first trigger.
    TranscriptWindow* target = nullptr;
    if (active == QLatin1String("none")) {
        QApplication::setActiveWindow(nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeWindow() == nullptr, 20000);
    } else {
        target = active == QLatin1String("main") ? static_cast<TranscriptWindow*>(main)
                                                 : static_cast<TranscriptWindow*>(chat);
        QVERIFY(activate(target));
    }
    QAction* floatOnTop = rig.windows().menus().floatOnTopAction();
    floatOnTop->trigger();
    if (target == nullptr) {
        QCOMPARE(posted, 0);
        QVERIFY(!main->isFloating());
        QVERIFY(!chat->isFloating());
        return;
    }
    QCOMPARE(posted, 1);
    QVERIFY(target->isFloating());
    QVERIFY(target->isVisible());  // changing the flag hides a window; it is shown again
    TranscriptWindow* other = target == main ? static_cast<TranscriptWindow*>(chat) : main;
    QVERIFY(!other->isFloating());
    // Each window's pin button follows its own window's level.
    const auto pinName = [](TranscriptWindow* window) {
        return window->findChild<QToolButton*>(QStringLiteral("pinButton"))->accessibleName();
    };
    // The accessible name words the next step and not the current state: the floating window's
    // button offers to unpin, the other's to pin. No language is set here, so the names are in the
    // language a fresh rig starts with.
    QCOMPARE(pinName(target), QStringLiteral("取消置顶"));
    QCOMPARE(pinName(other), QStringLiteral("置顶当前窗口"));
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::activeWindow(), target, 20000);  // still in front
    // Acts on the same target only because that window is still the active one, which the line
    // above has waited for.
    floatOnTop->trigger();
    QCOMPARE(posted, 2);
    QVERIFY(!target->isFloating());
    QCOMPARE(pinName(target), QStringLiteral("置顶当前窗口"));

    // A level changed where the window stays mapped (no re-show): the posted change alone
    // brings the pin button up to date.
    target->overrideWindowFlags(target->windowFlags() | Qt::WindowStaysOnTopHint);
    // Unlike setWindowFlags(), overrideWindowFlags() does not hide the window, so there is no new
    // show that could refresh the button.
    QVERIFY(target->isVisible());
    // The name is still the old one although the flag is already set. This shows that the change
    // of name below comes from the notification and from nothing earlier.
    QCOMPARE(pinName(target), QStringLiteral("置顶当前窗口"));
    rig.notifications().post(QStringLiteral("MurmelotWindowFloatingChanged"));
    QCOMPARE(pinName(target), QStringLiteral("取消置顶"));
}

// Both windows offer the same action, so the active window decides whose toolbar is hidden. The
// chat window's toolbar is checked to show that it was left alone.
void TestAppWindows::hideToolbarActsOnTheActiveWindow() {
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    QVERIFY(activate(main));
    QTest::keyClick(main, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY(!main->toolbar()->isVisible());
    QVERIFY(chat->toolbar()->isVisible());
    // The same shortcut works both ways: with the toolbar hidden, a second press shows it again.
    QTest::keyClick(main, Qt::Key_T, Qt::ControlModifier | Qt::AltModifier);
    QVERIFY(main->toolbar()->isVisible());
}

// One stored setting governs all the windows. The test opens four kinds of window, switches the
// setting on and off through the menu action, and looks at the stored value, at each window's
// state and at pixels the windows really paint.
void TestAppWindows::translucentReachesEveryWindowAtOnce() {
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    SettingsWindow* settings = rig.windows().openSettingsWindow();
    rig.windows().showAbout();
    AboutDialog* about = AboutDialog::current();
    QVERIFY(about);
    const QList<QWidget*> windows{main, chat, settings, about};
    QAction* translucent = rig.windows().menus().translucentAction();
    QVERIFY(!translucent->isChecked());  // off on a fresh installation
    for (QWidget* window : windows) {
        QVERIFY(!WindowChrome::isTranslucent(window));
    }

    translucent->trigger();
    // The choice must reach the store as well as the windows. Both are checked without a wait, so
    // the change has to take effect within trigger().
    QVERIFY(AppMenus::kTranslucent.read(rig.store()));
    for (QWidget* window : windows) {
        QVERIFY2(WindowChrome::isTranslucent(window), qPrintable(window->objectName()));
    }
    // The settings window's empty frame shows the window background at alpha 0.92.
    const QImage image = settings->grab().toImage();
    const QColor corner = image.pixelColor(image.width() / 2, image.height() / 2);
    // Alpha runs from 0 to 255 in a QColor: 255 × 0.92 = 234.6, which qRound turns into 235.
    QCOMPARE(corner.alpha(), qRound(255 * WindowChrome::kTranslucentAlpha));
    // So does the About panel's margin around its content.
    QCOMPARE(about->grab().toImage().pixelColor(6, 6).alpha(),
             qRound(255 * WindowChrome::kTranslucentAlpha));

    // A chat window opened now starts translucent too; switching off reaches all at once.
    ChatWindow* later = rig.windows().openChatWindow({QUuid::createUuid(), std::nullopt});
    // The fresh group id matches no open window, so this is a new window and not the first chat
    // window, which was translucent already.
    QVERIFY(WindowChrome::isTranslucent(later));
    translucent->trigger();
    QVERIFY(!AppMenus::kTranslucent.read(rig.store()));
    // Written out again because `windows` was made before `later` existed.
    for (QWidget* window :
         {static_cast<QWidget*>(main), static_cast<QWidget*>(chat), static_cast<QWidget*>(settings),
          static_cast<QWidget*>(later), static_cast<QWidget*>(about)}) {
        QVERIFY(!WindowChrome::isTranslucent(window));
    }
    // An alpha of 255 is fully opaque, so the background itself has changed back and not just the
    // reported state.
    QCOMPARE(settings->grab().toImage().pixelColor(10, 10).alpha(), 255);
}

// Only one About dialog exists while it is open, and it follows the interface language. Closing
// deletes it, and the action then makes a new one.
void TestAppWindows::secondAboutRaisesTheSameDialog() {
    AppWindowRig rig;
    // Fixes the language so that the title can be compared with an exact text.
    rig.services().languageManager().setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
    rig.windows().showMainWindow();
    QAction* about = rig.windows().menus().aboutAction();
    about->trigger();
    QCOMPARE(aboutPanels().size(), 1);
    AboutDialog* first = aboutPanels().first();
    QCOMPARE(first->windowTitle(), QStringLiteral("About Murmelot"));
    QCOMPARE(first->size(), AboutDialog::kSize);
    about->trigger();
    QCOMPARE(aboutPanels().size(), 1);
    // The count alone would also pass if a new dialog had replaced the first, so the pointer is
    // compared too.
    QCOMPARE(aboutPanels().first(), first);

    rig.services().languageManager().setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
    QCOMPARE(first->windowTitle(), QStringLiteral("关于 Murmelot"));
    auto* version = first->findChild<QLabel*>(QStringLiteral("aboutVersion"));
    // Only the prefix is compared, so the test does not depend on the version number.
    QVERIFY(version->text().startsWith(QStringLiteral("版本 ")));

    // The QPointer turns null when the dialog is deleted, which is how the wait below notices it.
    // From then on `first` dangles and must not be used.
    QPointer<AboutDialog> closed(first);
    first->close();
    QTRY_VERIFY_WITH_TIMEOUT(closed == nullptr, 20000);
    about->trigger();
    // The old dialog is known to be gone, so the one counted here is new.
    QCOMPARE(aboutPanels().size(), 1);
}

// The main window's services end when it is closed, not when it is hidden. The dashboard's port is
// watched next to isActive(), so the test sees a real service start and stop as well as the flag.
void TestAppWindows::closingTheMainWindowStopsServicesChatStays() {
    // The first callback stores the setting and the second changes the dependencies, both before
    // the services are built. The test names no port and asks only whether the dashboard has one.
    AppWindowRig rig(
        [](SettingsStore& store) { APISettingsManager::kEnabledKey.write(store, true); },
        [](AppServices::Dependencies& d) { d.anyFreePorts = true; });
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    WebDashboardService& dashboard = rig.services().webDashboardService();
    QVERIFY(rig.services().mainWindowServices().isActive());
    // The port may appear and go away in later turns of the event loop, so it is awaited both
    // times, while isActive() has to answer at once.
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.runningPort().has_value(), 10000);

    // Hiding (automation) or closing a chat window leaves the services running.
    chat->close();
    // Stays open to the end, so that closing the main window does not close the last transcript
    // window, which would start the quit.
    ChatWindow* stays = rig.windows().openChatWindow({QUuid::createUuid(), std::nullopt});
    main->hide();
    QVERIFY(rig.services().mainWindowServices().isActive());
    main->show();

    main->close();
    QVERIFY(!rig.services().mainWindowServices().isActive());
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard.runningPort().has_value(), 10000);
    QVERIFY(stays->isVisible());
    QVERIFY(!rig.windows().isQuitting());  // a transcript window is still open
}

// The Window menu's action covers two cases. After a close the old main window is deleted and a
// new one is made; after a hide the same window is shown again.
void TestAppWindows::windowMurmelotReopensAClosedMainWindow() {
    AppWindowRig rig;
    QPointer<MainWindow> main = rig.windows().showMainWindow();
    // Keeps a transcript window open, because closing the main window as the last one would quit
    // the application.
    rig.windows().openChatWindow({});
    main->close();
    // Waits for the deletion itself, so the window found later can only be a new one.
    QTRY_VERIFY_WITH_TIMEOUT(main == nullptr, 20000);
    QVERIFY(rig.windows().registry().visibleMainWindow() == nullptr);
    rig.windows().menus().mainWindowAction()->trigger();
    QWidget* reopened = rig.windows().registry().visibleMainWindow();
    QVERIFY(reopened != nullptr);
    // The services stop with the closed window, so the reopened one has to start them again.
    QVERIFY(rig.services().mainWindowServices().isActive());

    // A main window that automation hid is shown again, not doubled.
    reopened->hide();
    rig.windows().menus().mainWindowAction()->trigger();
    QCOMPARE(rig.windows().registry().visibleMainWindow(), reopened);
    QCOMPARE(rig.windows().registry().windows(WindowRegistry::Role::mainChat).size(), 1);
}

void TestAppWindows::quitEndsInOrder_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Ctrl+Q") << "shortcut";
    QTest::newRow("last transcript window closed") << "close";
}

// Both ways of quitting must come to the same end: isQuitting() turns true at once, the report's
// wait runs out on the fake clock, and quitFinished is emitted exactly once.
void TestAppWindows::quitEndsInOrder() {
    QFETCH(QString, how);
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    ChatWindow* chat = rig.windows().openChatWindow({});
    rig.windows().openSettingsWindow();
    // Set up before the quit begins, so an early signal cannot be missed.
    QSignalSpy finished(&rig.windows(), &ApplicationWindows::quitFinished);
    if (how == QLatin1String("shortcut")) {
        QVERIFY(activate(main));
        QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
    } else {
        chat->close();
        // The main window is still open, so closing the chat window must not start the quit.
        QVERIFY(!rig.windows().isQuitting());
        main->close();  // the settings window does not keep the application alive
    }
    QVERIFY(rig.windows().isQuitting());
    // The usage report waits at most 2 s on the clock; the fake clock moves on demand.
    rig.clock().advance(std::chrono::milliseconds(AppServices::kQuitReportWaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
    QVERIFY(!rig.services().mainWindowServices().isActive());
    // Quitting again after the end must do nothing more, so the count stays at 1.
    rig.windows().quit();
    QCOMPARE(finished.count(), 1);
}

// Follows one flash from the request to the end of its layer. The minimised window comes back, the
// layer covers the transcript area, lets clicks through, follows a resize, and goes after the last
// pulse.
void TestAppWindows::flashRestoresCoversAndEnds() {
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
    main->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(main->isMinimized(), 20000);

    AutomationRule rule;
    rule.flashColorRed = 1.0;
    rule.flashColorGreen = 0.0;
    rule.flashColorBlue = 0.0;
    rule.flashDuration = 0.2;
    rule.flashCount = 2;
    // Blanks around the text and tags inside it. The accessible name is expected to lose the
    // blanks and keep the tags as plain characters.
    rule.flashText = QStringLiteral("  <b>GO</b>  ");
    // Has to exist before the flash is requested, so that the message about the layer is captured.
    ConsoleCapture console;
    QSignalSpy started(&rig.windows().flashOverlay(), &FlashOverlay::flashStarted);
    rig.windows().flashOverlay().flashWindowForRule(rule, AutomationActionStep{});
    QCOMPARE(started.count(), 0);  // on the next turn of the event loop
    QVERIFY(started.wait(20000));
    QCOMPARE(started.first().at(0).value<QWidget*>(), main);
    QVERIFY(!main->isMinimized());
    QVERIFY(
        console.contains(QStringLiteral("💡 闪烁覆盖层已挂到窗口: com.murmelot.window.mainChat")));

    // The signal carries the window first and the layer second, so the layer need not be searched
    // for.
    auto* layer = started.first().at(1).value<QWidget*>();
    QCOMPARE(layer->parentWidget(), main->transcriptArea());
    QCOMPARE(layer->geometry(), main->transcriptArea()->rect());
    QCOMPARE(layer->accessibleName(), QStringLiteral("<b>GO</b>"));

    // Clicks go through the layer to the transcript area below it.
    int pressesOnArea = 0;
    // Counts presses on the widget it is installed on and returns false, so the press still gets
    // its normal handling. It has no Q_OBJECT: overriding a virtual function needs none, and moc
    // does not support local classes.
    struct PressCounter : QObject {
        int* count;
        explicit PressCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress) {
                ++*count;
            }
            return false;
        }
    } counter(&pressesOnArea);
    // The centre in the main window's coordinates, which both childAt() and the click on the
    // window's handle need.
    const QPoint centre =
        main->transcriptArea()->mapTo(main, main->transcriptArea()->rect().center());
    // The layer takes no hits: the point finds the transcript area's content, which gets
    // the press.
    QWidget* hit = main->childAt(centre);
    QVERIFY(hit == main->transcriptArea() || main->transcriptArea()->isAncestorOf(hit));
    hit->installEventFilter(&counter);
    // Sent to the window's handle and not to a widget, so Qt itself picks the receiver. A click
    // sent straight to `hit` would pass even if the layer took the mouse.
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, centre);
    QTRY_COMPARE_WITH_TIMEOUT(pressesOnArea, 1, 20000);
    hit->removeEventFilter(&counter);

    // Two pulses of 0.2 s in and 0.2 s out: 4 × 0.2 s on the clock, and not a moment less.
    QPointer<QWidget> alive(layer);
    rig.clock().advance(std::chrono::milliseconds(400));
    // The window resized between the pulses: the layer still covers the whole area.
    const QSize before = main->transcriptArea()->size();
    main->resize(main->size() + QSize(120, 80));
    QTRY_VERIFY_WITH_TIMEOUT(main->transcriptArea()->size() != before, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(layer->geometry(), main->transcriptArea()->rect(), 20000);
    // 400 + 390 = 790 ms, 10 ms short of the end, so the layer must still be there. The last step
    // of 10 ms brings the clock to 800 ms.
    rig.clock().advance(std::chrono::milliseconds(390));
    // Runs what the clock step may have queued, so a layer that ended too early would show in the
    // next checks.
    QCoreApplication::processEvents();
    QVERIFY(alive != nullptr && alive->isVisible());
    QCOMPARE(rig.windows().flashOverlay().layers().size(), 1);
    rig.clock().advance(std::chrono::milliseconds(10));
    QTRY_VERIFY_WITH_TIMEOUT(alive == nullptr, 20000);
    // The overlay has to drop its own entry as well, not only delete the widget.
    QVERIFY(rig.windows().flashOverlay().layers().isEmpty());
}

// No window is opened in this rig, so the overlay finds nothing to cover: it prints a warning and
// keeps no layer. The wait is needed because a flash request is handled on a later turn of the
// event loop.
void TestAppWindows::flashWithoutWindowWarns() {
    AppWindowRig rig;
    ConsoleCapture console;
    rig.windows().flashOverlay().flashWindowForRule(AutomationRule{}, AutomationActionStep{});
    QTRY_VERIFY_WITH_TIMEOUT(
        console.contains(QStringLiteral(
            "⚠️ 未找到可闪烁的主窗口（可能已最小化或尚未打 tag），仅 "
            "Dock 提示")),
        20000);
    QVERIFY(rig.windows().flashOverlay().layers().isEmpty());
}

void TestAppWindows::addGroupCommandShowsTheBlankGroupEditor_data() {
    QTest::addColumn<bool>("fromFileMenu");
    QTest::newRow("File > Add Group...") << true;
    QTest::newRow("Settings > Channels > + > Add Group") << false;
}

// Two ways lead to the same editor: the File menu's command, and the add button of the settings
// window with its chooser. Both must end in one blank editor over the settings window.
void TestAppWindows::addGroupCommandShowsTheBlankGroupEditor() {
    QFETCH(bool, fromFileMenu);
    AppWindowRig rig;
    // With one channel present, an empty member list means that none was taken in, not that there
    // was none to take.
    Channel stage;
    stage.id = QUuid::createUuid();
    stage.name = QStringLiteral("Stage");
    rig.services().channelManager().setChannels({stage});
    MainWindow* main = rig.windows().showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
    if (fromFileMenu) {
        rig.windows().menus().addGroupAction()->trigger();
        // The request reaches the settings window's page a tenth of a second later.
        rig.clock().advance(std::chrono::milliseconds(100));
    } else {
        SettingsWindow* settings = rig.windows().openSettingsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(settings, 20000));
        // The click has to return while the chooser is still open, since the next lines look for
        // it. The menu must therefore be shown without an event loop of its own that blocks here.
        QTest::mouseClick(settings->findChild<QToolButton*>(QStringLiteral("settingsAddButton")),
                          Qt::LeftButton);
        QPointer<QMenu> chooser = settings->addChooser();
        QVERIFY(chooser);
        QTRY_VERIFY_WITH_TIMEOUT(chooser->isVisible(), 20000);
        // The entry is found by its Chinese text, so this branch relies on the language a fresh
        // rig starts in.
        QAction* addGroup = nullptr;
        for (QAction* action : chooser->actions())
            if (action->text() == QStringLiteral("添加组"))
                addGroup = action;
        QVERIFY(addGroup);
        // A menu's entries are not widgets, so the click goes to the menu itself, at the centre of
        // the entry.
        QTest::mouseClick(chooser, Qt::LeftButton, {}, chooser->actionGeometry(addGroup).center());
    }
    // In the File menu row the test has not opened a settings window, so this one must come from
    // the command.
    SettingsWindow* settings = rig.windows().settingsWindow();
    QVERIFY(settings);
    GroupEditDialog* editor = nullptr;
    // The assignment is part of the retried condition, so each try searches anew and `editor`
    // keeps the result of the last one.
    QTRY_VERIFY_WITH_TIMEOUT(
        (editor = settings->findChild<GroupEditDialog*>()) && editor->isVisible(), 20000);
    // A request that was delivered twice would leave a second dialog here.
    QCOMPARE(settings->findChildren<GroupEditDialog*>().size(), 1);
    QCOMPARE(editor->windowModality(), Qt::WindowModal);
    QCOMPARE(editor->parentWidget(), settings);
    // The blank group: no name, no member, every switch off, no password.
    QCOMPARE(editor->state().name(), QString());
    QVERIFY(editor->state().members().isEmpty());
    QVERIFY(!editor->state().textInputEnabled());
    QVERIFY(!editor->state().lanShareEnabled());
    QCOMPARE(editor->state().accessPassword(), QString());
    // The field is checked apart from the state, since a wrongly filled field would not show in
    // the state's name.
    QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("groupNameField"))->text(), QString());
}

void TestAppWindows::flashTextKeepsThreeLinesCutAtTheTail_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("width");
    // The lines expected, or for wrapped text only how many there are.
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("cut");
    // The phrase has 40 characters with its final blank, so eight copies make 320, far more than
    // three lines of 300 pixels hold at this font size.
    const QString words = QStringLiteral("stand by for the next cue on stage left ").repeated(8);
    QTest::newRow("one line") << "GO" << 400 << QStringList{"GO"} << 1 << false;
    QTest::newRow("three lines fit")
        << "A\nB\nC" << 400 << QStringList{"A", "B", "C"} << 3 << false;
    // D and E are dropped, and the third line keeps its C and takes the ellipsis.
    QTest::newRow("five lines") << "A\nB\nC\nD\nE" << 400 << QStringList{"A", "B", "C…"} << 3
                                << true;
    QTest::newRow("long text wraps") << words << 300 << QStringList{} << 3 << true;
    // A single word offers no blank to break at, so it has to be broken inside to stay within 200
    // pixels.
    QTest::newRow("one long word")
        << QStringLiteral("x").repeated(400) << 200 << QStringList{} << 3 << true;
    // 13 characters repeated ten times make 130 with no blank among them, so the lines must break
    // between characters.
    QTest::newRow("chinese") << QStringLiteral("请注意舞台左侧的下一个提示").repeated(10) << 240
                             << QStringList{} << 3 << true;
}

// Tests the layout on its own, without a window. Each row checks the number of lines, whether the
// last one carries the ellipsis, and that no line is empty or wider than allowed.
void TestAppWindows::flashTextKeepsThreeLinesCutAtTheTail() {
    QFETCH(QString, text);
    QFETCH(int, width);
    QFETCH(QStringList, expected);
    QFETCH(int, count);
    QFETCH(bool, cut);
    QFont font = QApplication::font();
    font.setBold(true);
    font.setPointSizeF(36);
    const QStringList lines = FlashTextLayout::lines(text, font, width);
    // Rows with wrapped text leave `expected` empty, because where their lines break depends on
    // the fonts installed.
    if (!expected.isEmpty())
        QCOMPARE(lines, expected);
    QCOMPARE(lines.size(), count);
    // The count compared above is at least 1 in every row, so there is a last line to read.
    // Comparing with `cut` works both ways: text that fits must not end in an ellipsis.
    QCOMPARE(lines.constLast().endsWith(FlashTextLayout::kEllipsis), cut);
    // Must be made from the font the layout was given, or the widths measured here would say
    // nothing about its lines.
    const QFontMetricsF metrics(font);
    for (const QString& line : lines) {
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
        QVERIFY(!line.isEmpty());
    }
}

// Both texts are far too long for three lines. The first can break at its blanks, the second only
// inside the word.
void TestAppWindows::flashLayerDrawsItsTextAsThreeCentredLines_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("many words")
        << QStringLiteral("stand by for the next cue on stage left ").repeated(12).trimmed();
    QTest::newRow("one long word") << QStringLiteral("x").repeated(400);
}

// What the layer paints, not only what the layout helper answers: a text longer than three
// lines is drawn as the three lines of the flash text layout, centred, each with ink, and
// nothing above, below or beside them; text wrapped by the painter alone would run past
// them or stay on one line.
void TestAppWindows::flashLayerDrawsItsTextAsThreeCentredLines() {
    QFETCH(QString, text);
    AppWindowRig rig;
    MainWindow* main = rig.windows().showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main, 20000));

    AutomationRule rule;
    // Pure blue at full opacity makes the fill exactly (0, 0, 255). With no red or green in it,
    // these two channels are enough to tell the text from it.
    rule.flashColorRed = 0.0;
    rule.flashColorGreen = 0.0;
    rule.flashColorBlue = 1.0;
    rule.flashOpacity = 1.0;
    rule.flashDuration = 0.2;
    rule.flashCount = 1;
    rule.flashTextFontSize = 36;
    rule.flashText = text;
    QSignalSpy started(&rig.windows().flashOverlay(), &FlashOverlay::flashStarted);
    rig.windows().flashOverlay().flashWindowForRule(rule, AutomationActionStep{});
    QVERIFY(started.wait(20000));
    auto* layer = started.first().at(1).value<QWidget*>();

    // The fade-in runs on real time; the fade-out waits for the fake clock, which stays.
    const QRgb fill = qRgb(0, 0, 255);
    // This pixel lies in the corner, clear of the text, so it shows the plain fill. It equals full
    // blue only once the fade-in is complete.
    QTRY_COMPARE_WITH_TIMEOUT(layer->grab().toImage().pixel(1, 1), fill, 10000);
    // The checks below all read this one image. They use the layer's coordinates as pixel
    // positions, which holds at a device pixel ratio of 1.
    const QImage image = layer->grab().toImage();

    // Rebuilds the font the layer is expected to paint with, because the line height and the line
    // breaks below are derived from it.
    QFont font = layer->font();
    font.setBold(true);
    font.setPointSizeF(rule.flashTextFontSize);
    const int lineHeight = QFontMetrics(font).lineSpacing();
    // Leaves 24 pixels free on each side, and the text is wrapped to what remains: a layer 800
    // pixels wide gives 752.
    const QRect box = layer->rect().adjusted(24, 0, -24, 0);
    // Leaves free space above and below the three lines, where stray text could show.
    QVERIFY(layer->height() > 4 * lineHeight);
    const QStringList lines = FlashTextLayout::lines(text, font, box.width());
    QCOMPARE(lines.size(), FlashTextLayout::kMaxLines);
    // Wrapped by the painter, the text would take another number of lines.
    const QRect wrapped =
        QFontMetrics(font).boundingRect(QRect(0, 0, box.width(), 1 << 20), Qt::TextWordWrap, text);
    // Checks the test's own input. The height of 1 << 20 leaves the painter's wrapping practically
    // unlimited, so its result must be more than five lines high, or less than two for a word it
    // cannot break. Anything in between could be mistaken for the three lines expected.
    QVERIFY(wrapped.height() > 5 * lineHeight || wrapped.height() < 2 * lineHeight);

    // The fill has neither red nor green, so a pixel with both above 128 comes from the text.
    // Faint edges of the letters fall below that and are left out.
    const auto isText = [](QRgb pixel) { return qRed(pixel) > 128 && qGreen(pixel) > 128; };
    // Top of the block of lines when it is centred on the layer. With a centre at 300 and three
    // lines of 40 pixels it is 300 − 40 × 3 / 2 = 240. Multiplying before dividing keeps the
    // rounding loss under one pixel.
    const int top = layer->rect().center().y() - lineHeight * int(lines.size()) / 2;
    for (int line = 0; line < int(lines.size()); ++line) {
        const QRect slot(box.left(), top + line * lineHeight, box.width(), lineHeight);
        // Ink is required in each slot by itself, so a missing or blank line fails even when the
        // others are drawn.
        QVERIFY2(PixelProbe::countWhere(image, slot, isText) > 0, qPrintable(lines.at(line)));
    }
    // Allows for rounding in the vertical centring; the sides get no such allowance.
    const int slack = 3;
    const QRect band(box.left(), top - slack, box.width(),
                     int(lines.size()) * lineHeight + 2 * slack);
    // Counts text pixels outside the band. A fourth line, or text running into the side margins,
    // would raise it above 0.
    int outside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            outside += !band.contains(x, y) && isText(image.pixel(x, y)) ? 1 : 0;
    QCOMPARE(outside, 0);
}

// Goes through the descendants of one window of each kind and requires an accessible name on those
// a user can operate. The failure message gives the window, the class and the object name, so the
// control can be found.
void TestAppWindows::everyControlHasAnAccessibleName() {
    AppWindowRig rig;
    QList<QWidget*> windows{rig.windows().showMainWindow(), rig.windows().openChatWindow({}),
                            rig.windows().openSettingsWindow()};
    rig.windows().showAbout();
    windows.append(AboutDialog::current());
    for (QWidget* window : windows) {
        QVERIFY2(!window->accessibleName().isEmpty(), qPrintable(window->objectName()));
        QList<QWidget*> controls = window->findChildren<QWidget*>();
        for (QWidget* control : controls) {
            // Being able to take focus stands for being interactive. A toolbar takes no focus by
            // default, so it is named separately.
            const bool interactive = control->focusPolicy() != Qt::NoFocus ||
                                     qobject_cast<QToolBar*>(control) != nullptr;
            // isVisibleTo() leaves out controls hidden within the window, such as those on a page
            // not shown. Names that begin with qt_ belong to Qt's own inner widgets, such as a
            // toolbar's extension button.
            if (!interactive || !control->isVisibleTo(window) ||
                control->objectName().startsWith(QStringLiteral("qt_"))) {
                continue;
            }
            // A menu passes without a name of its own.
            QVERIFY2(!control->accessibleName().isEmpty() || qobject_cast<QMenu*>(control),
                     qPrintable(window->objectName() + QLatin1Char('/') +
                                QString::fromLatin1(control->metaObject()->className()) +
                                QLatin1Char(' ') + control->objectName()));
        }
    }
}

// Supplies a main() that creates the QApplication and runs the test slots. The include after it
// brings in the meta-object code, which is needed here because the Q_OBJECT class is defined in a
// source file.
QTEST_MAIN(TestAppWindows)
#include "tst_app_windows.moc"
