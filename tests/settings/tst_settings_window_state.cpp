/*
 * Drives SettingsWindowState without a window and checks what it tells its view: the selected
 * section, the toolbar, the layout toggle and the add chooser. Tests act through the state's
 * methods, the settings store or the notification center, then read getters, signal counts and the
 * names collected by a NotificationPostLog. Qt Test calls init() before and cleanup() after every
 * data row, so each row works on its own store and center. Results are compared straight after the
 * call, with no event loop run in between, so the state has to react synchronously.
 */
#include <QSignalSpy>
#include <QtTest>

#include "app/settings_window_state.h"
#include "notification_post_log.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

// Qt Test pairs slots by name: `x_data()` fills a table and `x()` then runs once per row, so a
// renamed test needs its data slot renamed with it.
class TestSettingsWindowState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sectionsListInOrderWithTitlesAndSymbols_data();
    void sectionsListInOrderWithTitlesAndSymbols();
    void opensOnChannelsWithToggleAndAdd();
    void toolbarBelongsToThreeSections_data();
    void toolbarBelongsToThreeSections();
    void layoutToggleShowsAndStoresTheOtherLayout();
    void addButtonPostsThePageNotification_data();
    void addButtonPostsThePageNotification();
    void addChooserPostsTheChosenActionOnce_data();
    void addChooserPostsTheChosenActionOnce();
    void leavingChannelsClosesTheChooser();
    void fileMenuRequestSelectsChannels_data();
    void fileMenuRequestSelectsChannels();

private:
    // One folder object serves the whole run. It is declared before the store, so it is also
    // destroyed after it.
    SettingsTestFolder m_folder;
    std::unique_ptr<SettingsStore> m_store;
    std::unique_ptr<NotificationCenter> m_center;
};

void TestSettingsWindowState::init() {
    m_store = std::make_unique<SettingsStore>(m_folder.freshPath());
    m_center = std::make_unique<NotificationCenter>();
}

// The state under test is a local of each test function, so it is already gone, even after a
// failed check, when the center and store it was built on are released.
void TestSettingsWindowState::cleanup() {
    m_center.reset();
    m_store.reset();
}

// A plain string literal streamed into a row becomes a QString decoded from UTF-8, so the Chinese
// titles need no wrapper, but the columns must stay of type QString.
void TestSettingsWindowState::sectionsListInOrderWithTitlesAndSymbols_data() {
    QTest::addColumn<SettingsSection>("section");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("symbol");
    using S = SettingsSection;
    QTest::newRow("general") << S::general << 0 << "General"
                             << "通用"
                             << "gearshape";
    QTest::newRow("channels") << S::channels << 1 << "Channels"
                              << "频道"
                              << "waveform";
    QTest::newRow("keywords") << S::keywords << 2 << "Keywords"
                              << "关键词"
                              << "key";
    QTest::newRow("automation") << S::automation << 3 << "Automation"
                                << "自动化"
                                << "wand.and.stars";
    QTest::newRow("permissions") << S::permissions << 4 << "Permissions"
                                 << "权限"
                                 << "lock.shield";
    QTest::newRow("gestures") << S::gestures << 5 << "Gestures"
                              << "手势"
                              << "hand.raised";
    QTest::newRow("api") << S::api << 6 << "HTTP Service"
                         << "HTTP服务"
                         << "network";
    QTest::newRow("sharing") << S::sharing << 7 << "Sharing"
                             << "共享"
                             << "antenna.radiowaves.left.and.right";
    QTest::newRow("exportBackup") << S::exportBackup << 8 << "Export & Backup"
                                  << "导出与备份"
                                  << "square.and.arrow.up";
}

void TestSettingsWindowState::sectionsListInOrderWithTitlesAndSymbols() {
    QFETCH(SettingsSection, section);
    QFETCH(int, row);
    QFETCH(QString, english);
    QFETCH(QString, chinese);
    QFETCH(QString, symbol);
    // The size check completes the index check: nine rows with the distinct indexes 0 to 8 fill a
    // list of nine, so no section can be repeated or left out of the table. A new section needs a
    // new row and a new size here.
    QCOMPARE(allSettingsSections().size(), 9);
    QCOMPARE(allSettingsSections().indexOf(section), row);
    // The flag picks the language: true gives the English title, false the Chinese one.
    QCOMPARE(settingsSectionTitle(section, true), english);
    QCOMPARE(settingsSectionTitle(section, false), chinese);
    QCOMPARE(settingsSectionSymbol(section), symbol);
}

void TestSettingsWindowState::opensOnChannelsWithToggleAndAdd() {
    SettingsWindowState state(*m_store, *m_center);
    QCOMPARE(state.selectedSection(), SettingsSection::channels);
    QVERIFY(state.hasToolbar());
    QVERIFY(state.showsLayoutToggle());
    QVERIFY(!state.showingChannelAddMenu());
    // Nothing is stored yet, so the list layout is showing. Symbol and tooltip name the layout a
    // press leads to, here the matrix, not the current one.
    QCOMPARE(state.layoutToggleSymbol(), QStringLiteral("circle.grid.3x3"));
    QCOMPARE(state.layoutToggleToolTip(true), QStringLiteral("Switch to Routing Matrix"));
    QCOMPARE(state.layoutToggleToolTip(false), QStringLiteral("切换为路由矩阵"));
}

// Channels, the third section with a toolbar, has no row: the state starts there, while the test
// body expects one change signal from select(). opensOnChannelsWithToggleAndAdd() covers it.
void TestSettingsWindowState::toolbarBelongsToThreeSections_data() {
    QTest::addColumn<SettingsSection>("section");
    QTest::addColumn<bool>("toolbar");
    QTest::addColumn<bool>("toggle");
    QTest::newRow("general") << SettingsSection::general << false << false;
    QTest::newRow("keywords") << SettingsSection::keywords << true << false;
    QTest::newRow("automation") << SettingsSection::automation << true << false;
    QTest::newRow("permissions") << SettingsSection::permissions << false << false;
    QTest::newRow("gestures") << SettingsSection::gestures << false << false;
    QTest::newRow("api") << SettingsSection::api << false << false;
    QTest::newRow("sharing") << SettingsSection::sharing << false << false;
    QTest::newRow("exportBackup") << SettingsSection::exportBackup << false << false;
}

void TestSettingsWindowState::toolbarBelongsToThreeSections() {
    QFETCH(SettingsSection, section);
    QFETCH(bool, toolbar);
    QFETCH(bool, toggle);
    SettingsWindowState state(*m_store, *m_center);
    QSignalSpy changed(&state, &SettingsWindowState::selectedSectionChanged);
    state.select(section);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(state.hasToolbar(), toolbar);
    QCOMPARE(state.showsLayoutToggle(), toggle);

    // Pressing add where there is no add button changes nothing.
    NotificationPostLog log(*m_center);
    // Keywords and automation skip this part, since a press does post there;
    // addButtonPostsThePageNotification() checks those two.
    if (!toolbar) {
        state.pressAdd();
        QVERIFY(log.names.isEmpty());
        QVERIFY(!state.showingChannelAddMenu());
    }
}

void TestSettingsWindowState::layoutToggleShowsAndStoresTheOtherLayout() {
    // Written before the state is built, so the test starts as a window opened on a stored matrix
    // layout. The button then offers the list.
    SettingsWindowState::kChannelsMatrixLayout.write(*m_store, true);
    SettingsWindowState state(*m_store, *m_center);
    QCOMPARE(state.layoutToggleSymbol(), QStringLiteral("list.bullet.rectangle"));
    QCOMPARE(state.layoutToggleToolTip(true), QStringLiteral("Switch to List View"));
    QCOMPARE(state.layoutToggleToolTip(false), QStringLiteral("切换为列表视图"));

    QSignalSpy changed(&state, &SettingsWindowState::channelsMatrixLayoutChanged);
    state.toggleLayout();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(SettingsWindowState::kChannelsMatrixLayout.read(*m_store), false);
    // An unset key gives the list layout too, so reading false could also come from a removed key.
    // isStored() proves that the toggle wrote the value.
    QVERIFY(SettingsWindowState::kChannelsMatrixLayout.isStored(*m_store));
    QCOMPARE(state.layoutToggleSymbol(), QStringLiteral("circle.grid.3x3"));

    // Another writer of the key (the channels page) is followed too.
    SettingsWindowState::kChannelsMatrixLayout.write(*m_store, true);
    // The count goes from 1 to 2: the direct write to the store is announced once, just as the
    // state's own toggle was.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(state.layoutToggleSymbol(), QStringLiteral("list.bullet.rectangle"));
}

void TestSettingsWindowState::addButtonPostsThePageNotification_data() {
    QTest::addColumn<SettingsSection>("section");
    QTest::addColumn<QString>("posted");
    QTest::newRow("keywords") << SettingsSection::keywords << "SettingsAddKeyword";
    QTest::newRow("automation") << SettingsSection::automation << "SettingsAddAutomation";
}

void TestSettingsWindowState::addButtonPostsThePageNotification() {
    QFETCH(SettingsSection, section);
    QFETCH(QString, posted);
    SettingsWindowState state(*m_store, *m_center);
    state.select(section);
    // Logging starts after select(), so the log holds only what the press posts.
    NotificationPostLog log(*m_center);
    state.pressAdd();
    // Comparing the whole list checks the name and also that there was exactly one post.
    QCOMPARE(log.names, QStringList{posted});
    QVERIFY(!state.showingChannelAddMenu());
}

// Choices 0 to 3 are indexes into addChooserActions(). The -1 is no index but this table's mark
// for closing the chooser without choosing. Cancel and dismissal both expect an empty list of
// posts.
void TestSettingsWindowState::addChooserPostsTheChosenActionOnce_data() {
    QTest::addColumn<int>("choice");
    QTest::addColumn<QStringList>("posted");
    QTest::newRow("channel") << 0 << QStringList{"SettingsAddChannelMenu"};
    QTest::newRow("group") << 1 << QStringList{"SettingsAddGroupMenu"};
    QTest::newRow("network source") << 2 << QStringList{"SettingsAddNetworkSourceMenu"};
    QTest::newRow("cancel") << 3 << QStringList{};
    QTest::newRow("dismissed") << -1 << QStringList{};
}

// On channels the add button only opens the chooser, and the post waits for the choice. For the
// row "group", pressAdd() opens it with nothing logged, then chooseAddAction(1) closes it and
// leaves the single name "SettingsAddGroupMenu" in the log.
void TestSettingsWindowState::addChooserPostsTheChosenActionOnce() {
    QFETCH(int, choice);
    QFETCH(QStringList, posted);
    SettingsWindowState state(*m_store, *m_center);
    NotificationPostLog log(*m_center);
    QSignalSpy showing(&state, &SettingsWindowState::showingChannelAddMenuChanged);
    state.pressAdd();
    QVERIFY(state.showingChannelAddMenu());
    QVERIFY(log.names.isEmpty());
    if (choice < 0)
        state.dismissAddChooser();
    else
        state.chooseAddAction(choice);
    QVERIFY(!state.showingChannelAddMenu());
    // One signal for opening and one for closing. A third would mean that the close was announced
    // twice.
    QCOMPARE(showing.count(), 2);
    QCOMPARE(log.names, posted);

    // The actions do not depend on the row. Their order is what gives the choice numbers in the
    // table their meaning, so reordering them means changing both places.
    const auto& actions = SettingsWindowState::addChooserActions();
    QCOMPARE(actions.size(), 4);
    QCOMPARE(actions.at(0).english, QStringLiteral("Add Channel"));
    QCOMPARE(actions.at(1).chinese, QStringLiteral("添加组"));
    QCOMPARE(actions.at(2).english, QStringLiteral("Add Network Source"));
    QCOMPARE(actions.at(3).english, QStringLiteral("Cancel"));
    QCOMPARE(actions.at(3).chinese, QStringLiteral("取消"));
    QVERIFY(actions.at(3).isCancel());
}

// The open chooser is a flag in the state, so select() has to clear it; otherwise it would still
// read as open while the keywords page is selected.
void TestSettingsWindowState::leavingChannelsClosesTheChooser() {
    SettingsWindowState state(*m_store, *m_center);
    state.pressAdd();
    state.select(SettingsSection::keywords);
    QVERIFY(!state.showingChannelAddMenu());
}

void TestSettingsWindowState::fileMenuRequestSelectsChannels_data() {
    QTest::addColumn<QString>("request");
    QTest::newRow("channel") << "RequestCreateChannelFromFileMenu";
    QTest::newRow("group") << "RequestCreateGroupFromFileMenu";
    QTest::newRow("network source") << "RequestCreateNetworkSourceFromFileMenu";
}

void TestSettingsWindowState::fileMenuRequestSelectsChannels() {
    QFETCH(QString, request);
    SettingsWindowState state(*m_store, *m_center);
    // Moves off channels first, because the state starts there and the request would otherwise
    // change nothing. The spy comes after this move and so counts only the request's own change.
    state.select(SettingsSection::keywords);
    QSignalSpy changed(&state, &SettingsWindowState::selectedSectionChanged);
    m_center->post(request);
    QCOMPARE(state.selectedSection(), SettingsSection::channels);
    QCOMPARE(changed.count(), 1);
    // Already on channels: the page stays as it is.
    m_center->post(request);
    // Still 1: the repeated request finds channels selected and emits no second signal.
    QCOMPARE(changed.count(), 1);
}

// Runs on a QCoreApplication, so no display is needed. The .moc include below it is required
// because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestSettingsWindowState)
#include "tst_settings_window_state.moc"
