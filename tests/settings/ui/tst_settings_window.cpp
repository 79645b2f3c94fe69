// The settings window offscreen: its size and section list, the toolbar of the channels,
// keywords and automation pages, the add chooser, fresh pages, the File-menu create request
// and relabelling.
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSignalSpy>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "../../app/app_test_rig.h"
#include "app/app_services.h"
#include "app/application_handlers.h"
#include "app/settings_window_state.h"
#include "app/ui/app_menus.h"
#include "app/ui/settings_window.h"
#include "model/language_manager.h"
#include "notification_post_log.h"
#include "widgets/settings_page.h"

// Qt Test runs init() before and cleanup() after each test slot, so no test sees another's window.
// Tests look widgets up by object name and act through clicks and keys, then compare widgets,
// stored settings and the notifications posted.
class TestSettingsWindow : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void keepsItsSizeAndListWidths();
    void toolbarFollowsTheSection();
    void addChooserOffersThreeActionsAndCancels();
    void sectionShownAgainIsAFreshPage();
    void fileMenuRequestOnAnotherSectionReachesTheChannelsPageOnce();
    void languageChangeRelabelsAtOnce();

private:
    SettingsWindow* open(const SettingsPageRegistry& pages);
    void selectRow(SettingsWindow* window, SettingsSection section);

    // Declared in the order they depend on each other, so that even without cleanup() the window
    // would be destroyed first and the rig last.
    std::unique_ptr<AppTestRig> m_rig;
    std::unique_ptr<AppMenus> m_menus;
    std::unique_ptr<SettingsWindow> m_window;
    // Never given a factory, so every section opened with it falls back to the page that shows
    // just a title.
    SettingsPageRegistry m_noPages;
};

// The store is reset before the rig builds its services, so they start without what an earlier
// test wrote, such as the matrix layout that toolbarFollowsTheSection() switches on.
void TestSettingsWindow::init() {
    AppTestRig::resetStore();
    m_rig = std::make_unique<AppTestRig>();
    AppServices& services = m_rig->build();
    m_menus = std::make_unique<AppMenus>(services.languageManager(), services.notificationCenter(),
                                         services.settings());
}

// Reverse order of construction: the window was built from the menus and the services, the menus
// from the services, and the rig owns the services.
void TestSettingsWindow::cleanup() {
    m_window.reset();
    m_menus.reset();
    m_rig.reset();
}

// The returned pointer stays owned by m_window and is valid until the next open() or cleanup().
// show() does not wait, so callers wait for the exposure before they rely on sizes or click.
SettingsWindow* TestSettingsWindow::open(const SettingsPageRegistry& pages) {
    m_window = std::make_unique<SettingsWindow>(m_rig->services(), *m_menus, pages);
    m_window->show();
    return m_window.get();
}

// Picks a section the way a user does, with a click, so the path from the list to the window's
// state is tested as well.
void TestSettingsWindow::selectRow(SettingsWindow* window, SettingsSection section) {
    auto* list = window->findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
    QVERIFY(list);
    // A row is the section's place in allSettingsSections(), so the list has to keep that order;
    // api, for instance, is row 6.
    const int row = static_cast<int>(allSettingsSections().indexOf(section));
    const QRect rect = list->visualItemRect(list->item(row));
    // visualItemRect() is in viewport coordinates, so the click has to go to the viewport and not
    // to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(window->state().selectedSection(), section);
}

void TestSettingsWindow::keepsItsSizeAndListWidths() {
    SettingsWindow* window = open(m_noPages);
    // Sizes are compared only once the window is on screen, because the splitter has no settled
    // geometry before that.
    QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
    QCOMPARE(window->minimumSize(), QSize(800, 600));
    auto* list = window->findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
    QCOMPARE(list->minimumWidth(), 180);
    QCOMPARE(list->maximumWidth(), 260);
    QCOMPARE(list->width(), 220);
    QCOMPARE(list->count(), 9);
    QCOMPARE(list->currentRow(), 1);  // Channels
    QVERIFY(!list->accessibleName().isEmpty());

    // Dragging the divider stays inside the list's widths.
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("settingsSplitter"));
    // 600 is above the maximum of 260 and 50 below the minimum of 180, so the two calls stop at
    // one limit each.
    splitter->setSizes({600, 200});
    QCOMPARE(list->width(), 260);
    splitter->setSizes({50, 750});
    QCOMPARE(list->width(), 180);

    // Both sides are below the minimum, so the window ends at exactly 800 by 600.
    window->resize(300, 200);
    QCOMPARE(window->size(), QSize(800, 600));
}

void TestSettingsWindow::toolbarFollowsTheSection() {
    SettingsWindow* window = open(m_noPages);
    QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
    auto* toolbar = window->findChild<QToolBar*>(QStringLiteral("settingsToolbar"));
    auto* toggle = window->findChild<QToolButton*>(QStringLiteral("settingsLayoutToggle"));
    auto* add = window->findChild<QToolButton*>(QStringLiteral("settingsAddButton"));
    // The window opens on the channels section, the one that shows both buttons.
    QVERIFY(toolbar->isVisible() && toggle->isVisible() && add->isVisible());
    // Icon and tooltip name the layout a click would switch to, not the current one: the grid
    // while the list is shown, and the list after the click.
    QCOMPARE(toggle->property("symbolName").toString(), QStringLiteral("circle.grid.3x3"));
    QCOMPARE(toggle->toolTip(), QStringLiteral("切换为路由矩阵"));
    QVERIFY(!toggle->accessibleName().isEmpty() && !add->accessibleName().isEmpty());

    QTest::mouseClick(toggle, Qt::LeftButton);
    // Read back through the settings key, which shows that the click stored the layout and did not
    // just redraw the button.
    QCOMPARE(SettingsWindowState::kChannelsMatrixLayout.read(m_rig->services().settings()), true);
    QCOMPARE(toggle->property("symbolName").toString(), QStringLiteral("list.bullet.rectangle"));
    QCOMPARE(toggle->toolTip(), QStringLiteral("切换为列表视图"));

    selectRow(window, SettingsSection::keywords);
    // The toolbar lays its items out on its next layout pass.
    QVERIFY(toolbar->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(add->isVisible() && !toggle->isVisible(), 20000);
    // Created after the section change, so it holds only what the click below posts.
    NotificationPostLog log(m_rig->center);
    QTest::mouseClick(add, Qt::LeftButton);
    // On the keywords section the add button posts its request directly; on the channels section
    // the same button opens a chooser first.
    QCOMPARE(log.names, QStringList{QStringLiteral("SettingsAddKeyword")});

    selectRow(window, SettingsSection::general);
    // The bar keeps its place and holds nothing.
    const int height = toolbar->height();
    QTRY_VERIFY_WITH_TIMEOUT(!add->isVisible() && !toggle->isVisible(), 20000);
    QVERIFY(toolbar->isVisible());
    // The height was read before the wait for the buttons to go, so this compares the bar with and
    // without its items.
    QCOMPARE(toolbar->height(), height);
}

// Opens the chooser three times and closes it by Escape, by choosing an action and by "Cancel".
// After each round the state flag has to be down again, or the window would still count the
// chooser as open.
void TestSettingsWindow::addChooserOffersThreeActionsAndCancels() {
    SettingsWindow* window = open(m_noPages);
    QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
    auto* add = window->findChild<QToolButton*>(QStringLiteral("settingsAddButton"));
    NotificationPostLog log(m_rig->center);

    QTest::mouseClick(add, Qt::LeftButton);
    // A QPointer, because the menu may be deleted once it closes; the waits below accept a deleted
    // menu as well as a hidden one.
    QPointer<QMenu> chooser = window->addChooser();
    QVERIFY(chooser);
    QTRY_VERIFY_WITH_TIMEOUT(chooser->isVisible(), 20000);
    // Reads the actions anew on each call, so the same open menu can be compared before and after
    // the language change. Separators carry no text and are left out.
    const auto texts = [&chooser] {
        QStringList list;
        for (QAction* action : chooser->actions())
            if (!action->isSeparator())
                list << action->text();
        return list;
    };
    QCOMPARE(texts(), (QStringList{"添加频道", "添加组", "添加网络源", "取消"}));
    // The language changes while the chooser is open, and its actions have to be relabelled in
    // place.
    m_rig->services().languageManager().setInterfaceLanguage(
        LanguageManager::InterfaceLanguage::en);
    QCOMPARE(texts(), (QStringList{"Add Channel", "Add Group", "Add Network Source", "Cancel"}));
    QTest::keyClick(chooser, Qt::Key_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!chooser || !chooser->isVisible(), 20000);
    QVERIFY(!window->state().showingChannelAddMenu());
    QVERIFY(log.names.isEmpty());

    QTest::mouseClick(add, Qt::LeftButton);
    chooser = window->addChooser();
    QVERIFY(chooser);
    QTRY_VERIFY_WITH_TIMEOUT(chooser->isVisible(), 20000);
    // Index 2 is the third action, "Add Network Source". trigger() runs its slots before it
    // returns, so the log can be checked without a wait.
    chooser->actions().at(2)->trigger();
    QCOMPARE(log.names, QStringList{QStringLiteral("SettingsAddNetworkSourceMenu")});
    QVERIFY(!window->state().showingChannelAddMenu());

    // "Cancel" closes the chooser and posts nothing.
    QTest::mouseClick(add, Qt::LeftButton);
    chooser = window->addChooser();
    QVERIFY(chooser);
    QTRY_VERIFY_WITH_TIMEOUT(chooser->isVisible(), 20000);
    chooser->actions().constLast()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!chooser || !chooser->isVisible(), 20000);
    QVERIFY(!window->state().showingChannelAddMenu());
    // The one entry is still that of the second round, so "Cancel" added none.
    QCOMPARE(log.names, QStringList{QStringLiteral("SettingsAddNetworkSourceMenu")});
}

void TestSettingsWindow::sectionShownAgainIsAFreshPage() {
    SettingsPageRegistry pages;
    int built = 0;
    // Counts how often the page is built, which tells a fresh page from one that was kept and
    // shown again.
    pages.setFactory(SettingsSection::general,
                     [&built](const SettingsPageContext&, QWidget* parent) {
                         ++built;
                         auto* page = new QWidget(parent);
                         page->setObjectName(QStringLiteral("generalTestPage"));
                         return page;
                     });
    SettingsWindow* window = open(pages);
    QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
    selectRow(window, SettingsSection::general);
    // The window opened on channels, so this selection is the first to call the factory.
    QCOMPARE(built, 1);
    // Turns null when the page is deleted, which is how the check after the next selection sees
    // that the page did not outlive its section.
    QPointer<QWidget> first = window->currentPage();
    QCOMPARE(first->objectName(), QStringLiteral("generalTestPage"));

    // A section without a page shows its title alone.
    selectRow(window, SettingsSection::sharing);
    QVERIFY(!first);
    auto* placeholder = qobject_cast<SettingsPage*>(window->currentPage());
    QVERIFY(placeholder);
    QCOMPARE(placeholder->titleLabel()->text(), QStringLiteral("共享"));

    selectRow(window, SettingsSection::general);
    QCOMPARE(built, 2);
    QCOMPARE(window->currentPage()->objectName(), QStringLiteral("generalTestPage"));
}

// Follows one request from the File menu: the handlers call the window's hook, the settings window
// moves to the channels section, and the page there gets the create notification once the clock
// has moved on.
void TestSettingsWindow::fileMenuRequestOnAnotherSectionReachesTheChannelsPageOnce() {
    SettingsPageRegistry pages;
    int delivered = 0;
    pages.setFactory(SettingsSection::channels, [&delivered](const SettingsPageContext& context,
                                                             QWidget* parent) {
        auto* page = new QWidget(parent);
        // Stands in for the real channels page and counts the create notifications that reach it.
        context.notificationCenter.observe(QStringLiteral("CreateChannelFromFileMenu"), page,
                                           [&delivered](const Notification&) { ++delivered; });
        return page;
    });
    SettingsWindow* window = open(pages);
    QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
    // A transcript window relays the menu's request, as in the application.
    QObject transcript;
    // Only the settings hook is filled in, and it merely counts, since the settings window is
    // already open.
    TranscriptWindowHooks hooks;
    int opened = 0;
    hooks.openSettings = [&opened] { ++opened; };
    m_rig->services().handlers().addWindow(&transcript, hooks);

    // Leaves the channels section, so that the request has to bring it back and a new page has to
    // receive the notification.
    selectRow(window, SettingsSection::keywords);
    m_rig->center.post(QStringLiteral("RequestCreateChannelFromFileMenu"));
    QCOMPARE(opened, 1);
    QCOMPARE(window->state().selectedSection(), SettingsSection::channels);
    // Nothing may arrive yet: delivery waits for the rig's clock, which stands still until the
    // test advances it.
    QCOMPARE(delivered, 0);
    m_rig->clock.advance(std::chrono::milliseconds(100));
    // Exactly one: a channels page left over from the opening that still listened would make it
    // two.
    QCOMPARE(delivered, 1);
    // Runs queued events and another second of timers, so a late second delivery would show up in
    // the count.
    QCoreApplication::processEvents();
    m_rig->clock.advance(std::chrono::seconds(1));
    QCOMPARE(delivered, 1);
}

// No events are processed between a language change and its checks, so the labels have to change
// within setInterfaceLanguage() itself.
void TestSettingsWindow::languageChangeRelabelsAtOnce() {
    SettingsWindow* window = open(m_noPages);
    QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
    selectRow(window, SettingsSection::api);
    auto* list = window->findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
    auto* placeholder = qobject_cast<SettingsPage*>(window->currentPage());
    QCOMPARE(window->windowTitle(), QStringLiteral("设置"));
    QCOMPARE(list->item(6)->text(), QStringLiteral("HTTP服务"));
    QCOMPARE(placeholder->titleLabel()->text(), QStringLiteral("HTTP服务"));

    m_rig->services().languageManager().setInterfaceLanguage(
        LanguageManager::InterfaceLanguage::en);
    QCOMPARE(window->windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(list->item(0)->text(), QStringLiteral("General"));
    QCOMPARE(list->item(8)->text(), QStringLiteral("Export & Backup"));
    // The pointer was taken before the change, so the existing page was relabelled and not
    // replaced.
    QCOMPARE(placeholder->titleLabel()->text(), QStringLiteral("HTTP Service"));

    selectRow(window, SettingsSection::channels);
    auto* toggle = window->findChild<QToolButton*>(QStringLiteral("settingsLayoutToggle"));
    // The list layout is still in use, so the tooltip offers the matrix, now in English.
    QCOMPARE(toggle->toolTip(), QStringLiteral("Switch to Routing Matrix"));
    m_rig->services().languageManager().setInterfaceLanguage(
        LanguageManager::InterfaceLanguage::zh);
    QCOMPARE(toggle->toolTip(), QStringLiteral("切换为路由矩阵"));
}

// The main() this expands to creates the application object before the tests run. The moc file is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settings_window.moc"
