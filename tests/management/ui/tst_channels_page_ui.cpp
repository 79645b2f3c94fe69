/*
 * Drives the channels page in a shown window the way a user would, through menu notifications,
 * mouse clicks and key presses, and checks the outcome in the channel manager, the cards and the
 * open dialogs. Each test function gets a new rig, fake registry, fake alerts, notification center
 * and window from init(), and cleanup() takes them down with the window first. The tests cover the
 * channel editor, the network import sheet, the group editor and the cards' edit symbol. Two
 * import tests build their own rig and dialog and share just the fake registry with the page.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "../import_test_host.h"
#include "../management_rig.h"
#include "fake_alert_presenter.h"
#include "fake_service_registry.h"
#include "management/channel_editor_state.h"
#include "management/channel_input_level_monitor.h"
#include "management/ui/channel_card.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/channel_level_threshold_bar.h"
#include "management/ui/channels_page.h"
#include "management/ui/group_card_view.h"
#include "management/ui/group_edit_dialog.h"
#include "management/ui/network_source_import_dialog.h"
#include "network/lan_source_browser.h"
#include "network/network_source_import_state.h"
#include "platform/notification_center.h"
#include "record_list_fill.h"
#include "widgets/symbol_icons.h"

class TestChannelsPageUi : public QObject {
    Q_OBJECT

    std::unique_ptr<ManagementRig> m_rig;
    // This and the members below are handed to the page by reference in init(), so they have to
    // outlive it.
    std::unique_ptr<FakeServiceRegistry> m_registry;
    std::unique_ptr<FakeAlertPresenter> m_alerts;
    std::unique_ptr<NotificationCenter> m_center;
    std::unique_ptr<QWidget> m_window;
    // Owned by m_window as its child, so it must not be deleted here. It dangles from cleanup()
    // until the next init() sets it again.
    ChannelsPage* m_page = nullptr;

    // Finds the first descendant of type T whose accessible name matches exactly, or nullptr.
    // Accessible names follow the interface language, so pass the text of the language that is set
    // at the time of the call.
    template <typename T>
    static T* button(QWidget* root, const QString& accessibleName) {
        for (T* b : root->findChildren<T*>()) {
            if (b->accessibleName() == accessibleName)
                return b;
        }
        return nullptr;
    }

    // The row of the shown host's remote channel `name` in the import sheet, -1 when none.
    static int remoteRow(NetworkSourceImportDialog& dialog, const QString& name) {
        auto* list = dialog.findChild<QListView*>("remoteChannels");
        // A missing list ends the loop at once and gives -1, the same answer as an unknown name,
        // so callers can poll this until the host's rows have arrived.
        for (int row = 0; list && row < list->model()->rowCount(); ++row) {
            if (list->model()->index(row, 0).data(Qt::AccessibleTextRole).toString() == name)
                return row;
        }
        return -1;
    }
    // What the button of that row says (its accessible description).
    static QString remoteAction(NetworkSourceImportDialog& dialog, int row) {
        // Needs a dialog that has the list, and a row that exists, such as one from remoteRow;
        // unlike there, the list isn't checked for null.
        auto* list = dialog.findChild<QListView*>("remoteChannels");
        return list->model()->index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    }
    // The action sits inside a list row and isn't looked up as a button widget, so the click goes
    // to the viewport at the middle of the rectangle the dialog reports for that row.
    static void clickAdd(NetworkSourceImportDialog& dialog, int row) {
        auto* list = dialog.findChild<QListView*>("remoteChannels");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, dialog.addButtonRect(row).center());
    }

private slots:
    // Runs once before the first test, so the icon theme is in place before a page or card asks
    // for a symbol.
    void initTestCase() { SymbolIcons::installIconTheme(); }

    // Runs before each test function. The order matters: the page is constructed from the objects
    // made above it.
    void init() {
        m_rig = std::make_unique<ManagementRig>();
        // The tests compare English texts; those that check the Chinese ones switch over
        // themselves.
        m_rig->setEnglish(true);
        m_registry = std::make_unique<FakeServiceRegistry>();
        m_alerts = std::make_unique<FakeAlertPresenter>();
        m_center = std::make_unique<NotificationCenter>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(800, 600);
        m_page = new ChannelsPage({m_rig->channels, m_rig->languages, m_rig->store, m_rig->hardware,
                                   *m_registry, m_rig->clock, *m_alerts, *m_center},
                                  m_window.get());
        m_page->resize(800, 600);
        m_window->show();
        // Mouse and key events need a window that is really on screen, so no test starts before it
        // is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get(), 20000));
        // Input devices arrive some time after the page is made. Waiting for both keeps tests that
        // expect "Desk Mic" as the source from running against an empty list.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_page->state().audioDeviceManager().availableInputDevices().size(), 2, 20000);
    }
    // Reverse order of creation: the window goes first because it destroys the page, which was
    // built on the other objects.
    void cleanup() {
        m_window.reset();
        m_center.reset();
        m_alerts.reset();
        m_registry.reset();
        m_rig.reset();
    }

    void addMenuOpensTheEditorAndShortcutsDecide() {
        // The menu entry is simulated by its notification. The dialog has to exist as soon as post
        // returns, while its becoming visible may take a few event loop turns.
        m_center->post(ChannelsPageState::kSettingsAddChannelMenu);
        ChannelEditorDialog* dialog = m_page->channelEditorDialog();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), 20000);
        auto* save = button<QPushButton>(dialog, "Save");
        QVERIFY(save);
        QVERIFY(!save->isEnabled());
        // Ctrl+Return does nothing while the name is empty.
        QTest::keyClick(dialog, Qt::Key_Return, Qt::ControlModifier);
        // Covers the shortcut as well as the button: a disabled Save must not be bypassed from the
        // keyboard.
        QVERIFY(dialog->isVisible());

        auto* name = dialog->findChild<QLineEdit*>("channelName");
        QCOMPARE(name->accessibleName(), QStringLiteral("Channel Name"));
        name->setFocus();
        QTest::keyClicks(name, "Stage");
        // A name is all that was missing; device and input already have usable defaults.
        QVERIFY(save->isEnabled());
        // Escape cancels: nothing is stored.
        QTest::keyClick(name, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->channelEditorDialog(), 20000);
        // Checked after the editor is gone, so a write made while closing would be noticed too.
        QVERIFY(m_rig->channels.channels().isEmpty());

        m_center->post(ChannelsPageState::kSettingsAddChannelMenu);
        // Both pointers are fetched again, since the cancelled editor and its name field no longer
        // belong to the page.
        dialog = m_page->channelEditorDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->isVisible(), 20000);
        name = dialog->findChild<QLineEdit*>("channelName");
        name->setFocus();
        QTest::keyClicks(name, "Stage");
        QTest::keyClick(name, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(m_rig->channels.channels().size(), 1, 20000);
        // The exact match also shows that the text typed before the cancel didn't carry over into
        // the new editor.
        QCOMPARE(m_rig->channels.channels().first().name, QStringLiteral("Stage"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_page->channelEditorDialog(), 20000);

        // The card shows at once, with its source line.
        ChannelCard* card = m_page->card(m_rig->channels.channels().first().id);
        QVERIFY(card);
        // No source was chosen in the editor, so this is the default: the first input of "Desk
        // Mic".
        QCOMPARE(card->subtitle(), QStringLiteral("Desk Mic - Channel 1"));
    }

    // Clicks at two places on the meter and reads the resulting threshold from the value label.
    void pressOnTheBarSetsTheThreshold() {
        m_page->state().beginNewChannel();
        ChannelEditorDialog* dialog = m_page->channelEditorDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->isVisible(), 20000);
        auto* bar = dialog->findChild<ChannelLevelThresholdBar*>();
        QVERIFY(bar);
        QCOMPARE(bar->accessibleName(), QStringLiteral("Noise Threshold"));
        auto* value = bar->findChild<QLabel*>("noiseThresholdValue");
        // The starting threshold of a new channel, before the bar is touched.
        QCOMPARE(value->text(), QStringLiteral("0.012"));
        const QRect meter = bar->meterRect();
        // The expected values fit a logarithmic scale from 0.001 to 1: at 56.6 % of the width,
        // 0.001 * 1000^0.566 is about 0.0499, which the label shows as 0.050. A linear scale with
        // the same ends would give about 0.566.
        const int x = qRound(meter.width() * 0.566);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, meter.center().y()));
        QCOMPARE(value->text(), QStringLiteral("0.050"));
        // A plain click counts as a drag for the editor state; no mouse move is needed.
        QVERIFY(m_page->state().channelEditor()->thresholdDragged());
        // The left end stands for the smallest threshold, 0.001, and not for zero.
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(0, meter.center().y()));
        QCOMPARE(value->text(), QStringLiteral("0.001"));
    }

    // Opens a stored channel with the plug-in flag set, clears the flag in the editor, then
    // switches the language while the dialog stays open.
    void editorRelabelsAndDisablesPickersForThePlugIn() {
        Channel channel = m_rig->stored("Plug-in");
        channel.wendrelEnabled = true;
        m_rig->channels.addChannel(channel);
        // Goes through the page state directly, without a click on the card.
        m_page->state().requestEditChannel(channel);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_page->channelEditorDialog() && m_page->channelEditorDialog()->isVisible(), 20000);
        ChannelEditorDialog* dialog = m_page->channelEditorDialog();
        auto* device = dialog->findChild<QComboBox*>("audioInputDevice");
        QVERIFY(!device->isEnabled());
        // The disabled picker still shows a device instead of going blank.
        QCOMPARE(device->currentText(), QStringLiteral("Desk Mic"));
        auto* wendrel = dialog->findChild<QCheckBox*>("allowWendrel");
        // Clears the flag in the open editor without saving. The checks that follow don't wait, so
        // the picker and the level monitor must react within the click.
        wendrel->click();
        QVERIFY(device->isEnabled());
        QVERIFY(m_page->state().channelEditor()->monitor().isCapturing());

        // The open dialog has to relabel itself in place: the same dialog pointer is used after
        // the switch, and Save is now found under its Chinese name.
        m_rig->setEnglish(false);
        QCOMPARE(dialog->findChild<QLineEdit*>("channelName")->accessibleName(),
                 QStringLiteral("频道名称"));
        QVERIFY(button<QPushButton>(dialog, QStringLiteral("保存")));
    }

    // Walks the whole import by hand: type in a host, open it from the host list by mouse and by
    // keyboard, then add its one channel to the local list.
    void addChannelBecomesAdded() {
        // A local server that offers one group, "Crew", with one channel, "Mic". It is a local
        // variable, so it keeps serving until the test ends.
        ImportTestHost host(ImportTestHost::snapshot(
            "Studio iPad",
            {LANSharedGroup{
                "g", "Crew", std::nullopt, false, {ImportTestHost::defaultSource("Mic")}, {}}}));
        m_center->post(ChannelsPageState::kSettingsAddNetworkSourceMenu);
        NetworkSourceImportDialog* dialog = m_page->importDialog();
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->isVisible(), 20000);

        dialog->showManualAdd();
        auto* hostField = dialog->findChild<QLineEdit*>("manualHost");
        auto* portField = dialog->findChild<QLineEdit*>("manualPort");
        auto* add = button<QPushButton>(dialog, "Add");
        // With no host typed in yet, Add must stay disabled.
        QVERIFY(!add->isEnabled());
        QTest::keyClicks(hostField, "127.0.0.2");
        // keyClicks inserts into what is already there, so the field is emptied first; otherwise
        // the port would be appended to any preset text.
        portField->clear();
        QTest::keyClicks(portField, QString::number(host.port()));
        QVERIFY(add->isEnabled());
        add->click();

        // Hosts added by hand are identified by "manual:", the typed host and the port. The port
        // comes from the test server and can't be written as a constant.
        const QString key = QStringLiteral("manual:127.0.0.2:%1").arg(host.port());
        // Channels become addable once the host's snapshot has arrived, so this also waits for the
        // connection.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->state().addableChannels(key).isEmpty(), 20000);
        // The host list: an accessible row named after the host, opened by a click or Return.
        dialog->showHostList();
        auto* hosts = dialog->findChild<QListView*>("hosts");
        QVERIFY(hosts);
        QTRY_COMPARE_WITH_TIMEOUT(hosts->model()->rowCount(), 1, 20000);
        const QModelIndex studio = hosts->model()->index(0, 0);
        QCOMPARE(studio.data(Qt::AccessibleTextRole).toString(), QStringLiteral("Studio iPad"));
        // Just the beginning is compared, so the description may go on after the connection
        // status.
        QVERIFY(studio.data(Qt::AccessibleDescriptionRole).toString().startsWith("Connected"));
        // visualRect is in viewport coordinates, so the click has to go to the viewport and not to
        // the list itself.
        QTest::mouseClick(hosts->viewport(), Qt::LeftButton, {},
                          hosts->visualRect(studio).center());
        QCOMPARE(dialog->shownHost(), key);
        // Back to the host list, so that the Return key opens the host from the same starting
        // point as the click did.
        dialog->showHostList();
        hosts->setFocus();
        // Return acts on the current row, so it has to be set before the key press.
        hosts->setCurrentIndex(studio);
        QTest::keyClick(hosts, Qt::Key_Return);
        QCOMPARE(dialog->shownHost(), key);
        int row = -1;
        // The assignment inside the condition runs again at each poll, so row holds the found
        // index once the wait succeeds.
        QTRY_VERIFY_WITH_TIMEOUT((row = remoteRow(*dialog, "Mic")) >= 0, 20000);
        QCOMPARE(remoteAction(*dialog, row), QStringLiteral("Add Channel"));
        clickAdd(*dialog, row);
        // The row number is still valid after the import: the row stays in its place and changes
        // only its action.
        QTRY_COMPARE_WITH_TIMEOUT(remoteAction(*dialog, row), QStringLiteral("Added"), 20000);
        QCOMPARE(m_rig->channels.channels().size(), 1);
        // An added channel's button takes no second import.
        clickAdd(*dialog, row);
        QCOMPARE(m_rig->channels.channels().size(), 1);

        const Channel imported = m_rig->channels.channels().first();
        // The source line carries the host's name in lower case, "Studio iPad" becoming "studio
        // ipad", and "Network Source" where a local channel shows its input number.
        QCOMPARE(m_page->card(imported.id)->subtitle(),
                 QStringLiteral("studio ipad - Network Source"));
    }

    // A host offering ten thousand channels costs the sheet what a host offering a hundred
    // does: the same widgets, and an import (a change of the local channels that makes every
    // row of the host "Added") redraws the rows instead of building them again.
    void importSheetCostsWhatItShows() {
        // Widget count of the dialog in each round, the small host first; the two are compared
        // after the loop.
        QList<int> widgets;
        for (const int offered : {100, 10000}) {
            // Rig, browser, state and dialog are local to the round, so the second host starts
            // with no channels or widgets left from the first.
            ManagementRig rig;
            rig.setEnglish(true);
            // Leaves room for exactly one more channel. The import thus succeeds and also runs
            // against a local list as long as it can get; one more record here and it would be
            // refused.
            fillRecordLists(rig.channels, ChannelManager::kMaxChannels - 1, 0);
            LANSourceBrowser browser(*m_registry, rig.clock);
            NetworkSourceImportState state(rig.channels, browser, rig.store);
            NetworkSourceImportDialog dialog(state);
            QList<LANSharedGroup> groups;
            // Each group holds a single channel, so the number of groups equals the number of rows
            // expected in the list.
            for (int i = 0; i < offered; ++i)
                groups << LANSharedGroup{
                    QStringLiteral("g%1").arg(i),
                    QStringLiteral("Group %1").arg(i),
                    std::nullopt,
                    false,
                    {ImportTestHost::defaultSource(QStringLiteral("Mic %1").arg(i))},
                    {}};
            ImportTestHost host(ImportTestHost::snapshot("Studio iPad", groups));
            browser.addManualEndpoint(QStringLiteral("127.0.0.2"), host.port());
            const QString key = QStringLiteral("manual:127.0.0.2:%1").arg(host.port());
            // Waits for the full number and not just for a first channel, because the row count
            // below is compared without a wait.
            QTRY_COMPARE_WITH_TIMEOUT(state.addableChannels(key).size(), offered, 20000);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog, 20000));
            dialog.showHost(key);
            auto* list = dialog.findChild<QListView*>("remoteChannels");
            QVERIFY(list && list->isVisible());
            QCOMPARE(list->model()->rowCount(), offered);
            // Taken with the list on screen and filled but before the import, so it can also serve
            // as the reference for the count after it.
            widgets << int(dialog.findChildren<QWidget*>().size());

            // Created after the rows were loaded, so it counts just the resets that the import
            // causes.
            QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
            // The last row is watched while row 0 is imported, which shows that the change reaches
            // the end of the list.
            const int last = offered - 1;
            QCOMPARE(remoteAction(dialog, last), QStringLiteral("Add Channel"));
            // One round uses the mouse and the other the keyboard, which covers both ways to add a
            // channel without a third round.
            if (offered == 100) {
                clickAdd(dialog, 0);
            } else {  // from the keyboard
                list->setFocus();
                list->setCurrentIndex(list->model()->index(0, 0));
                QTest::keyClick(list, Qt::Key_Return);
            }
            QTRY_COMPARE_WITH_TIMEOUT(remoteAction(dialog, last), QStringLiteral("Added"), 20000);
            // One channel was added to kMaxChannels - 1, even though many rows changed to "Added".
            QCOMPARE(rig.channels.channels().size(), ChannelManager::kMaxChannels);
            // A model reset would make the view drop its selection and lay out all rows again;
            // none may happen.
            QCOMPARE(resets.count(), 0);
            // The import itself must not create widgets for rows either.
            QCOMPARE(int(dialog.findChildren<QWidget*>().size()), widgets.last());
        }
        // The count for 10000 channels must equal the one for 100. A widget per row would make
        // them differ by thousands.
        QCOMPARE(widgets.last(), widgets.first());
    }

    // An import refused at a full channel list leaves the row's button as it was and says
    // why under the list, in the interface language and again when it changes; showing a
    // host again starts without the message.
    void importAtAFullListSaysWhy() {
        ManagementRig rig;
        rig.setEnglish(true);
        // Fills the list to its limit, so the next import has to be refused.
        fillRecordLists(rig.channels, ChannelManager::kMaxChannels, 0);
        LANSourceBrowser browser(*m_registry, rig.clock);
        NetworkSourceImportState state(rig.channels, browser, rig.store);
        NetworkSourceImportDialog dialog(state);
        ImportTestHost host(ImportTestHost::snapshot(
            "Studio iPad",
            {LANSharedGroup{
                "g", "Crew", std::nullopt, false, {ImportTestHost::defaultSource("Mic")}, {}}}));
        browser.addManualEndpoint(QStringLiteral("127.0.0.2"), host.port());
        const QString key = QStringLiteral("manual:127.0.0.2:%1").arg(host.port());
        // A full local list doesn't make the host's channel unavailable; the refusal comes when
        // the user tries to add it.
        QTRY_VERIFY_WITH_TIMEOUT(!state.addableChannels(key).isEmpty(), 20000);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 20000));
        dialog.showHost(key);
        auto* message = dialog.findChild<QLabel*>("importRefusal");
        // The label exists from the start and is merely hidden, so the pointer stays usable
        // through the rest of the test.
        QVERIFY(message && message->isHidden());
        int row = -1;
        QTRY_VERIFY_WITH_TIMEOUT((row = remoteRow(dialog, "Mic")) >= 0, 20000);
        clickAdd(dialog, row);
        const auto refusal = ChannelManager::Refusal::channelListFull;
        // The expected text is taken from the manager for the same refusal; the second argument
        // selects English, as in setEnglish. The test therefore holds when the wording changes.
        QTRY_COMPARE_WITH_TIMEOUT(message->text(),
                                  ChannelManager::refusalAlert(refusal, true).message, 20000);
        QVERIFY(message->isVisible());
        // The action must not change to "Added", since nothing was stored; the size check below
        // confirms that.
        QCOMPARE(remoteAction(dialog, row), QStringLiteral("Add Channel"));
        QCOMPARE(rig.channels.channels().size(), ChannelManager::kMaxChannels);
        rig.setEnglish(false);
        // The message is still showing, so the dialog has to know the reason for the refusal and
        // not just the finished text in order to say it in the other language.
        QTRY_COMPARE_WITH_TIMEOUT(message->text(),
                                  ChannelManager::refusalAlert(refusal, false).message, 20000);
        // Even showing the same host again counts as a new start and hides the message.
        dialog.showHost(key);
        QVERIFY(message->isHidden());
    }

    // The group editor is one sheet over the window. Untouched, it shows each request's
    // group in turn; holding edits, its card and the add request bring it forward with the
    // edits kept.
    void groupEditorIsOneSheetAtATime() {
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("FOH");
        m_rig->channels.addChannel(m_rig->stored(QStringLiteral("Stage")));
        m_rig->channels.addGroup(group);
        GroupCardView* card = m_page->groupCard(group.id);
        QVERIFY(card);
        auto* chevron = card->findChild<QToolButton*>(QStringLiteral("editChevron"));
        // Two requests in a row with no event loop turn between them, as with a double click; the
        // page has to end up with one editor.
        chevron->click();
        chevron->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            m_page->groupEditorDialog() && m_page->groupEditorDialog()->isVisible(), 20000);
        GroupEditDialog* editor = m_page->groupEditorDialog();
        QCOMPARE(editor->state().name(), QStringLiteral("FOH"));
        m_center->post(ChannelsPageState::kSettingsAddGroupMenu);
        // The same dialog object is reused: it changes to a new group with its own id and an empty
        // name, and no second sheet opens.
        QCOMPARE(m_page->groupEditorDialog(), editor);
        QVERIFY(editor->state().group()->id != group.id);
        QCOMPARE(editor->state().name(), QString());
        // The new group is still untouched, so the card's request may replace it with "FOH".
        chevron->click();
        QTRY_COMPARE_WITH_TIMEOUT(editor->state().name(), QStringLiteral("FOH"), 20000);
        // The text field has to follow the state, not just the state change.
        QCOMPARE(editor->findChild<QLineEdit*>(QStringLiteral("groupNameField"))->text(),
                 QStringLiteral("FOH"));

        // From here on the editor holds an edit, so neither of the next two requests may replace
        // its group.
        editor->state().setName(QStringLiteral("Typed"));
        chevron->click();
        m_center->post(ChannelsPageState::kSettingsAddGroupMenu);
        // Lets work queued by the two requests run, so a second sheet opened late would still be
        // counted below.
        QCoreApplication::processEvents();
        QCOMPARE(m_window->findChildren<GroupEditDialog*>().size(), 1);
        QCOMPARE(m_page->groupEditorDialog(), editor);
        QCOMPARE(editor->state().name(), QStringLiteral("Typed"));
        // The page must also go on naming the first group as the edited one, although the last
        // request was for a new group.
        QCOMPARE(m_page->state().editingGroup()->id, group.id);

        // Escape closes it without writing; the next request opens a fresh one.
        QTest::keyClick(editor, Qt::Key_Escape);
        // Searches the window's children and doesn't just ask the page, so a dialog that was
        // hidden but not destroyed would fail here.
        QTRY_VERIFY_WITH_TIMEOUT(m_window->findChildren<GroupEditDialog*>().isEmpty(), 20000);
        QVERIFY(!m_page->state().editingGroup());
        // "Typed" lived in the editor's state alone; the stored group keeps its name.
        QCOMPARE(m_rig->channels.groups().first().name, QStringLiteral("FOH"));
        m_center->post(ChannelsPageState::kSettingsAddGroupMenu);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_page->groupEditorDialog() && m_page->groupEditorDialog()->isVisible(), 20000);
        // The discarded "Typed" must not turn up in the new editor.
        QCOMPARE(m_page->groupEditorDialog()->state().name(), QString());
    }

    // The channel card's edit button draws the same symbol as the group card's: the
    // "chevron.right" symbol at 14 pixels in the secondary colour, no text glyph.
    void channelCardChevronIsTheGroupCardSymbol() {
        // Both kinds of card are needed on the page, so one channel and one group are stored
        // first.
        const Channel channel = m_rig->stored(QStringLiteral("Stage"));
        m_rig->channels.addChannel(channel);
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("FOH");
        m_rig->channels.addGroup(group);
        ChannelCard* card = m_page->card(channel.id);
        QVERIFY(card);
        auto* channelChevron = card->findChild<QToolButton*>(QStringLiteral("channelCardEdit"));
        auto* groupChevron =
            m_page->groupCard(group.id)->findChild<QToolButton*>(QStringLiteral("editChevron"));
        QVERIFY(channelChevron && groupChevron);
        QCOMPARE(channelChevron->text(), QString());
        QCOMPARE(channelChevron->iconSize(), QSize(14, 14));
        QCOMPARE(channelChevron->iconSize(), groupChevron->iconSize());
        // Guards the image comparison below: two missing icons would otherwise compare as equal.
        QVERIFY(!groupChevron->icon().isNull());
        // Icons can't be compared directly, so both are rendered at the size the button uses and
        // compared pixel by pixel. This also catches a different colour.
        const QImage drawn = channelChevron->icon().pixmap(QSize(14, 14)).toImage();
        QVERIFY(!drawn.isNull());
        QCOMPARE(drawn, groupChevron->icon().pixmap(QSize(14, 14)).toImage());
        // The button shows no text, so the accessible name is what tells a screen reader its
        // purpose.
        QCOMPARE(channelChevron->accessibleName(), QStringLiteral("Edit"));
    }
};

QTEST_MAIN(TestChannelsPageUi)
#include "tst_channels_page_ui.moc"
