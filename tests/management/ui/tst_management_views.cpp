/*
 * Drives the channel, group and keyword editors, the cards and the routing matrix with synthetic
 * mouse, key, wheel and menu input, then checks both what the widgets show and what the managers
 * stored. A Rig bundles the settings store, the managers built on it and the fakes; a test creates
 * its Rig first and its widgets after it, so the widgets are destroyed while the objects they
 * refer to still exist. Audio hardware, alerts and the clock are fakes, which lets a test choose
 * the device list and answer a confirmation itself. Window exposure, activation, device refresh
 * and other deferred work are waited for with a 20 second limit instead of being taken as
 * immediate.
 */
#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <memory>

#include "fake_alert_presenter.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "management/channel_editor_state.h"
#include "management/routing_matrix_model.h"
#include "management/ui/channel_choice_list.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/group_card_view.h"
#include "management/ui/group_edit_dialog.h"
#include "management/ui/keyword_card_view.h"
#include "management/ui/keyword_edit_dialog.h"
#include "management/ui/keyword_management_view.h"
#include "management/ui/routing_matrix_painting.h"
#include "management/ui/routing_matrix_view.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "recognition/audio_device_manager.h"
#include "record_list_fill.h"
#include "settings_test_folder.h"

namespace {
// The result is not in any store yet. The id is new on each call, so channels with equal names
// stay distinct, and a test that needs the id later has to keep the returned value. Without `uid`
// and `input` the channel is bound to no device.
Channel makeChannel(const QString& name, std::optional<QString> uid = {},
                    std::optional<int> input = {}) {
    Channel c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.audioDeviceUID = std::move(uid);
    c.audioInputChannel = input;
    return c;
}

// Members are initialised in declaration order, whatever the initialiser list says: `settings` has
// to stand before the three managers and `hardware` before `devices`, because those are
// constructed from them.
struct Rig {
    explicit Rig(const QString& path)
        : settings(path),
          channels(settings),
          keywords(settings),
          languages(settings, nullptr),
          devices(hardware) {}

    // Replaces the fake's sources with one device "A" of `inputs` inputs. The wait is for the
    // number of devices, not for their inputs, so it tells that a device has arrived in a Rig that
    // had none. A timeout returns from this function alone; the calling test runs on.
    void setDevices(int inputs) {
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "A", "Desk A", inputs)};
        devices.refreshDevices();
        QTRY_COMPARE_WITH_TIMEOUT(devices.availableInputDevices().size(), 1, 20000);
    }

    SettingsStore settings;
    ChannelManager channels;
    KeywordManager keywords;
    LanguageManager languages;
    FakeAudioHardware hardware;
    AudioDeviceManager devices;
    FakeAlertPresenter alerts;
    NotificationCenter notifications;
};

QPoint cellCentre(QTableView* table, const QModelIndex& index) {
    // visualRect() answers in viewport coordinates, so a click at this point has to be sent to
    // table->viewport(), not to the table.
    return table->visualRect(index).center();
}

// Fills `channels` with `count` channels and one stored group "Everyone" that lists them all.
Group everyoneGroup(ChannelManager& channels, int count) {
    fillRecordLists(channels, count, 0);
    Group group = Group::blank();
    group.name = QStringLiteral("Everyone");
    // The ids exist only once the channels have been filled in, so they are read back from the
    // manager.
    for (const Channel& channel : channels.channels())
        group.channelIds << channel.id;
    channels.addGroup(group);
    // Returned by value with the id it was stored under, so a caller can open an editor on the
    // stored group.
    return group;
}

// Clicks the switch of the group editor's channel `row` (the dialog is shown).
void clickChannelSwitch(QDialog& dialog, int row) {
    auto* list = dialog.findChild<ChannelChoiceList*>("groupChannelList");
    // In a helper a failed QVERIFY returns from the helper only; the calling test continues with
    // its next statement.
    QVERIFY(list);
    const QModelIndex index = list->model()->index(row, 0);
    // The row is made current before its switch rectangle is asked for: a change of the current
    // index can scroll an item view, and a rectangle taken earlier would then point at another
    // place.
    list->setCurrentIndex(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->switchRect(index).center());
}
}  // namespace

// Qt Test runs each private slot as a test, and a slot with a `_data` partner once per row of that
// partner. Anything that is not a test therefore stays out of the slots section, as `rig()` does.
class TestManagementViews : public QObject {
    Q_OBJECT

    SettingsTestFolder m_folder;
    // Tests read first() and compare list sizes, so they count on a Rig that starts with empty
    // lists. Those that set no interface language also count on Chinese as the starting one, as
    // their expected texts show.
    std::unique_ptr<Rig> rig() { return std::make_unique<Rig>(m_folder.freshPath()); }

private slots:
    void clickInRouteCellStoresRouteAndMovesMark() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Desk", QString("A"), 1));
        r->setDevices(4);
        RoutingMatrixView view(r->channels, r->languages, r->devices, r->settings, r->alerts, {});
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view, 20000));
        // Expanding the device gives its inputs columns of their own. Column 0 stays the device,
        // so the column number equals the input number: input 3 is column 3.
        view.model().expandDevice("A");
        QTableView* table = view.table();
        const QModelIndex input1 = view.model().index(0, 1);
        const QModelIndex input3 = view.model().index(0, 3);
        // The mark has to start on input 1; otherwise the later check that it left that cell would
        // prove nothing.
        QVERIFY(input1.data(RoutingMatrixModel::ActiveRole).toBool());

        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(table, input3));
        QCOMPARE(r->channels.channels().first().audioInputChannel, std::optional(3));
        // The indexes are fetched again after the click, because a plain QModelIndex must not be
        // relied on once the model may have changed.
        QVERIFY(view.model().index(0, 3).data(RoutingMatrixModel::ActiveRole).toBool());
        QVERIFY(!view.model().index(0, 1).data(RoutingMatrixModel::ActiveRole).toBool());

        // The device column ignores clicks while it shows the bound device.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          cellCentre(table, view.model().index(0, 0)));
        QCOMPARE(r->channels.channels().first().audioDeviceUID, std::optional<QString>("A"));
    }

    // Channel and input labels shrink before they are cut; device labels are cut at once.
    void rotatedLabelShrinksOrCuts() {
        QFont font = QApplication::font();
        font.setPointSizeF(12);
        const QString longName = QString(60, QChar(u'W'));
        // 190 is the room for the text, 0.38 the smallest scale and the last argument selects
        // cutting without shrinking. At the smallest scale 60 letters take about as much room as
        // 22.8 at full size, which is still too much here, so the font ends at 12 * 0.38 = 4.56
        // points and the text is cut as well.
        const auto shrunk = RoutingMatrixPainting::fitLabel(longName, font, 190, 0.38, false);
        QCOMPARE(shrunk.font.pointSizeF(), 12 * 0.38);
        // U+2026 is the ellipsis that marks a cut text.
        QVERIFY(shrunk.text.endsWith(QChar(0x2026)));
        const auto cut = RoutingMatrixPainting::fitLabel(longName, font, 190, 0.38, true);
        QCOMPARE(cut.font.pointSizeF(), 12.0);
        QVERIFY(cut.text.endsWith(QChar(0x2026)));
        const auto fits = RoutingMatrixPainting::fitLabel("Ch 3", font, 190, 0.38, false);
        QCOMPARE(fits.text, QStringLiteral("Ch 3"));
        QCOMPARE(fits.font.pointSizeF(), 12.0);
        // 30 letters at the smallest scale take about the room of 11.4 full-size ones, so this
        // text fits at some size between the limits. Together with the 60 letters above, this
        // holds while a W at 12 points is roughly 8.3 to 16.7 wide (190 / 22.8 and 190 / 11.4); a
        // much narrower or wider application font would upset the checks.
        const QString slightlyLong = QString(30, QChar(u'W'));
        const auto slightly = RoutingMatrixPainting::fitLabel(slightlyLong, font, 190, 0.38, false);
        QVERIFY(slightly.font.pointSizeF() < 12 && slightly.font.pointSizeF() > 12 * 0.38);
    }

    void cornerMenuSwitchesToMembershipGrid() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Desk"));
        Group g;
        g.id = QUuid::createUuid();
        g.name = "FOH";
        r->channels.addGroup(g);
        r->setDevices(2);
        RoutingMatrixView view(r->channels, r->languages, r->devices, r->settings, r->alerts, {});
        view.show();
        QToolButton* corner = view.cornerButton();
        QCOMPARE(corner->accessibleName(), QStringLiteral("频道"));
        QMenu* menu = corner->menu();
        QCOMPARE(menu->actions().size(), 2);
        QVERIFY(menu->actions().at(0)->isChecked());
        // trigger() runs the action without opening the menu, so no popup has to be handled.
        menu->actions().at(1)->trigger();
        QCOMPARE(view.model().content(), RoutingMatrixModel::Content::membershipGrid);
        QVERIFY(menu->actions().at(1)->isChecked());
        QCOMPARE(corner->accessibleName(), QStringLiteral("组"));
        // The choice is also written to the settings, as a flag that is true when the rows are
        // groups.
        QCOMPARE(r->settings.boolValue("Murmelot.settings.routingMatrixRowsAreGroups"),
                 std::optional(true));

        // The button and menu already exist when the language changes, so this checks that their
        // texts are replaced in place. The button names the current rows, now groups, while action
        // 0 keeps offering channels.
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        QCOMPARE(corner->accessibleName(), QStringLiteral("Groups"));
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Channels"));
        QCOMPARE(corner->toolTip(), QStringLiteral("Swap row and column axes (channels / groups)"));
    }

    void lockedHeaderMenuHasEditDisabled() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Remote", QString("lan-source:studio")));
        r->channels.addChannel(makeChannel("Local"));
        r->setDevices(2);
        // Declared before the view because the view's edit callback captures it by reference.
        QList<QString> edited;
        RoutingMatrixView view(r->channels, r->languages, r->devices, r->settings, r->alerts,
                               {[&](const Channel& c) { edited << c.name; }, {}});
        view.show();

        // headerMenu() hands the menu to the caller, hence the unique_ptr. Section 0 of the
        // vertical header is the first channel added, "Remote", and section 1 is "Local".
        std::unique_ptr<QMenu> locked(view.headerMenu(Qt::Vertical, 0));
        QVERIFY(locked);
        // The order of the actions is relied on below: 0 edits, 1 duplicates and 2 deletes.
        QCOMPARE(locked->actions().size(), 3);
        QVERIFY(!locked->actions().at(0)->isEnabled());
        QCOMPARE(locked->actions().at(0)->text(), QStringLiteral("编辑"));
        std::unique_ptr<QMenu> local(view.headerMenu(Qt::Vertical, 1));
        QVERIFY(local->actions().at(0)->isEnabled());
        local->actions().at(0)->trigger();
        // The edit callback need not have run when trigger() returns, so the result is waited for.
        // The list must hold exactly "Local".
        QTRY_COMPARE_WITH_TIMEOUT(edited, QList<QString>{"Local"}, 20000);

        // Delete asks first; the answer deletes the channel the menu was opened for.
        local->actions().at(2)->trigger();
        QCOMPARE(r->alerts.confirmations.size(), 1);
        QCOMPARE(r->alerts.confirmations.first().message,
                 QStringLiteral("确定要删除频道「Local」吗？"));
        // A refused confirmation leaves both channels in place. The action is then triggered a
        // second time, because the first question has been answered.
        r->alerts.answer(false);
        QCOMPARE(r->channels.channels().size(), 2);
        local->actions().at(2)->trigger();
        r->alerts.answer(true);
        QCOMPARE(r->channels.channels().size(), 1);
        QCOMPARE(r->channels.channels().first().name, QStringLiteral("Remote"));
        QVERIFY(!view.headerMenu(Qt::Horizontal, 0));  // device headers have no menu

        // "Duplicate" copies the locked channel the menu was opened for: a second locked one.
        std::unique_ptr<QMenu> again(view.headerMenu(Qt::Vertical, 0));
        // This channel is added after the menu was created, so it is now the last in the list. A
        // copy named after "Remote" shows that the menu kept the channel it was made for instead
        // of looking one up by position at the end.
        r->channels.addChannel(makeChannel("Later"));
        again->actions().at(1)->trigger();
        // "Remote", "Later" and the copy; "Local" was deleted above.
        QCOMPARE(r->channels.channels().size(), 3);
        QCOMPARE(r->channels.channels().last().name, QStringLiteral("Remote 副本"));
        QCOMPARE(r->channels.channels().last().audioDeviceUID,
                 std::optional<QString>("lan-source:studio"));
    }

    void groupEditorSaveNeedsNameAndMember() {
        auto r = rig();
        const Channel a = makeChannel("A");
        r->channels.addChannel(a);
        // std::nullopt opens the editor for a new group, so it starts without name and members.
        GroupEditDialog dialog(std::nullopt, r->channels, r->settings);
        dialog.open();
        // Qt matches keyboard shortcuts against the active window, so the dialog has to be active,
        // not merely visible, before Ctrl+Return is sent.
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, 20000));
        auto* save = dialog.findChild<QPushButton*>("saveButton");
        auto* name = dialog.findChild<QLineEdit*>("groupNameField");
        QVERIFY(save && name);
        QVERIFY(!save->isEnabled());
        QTest::keyClicks(name, "FOH");
        QVERIFY(!save->isEnabled());  // no member yet
        // The shortcut must obey the same condition as the button: with a name but no member it
        // stores nothing.
        QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
        QVERIFY(r->channels.groups().isEmpty());

        clickChannelSwitch(dialog, 0);
        QVERIFY(save->isEnabled());

        auto* share = dialog.findChild<QAbstractButton*>("lanShareSwitch");
        auto* lanText = dialog.findChild<QAbstractButton*>("lanTextInputSwitch");
        // The LAN text input switch depends on the share switch and cannot be used until sharing
        // is on.
        QVERIFY(!lanText->isEnabled());
        share->click();
        QVERIFY(lanText->isEnabled());
        auto* password = dialog.findChild<QLineEdit*>("accessPasswordField");
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The spaces around the password are deliberate: " pw " typed here must be stored as "pw".
        QTest::keyClicks(password, " pw ");

        // Created after the refused attempt, so the count of 1 belongs to the second Ctrl+Return
        // alone.
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(accepted.count(), 1);
        QCOMPARE(r->channels.groups().size(), 1);
        QCOMPARE(r->channels.groups().first().name, QStringLiteral("FOH"));
        QCOMPARE(r->channels.groups().first().accessPassword, std::optional<QString>("pw"));
    }

    // The editor over the largest store builds what a few channels need: the list draws only
    // the rows on screen, and a change of a channel (a LAN post renames its channel) redraws
    // instead of building the list again.
    void groupEditorCostsWhatItShows() {
        // Holds one widget count per store size; the two are compared after the loop.
        QList<int> widgets;
        for (const int channels : {100, int(ChannelManager::kMaxChannels)}) {
            auto r = rig();
            const Group group = everyoneGroup(r->channels, channels);
            GroupEditDialog dialog(group, r->channels, r->settings);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog, 20000));
            auto* list = dialog.findChild<ChannelChoiceList*>("groupChannelList");
            QVERIFY(list);
            QCOMPARE(list->model()->rowCount(), channels);
            // The last row is checked even though it need not be on screen: the model answers for
            // all rows, and the group lists every channel.
            QCOMPARE(list->model()->index(channels - 1, 0).data(Qt::CheckStateRole).toInt(),
                     int(Qt::Checked));
            widgets << int(dialog.findChildren<QWidget*>().size());

            // The spy starts after the dialog has been built, so a reset during construction is
            // not counted.
            QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
            // A changed copy of a channel from the middle of the list goes back under its old id,
            // for example row 50 of 100. The row must show the new name without a model reset,
            // which would make the view start over and drop its current row.
            Channel renamed = r->channels.channels().at(channels / 2);
            renamed.name = QStringLiteral("Booth");
            r->channels.updateChannel(renamed);
            QCOMPARE(resets.count(), 0);
            QCOMPARE(list->model()->index(channels / 2, 0).data().toString(), "Booth");
            QCOMPARE(int(dialog.findChildren<QWidget*>().size()), widgets.last());
        }
        // Equal counts for 100 channels and for the largest store mean that the number of widgets
        // does not grow with the number of rows.
        QCOMPARE(widgets.last(), widgets.first());
    }

    // What the column of switch rows gave the operator, the list gives too: each row is an
    // accessible item named after its channel that says whether it is chosen; Space toggles
    // the row the keys are on and a click its switch; the row the keys move to comes into
    // the form's view; the wheel over the list scrolls the form; and the switches follow the
    // editor's width.
    void channelListKeepsWhatTheSwitchesGave() {
        auto r = rig();
        fillRecordLists(r->channels, 200, 0);
        const QList<Channel> channels = r->channels.channels();
        Group group = Group::blank();
        group.name = QStringLiteral("Crew");
        // Row 1 alone starts out chosen, which the checks on rows 0, 1 and 199 below rely on.
        group.channelIds = {channels.at(1).id};
        GroupEditDialog dialog(group, r->channels, r->settings);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, 20000));
        auto* list = dialog.findChild<ChannelChoiceList*>("groupChannelList");
        QVERIFY(list);
        // Looked up by type, not by name: the first QScrollArea in the dialog is taken to be the
        // one around the form. The list itself cannot match, because an item view is not a
        // QScrollArea.
        auto* scroll = qobject_cast<QScrollArea*>(dialog.findChild<QScrollArea*>());
        QVERIFY(scroll);
        // The form takes its full height once the layout requests of the first show are done.
        QTRY_COMPARE_WITH_TIMEOUT(scroll->widget()->height(), scroll->widget()->sizeHint().height(),
                                  20000);

        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
        QVERIFY(table);
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("选择频道"));
        // One accessible child per channel and nothing besides, so the child number can be used as
        // the row number.
        QCOMPARE(table->childCount(), 200);
        for (int row : {0, 1, 199}) {
            QAccessibleInterface* item = table->child(row);
            QVERIFY(item);
            QCOMPARE(item->text(QAccessible::Name), channels.at(row).name);
            QVERIFY(item->state().checkable);
            // The state flags are bit fields, so the value is converted to bool before QCOMPARE
            // takes it.
            QCOMPARE(bool(item->state().checked), row == 1);
        }

        list->setFocus();
        // Space acts on the current row, so the row is set explicitly before the key is sent.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Space);
        // state() is the editor's own selection. Nothing is saved in this test, so the stored
        // group is not what is compared.
        QVERIFY(dialog.state().isSelected(channels.at(0).id));
        QVERIFY(table->child(0)->state().checked);
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(!dialog.state().isSelected(channels.at(0).id));
        // Row 1 started out chosen, so a single click on its switch must take it out of the
        // selection.
        clickChannelSwitch(dialog, 1);
        QVERIFY(!dialog.state().isSelected(channels.at(1).id));

        // The last row, reached with End, stands inside the form's view.
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(list->currentIndex().row(), 199);
        const QRect last = list->visualRect(list->currentIndex());
        // visualRect() is relative to the list's viewport, while the question is whether the row
        // shows in the form's viewport, so the corner is mapped from one to the other. The size
        // needs no mapping.
        const QRect shown(list->viewport()->mapTo(scroll->viewport(), last.topLeft()), last.size());
        QVERIFY2(scroll->viewport()->rect().contains(shown),
                 qPrintable(QStringLiteral("row at %1, view %2 high")
                                .arg(shown.top())
                                .arg(scroll->viewport()->height())));
        QTest::keyClick(list, Qt::Key_Space);
        QVERIFY(dialog.state().isSelected(channels.at(199).id));

        // The wheel over the list moves the form.
        QScrollBar* bar = scroll->verticalScrollBar();
        const int before = bar->value();
        // Moving to the last row has scrolled the form down. At 0 the bar could not fall any
        // further and the wheel check below could not succeed.
        QVERIFY(before > 0);
        // The centre of the visible form, expressed in list coordinates, so the event carries a
        // position that is on screen and not one in a scrolled-away part of the list.
        const QPoint at = list->viewport()->mapFromGlobal(
            scroll->viewport()->mapToGlobal(scroll->viewport()->rect().center()));
        // An angle delta of 120 is one notch of a usual wheel. A positive value turns away from
        // the user and scrolls up, so the bar's value must fall.
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton,
                          {}, Qt::NoScrollPhase, false);
        QApplication::sendEvent(list->viewport(), &wheel);
        QVERIFY(bar->value() < before);

        // Wider editor, wider rows: the switch keeps to the right edge.
        const int narrow = list->width();
        dialog.resize(dialog.width() + 200, dialog.height());
        // The new width reaches the list through the layout, possibly in a later event loop pass,
        // so it is waited for. All 200 added pixels must go to the list.
        QTRY_COMPARE_WITH_TIMEOUT(list->width(), narrow + 200, 20000);
        QCOMPARE(list->switchRect(list->model()->index(0, 0)).right(),
                 list->viewport()->rect().right());
    }

    // A filled field still says what it holds: each text field of the group and keyword
    // editors has a visible label of its own, relabelled with the interface language.
    void editorFieldsKeepVisibleLabels_data() {
        // The flag picks the group or the keyword editor and the field is an object name inside
        // it. Both languages are in one row because the test switches between them on the same
        // dialog.
        QTest::addColumn<bool>("groupEditor");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("group name") << true << "groupNameField"
                                    << "Group Name"
                                    << "组名称";
        QTest::newRow("access password") << true << "accessPasswordField"
                                         << "Group Access Password (Optional)"
                                         << "组访问密码（可选）";
        QTest::newRow("keyword") << false << "keywordField"
                                 << "Keyword"
                                 << "关键词";
        QTest::newRow("replacement") << false << "replacementField"
                                     << "Replace With (Optional)"
                                     << "替换为（可选）";
    }

    void editorFieldsKeepVisibleLabels() {
        QFETCH(bool, groupEditor);
        QFETCH(QString, field);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        auto r = rig();
        // English is set before the dialog is built, so the first comparison covers the texts
        // given at construction and the later switch to Chinese covers relabelling while open.
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        // Neither the group nor the keyword is added to a store: the editors are opened on these
        // values and never saved. All the texts are filled in because the fields must not be
        // empty.
        Group group;
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("FOH");
        group.accessPassword = QStringLiteral("secret");
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = QStringLiteral("code word");
        keyword.replacement = QStringLiteral("***");
        std::unique_ptr<QDialog> dialog;
        if (groupEditor)
            dialog = std::make_unique<GroupEditDialog>(group, r->channels, r->settings);
        else
            dialog = std::make_unique<KeywordEditDialog>(keyword, r->keywords, r->settings);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), 20000));
        auto* edit = dialog->findChild<QLineEdit*>(field);
        QVERIFY(edit);
        QVERIFY(!edit->text().isEmpty());  // filled: a placeholder would not show
        QLabel* label = nullptr;
        // The buddy is Qt's link from a label to the field it describes, so the label is found by
        // that link instead of by its text or place.
        for (QLabel* candidate : dialog->findChildren<QLabel*>())
            if (candidate->buddy() == edit)
                label = candidate;
        QVERIFY(label);
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), english);
        QCOMPARE(edit->accessibleName(), english);
        // Beside or above the field, not under it.
        const QRect labelRect(label->mapTo(dialog.get(), QPoint(0, 0)), label->size());
        // Both rectangles are mapped to the dialog because label and field may have different
        // parents, and their own positions could then not be compared.
        const QRect fieldRect(edit->mapTo(dialog.get(), QPoint(0, 0)), edit->size());
        QVERIFY(!labelRect.intersects(fieldRect));
        // QRect::bottom() is the last row inside the rectangle, so a label directly above its
        // field passes: with a label 20 high at 0, bottom is 19 and the field's top is 20. right()
        // and left() work the same way.
        QVERIFY(labelRect.bottom() < fieldRect.top() || labelRect.right() < fieldRect.left());

        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        QCOMPARE(label->text(), chinese);
        QCOMPARE(edit->accessibleName(), chinese);
    }

    // A save the store refuses (its list is full) keeps the editor open with what was typed
    // and says why beside the buttons, in the interface language and again at once when the
    // language changes. With one place left the same save writes and closes the editor.
    void refusedSaveKeepsTheEditorOpenAndSaysWhy_data() {
        QTest::addColumn<QString>("editor");  // "channel", "group", "keyword"
        QTest::addColumn<bool>("full");
        // Three editors with two fill levels each give six rows.
        for (const char* editor : {"channel", "group", "keyword"}) {
            QTest::addRow("%s editor, one place left", editor) << editor << false;
            QTest::addRow("%s editor, list full", editor) << editor << true;
        }
    }
    void refusedSaveKeepsTheEditorOpenAndSaysWhy() {
        QFETCH(QString, editor);
        QFETCH(bool, full);
        auto r = rig();
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        const qsizetype bound = editor == "channel" ? ChannelManager::kMaxChannels
                                : editor == "group" ? ChannelManager::kMaxGroups
                                                    : KeywordManager::kMaxKeywords;
        // Both cases end at the same number: from bound - 1 an accepted save adds one, and from
        // bound a refused save adds none. One comparison with `bound` after the click therefore
        // serves both.
        const qsizetype before = full ? bound : bound - 1;
        // Reads the store on each call, so it gives the size after the save and not the one at
        // this point.
        const auto count = [&] {
            return editor == "channel" ? r->channels.channels().size()
                   : editor == "group" ? r->channels.groups().size()
                                       : r->keywords.keywords().size();
        };
        if (editor == "keyword") {
            QList<Keyword> keywords;
            for (qsizetype i = 0; i < before; ++i) {
                Keyword k;
                k.id = QUuid::createUuid();
                k.text = QString::number(i);
                keywords.append(k);
            }
            QVERIFY(r->keywords.setKeywords(keywords));
        } else {
            // The group editor needs one channel to choose as a member, so the channel list gets a
            // single entry while the group list is filled. For the channel editor it is the other
            // way round, with no groups at all.
            fillRecordLists(r->channels, editor == "channel" ? before : 1,
                            editor == "group" ? before : 0);
        }
        FakeClock clock;
        // Built for all three editors although one uses it. It stands before the dialog so that it
        // outlives it, and after the filling so that it starts from the filled store.
        ChannelEditorState channelState(Channel::blank(), r->channels, r->languages, r->devices,
                                        r->hardware, clock);
        std::unique_ptr<QDialog> dialog;
        if (editor == "channel")
            dialog = std::make_unique<ChannelEditorDialog>(channelState);
        else if (editor == "group")
            dialog = std::make_unique<GroupEditDialog>(std::nullopt, r->channels, r->settings);
        else
            dialog = std::make_unique<KeywordEditDialog>(std::nullopt, r->keywords, r->settings);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), 20000));
        auto* name = dialog->findChild<QLineEdit*>(editor == "channel" ? "channelName"
                                                   : editor == "group" ? "groupNameField"
                                                                       : "keywordField");
        QVERIFY(name);
        QTest::keyClicks(name, "Typed");
        // A group cannot be saved without a member, and click() on a disabled button does nothing,
        // so without this switch the refusal would never be reached.
        if (editor == "group")
            clickChannelSwitch(*dialog, 0);
        auto* message =
            dialog->findChild<QLabel*>(editor == "channel" ? "refusal" : "editorMessage");
        QVERIFY(message);
        QVERIFY(message->isHidden());
        // The dialog's accepted signal is what tells a closing save from a refused one: 1 with a
        // place left, 0 with a full list.
        QSignalSpy accepted(dialog.get(), &QDialog::accepted);

        dialog->findChild<QPushButton*>(editor == "channel" ? "save" : "saveButton")->click();
        QCOMPARE(count(), bound);
        QCOMPARE(accepted.count(), full ? 0 : 1);
        if (!full) {
            QVERIFY(message->isHidden());
            return;
        }
        QVERIFY(dialog->isVisible());
        QCOMPARE(name->text(), QStringLiteral("Typed"));
        // The expected wording is taken from the managers' own refusal alerts, so a changed
        // sentence there needs no change here. The flag asks for English when true and Chinese
        // when false.
        const auto text = [&](bool english) {
            if (editor == "keyword")
                return KeywordManager::refusalAlert(KeywordManager::Refusal::listFull, english)
                    .message;
            return ChannelManager::refusalAlert(editor == "group"
                                                    ? ChannelManager::Refusal::groupListFull
                                                    : ChannelManager::Refusal::channelListFull,
                                                english)
                .message;
        };
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), text(true));
        // The message is already on screen, so this checks that it is translated at once, without
        // a second click on Save.
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        QCOMPARE(message->text(), text(false));
    }

    // "Duplicate" on a group or keyword card and on a matrix header when the list is full:
    // the alert of the refusal in the interface language, and nothing added.
    void duplicateOfAFullListRaisesTheAlert_data() {
        QTest::addColumn<QString>("view");
        QTest::newRow("group card") << "group card";
        QTest::newRow("keyword card") << "keyword card";
        QTest::newRow("matrix channel header") << "matrix";
    }
    void duplicateOfAFullListRaisesTheAlert() {
        QFETCH(QString, view);
        auto r = rig();
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        // The matrix row fills the channels and the group card row fills the groups; otherwise one
        // entry is enough to have something to duplicate. The keyword list below is full in all
        // three rows.
        fillRecordLists(r->channels, view == "matrix" ? ChannelManager::kMaxChannels : 1,
                        view == "group card" ? ChannelManager::kMaxGroups : 1);
        QList<Keyword> keywords;
        for (qsizetype i = 0; i < KeywordManager::kMaxKeywords; ++i) {
            Keyword k;
            k.id = QUuid::createUuid();
            k.text = QString::number(i);
            keywords.append(k);
        }
        QVERIFY(r->keywords.setKeywords(keywords));
        // Copies taken before the action. Comparing whole lists afterwards catches a changed or
        // reordered entry as well as an added one.
        const QList<Channel> channels = r->channels.channels();
        const QList<Group> groups = r->channels.groups();
        // Owns whichever view the row builds. Being declared after the Rig, it is destroyed first.
        std::unique_ptr<QWidget> widget;
        if (view == "matrix") {
            r->setDevices(2);
            auto* matrix = new RoutingMatrixView(r->channels, r->languages, r->devices, r->settings,
                                                 r->alerts, {});
            widget.reset(matrix);
            std::unique_ptr<QMenu> menu(matrix->headerMenu(Qt::Vertical, 0));
            QVERIFY(menu);
            // Action 1 is "Duplicate", in the header menu as in the menus of the cards.
            menu->actions().at(1)->trigger();
        } else {
            QWidget* card = nullptr;
            if (view == "group card")
                card = new GroupCardView(groups.first(), r->channels, r->settings, r->alerts, {});
            else
                card =
                    new KeywordCardView(keywords.first(), r->keywords, r->settings, r->alerts, {});
            widget.reset(card);
            card->show();
            QVERIFY(QTest::qWaitForWindowExposed(card, 20000));
            // The context menu event is built and sent by hand, with the global position matching
            // the local (5, 5), because a simulated right click does not produce one on every
            // platform.
            QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                    card->mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(card, &event);
            // The menu is a child of the card and is looked up after sendEvent() has returned, so
            // the card must open it without blocking.
            auto* menu = card->findChild<QMenu*>();
            QVERIFY(menu);
            menu->actions().at(1)->trigger();
        }
        const AlertPresenter::Alert expected =
            view == "keyword card"
                ? KeywordManager::refusalAlert(KeywordManager::Refusal::listFull, true)
            : view == "group card"
                ? ChannelManager::refusalAlert(ChannelManager::Refusal::groupListFull, true)
                : ChannelManager::refusalAlert(ChannelManager::Refusal::channelListFull, true);
        // The whole list is compared, so exactly one alert with the expected content must have
        // been raised.
        QCOMPARE(r->alerts.presented, QList<AlertPresenter::Alert>{expected});
        QCOMPARE(r->channels.channels(), channels);
        QCOMPARE(r->channels.groups(), groups);
        QCOMPARE(r->keywords.keywords(), keywords);
    }

    void groupCardChipsAndDelete() {
        auto r = rig();
        Channel a = makeChannel("Stage");
        a.abbreviation = "SL";
        r->channels.addChannel(a);
        Group g;
        g.id = QUuid::createUuid();
        g.name = "FOH";
        // The only member id belongs to no stored channel, so the card must show no chip for it
        // instead of an empty one.
        g.channelIds = {QUuid::createUuid()};  // a deleted channel only
        r->channels.addGroup(g);
        int edits = 0;
        GroupCardView card(g, r->channels, r->settings, r->alerts, [&](const Group&) { ++edits; });
        card.show();
        QWidget* chips = card.findChild<QWidget*>();
        Q_UNUSED(chips);
        QCOMPARE(card.findChildren<QWidget*>("groupMemberChip").size(), 0);
        g.channelIds.append(a.id);
        r->channels.updateGroup(g);
        // The card is given the new value as well as the store. Two ids are now listed but one has
        // a channel, so one chip is expected.
        card.setGroup(g);
        const auto chipList = card.findChildren<QWidget*>("groupMemberChip");
        QCOMPARE(chipList.size(), 1);
        QCOMPARE(chipList.first()->accessibleName(), QStringLiteral("Stage"));  // no "[SL]"

        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
        card.findChild<QToolButton*>("editChevron")->click();
        // One call from the click on the card's surface and one from the chevron. A chevron click
        // that also counted as a card click would give 3.
        QCOMPARE(edits, 2);
    }

    void eyeButtonSwapsKeywordAndBullets() {
        auto r = rig();
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = "code word";
        r->keywords.addKeyword(k);
        KeywordEditDialog dialog(k, r->keywords, r->settings);
        dialog.open();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog, 20000));
        auto* field = dialog.findChild<QLineEdit*>("keywordField");
        auto* eye = dialog.findChild<QToolButton*>("visibilityButton");
        QCOMPARE(field->text(), QStringLiteral("code word"));
        QVERIFY(!field->isReadOnly());
        eye->click();
        // Six bullets stand for the nine characters of "code word", so the mask does not give away
        // the length.
        QCOMPARE(field->text(), QStringLiteral("••••••"));
        // While the bullets are shown the field must not be edited, since typing would mix with
        // the mask instead of the keyword.
        QVERIFY(field->isReadOnly());
        QVERIFY(!eye->accessibleName().isEmpty());
        QTest::keyClick(&dialog, Qt::Key_Return, Qt::ControlModifier);
        // Saving while the field shows bullets must store the real text, so the editor cannot
        // simply take what the field holds. The visibility choice is saved in the same step.
        QCOMPARE(r->keywords.keywords().first().text, QStringLiteral("code word"));
        QCOMPARE(r->keywords.keywords().first().keywordVisible, std::optional(false));
    }

    void hiddenKeywordCardNeverSpeaksItsText() {
        auto r = rig();
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = "code word";
        k.keywordVisible = false;
        k.replacement = "CW";
        KeywordCardView card(k, r->keywords, r->settings, r->alerts, {});
        // The accessible name has to be masked on the card and on its text widget alike, because a
        // screen reader can read either of them.
        QCOMPARE(card.accessibleName(), QStringLiteral("••••••"));
        auto* text = card.findChild<QWidget*>("keywordText");
        QCOMPARE(text->accessibleName(), QStringLiteral("••••••"));
        // The text widget carries a graphics effect while the keyword is hidden, and it has to be
        // gone once setKeyword() brings a visible one.
        QVERIFY(text->graphicsEffect());
        k.keywordVisible = true;
        card.setKeyword(k);
        QCOMPARE(text->accessibleName(), QStringLiteral("code word"));
        QVERIFY(!text->graphicsEffect());
    }

    void addKeywordRequestOpensEditorAndEscapeStoresNothing() {
        auto r = rig();
        KeywordManagementView page(r->keywords, r->settings, r->alerts, r->notifications);
        page.show();
        QVERIFY(page.findChild<QWidget*>("emptyTitle")->isVisible());
        // The page reacts to the posted notification by creating its editor at once, but the
        // editor may become visible later, hence the wait before typing.
        r->notifications.post("SettingsAddKeyword");
        QVERIFY(page.editor());
        KeywordEditDialog* editor = page.editor();
        QTRY_VERIFY_WITH_TIMEOUT(editor->isVisible(), 20000);
        QTest::keyClicks(editor->findChild<QLineEdit*>("keywordField"), "cue");
        QTest::keyClick(editor, Qt::Key_Escape);
        // Closing is not taken as finished when the key event returns; the page is asked until it
        // no longer counts as editing.
        QTRY_VERIFY_WITH_TIMEOUT(!page.editingKeyword(), 20000);
        QVERIFY(r->keywords.keywords().isEmpty());

        r->notifications.post("SettingsAddKeyword");
        // The pointer is fetched again for the second request, since the editor closed by Escape
        // is not to be used any more.
        editor = page.editor();
        QTRY_VERIFY_WITH_TIMEOUT(editor && editor->isVisible(), 20000);
        // Ctrl+Return below needs an active window, as in the other editor tests.
        editor->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(editor, 20000));
        QTest::keyClicks(editor->findChild<QLineEdit*>("keywordField"), "cue");
        QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(r->keywords.keywords().size(), 1);
        // The store has the keyword immediately, while its card may be built later, so the card is
        // waited for separately.
        QTRY_VERIFY_WITH_TIMEOUT(page.findChild<QWidget*>("keywordCard"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!page.editingKeyword(), 20000);
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestManagementViews)
#include "tst_management_views.moc"
