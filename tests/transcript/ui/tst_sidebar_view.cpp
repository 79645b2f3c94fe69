// The sidebar and the icon panel as the operator meets them, offscreen: clicks, double
// clicks and context menus on rows and on the empty space, the add button's items, and a
// pick in the icon panel reaching the row at once.
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_speech_service.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "model/unread_message_manager.h"
#include "pixel_probe.h"
#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "platform/symbol_catalog.h"
#include "settings_test_folder.h"
#include "transcript/icon_catalog.h"
#include "transcript/ring_pulse.h"
#include "transcript/sidebar_model.h"
#include "transcript/ui/icon_editor_panel.h"
#include "transcript/ui/sidebar_row_delegate.h"
#include "transcript/ui/sidebar_view.h"
#include "widgets/symbol_icons.h"

namespace {

// The view, the fresh delegates and the icon panels below take their glyphs from this one source,
// so two pictures of a row can be compared pixel by pixel without the source making a difference.
const SymbolSource symbols = [](const QString& name, const QColor& tint) {
    return SymbolIcons::symbol(name, tint);
};

// One group listing two channels, one fed by the fake input and one by a LAN source, shown in a
// real SidebarView. The callbacks record what they are asked to open instead of opening it, so a
// test reads the outcome from `opened`, `editedChannels`, `editedGroups` and `imports`.
struct Rig {
    Rig()
        : store(folder.freshPath()),
          channels(store),
          notifications(store, std::make_shared<DesktopNotifier>()),
          languages(store, std::make_shared<FakeSpeechService>()) {
        // The uid is the one the "Stage" channel is given below; that match is what lets its
        // source line read "USB Mic · Ch 2".
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "usb-mic", "USB Mic", 2)};
        // The tests compare labels word for word, so the language is set here, before the view is
        // built, and does not follow the system's.
        languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        device = addChannel(QStringLiteral("Stage"), QStringLiteral("usb-mic"));
        // addChannel has already stored the channel and returned a copy. Setting the input channel
        // changes the copy alone, so updateChannel has to hand it back.
        device.audioInputChannel = 2;
        channels.updateChannel(device);
        // The "lan-source:" prefix makes this the row with a network mark, without a source line
        // and without an editor; several tests rely on that contrast with `device`.
        source = addChannel(QStringLiteral("iPad"), QStringLiteral("lan-source:ipad"));
        group.id = QUuid::createUuid();
        group.name = QStringLiteral("Crew");
        group.channelIds = {device.id, source.id};
        group.isActive = true;
        channels.addGroup(group);

        SidebarActions::Callbacks callbacks;
        // The callbacks hold `this`, so a Rig has to stay where it was built; the tests keep it as
        // a local variable and never copy or move it.
        callbacks.openWindow = [this](const ChatWindowSelection& s) { opened.append(s); };
        callbacks.editChannel = [this](const Channel& c) { editedChannels.append(c); };
        callbacks.editGroup = [this](const Group& g) { editedGroups.append(g); };
        callbacks.importNetworkSource = [this] { ++imports; };
        view = std::make_unique<SidebarView>(
            SidebarView::Dependencies{channels, messages, unread, notifications, languages, store,
                                      clock, &hardware, nullptr, nullptr, QStringLiteral("Host"),
                                      symbols},
            callbacks);
        // Three rows leave room at the bottom at this height. The tests that click the empty space
        // aim 80 pixels above the viewport's lower edge and depend on no row reaching that far.
        view->resize(300, 500);
        view->show();
    }

    // Stores a channel under a new id and returns the copy, whose id is how the tests find its row
    // later.
    Channel addChannel(const QString& name, const QString& uid) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = name;
        channel.audioDeviceUID = uid;
        channels.addChannel(channel);
        return channel;
    }

    // The point is in the viewport's coordinates and is worked out at each call, because rows move
    // when channels or groups come and go. The id must have a row: value() throws on an empty
    // optional.
    QPoint centreOf(const QUuid& id) const {
        const int row = view->model().rowOf(id).value();
        return view->listView()->visualRect(view->model().index(row)).center();
    }
    // A list view takes mouse and context menu events on its viewport, so the tests send them
    // there and not to the list itself.
    QWidget* viewport() const { return view->listView()->viewport(); }

    // What the window system delivers for a double click: a click, then the double click.
    void doubleClick(const QUuid& id) {
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, centreOf(id));
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, centreOf(id));
    }

    // Sends the event directly and then looks the menu up by its object name; the result is null
    // when none was opened. A menu closed earlier may still be a child of the view and be found in
    // place of the new one, so callers wait for it to go before they ask again.
    QMenu* contextMenuAt(const QPoint& position) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, position,
                                viewport()->mapToGlobal(position));
        QApplication::sendEvent(viewport(), &event);
        return view->findChild<QMenu*>(QStringLiteral("sidebarContextMenu"));
    }

    // Separators become "-", so comparing one list checks the items, their order and their
    // grouping together.
    static QStringList titles(QMenu* menu) {
        QStringList list;
        for (QAction* action : menu->actions())
            list.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return list;
    }

    // Matches the whole text in the language the menu was built in. The result is null when no
    // item has it, and the callers use it without a check, so a wrong text ends the test run and
    // not just the test.
    static QAction* action(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Members are built in this order and destroyed in reverse. The store comes before the
    // managers made with it, and the view after everything its dependencies refer to, so the view
    // is gone before any of them.
    SettingsTestFolder folder;
    SettingsStore store;
    FakeClock clock;
    FakeAudioHardware hardware;
    ChannelManager channels;
    MessageList messages;
    UnreadMessageManager unread;
    NotificationManager notifications;
    LanguageManager languages;
    // These are copies from the time of construction. They do not follow later changes in the
    // manager; a test changes a copy and passes it to updateChannel.
    Channel device;
    Channel source;
    Group group;
    std::unique_ptr<SidebarView> view;
    QList<ChatWindowSelection> opened;
    QList<Channel> editedChannels;
    QList<Group> editedGroups;
    int imports = 0;
};

// One width for the row pictures, whatever the list's own width is, so two pictures differ in size
// only when the heights differ.
constexpr int kPictureWidth = 260;

// One row as `delegate` sizes and draws it on a light palette, at kPictureWidth.
QImage drawnRow(const SidebarRowDelegate& delegate, const SidebarModel& model, int row) {
    // The option carries no state flags and no view, so the picture depends on the model, the
    // delegate and the palette alone. The height comes from the delegate's own size hint: a row
    // sized differently gives an image of another size, which compares as unequal.
    QStyleOptionViewItem option;
    option.palette = PixelProbe::lightPalette();
    const QModelIndex index = model.index(row);
    option.rect = QRect(0, 0, kPictureWidth, delegate.sizeHint(option, index).height());
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Without the fill, two pictures of the same row could
    // differ, and the pixel counts would include leftovers.
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

// Every row's height as its delegate gives it, and as the list has it laid out.
QList<int> rowHeights(const QListView& list) {
    // Asks the delegate directly, so the result shows what the rows need now, even before the list
    // has been laid out again.
    QList<int> heights;
    QStyleOptionViewItem option;
    for (int row = 0; row < list.model()->rowCount(); ++row)
        heights << list.itemDelegate()->sizeHint(option, list.model()->index(row, 0)).height();
    return heights;
}
// Heights alone do not show that a layout is up to date, since a row can have the right height at
// the wrong place; firstRowOutOfPlace checks the places.
QList<int> laidOutHeights(const QListView& list) {
    QList<int> heights;
    for (int row = 0; row < list.model()->rowCount(); ++row)
        heights << list.visualRect(list.model()->index(row, 0)).height();
    return heights;
}

// The first row that does not start right below the one before, or the row count when the
// list does not end where its last row ends (its scrolling range); -1 when none.
int firstRowOutOfPlace(const QListView& list) {
    const int rows = list.model()->rowCount();
    // QRect::bottom() is the last pixel inside, hence the + 1: a row from 0 with a height of 30
    // ends at 29, and the next has to start at 30. Row 0 has none before it, so the loop starts at
    // 1.
    for (int row = 1; row < rows; ++row)
        if (list.visualRect(list.model()->index(row, 0)).top() !=
            list.visualRect(list.model()->index(row - 1, 0)).bottom() + 1)
            return row;
    const QScrollBar& bar = *list.verticalScrollBar();
    // visualRect is shifted up by the scroll position, so bar.value() is added back to get the
    // height of the content. With 120 pixels of rows in a viewport of 100 the maximum is 20;
    // scrolled to 5, the last row ends at 114, and 20 + 100 equals 114 + 1 + 5. When the rows fit
    // the viewport the maximum is 0 and the two sides differ, so callers make the view small
    // enough to scroll.
    if (rows > 0 &&
        bar.maximum() + list.viewport()->height() !=
            list.visualRect(list.model()->index(rows - 1, 0)).bottom() + 1 + bar.value())
        return rows;
    return -1;
}

}  // namespace

// Each test builds its own Rig, so no selection, message or stored setting passes from one to the
// next. What may arrive through the event loop is awaited with the QTRY macros, whose 20 seconds
// are used up only by a failure; a plain comparison right after a call also checks that the effect
// is immediate. Time for meters and the pulse moves only when a test advances the fake clock.
class TestSidebarView : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, so the theme is in place before any row or
    // panel draws a symbol.
    void initTestCase() { SymbolIcons::installIconTheme(); }

    // The row of the group or channel shown is the one selected for assistive technologies,
    // and only it, however the selection came (the window, a click, clearing it) and through
    // a rebuild of the rows; the keys and clicks of the list select nothing themselves. A
    // change of the shown row is announced as a selection.
    void theShownRowCarriesTheSelectedState() {
        Rig rig;
        // The update handler is a plain function pointer and cannot capture, so the list it fills
        // has to be static. A static list outlives the test, which is why it is cleared first.
        static QList<std::pair<QAccessible::Event, int>> events;
        events.clear();
        // The event is valid only during the call, so its type and child are copied out. The child
        // is -1 when an event concerns the list itself and an index from 0 up when it concerns a
        // cell.
        QAccessible::installUpdateHandler(
            [](QAccessibleEvent* event) { events << std::pair(event->type(), event->child()); });
        // Qt's item views raise selection events only while accessibility is active. No assistive
        // technology is there to switch it on in an offscreen run, so the test does it through the
        // platform integration.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        // A failed check returns from the test at once, so the clean-up sits in a guard. Being
        // declared after `rig`, it runs before the view is destroyed, and neither the teardown nor
        // a later test reaches the handler.
        const auto restore = qScopeGuard([] {
            QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
            QAccessible::installUpdateHandler(nullptr);
        });
        QListView* list = rig.view->listView();
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
        QVERIFY(table && table->tableInterface());
        // Reads the state from the accessible cells, as a screen reader does, and not from the
        // model's isSelected. It gathers all selected rows, so a second one left selected makes
        // the comparison fail too.
        const auto selectedRows = [&] {
            QList<int> rows;
            for (int row = 0; row < rig.view->model().rowCount(); ++row) {
                QAccessibleInterface* cell = table->tableInterface()->cellAt(row, 0);
                if (cell && cell->state().selected)
                    rows << row;
            }
            return rows;
        };
        // Looked up anew at each use, because adding a channel or deleting the group can move the
        // rows.
        const auto rowOf = [&](const QUuid& id) { return rig.view->model().rowOf(id).value(); };
        QCOMPARE(selectedRows(), QList<int>());

        rig.view->setSelection(rig.group.id, std::nullopt);
        QCOMPARE(selectedRows(), QList<int>{rowOf(rig.group.id)});
        // Either event type will do, as long as it names a cell; an event about the list as a
        // whole would not tell a screen reader which row is shown.
        QVERIFY(std::any_of(events.cbegin(), events.cend(), [&](const auto& e) {
            return (e.first == QAccessible::Selection || e.first == QAccessible::SelectionAdd) &&
                   e.second >= 0;
        }));

        // Going from a group to a channel has to clear the group's state, so the expected list
        // holds one row again.
        rig.view->setSelection(std::nullopt, rig.device.id);
        QCOMPARE(selectedRows(), QList<int>{rowOf(rig.device.id)});
        QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.centreOf(rig.group.id));
        QCOMPARE(selectedRows(), QList<int>{rowOf(rig.group.id)});

        // The keys move the list's current row, not the selection.
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(selectedRows(), QList<int>{rowOf(rig.group.id)});

        // The rows are built again when a channel comes: the shown row stays selected.
        const Channel added = rig.addChannel(QStringLiteral("Added"), QStringLiteral("dev-added"));
        // Makes sure the rows really were rebuilt; otherwise the next comparison would say nothing
        // about keeping the selection.
        QVERIFY(rig.view->model().rowOf(added.id));
        QCOMPARE(selectedRows(), QList<int>{rowOf(rig.group.id)});

        // The empty space below the rows: nothing shown, nothing selected.
        QTest::mouseClick(rig.viewport(), Qt::LeftButton, {},
                          QPoint(150, rig.viewport()->height() - 80));
        QCOMPARE(selectedRows(), QList<int>());

        // The shown group deleted: its row goes and no other row is selected.
        rig.view->setSelection(rig.group.id, std::nullopt);
        QCOMPARE(selectedRows(), QList<int>{rowOf(rig.group.id)});
        rig.channels.deleteGroup(rig.group.id);
        QVERIFY(!rig.view->model().rowOf(rig.group.id));
        QCOMPARE(selectedRows(), QList<int>());
    }

    // Follows one message and one selection through clicks on a group, on a channel and on the
    // empty space, then through a selection set from outside.
    void clicksSelectAndMarkRead() {
        Rig rig;
        Message message;
        message.channelId = rig.device.id;
        rig.messages.append(message);
        QSignalSpy selection(rig.view.get(), &SidebarView::selectionChanged);

        QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.centreOf(rig.group.id));
        QCOMPARE(selection.size(), 1);
        QCOMPARE(selection.last().at(0).value<std::optional<QUuid>>(),
                 std::optional<QUuid>(rig.group.id));
        // The message was posted to the channel, and only the group was clicked: showing a group
        // reads the messages of the channels it lists.
        QVERIFY(rig.unread.lastReadMessageIds().value(rig.device.id).contains(message.id));

        QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.centreOf(rig.device.id));
        // The group was selected until now, so this also shows that choosing a channel clears the
        // group; the two are never selected together here.
        QCOMPARE(rig.view->model().selectedChannelId(), std::optional<QUuid>(rig.device.id));
        QCOMPARE(rig.view->model().selectedGroupId(), std::nullopt);

        // The empty space below the rows.
        QTest::mouseClick(rig.viewport(), Qt::LeftButton, {},
                          QPoint(150, rig.viewport()->height() - 80));
        QCOMPARE(rig.view->model().selectedChannelId(), std::nullopt);
        QCOMPARE(rig.view->model().selectedGroupId(), std::nullopt);
        // Three single clicks have gone by, one of them on an editable channel, and none has asked
        // for an editor.
        QVERIFY(rig.editedChannels.isEmpty());

        // The window's selection reaches the rows.
        rig.view->setSelection(std::nullopt, rig.source.id);
        QVERIFY(rig.view->model().row(rig.view->model().rowOf(rig.source.id).value()).isSelected);
    }

    void doubleClicksOpenEditors() {
        Rig rig;
        rig.doubleClick(rig.device.id);
        QCOMPARE(rig.editedChannels.size(), 1);
        QCOMPARE(rig.editedChannels.first().id, rig.device.id);
        rig.doubleClick(rig.group.id);
        QCOMPARE(rig.editedGroups.size(), 1);
        rig.doubleClick(rig.source.id);
        // The count is still 1 from the first double click: a LAN source's row asks for no editor.
        // The click that comes with the double click still selects it, as the next check shows.
        QCOMPARE(rig.editedChannels.size(), 1);
        QCOMPARE(rig.view->model().selectedChannelId(), std::optional<QUuid>(rig.source.id));
    }

    void contextMenus() {
        Rig rig;
        QMenu* menu = rig.contextMenuAt(rig.centreOf(rig.source.id));
        QVERIFY(menu);
        QCOMPARE(Rig::titles(menu),
                 (QStringList{"Open New Window", "-", "Edit", "Duplicate", "-", "Delete"}));
        // The menu keeps the item for a LAN source but disables it, the same rule that makes a
        // double click on such a row open nothing.
        QVERIFY(!Rig::action(menu, QStringLiteral("Edit"))->isEnabled());
        Rig::action(menu, QStringLiteral("Open New Window"))->trigger();
        // A ChatWindowSelection names the group first and the channel second; a channel's window
        // leaves the group empty.
        QCOMPARE(rig.opened, (QList<ChatWindowSelection>{{std::nullopt, rig.source.id}}));
        menu->close();
        // The closed menu is deleted later, from the event loop. Waiting until it can no longer be
        // found keeps the next contextMenuAt from returning it.
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->findChild<QMenu*>(QStringLiteral("sidebarContextMenu")),
                                 20000);

        menu = rig.contextMenuAt(rig.centreOf(rig.group.id));
        QVERIFY(Rig::action(menu, QStringLiteral("Edit"))->isEnabled());
        Rig::action(menu, QStringLiteral("Delete"))->trigger();  // at once, no dialog
        QVERIFY(rig.channels.groups().isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
        menu->close();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->findChild<QMenu*>(QStringLiteral("sidebarContextMenu")),
                                 20000);

        // The empty space: the add items, and the open item only with a selection.
        const QPoint empty(150, rig.viewport()->height() - 80);
        menu = rig.contextMenuAt(empty);
        QCOMPARE(Rig::titles(menu),
                 (QStringList{"Add Channel", "-", "Add Group", "-", "Add Network Source"}));
        menu->close();
        QTRY_VERIFY_WITH_TIMEOUT(!rig.view->findChild<QMenu*>(QStringLiteral("sidebarContextMenu")),
                                 20000);
        rig.view->setSelection(std::nullopt, rig.device.id);
        // The context menu is made anew at each opening, so it comes up in the language set just
        // before. The selection made above is what adds the open item at its top.
        rig.languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        menu = rig.contextMenuAt(empty);
        QCOMPARE(Rig::titles(menu),
                 (QStringList{"在新窗口打开", "-", "添加频道", "-", "添加组", "-", "添加网络源"}));
        Rig::action(menu, QStringLiteral("在新窗口打开"))->trigger();
        QCOMPARE(rig.opened.last(), (ChatWindowSelection{std::nullopt, rig.device.id}));
        menu->close();
    }

    void addButtonOpensTheSheets() {
        Rig rig;
        QToolButton* add = rig.view->addButton();
        QVERIFY(add->isVisible());
        QCOMPARE(add->accessibleName(), QStringLiteral("Add"));
        QVERIFY(rig.view->rect().contains(add->geometry()));
        QMenu* menu = add->menu();
        // Unlike the context menu this one belongs to the button and is kept: the same pointer is
        // read again after the language changes, and its actions have been relabelled in place.
        QCOMPARE(Rig::titles(menu),
                 (QStringList{"Add Channel", "-", "Add Group", "-", "Add Network Source"}));
        Rig::action(menu, QStringLiteral("Add Channel"))->trigger();
        Rig::action(menu, QStringLiteral("Add Group"))->trigger();
        Rig::action(menu, QStringLiteral("Add Network Source"))->trigger();
        QCOMPARE(rig.editedChannels.size(), 1);
        // The editor is handed a blank channel to fill in.
        QVERIFY(rig.editedChannels.first().name.isEmpty());
        QCOMPARE(rig.editedGroups.size(), 1);
        QCOMPARE(rig.imports, 1);
        QCOMPARE(rig.channels.channels().size(), 2);  // nothing stored until an editor saves

        rig.languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        QCOMPARE(add->accessibleName(), QStringLiteral("添加"));
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("添加频道"));
    }

    void rowsShowTheirSources() {
        Rig rig;
        const SidebarModel& model = rig.view->model();
        // The device's name may arrive after the view is built, so it is awaited. The change of
        // language further down is compared without waiting, as the line is composed again at
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(model.row(model.rowOf(rig.device.id).value()).sourceLine,
                                  QStringLiteral("USB Mic · Ch 2"), 20000);
        rig.languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        // Only the word for the channel is translated; the device's name stays as the hardware
        // gives it.
        QCOMPARE(model.row(model.rowOf(rig.device.id).value()).sourceLine,
                 QStringLiteral("USB Mic · 通道 2"));
        QVERIFY(model.row(model.rowOf(rig.source.id).value()).sourceLine.isEmpty());
        // Every row is drawn (no crash, sensible heights) at both ends of the font range.
        for (const double fs : {10.0, 14.0, 30.0}) {
            rig.view->setFontSize(fs);
            // grab() paints the view and its children into a pixmap at once, so every font size
            // goes through the delegate's drawing without waiting for a paint event.
            QVERIFY(!rig.view->grab().isNull());
            const QRect rect = rig.view->listView()->visualRect(model.index(0));
            QVERIFY(rect.height() >= 22);
        }
    }

    void levelsAndThePulseRepaintTheirRows() {
        Rig rig;
        SidebarModel& model = rig.view->model();
        const int row = model.rowOf(rig.device.id).value();
        QListView* list = rig.view->listView();
        const QRect item = list->visualRect(model.index(row));
        // Takes the whole row's area, not just the meter, so a change anywhere in the row makes
        // two pictures differ.
        auto meter = [&] { return list->viewport()->grab(item).toImage(); };
        const QImage silent = meter();
        model.setInputLevels({{rig.device.id, 1.0f}});
        // A new level shows on the next meter step, and the fake clock has to be moved for that
        // step to come.
        rig.clock.advance(SidebarModel::kMeterInterval);
        QTRY_VERIFY_WITH_TIMEOUT(meter() != silent, 20000);
        model.setInputLevels({});
        rig.clock.advance(SidebarModel::kMeterInterval);
        // Compares for equality, so the row must return to exactly the pixels it had before the
        // level rose.
        QTRY_COMPARE_WITH_TIMEOUT(meter(), silent, 20000);

        Message message;
        message.channelId = rig.device.id;
        rig.messages.append(message);
        QVERIFY(model.pulse().isActive());
        // Taken after the message, when the badge and the dot are already drawn. What differs from
        // it after the clock moves is therefore the pulse, not the unread marks.
        const QImage grown = meter();
        rig.clock.advance(RingPulse::kPhase);
        QTRY_VERIFY_WITH_TIMEOUT(meter() != grown, 20000);
    }

    // Each element of a row, drawn by the view's delegate into a small picture of its own,
    // is found where it belongs and in its colour family; without its cause it is absent.
    void rowElementsArePaintedWhereTheyBelong() {
        using namespace PixelProbe;
        Rig rig;
        // Purple is far from the red of the unread and network marks, so the counts for the
        // channel's colour and those for red do not pick up each other's pixels.
        const QColor purple = QColor::fromRgbF(0.6f, 0.2f, 0.85f);
        rig.device.customColorRed = purple.redF();
        rig.device.customColorGreen = purple.greenF();
        rig.device.customColorBlue = purple.blueF();
        rig.channels.updateChannel(rig.device);
        SidebarModel& model = rig.view->model();
        auto* delegate = qobject_cast<SidebarRowDelegate*>(rig.view->listView()->itemDelegate());
        QVERIFY(delegate);
        const int row = model.rowOf(rig.device.id).value();
        const int sourceRow = model.rowOf(rig.source.id).value();

        // Draws at once, without the list or the event loop, so each picture shows the model as it
        // is at the call.
        auto draw = [&](int which) {
            QStyleOptionViewItem option;
            option.palette = lightPalette();
            const QModelIndex index = model.index(which);
            option.rect = QRect(0, 0, kPictureWidth, delegate->sizeHint(option, index).height());
            QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate->paint(&painter, option, index);
            return image;
        };
        auto accent = [&](QRgb pixel) { return hasHueOf(pixel, purple); };
        auto faded = [&](QRgb pixel) { return hasHueOf(pixel, purple, 0.12f); };

        const QImage quiet = draw(row);
        const QRect item = quiet.rect();
        const QRect icon = delegate->iconRect(item, row);
        const QPointF centre = QRectF(icon).center();
        // The icon's rectangle has room for the grown ring and 2 pixels on either side, so the
        // resting radius is found backwards. For a width of 40, the grown radius is (40 - 4) / 2 =
        // 18, and dividing by kGrownScale gives the resting one.
        const double radius = (icon.width() - 4) / RingPulse::kGrownScale / 2;
        // The top-trailing quarter, where the unread dot belongs. The + 1 makes it reach the last
        // column: an icon 40 wide starting at x = 10 has its centre at 29, and 21 columns from
        // there end at 49, the icon's right edge.
        const QRect iconQuarter(icon.center().x(), icon.top(), icon.width() / 2 + 1,
                                icon.height() / 2);
        const QRect trailing(item.width() - 70, 0, 70, item.height());
        const QRect meter = delegate->meterRect(item, row);

        // Icon: the glyph inside the circle, in the channel's colour.
        QVERIFY(countInRing(quiet, centre, 0, radius - 4, accent) >= 10);
        // Ring: the fixed ring around the circle, in the channel's colour, all the way round.
        QVERIFY(countInRing(quiet, centre, radius - 2.5, radius + 0.5, accent) >= 3 * radius);
        // Nothing unread, no pulse, no level: no dot, no badge, no grown ring, no lit meter.
        QCOMPARE(countWhere(quiet, iconQuarter, isRed), 0);
        QCOMPARE(countWhere(quiet, trailing, isRed), 0);
        QCOMPARE(
            countInRing(quiet, centre, radius + 1.5, radius * RingPulse::kGrownScale + 1, faded),
            0);
        QVERIFY(!meter.isEmpty());
        QCOMPARE(countWhere(quiet, meter, accent), 0);
        // The background is pure white, 255, so a pixel below 250 is something drawn: the unlit
        // segments are visible even in silence.
        QVERIFY(countWhere(quiet, meter, [](QRgb p) { return qGray(p) < 250; }) > 0);

        // Meter: a full level lights segments in the channel's colour.
        model.setInputLevels({{rig.device.id, 1.0f}});
        rig.clock.advance(SidebarModel::kMeterInterval);
        QVERIFY(countWhere(draw(row), meter, accent) >= meter.width());
        // The level goes back to none before the message arrives, so no lit segment takes part in
        // the counts that follow.
        model.setInputLevels({});
        rig.clock.advance(SidebarModel::kMeterInterval);

        // A message: the red dot at the circle's top-trailing edge, the red badge with its
        // count in light text at the trailing end, and the grown ring while the pulse is on.
        Message message;
        message.channelId = rig.device.id;
        rig.messages.append(message);
        // The pulse begins in its grown phase; one kPhase later it is in the other one, and the
        // ring has to be gone.
        QVERIFY(model.pulse().isActive() && model.pulse().phase());
        const QImage unread = draw(row);
        QVERIFY(countWhere(unread, iconQuarter, isRed) >= 6);
        // Moving the top edge down by half the height leaves the lower half of the icon, where no
        // part of the dot may lie.
        QCOMPARE(countWhere(unread, icon.adjusted(0, icon.height() / 2, 0, 0), isRed), 0);
        QVERIFY(countWhere(unread, trailing, isRed) >= 40);
        // The badge's place is taken from its own red pixels. The next check moves in by 2 pixels
        // on each side, so that the white around the badge is not counted as its light text.
        const QRect badge = boundsWhere(unread, trailing, isRed);
        QVERIFY(countWhere(unread, badge.adjusted(2, 2, -2, -2), isLight) >= 4);
        QVERIFY(countInRing(unread, centre, radius + 1.5, radius * RingPulse::kGrownScale + 1,
                            faded) >= 2 * radius);
        rig.clock.advance(RingPulse::kPhase);
        QVERIFY(!model.pulse().phase());
        // The message is still unread here, so only the ring goes away with the phase, not the
        // marks for the count.
        QCOMPARE(countInRing(draw(row), centre, radius + 1.5, radius * RingPulse::kGrownScale + 1,
                             faded),
                 0);

        // A LAN source row not connected: its network mark, red, at the trailing end.
        QVERIFY(model.row(sourceRow).networkConnected.has_value());
        QCOMPARE(model.row(sourceRow).unreadCount, 0);
        QVERIFY(countWhere(draw(sourceRow), trailing, isRed) >= 10);
    }

    // A row whose second line changes while its name stays is sized and drawn with the new
    // line: the sidebar's delegate, which laid the row out before, gives what a delegate that
    // never saw it gives.
    void aChangedSourceLineIsSizedAndDrawn_data() {
        // The row's tag names the change to make, and this column gives the line expected after
        // it. A new tag also needs its own branch in the test, because the last branch takes every
        // tag not matched before it.
        QTest::addColumn<QString>("line");  // the row's source line after the change
        QTest::newRow("input channel") << "USB Mic · Ch 3";
        QTest::newRow("device renamed") << "Desk Mic · Ch 2";
        QTest::newRow("device gone") << "默认输入设备 · Ch 2";
        QTest::newRow("interface language") << "USB Mic · 通道 2";
        // A plug-in link replaces the whole line; neither the device nor its channel is named any
        // more.
        QTest::newRow("plug-in link") << "VST Wendrel";
        // The one case that begins without a source line: the LAN source is pointed at the USB
        // input. No input channel was chosen for it, hence "Default Channel".
        QTest::newRow("line appears") << "USB Mic · Default Channel";
    }
    void aChangedSourceLineIsSizedAndDrawn() {
        const QString change = QString::fromUtf8(QTest::currentDataTag());
        QFETCH(QString, line);
        Rig rig;
        const SidebarModel& model = rig.view->model();
        auto* kept = qobject_cast<SidebarRowDelegate*>(rig.view->listView()->itemDelegate());
        QVERIFY(kept);
        Channel channel = change == QLatin1String("line appears") ? rig.source : rig.device;
        // None of the changes adds or removes a row, so this number stays valid to the end of the
        // test.
        const int row = model.rowOf(channel.id).value();
        // Waits for the device's line even when the other channel is the one to change, so that no
        // late arrival of the device list is mistaken for the change under test.
        QTRY_COMPARE_WITH_TIMEOUT(model.row(model.rowOf(rig.device.id).value()).sourceLine,
                                  QStringLiteral("USB Mic · Ch 2"), 20000);
        const QString name = model.row(row).name;
        const QString before = model.row(row).sourceLine;
        // The sidebar's delegate lays the row out as it is now.
        drawnRow(*kept, model, row);

        if (change == QLatin1String("input channel")) {
            channel.audioInputChannel = 3;
            rig.channels.updateChannel(channel);
        } else if (change == QLatin1String("device renamed")) {
            rig.hardware.sourceList = {
                FakeAudioHardware::makeSource(1, "usb-mic", QStringLiteral("Desk Mic"), 2)};
            rig.hardware.announceChange();
        } else if (change == QLatin1String("device gone")) {
            rig.hardware.sourceList = {};
            rig.hardware.announceChange();
        } else if (change == QLatin1String("interface language")) {
            rig.languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        } else if (change == QLatin1String("plug-in link")) {
            channel.wendrelEnabled = true;
            rig.channels.updateChannel(channel);
        } else {
            channel.audioDeviceUID = QStringLiteral("usb-mic");
            rig.channels.updateChannel(channel);
        }
        QTRY_COMPARE_WITH_TIMEOUT(model.row(row).sourceLine, line, 20000);
        // The name is the same as before, so a delegate that recognised its kept layouts by the
        // name alone would go on showing the old line.
        QCOMPARE(model.row(row).name, name);
        // Guards against a case whose line was already the expected one, which would pass without
        // any change.
        QVERIFY(before != line);

        // It has drawn nothing yet and so has no layout to reuse, which makes it the measure for
        // `kept`. Both share the model and the symbol source and can differ only in what they
        // remember.
        SidebarRowDelegate fresh(model, symbols);
        QStyleOptionViewItem option;
        QCOMPARE(kept->sizeHint(option, model.index(row)),
                 fresh.sizeHint(option, model.index(row)));
        QCOMPARE(drawnRow(*kept, model, row), drawnRow(fresh, model, row));
    }

    // A change of a row's height lays the list out again: every row then is as tall as its
    // delegate says and starts right below the one before, and the list ends where its last
    // row ends, whatever changed the height (the last row's source line appears).
    void aRowThatChangesHeightIsLaidOutAgain_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("input meters off") << "input meters off";
        QTest::newRow("input meters on") << "input meters on";
        QTest::newRow("source line appears") << "source line appears";
        QTest::newRow("source line goes") << "source line goes";
        QTest::newRow("renamed into a taller script") << "renamed into a taller script";
    }
    void aRowThatChangesHeightIsLaidOutAgain() {
        QFETCH(QString, change);
        Rig rig;
        rig.view->resize(300, 100);  // the rows scroll: the list ends where its last row ends
        QListView& list = *rig.view->listView();
        // Both halves are needed: a changed row can report its new height while the rows below it,
        // or the end of the scrolling range, are still where they were.
        const auto laidOut = [&] {
            return laidOutHeights(list) == rowHeights(list) && firstRowOutOfPlace(list) < 0;
        };
        // Meters are shown unless switched off. For this case they have to be off first, or
        // switching them on would change no height.
        if (change == QLatin1String("input meters on"))
            SidebarModel::kInputLevelMeter.write(rig.store, false);
        // The device's line adds to its row's height when it arrives. It has to be there before
        // the heights are noted, or its arrival could pass for the tested change.
        QTRY_COMPARE_WITH_TIMEOUT(
            rig.view->model().row(rig.view->model().rowOf(rig.device.id).value()).sourceLine,
            QStringLiteral("USB Mic · Ch 2"), 20000);
        // Laid out whole as the rows are now, whatever came before.
        list.doItemsLayout();
        QVERIFY(laidOut());
        const QList<int> before = rowHeights(list);

        if (change == QLatin1String("input meters off")) {
            SidebarModel::kInputLevelMeter.write(rig.store, false);
        } else if (change == QLatin1String("input meters on")) {
            SidebarModel::kInputLevelMeter.write(rig.store, true);
        } else if (change == QLatin1String("source line appears")) {
            // This row is the last one, so no row below it moves when it grows; only the end of
            // the scrolling range shows whether the list was laid out again.
            Channel source = rig.source;
            source.audioDeviceUID = QStringLiteral("usb-mic");
            rig.channels.updateChannel(source);
        } else if (change == QLatin1String("source line goes")) {
            // A LAN uid takes the source line away, so this row gets shorter and the ones below it
            // have to move up.
            Channel device = rig.device;
            device.audioDeviceUID = QStringLiteral("lan-source:stage");
            rig.channels.updateChannel(device);
        } else {
            Channel device = rig.device;
            device.name = QStringLiteral("舞台左侧");
            rig.channels.updateChannel(device);
        }
        // Asks the delegate and not the list, so it shows that the change calls for a new layout;
        // a change that alters no height would prove nothing.
        QVERIFY2(rowHeights(list) != before, "the change leaves every row as tall as it was");
        QTRY_VERIFY2_WITH_TIMEOUT(
            laidOut(),
            qPrintable(QStringLiteral("row %1 out of place").arg(firstRowOutOfPlace(list))), 20000);
        QCOMPARE(laidOutHeights(list), rowHeights(list));
    }

    // The symbol buttons of every section lie side by side: a click near a button's edge
    // never lands on its neighbour, in either interface language.
    void iconPanelSymbolsNeverOverlap_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("en") << true;
        QTest::newRow("zh") << false;
    }

    void iconPanelSymbolsNeverOverlap() {
        QFETCH(bool, english);
        Rig rig;
        const auto language = [](bool en) {
            return en ? LanguageManager::InterfaceLanguage::en
                      : LanguageManager::InterfaceLanguage::zh;
        };
        rig.languages.setInterfaceLanguage(language(english));
        // The close callback does nothing, as this test never closes the panel through it.
        IconEditorPanel panel(rig.channels, rig.languages, symbols,
                              IconPicker::Target{IconPicker::Target::Kind::channel, rig.device.id},
                              [] {});
        panel.resize(IconEditorPanel::kWidth, 720);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel, 20000));
        auto* page = panel.findChild<QScrollArea*>(QStringLiteral("iconEditorSymbols"));
        QVERIFY(page && page->widget());
        QWidget* content = page->widget();
        QList<QToolButton*> cells;
        // The page may hold other tool buttons; the prefix of the object name picks out the
        // symbols.
        for (QToolButton* cell : content->findChildren<QToolButton*>())
            if (cell->objectName().startsWith(QStringLiteral("iconSymbol:")))
                cells << cell;
        qsizetype expected = 0;
        // The expected number comes from the catalogue, narrowed to the names the same symbol
        // source can draw. Without this check, a panel that left buttons out would have fewer to
        // overlap and would pass.
        for (const IconCatalog::Section& section : IconCatalog::sections(
                 SymbolCatalog::shared(), IconEditorPanel::availableSymbolNames(symbols)))
            expected += section.symbols.size();
        QVERIFY(expected > 0);
        QCOMPARE(cells.size(), expected);

        // The first clash of two buttons, or of a title and a button; empty when none.
        const auto clash = [&]() -> QString {
            const auto rectOf = [content](QWidget* w) {
                // A button's own position is relative to its direct parent. Mapped to the page's
                // content, buttons and titles of different sections can be compared with each
                // other.
                return QRect(w->mapTo(content, QPoint(0, 0)), w->size());
            };
            for (int i = 0; i < cells.size(); ++i) {
                const QRect a = rectOf(cells.at(i));
                // right() is the last column inside, so with a viewport of 300 a button may start
                // at 244 at most: 244 + 55 is 299, the last visible column.
                if (a.size() != QSize(56, 56) || a.left() < 0 ||
                    a.right() >= page->viewport()->width())
                    return cells.at(i)->objectName();
                // Starting at i + 1 compares each pair once and never a button with itself.
                // Buttons that touch do not intersect: one covers columns 0 to 55 and the next
                // starts at 56.
                for (int j = i + 1; j < cells.size(); ++j)
                    if (a.intersects(rectOf(cells.at(j))))
                        return cells.at(i)->objectName() + QStringLiteral(" / ") +
                               cells.at(j)->objectName();
            }
            for (QLabel* title : content->findChildren<QLabel*>())
                if (title->isVisible() && !title->text().isEmpty())
                    for (QToolButton* cell : std::as_const(cells))
                        if (rectOf(title).intersects(rectOf(cell)))
                            return title->text() + QStringLiteral(" / ") + cell->objectName();
            return {};
        };
        QCOMPARE(clash(), QString());
        // Relabelled in the other language while open, and back.
        rig.languages.setInterfaceLanguage(language(!english));
        // The titles change length with the language and the page is laid out again through the
        // event loop, hence the wait.
        QTRY_COMPARE_WITH_TIMEOUT(clash(), QString(), 20000);
        rig.languages.setInterfaceLanguage(language(english));
        QTRY_COMPARE_WITH_TIMEOUT(clash(), QString(), 20000);
    }

    // The panel and the sidebar share nothing but the channel manager, so each pick read from the
    // row has travelled through the stored channel. The row is compared right after each click,
    // without waiting.
    void iconPanelPicks() {
        Rig rig;
        auto closes = 0;
        auto panel = std::make_unique<IconEditorPanel>(
            rig.channels, rig.languages, symbols,
            IconPicker::Target{IconPicker::Target::Kind::channel, rig.device.id},
            [&] { ++closes; });
        panel->resize(IconEditorPanel::kWidth, 600);
        panel->show();
        QCOMPARE(panel->category(), IconPicker::Category::symbols);
        const SidebarModel& model = rig.view->model();
        const int row = model.rowOf(rig.device.id).value();

        auto* mic = panel->findChild<QToolButton*>(QStringLiteral("iconSymbol:mic.fill"));
        QVERIFY(mic);
        QCOMPARE(mic->accessibleName(), QStringLiteral("mic.fill"));
        QTest::mouseClick(mic, Qt::LeftButton);
        // A symbol is stored with the prefix "sf:" before its name, whereas an emoji, below, is
        // stored as the bare text of its cell.
        QCOMPARE(model.row(row).icon, std::optional<QString>(QStringLiteral("sf:mic.fill")));

        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("iconEditorEmojiTab")),
                          Qt::LeftButton);
        QCOMPARE(panel->category(), IconPicker::Category::emojis);
        auto* emoji = panel->findChild<QListView*>(QStringLiteral("iconEditorEmoji"));
        QVERIFY(emoji);
        const QModelIndex first = emoji->model()->index(0, 0);
        QTest::mouseClick(emoji->viewport(), Qt::LeftButton, {}, emoji->visualRect(first).center());
        QCOMPARE(model.row(row).icon, std::optional<QString>(first.data().toString()));

        QTest::mouseClick(panel->findChild<QPushButton*>(QStringLiteral("iconEditorClear")),
                          Qt::LeftButton);
        // Clearing removes the icon altogether; it does not store an empty text.
        QCOMPARE(model.row(row).icon, std::nullopt);
        QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("iconEditorClose")),
                          Qt::LeftButton);
        // The count is read at the end, so it also shows that neither picking nor clearing closes
        // the panel. Closing only calls back: the panel still belongs to this test.
        QCOMPARE(closes, 1);

        // Made again, it opens on the symbols tab.
        panel = std::make_unique<IconEditorPanel>(
            rig.channels, rig.languages, symbols,
            IconPicker::Target{IconPicker::Target::Kind::group, rig.group.id}, [] {});
        // The panel before it was left on the emoji tab, so the tab is not carried over to a new
        // one.
        QCOMPARE(panel->category(), IconPicker::Category::symbols);
        // Every part the keyboard can reach needs a name for a screen reader. This second panel
        // has not been shown, so isVisible() would be false throughout and the loop would check
        // nothing; isVisibleTo() asks what would show if the panel did.
        for (QWidget* widget : panel->findChildren<QWidget*>())
            if (widget->focusPolicy() != Qt::NoFocus && widget->isVisibleTo(panel.get()))
                QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
    }
};

// Creates the application object and runs the test slots. The class with Q_OBJECT is declared in a
// source file, so the generated .moc has to be included after it.
QTEST_MAIN(TestSidebarView)
#include "tst_sidebar_view.moc"
