// The pages of the settings area offscreen, built through the window's registry as the
// program builds them: language rules, relabelling across open pages, and what typing and
// switching in a page reaches.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QtTest>
#include <cmath>

#include "../../app/app_test_rig.h"
#include "../fake_permission_service.h"
#include "app/settings_window_state.h"
#include "app/ui/app_menus.h"
#include "app/ui/application_windows.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "automation/ui/automation_page.h"
#include "model/language_manager.h"
#include "network/api_settings_manager.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "settings/sharing_page_state.h"
#include "widgets/appearance_palette.h"
#include "widgets/settings_page.h"
#include "widgets/settings_row_label.h"
#include "widgets/toggle_switch.h"

namespace {

// Collects the full titles of all row labels at any depth below the page, using title() rather
// than the shown text so that eliding cannot hide a match. Rows without a title are left out.
QStringList rowTitles(QWidget* page) {
    QStringList titles;
    for (auto* label : page->findChildren<SettingsRowLabel*>())
        if (!label->title().isEmpty())
            titles << label->title();
    return titles;
}

}  // namespace

// Every test gets a fresh store, rig, fake permission service and menus from init(), and opens its
// windows on those shared services. A change made through one window or written to the store can
// therefore be observed in another window, in the store or in a service. Tests that need the
// permission gate create ApplicationWindows on the same services instead of calling open().
class TestSettingsPages : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void storedLanguageOtherThanEnIsChinese_data();
    void storedLanguageOtherThanEnIsChinese();
    void languageChosenOnGeneralRelabelsEveryOpenPage();
    void generalTranslationSwitchShowsTranslateTo();
    void httpPortTypedAndCommitted();
    void sharingSwitchDimsItsCardAndPortsStorePerKeystroke();
    void permissionsPageOffersGrantWhileMissing();
    void transcriptWindowShowsTheGateUntilBothAreGranted();
    void gateContentIsBuiltOnlyToBeSeen();
    void automationPageListsTheRootsMIDISources();
    void sectionListKeepsItsWidthOnEveryPage_data();
    void sectionListKeepsItsWidthOnEveryPage();
    void generalPageScrollBarFollowsTheContent_data();
    void generalPageScrollBarFollowsTheContent();

private:
    // Returns a shown window with the section selected, or null when it was not exposed in time.
    // The window belongs to m_windows, so the pointer is valid until cleanup().
    SettingsWindow* open(SettingsSection section);

    std::unique_ptr<AppTestRig> m_rig;
    // Shared with the services, so a test can change statuses and read the recorded requests after
    // the services have been built.
    std::shared_ptr<FakePermissionService> m_permissions;
    std::unique_ptr<AppMenus> m_menus;
    // Holds more than one window when a test needs several pages open at once.
    std::vector<std::unique_ptr<SettingsWindow>> m_windows;
};

// Qt Test calls this before every test function and again before each data row, so no row sees
// what the previous one stored.
void TestSettingsPages::init() {
    // The store is emptied before the services are built, so they start from default values.
    AppTestRig::resetStore();
    m_rig = std::make_unique<AppTestRig>();
    m_permissions = std::make_shared<FakePermissionService>();
    // The callback adjusts the dependencies before the services are created from them: permissions
    // come from the fake, and ports are left to the system so that a run does not depend on a
    // fixed port being free.
    m_rig->build([this](AppServices::Dependencies& d) {
        d.permissions = m_permissions;
        d.anyFreePorts = true;
    });
    AppServices& s = m_rig->services();
    m_menus = std::make_unique<AppMenus>(s.languageManager(), s.notificationCenter(), s.settings());
}

void TestSettingsPages::cleanup() {
    // Teardown runs against the order of construction: the windows were given the menus and the
    // services, and the menus were given objects owned by the services, so the rig goes last.
    m_windows.clear();
    m_menus.reset();
    m_rig.reset();
}

SettingsWindow* TestSettingsPages::open(SettingsSection section) {
    m_windows.push_back(std::make_unique<SettingsWindow>(m_rig->services(), *m_menus));
    SettingsWindow* window = m_windows.back().get();
    // Selected before the window is shown, so the requested page is the first one exposed.
    window->state().select(section);
    window->show();
    // A null result reports the failure to the caller, because QVERIFY expands to a plain return
    // and cannot be used in a function that returns a value. Callers check the pointer before
    // using it.
    if (!QTest::qWaitForWindowExposed(window, 20000))
        return nullptr;
    return window;
}

void TestSettingsPages::storedLanguageOtherThanEnIsChinese_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("english");
    // Only the exact string "en" means English. A different case, a region suffix or an empty
    // value all give Chinese.
    QTest::newRow("en") << "en" << true;
    QTest::newRow("EN") << "EN" << false;
    QTest::newRow("en-US") << "en-US" << false;
    QTest::newRow("empty") << "" << false;
}

void TestSettingsPages::storedLanguageOtherThanEnIsChinese() {
    QFETCH(QString, stored);
    QFETCH(bool, english);
    // Both windows are open before the language is written, so the write has to relabel existing
    // pages. No events are processed in between, which means the new texts must be in place when
    // write() returns.
    SettingsWindow* api = open(SettingsSection::api);
    SettingsWindow* permissions = open(SettingsSection::permissions);
    QVERIFY(api && permissions);
    InterfaceText::kLanguage.write(m_rig->services().settings(), stored);
    QCOMPARE(rowTitles(api->currentPage()).contains(QStringLiteral("Enable HTTP Service")),
             english);
    // Checking both languages with opposite expectations also catches a page that shows neither
    // title or both.
    QCOMPARE(rowTitles(api->currentPage()).contains(QStringLiteral("启用HTTP服务")), !english);
    // Permission headings are ordinary labels found by object name, not row labels, so rowTitles()
    // would miss them.
    QStringList headings;
    for (auto* label :
         permissions->currentPage()->findChildren<QLabel*>(QStringLiteral("permissionTitle")))
        headings << label->text();
    QCOMPARE(headings.contains(QStringLiteral("Camera Permission")), english);
    QCOMPARE(headings.contains(QStringLiteral("摄像头权限")), !english);
}

void TestSettingsPages::languageChosenOnGeneralRelabelsEveryOpenPage() {
    SettingsWindow* general = open(SettingsSection::general);
    SettingsWindow* api = open(SettingsSection::api);
    SettingsWindow* sharing = open(SettingsSection::sharing);
    QVERIFY(general && api && sharing);
    auto* menu =
        general->currentPage()->findChild<QComboBox*>(QStringLiteral("interfaceLanguageMenu"));
    QVERIFY(menu);
    // With an empty store the interface starts in Chinese, so the switch to English below is a
    // real change.
    QCOMPARE(menu->accessibleName(), QStringLiteral("界面语言"));
    // Looked up by the stored code instead of the visible text, which depends on the current
    // language.
    const int english = menu->findData(QStringLiteral("en"));
    menu->setCurrentIndex(english);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test
    // emits it to stand for the click.
    emit menu->activated(english);
    QCOMPARE(InterfaceText::kLanguage.read(m_rig->services().settings()), QStringLiteral("en"));
    // The choice was made in one window, yet the pages of the other two must change as well,
    // without the event loop running.
    QVERIFY(rowTitles(general->currentPage()).contains(QStringLiteral("Interface Language")));
    QVERIFY(rowTitles(api->currentPage()).contains(QStringLiteral("Enable HTTP Service")));
    QVERIFY(rowTitles(sharing->currentPage()).contains(QStringLiteral("Network Interface")));
    QCOMPARE(general->windowTitle(), QStringLiteral("Settings"));
}

void TestSettingsPages::generalTranslationSwitchShowsTranslateTo() {
    SettingsWindow* window = open(SettingsSection::general);
    QVERIFY(window);
    QWidget* page = window->currentPage();
    auto* translateTo = page->findChild<QComboBox*>(QStringLiteral("translateToMenu"));
    auto* toggle = page->findChild<ToggleSwitch*>(QStringLiteral("globalTranslationSwitch"));
    // isVisibleTo asks whether the menu would show if the page did, so the answer reflects the
    // menu's own hidden state and not that of the window.
    QVERIFY(!translateTo->isVisibleTo(page));
    QTest::mouseClick(toggle, Qt::LeftButton);
    QVERIFY(translateTo->isVisibleTo(page));
    QCOMPARE(translateTo->currentData(), QVariant("en-US"));
    auto* interval = page->findChild<QComboBox*>(QStringLiteral("intervalMenu"));
    // Turning translation on reveals the target language but leaves the interval menu disabled,
    // still showing its value.
    QVERIFY(!interval->isEnabled());
    QCOMPARE(interval->currentText(), QStringLiteral("30s"));
}

// Follows one port through typing and committing. A valid number is stored as it is typed, while
// one below the range stays in the field only until Return corrects it.
void TestSettingsPages::httpPortTypedAndCommitted() {
    SettingsWindow* window = open(SettingsSection::api);
    QVERIFY(window);
    auto* field = window->currentPage()->findChild<QLineEdit*>(QStringLiteral("apiPortField"));
    QCOMPARE(field->text(), QStringLiteral("18080"));
    field->setFocus();
    field->selectAll();
    // The letter is refused and the digits around it are kept, so "80a80" becomes 8080, which is
    // stored without Return.
    QTest::keyClicks(field, QStringLiteral("80a80"));
    QCOMPARE(field->text(), QStringLiteral("8080"));
    QCOMPARE(m_rig->services().apiSettings().port(), qint64(8080));
    field->selectAll();
    // The field now reads 8, which is too small to store, so the service settings keep 8080.
    QTest::keyClicks(field, QStringLiteral("8"));
    QCOMPARE(m_rig->services().apiSettings().port(), qint64(8080));
    // Committing raises 8 to the lower limit: both the field and the stored port become 1024.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(field->text(), QStringLiteral("1024"));
    QCOMPARE(m_rig->services().apiSettings().port(), qint64(1024));
    auto* status = window->currentPage()->findChild<QLabel*>(QStringLiteral("apiStatus"));
    // The service was never switched on, so editing the port alone leaves it reported as not
    // enabled.
    QCOMPARE(status->text(), QStringLiteral("未启用"));
}

void TestSettingsPages::sharingSwitchDimsItsCardAndPortsStorePerKeystroke() {
    SettingsWindow* window = open(SettingsSection::sharing);
    QVERIFY(window);
    QWidget* page = window->currentPage();
    auto* card = page->findChild<QWidget*>(QStringLiteral("lanBroadcastCard"));
    auto* lan = page->findChild<ToggleSwitch*>(QStringLiteral("lanSharingSwitch"));
    // LAN sharing is on by default, so the single click below turns it off, disables the card and
    // stores false.
    QVERIFY(card->isEnabled());
    QTest::mouseClick(lan, Qt::LeftButton);
    QVERIFY(!card->isEnabled());
    QCOMPARE(SharingPageState::kLanEnabled.read(m_rig->services().settings()), false);
    auto* wendrelPort = page->findChild<QLineEdit*>(QStringLiteral("wendrelPortField"));
    auto* wendrel = page->findChild<ToggleSwitch*>(QStringLiteral("wendrelSwitch"));
    QTest::mouseClick(wendrel, Qt::LeftButton);
    wendrelPort->setFocus();
    wendrelPort->selectAll();
    // The letter is dropped, leaving 40, and that is stored at once without Return. The HTTP port
    // field differs: there a number below 1024 is not stored while typing.
    QTest::keyClicks(wendrelPort, QStringLiteral("4x0"));
    QCOMPARE(wendrelPort->text(), QStringLiteral("40"));
    QCOMPARE(SharingPageState::kWendrelPort.read(m_rig->services().settings()), qint64(40));
    auto* status = page->findChild<QLabel*>(QStringLiteral("wendrelStatus"));
    // Asks only for some status text, not for a particular outcome of listening on the typed port.
    QVERIFY(!status->text().isEmpty());
}

// With two permissions granted and one restricted, only the restricted one's card may offer a
// button.
void TestSettingsPages::permissionsPageOffersGrantWhileMissing() {
    m_permissions->statuses[PermissionKind::microphone] = SpeechAuthorizationStatus::authorized;
    m_permissions->statuses[PermissionKind::speechRecognition] =
        SpeechAuthorizationStatus::restricted;
    m_permissions->statuses[PermissionKind::camera] = SpeechAuthorizationStatus::authorized;
    SettingsWindow* window = open(SettingsSection::permissions);
    QVERIFY(window);
    QWidget* page = window->currentPage();
    // Finds the buttons inside a card given by object name. The card must exist on the page, since
    // the lookup result is used without a check.
    auto buttons = [page](const char* card) {
        return page->findChild<QWidget*>(QString::fromLatin1(card))->findChildren<QPushButton*>();
    };
    QVERIFY(buttons("microphonePermissionCard").isEmpty());
    QCOMPARE(buttons("speechPermissionCard").size(), 1);
    QVERIFY(!page->findChild<QWidget*>(QStringLiteral("systemSettingsCard")));
    // The symbol's name is read from a property on the icon label, because the drawn picture does
    // not reveal which symbol it is.
    QStringList symbols;
    for (auto* icon : page->findChildren<QLabel*>(QStringLiteral("permissionSymbol")))
        symbols << icon->property("symbolName").toString();
    QVERIFY(symbols.contains(QStringLiteral("waveform.slash")));
}

void TestSettingsPages::transcriptWindowShowsTheGateUntilBothAreGranted() {
    // Only the microphone is granted at the start. Speech recognition is still missing, which
    // keeps the gate up until the button is clicked.
    m_permissions->statuses[PermissionKind::microphone] = SpeechAuthorizationStatus::authorized;
    // Makes the fake grant whatever is requested, so the click can lead all the way to an open
    // window.
    m_permissions->grantOnRequest = true;
    ApplicationWindows windows(m_rig->services());
    MainWindow* main = windows.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
    QVERIFY(!m_rig->services().hasPermissions());
    auto* gate = main->findChild<QWidget*>(QStringLiteral("permissionGate"));
    QVERIFY(gate && gate->isVisible());
    QVERIFY(!main->findChild<QPushButton*>(QStringLiteral("openSystemSettingsButton")));
    auto* grant = main->findChild<QPushButton*>(QStringLiteral("grantPermissionsButton"));
    QCOMPARE(grant->text(), QStringLiteral("授予权限"));
    m_permissions->requests.clear();  // the root's own camera request at the first window
    QTest::mouseClick(grant, Qt::LeftButton);
    // Only the missing permission is requested; the microphone, already granted, is not asked for
    // again.
    QCOMPARE(m_permissions->requests, QList<PermissionKind>{PermissionKind::speechRecognition});
    // The last status label belongs to speech recognition, the row that changes. The wait lets the
    // answer arrive through the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(
        main->findChildren<QLabel*>(QStringLiteral("gateRowStatus")).last()->text(),
        QStringLiteral("已授予"), 20000);
    // Being granted does not close the gate at once. It stays until 500 ms have passed on the
    // rig's clock, which moves only when the test advances it, so the check cannot race with real
    // time.
    QVERIFY(gate->isVisible());
    m_rig->clock.advance(std::chrono::milliseconds(500));
    QVERIFY(m_rig->services().hasPermissions());
    QVERIFY(!gate->isVisible());
}

// A window whose permissions are confirmed when it appears hides the gate before its first
// paint, and never builds what the gate would have shown. A gate shown later has its content,
// in the language of that moment, before the window paints again.
void TestSettingsPages::gateContentIsBuiltOnlyToBeSeen() {
    // Both permissions are granted before the window is created, so the gate has no reason to
    // appear.
    m_permissions->statuses[PermissionKind::microphone] = SpeechAuthorizationStatus::authorized;
    m_permissions->statuses[PermissionKind::speechRecognition] =
        SpeechAuthorizationStatus::authorized;
    ApplicationWindows windows(m_rig->services());
    MainWindow* main = windows.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
    QVERIFY(m_rig->services().hasPermissions());
    auto* gate = main->findChild<QWidget*>(QStringLiteral("permissionGate"));
    // The gate widget itself exists but is hidden. The missing title and button below show that
    // its content was not built.
    QVERIFY(gate && !gate->isVisible());
    QVERIFY(!main->findChild<QLabel*>(QStringLiteral("permissionGateTitle")));
    QVERIFY(!main->findChild<QPushButton*>(QStringLiteral("grantPermissionsButton")));

    InterfaceText::kLanguage.write(m_rig->services().settings(), QStringLiteral("en"));
    // A language change must not build the content of a hidden gate either.
    QVERIFY(!main->findChild<QLabel*>(QStringLiteral("permissionGateTitle")));
    // Clearing the flag by hand brings the gate up while the fake still reports both permissions
    // as granted.
    m_rig->services().setHasPermissions(false);
    QVERIFY(gate->isVisible());
    auto* title = main->findChild<QLabel*>(QStringLiteral("permissionGateTitle"));
    QVERIFY(title);
    // English, because the content was built after the language had changed.
    QCOMPARE(title->text(), QStringLiteral("Permissions Required"));
    QCOMPARE(main->findChildren<QLabel*>(QStringLiteral("gateRowStatus")).size(), 2);
    // Both permissions are still authorised, so there is nothing to request and the button is
    // disabled.
    QVERIFY(!main->findChild<QPushButton*>(QStringLiteral("grantPermissionsButton"))->isEnabled());
}

// The page lists MIDI sources through the root's MIDI system, here the rig's stand-in.
void TestSettingsPages::automationPageListsTheRootsMIDISources() {
    // Added to the rig's MIDI system before the page is opened. The number 12345 comes back from
    // the page as the string id "12345".
    m_rig->midi->addSource(QStringLiteral("Pads"), 12345);
    SettingsWindow* window = open(SettingsSection::automation);
    QVERIFY(window);
    auto* page = window->findChild<AutomationPage*>();
    QVERIFY(page);
    const QList<MIDIInputSourceInfo> sources = page->state().listMidiSources();
    QCOMPARE(sources.size(), 1);
    QCOMPARE(sources.first().id, QStringLiteral("12345"));
    QCOMPARE(sources.first().name, QStringLiteral("Pads"));
}

// Moving between pages never moves the divider: the list keeps the width it had, in both
// languages, whatever a page would like to have.
void TestSettingsPages::sectionListKeepsItsWidthOnEveryPage_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("en") << true;
    QTest::newRow("zh") << false;
}

void TestSettingsPages::sectionListKeepsItsWidthOnEveryPage() {
    QFETCH(bool, english);
    // Set before the window opens, so its first layout already uses the labels of this language.
    m_rig->services().languageManager().setInterfaceLanguage(
        english ? LanguageManager::InterfaceLanguage::en : LanguageManager::InterfaceLanguage::zh);
    SettingsWindow* window = open(SettingsSection::channels);
    QVERIFY(window);
    auto* list = window->findChild<QListWidget*>(QStringLiteral("settingsSectionList"));
    QVERIFY(list);
    QCOMPARE(list->width(), SettingsWindow::kListWidth);
    auto* splitter = window->findChild<QSplitter*>(QStringLiteral("settingsSplitter"));
    QVERIFY(splitter);
    // Every deviation is collected and reported together, so one run names all the pages that
    // disturb the layout.
    QStringList moved;
    // At the window's first size and smallest size, and with the divider dragged wide.
    const struct {
        QSize window;
        int list;
    } setups[] = {{SettingsWindow::kDefaultSize, SettingsWindow::kListWidth},
                  {SettingsWindow::kMinimumSize, SettingsWindow::kListWidth},
                  {SettingsWindow::kMinimumSize, SettingsWindow::kListMaximumWidth}};
    for (const auto& setup : setups) {
        window->resize(setup.window);
        QApplication::processEvents();
        // Stands in for dragging the divider: the list gets the wanted width and the page takes
        // the rest. Events are processed before and after, so the baseline is read from a settled
        // layout.
        splitter->setSizes({setup.list, setup.window.width() - setup.list});
        QApplication::processEvents();
        // The baseline is the width actually reached, not the one requested, because the rule is
        // that changing pages alters nothing.
        const int width = list->width();
        // Where the rows are on screen: a row that moves under the pointer takes the next
        // click meant for its neighbour.
        const QPoint origin = list->mapTo(window, QPoint(0, 0));
        for (SettingsSection section : allSettingsSections()) {
            window->state().select(section);
            QApplication::processEvents();
            const QPoint at = list->mapTo(window, QPoint(0, 0));
            // The window's size is compared too, since a page with a large minimum size could grow
            // the window while the list keeps its width.
            if (list->width() != width || window->size() != setup.window || at != origin)
                moved << QStringLiteral(
                             "%1 at %2: list %3 (was %4) at %5,%6 (was %7,%8), "
                             "window %9")
                             .arg(settingsSectionKey(section))
                             .arg(setup.window.width())
                             .arg(list->width())
                             .arg(width)
                             .arg(at.x())
                             .arg(at.y())
                             .arg(origin.x())
                             .arg(origin.y())
                             .arg(window->width());
        }
    }
    QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QStringLiteral("; "))));
}

// The General page's scroll bar describes the page: its range is what the page holds
// beyond the visible part, and it stands at the top while the content does.
void TestSettingsPages::generalPageScrollBarFollowsTheContent_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("en") << true;
    QTest::newRow("zh") << false;
}

void TestSettingsPages::generalPageScrollBarFollowsTheContent() {
    QFETCH(bool, english);
    m_rig->services().languageManager().setInterfaceLanguage(
        english ? LanguageManager::InterfaceLanguage::en : LanguageManager::InterfaceLanguage::zh);
    // Reached from another page, as the operator reaches it.
    SettingsWindow* window = open(SettingsSection::channels);
    QVERIFY(window);
    window->state().select(SettingsSection::general);
    QApplication::processEvents();
    // The page must itself be a scroll area. If it is not, the cast gives null and the check below
    // ends the test.
    auto* page = qobject_cast<QScrollArea*>(window->currentPage());
    QVERIFY(page);
    QScrollBar* bar = page->verticalScrollBar();
    QWidget* content = page->widget();
    // The visible height is the reference for the bar: with a viewport of 500 and content of 800,
    // the page step is 500 and the maximum 300. Content that fits would give a maximum of 0.
    const int viewport = page->viewport()->height();
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->pageStep(), viewport);
    QCOMPARE(bar->maximum(), std::max(0, content->height() - viewport));
    QVERIFY(!bar->invertedAppearance());
    QCOMPARE(bar->value(), 0);
    QCOMPARE(content->y(), 0);
    // The content holds the cards and little else.
    int bottom = 0;
    // Only direct, visible children count: nested widgets have coordinates relative to their own
    // parent, and hidden cards take up no space.
    for (QWidget* child : content->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible())
            bottom = std::max(bottom, child->geometry().bottom());
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the height.
    // Beyond that, only a top and a bottom margin are allowed, which rules out a blank stretch to
    // scroll through.
    QVERIFY2(content->height() <= bottom + 1 + 2 * SettingsPage::kMargin,
             qPrintable(
                 QStringLiteral("content %1, cards end at %2").arg(content->height()).arg(bottom)));
    QVERIFY(bar->maximum() > 0);  // the window is shorter than the page
    // The thumb stands at the top while the content does, at the bottom at its end, and it
    // is told apart from the groove around it (3:1 at least), in light and dark.
    const auto luminance = [](QColor c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    // The lighter colour always goes on top, so the order of the arguments does not matter. Black
    // and white give 1.05 / 0.05 = 21, and equal colours give 1.
    const auto contrast = [&](QColor a, QColor b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    // The colours a little from the top and a little from the bottom, in the bar's middle,
    // as the window shows them.
    const auto ends = [&] {
        const QImage shot = window->grab().toImage();
        // The samples lie a twentieth of the height in from each end: for a bar 400 high, at 20
        // and 380. The thumb has to cover the sample at the end where it stands and leave the
        // other one to the groove.
        const QPoint top = bar->mapTo(window, QPoint(bar->width() / 2, bar->height() / 20));
        const QPoint bottom =
            bar->mapTo(window, QPoint(bar->width() / 2, bar->height() - bar->height() / 20));
        return std::pair{shot.pixelColor(top), shot.pixelColor(bottom)};
    };
    // The palette belongs to the whole application, so it is kept here and put back after the loop
    // for the tests that follow.
    const QPalette original = QApplication::palette();
    for (const QPalette& palette : {AppearancePalette::light(), AppearancePalette::dark()}) {
        QApplication::setPalette(palette);
        // Lets the windows take in the new palette before their colours are sampled.
        QApplication::processEvents();
        bar->setValue(0);
        QCOMPARE(content->y(), 0);
        const auto [thumbAtTop, grooveBelow] = ends();
        QVERIFY2(contrast(thumbAtTop, grooveBelow) >= 3.0,
                 qPrintable(thumbAtTop.name() + QStringLiteral(" on ") + grooveBelow.name()));
        bar->setValue(bar->maximum());
        // At the end of its range the bar has moved the content up by exactly the hidden height.
        QCOMPARE(content->y(), -bar->maximum());
        const auto [grooveAbove, thumbAtBottom] = ends();
        // The two samples have swapped roles, and within one palette the thumb and the groove must
        // keep their colours wherever the thumb stands.
        QCOMPARE(grooveAbove, grooveBelow);
        QCOMPARE(thumbAtBottom, thumbAtTop);
    }
    QApplication::setPalette(original);
}

QTEST_MAIN(TestSettingsPages)
#include "tst_settings_pages.moc"
