// A window's sidebar without a window: its rows, the selection and read marking, the menus
// and what their items do, the ring pulse and the meters.
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include "record_list_fill.h"
#include "sidebar_fixture.h"
#include "transcript/level_meter.h"
#include "transcript/ring_pulse.h"
#include "transcript/sidebar_row_metrics.h"

using namespace std::chrono_literals;

class TestSidebarModel : public QObject {
    Q_OBJECT

private slots:
    void rowsListGroupsThenChannels() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel b = f.addChannel(QStringLiteral("B"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id, b.id});
        QCOMPARE(f.model->rowCount(), 3);
        QCOMPARE(f.model->row(0).id, g.id);
        QCOMPARE(f.model->row(0).kind, SidebarRow::Kind::group);
        QCOMPARE(f.model->row(0).fallbackSymbol, QStringLiteral("person.2.fill"));
        QCOMPARE(f.model->row(1).id, a.id);
        QCOMPARE(f.model->row(2).id, b.id);
    }

    void unreadBadgesFollowTheSelection() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel b = f.addChannel(QStringLiteral("B"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id, b.id});
        f.post(a.id);
        f.post(b.id);
        QCOMPARE(f.row(g.id).unreadCount, 2);

        // A selected group shows no badge, also when the window selected it without marking
        // anything read (its first selection, toolbar stepping) and for messages that arrive
        // afterwards; its channels keep theirs.
        f.model->setSelection(g.id, std::nullopt);
        QCOMPARE(f.row(g.id).unreadCount, 0);
        QCOMPARE(f.model->data(f.model->index(f.rowOf(g.id)), SidebarModel::BadgeTextRole),
                 QVariant(QString()));
        f.post(a.id);
        QCOMPARE(f.row(g.id).unreadCount, 0);
        QCOMPARE(f.row(a.id).unreadCount, 2);
        QCOMPARE(f.row(b.id).unreadCount, 1);

        // A selected channel keeps its own count; it is highlighted only with no group
        // selected.
        f.model->setSelection(g.id, a.id);
        QVERIFY(!f.row(a.id).isSelected);
        QVERIFY(f.row(g.id).isSelected);
        f.model->setSelection(std::nullopt, a.id);
        QVERIFY(f.row(a.id).isSelected);
        QCOMPARE(f.row(a.id).unreadCount, 2);
        QCOMPARE(f.row(g.id).unreadCount, 3);
    }

    void aNewMessageRepaintsOnlyItsRows() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel b = f.addChannel(QStringLiteral("B"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id});
        QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
        f.post(a.id);
        QSet<int> rows;
        for (const QList<QVariant>& call : changed)
            rows.insert(call.at(0).toModelIndex().row());
        QCOMPARE(rows, (QSet<int>{f.rowOf(g.id), f.rowOf(a.id)}));
        QCOMPARE(f.model->data(f.model->index(f.rowOf(a.id)), SidebarModel::BadgeTextRole),
                 QVariant(QStringLiteral("1")));
        QCOMPARE(f.row(b.id).unreadCount, 0);
    }

    // A text posted into a group without a channel shows in the group: its row counts it and
    // rings for it as for its channels' messages, until the group is read.
    void aGroupCountsItsPostsWithoutAChannel() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id});
        const Group other = f.addGroup(QStringLiteral("Other"), {});
        QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
        const Message posted = f.postToGroup(g.id);
        QVERIFY(!changed.isEmpty());
        QCOMPARE(changed.last().at(0).toModelIndex().row(), f.rowOf(g.id));
        QCOMPARE(f.model->data(f.model->index(f.rowOf(g.id)), SidebarModel::BadgeTextRole),
                 QVariant(QStringLiteral("1")));
        QVERIFY(f.row(g.id).ringActive);
        QVERIFY(f.model->pulse().isActive());
        QCOMPARE(f.row(other.id).unreadCount, 0);
        QCOMPARE(f.row(a.id).unreadCount, 0);
        f.post(a.id);
        QCOMPARE(f.row(g.id).unreadCount, 2);

        // Reading the group reads its posts; a new one counts again, a removed one no more.
        f.actions->activateRow(f.rowOf(g.id));
        f.actions->clearSelection();
        QCOMPARE(f.row(g.id).unreadCount, 0);
        QVERIFY(!f.model->pulse().isActive());
        f.postToGroup(g.id);
        QCOMPARE(f.row(g.id).unreadCount, 1);
        QVERIFY(f.model->pulse().isActive());
        f.messages.removeIf([&](const Message& m) { return m.id != posted.id && !m.channelId; });
        QCOMPARE(f.row(g.id).unreadCount, 0);
        QVERIFY(!f.model->pulse().isActive());
    }

    void metersByKindAndSetting() {
        SidebarFixture f;
        const Channel device = f.addChannel(QStringLiteral("Mic"), QStringLiteral("usb"));
        const Channel source =
            f.addChannel(QStringLiteral("iPad"), QStringLiteral("lan-source:ipad"));
        const Channel network =
            f.addChannel(QStringLiteral("Net"), QStringLiteral("lan-network:stage"));
        QVERIFY(f.row(device.id).showMeter);
        QVERIFY(f.row(source.id).showMeter);
        QVERIFY(!f.row(network.id).showMeter);
        QCOMPARE(f.row(source.id).networkConnected, std::optional<bool>(false));
        QCOMPARE(f.row(device.id).networkConnected, std::nullopt);

        SidebarModel::kInputLevelMeter.write(f.store, false);
        QVERIFY(!f.row(device.id).showMeter);
        QVERIFY(!f.row(source.id).showMeter);
    }

    void levelsAreAppliedAtMostThirtyTimesASecond() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel b = f.addChannel(QStringLiteral("B"));
        QSignalSpy changed(f.model.get(), &SidebarModel::metersChanged);
        f.model->setInputLevels({{a.id, 0.1f}, {b.id, 0.0f}});
        f.model->setInputLevels({{a.id, 1.0f}, {b.id, 0.0f}});
        QCOMPARE(f.row(a.id).litSegments, 0);  // nothing before the meter turn
        f.clock.advance(SidebarModel::kMeterInterval);
        QCOMPARE(f.row(a.id).litSegments, 14);
        QCOMPARE(changed.size(), 1);  // the latest levels, one repaint for the changed row
        QCOMPARE(changed.first().first().value<QList<int>>(), QList<int>{f.rowOf(a.id)});
        // A level that lights the same segments repaints nothing.
        f.model->setInputLevels({{a.id, 2.0f}});
        f.clock.advance(SidebarModel::kMeterInterval);
        QCOMPARE(changed.size(), 1);
        // A channel missing from the levels falls to 0.
        f.model->setInputLevels({});
        f.clock.advance(SidebarModel::kMeterInterval);
        QCOMPARE(f.row(a.id).litSegments, 0);
        QCOMPARE(f.clock.activeTimers(), 0);
    }

    void groupTapMarksEveryMessageOfItsChannels() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel b = f.addChannel(QStringLiteral("B"));
        const Channel other = f.addChannel(QStringLiteral("Other"));
        const Channel quiet = f.addChannel(QStringLiteral("Quiet"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id, b.id, a.id, quiet.id});
        const Message m1 = f.post(a.id);
        const Message m2 = f.post(b.id);
        const Message m3 = f.post(a.id);
        f.post(other.id);
        QSignalSpy selection(f.model.get(), &SidebarModel::selectionChanged);

        f.actions->activateRow(f.rowOf(g.id));
        QCOMPARE(f.model->selectedGroupId(), std::optional<QUuid>(g.id));
        QCOMPARE(f.model->selectedChannelId(), std::nullopt);
        QCOMPARE(selection.size(), 1);
        QCOMPARE(f.unread.lastReadMessageIds().value(a.id), (UuidSet{m1.id, m3.id}));
        QCOMPARE(f.unread.lastReadMessageIds().value(b.id), (UuidSet{m2.id}));
        QVERIFY(!f.unread.lastReadMessageIds().contains(other.id));
        // A channel without messages gets no entry.
        QVERIFY(!f.unread.lastReadMessageIds().contains(quiet.id));
        QCOMPARE(f.row(a.id).unreadCount, 0);
        QCOMPARE(f.row(other.id).unreadCount, 1);
    }

    void channelTapAndEmptySpace() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel quiet = f.addChannel(QStringLiteral("Quiet"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id});
        const Message m = f.post(a.id);

        f.actions->activateRow(f.rowOf(quiet.id));
        QCOMPARE(f.model->selectedChannelId(), std::optional<QUuid>(quiet.id));
        QVERIFY(f.unread.lastReadMessageIds().isEmpty());

        f.model->setSelection(g.id, std::nullopt);
        f.actions->activateRow(f.rowOf(a.id));
        QCOMPARE(f.model->selectedGroupId(), std::nullopt);
        QCOMPARE(f.unread.lastReadMessageIds().value(a.id), (UuidSet{m.id}));

        f.post(a.id);
        f.actions->activateRow(-1);  // the empty space below the rows
        QCOMPARE(f.model->selectedGroupId(), std::nullopt);
        QCOMPARE(f.model->selectedChannelId(), std::nullopt);
        QCOMPARE(f.row(a.id).unreadCount, 1);
        QVERIFY(f.editedChannels.isEmpty());
    }

    void doubleClickOpensEditors() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel source =
            f.addChannel(QStringLiteral("iPad"), QStringLiteral("lan-source:ipad"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id});
        const Message m = f.post(source.id);

        f.actions->doubleClickRow(f.rowOf(g.id));
        QCOMPARE(f.editedGroups.size(), 1);
        QCOMPARE(f.editedGroups.first().id, g.id);
        QCOMPARE(f.model->selectedGroupId(), std::optional<QUuid>(g.id));

        f.actions->doubleClickRow(f.rowOf(a.id));
        QCOMPARE(f.editedChannels.size(), 1);
        QCOMPARE(f.model->selectedChannelId(), std::optional<QUuid>(a.id));
        QCOMPARE(f.model->selectedGroupId(), std::nullopt);

        // A LAN-source channel: selected and read, but no editor.
        f.actions->doubleClickRow(f.rowOf(source.id));
        QCOMPARE(f.editedChannels.size(), 1);
        QCOMPARE(f.model->selectedChannelId(), std::optional<QUuid>(source.id));
        QCOMPARE(f.unread.lastReadMessageIds().value(source.id), (UuidSet{m.id}));
    }

    void menus_data() {
        QTest::addColumn<int>("menu");
        QTest::addColumn<bool>("selection");
        QTest::addColumn<QStringList>("english");
        QTest::addColumn<QStringList>("chinese");
        QTest::addColumn<QStringList>("symbols");
        const QStringList rowEn{"Open New Window", "", "Edit", "Duplicate", "", "Delete"};
        const QStringList rowZh{"在新窗口打开", "", "编辑", "复制", "", "删除"};
        const QStringList rowSymbols{"macwindow.badge.plus", "", "square.and.pencil",
                                     "doc.on.doc",           "", "trash"};
        const QStringList addEn{"Add Channel", "", "Add Group", "", "Add Network Source"};
        const QStringList addZh{"添加频道", "", "添加组", "", "添加网络源"};
        const QStringList addSymbols{"person.crop.circle.badge.plus", "", "person.3.fill", "",
                                     "antenna.radiowaves.left.and.right"};
        QTest::newRow("group row")
            << int(SidebarActions::Menu::group) << false << rowEn << rowZh << rowSymbols;
        QTest::newRow("channel row")
            << int(SidebarActions::Menu::channel) << false << rowEn << rowZh << rowSymbols;
        QTest::newRow("empty space, nothing selected")
            << int(SidebarActions::Menu::sidebar) << false << addEn << addZh << addSymbols;
        QTest::newRow("empty space, a selection")
            << int(SidebarActions::Menu::sidebar) << true
            << QStringList{"Open in new window", ""} + addEn
            << QStringList{"在新窗口打开", ""} + addZh
            << QStringList{"macwindow.badge.plus", ""} + addSymbols;
        QTest::newRow("add button, a selection")
            << int(SidebarActions::Menu::addButton) << true << addEn << addZh << addSymbols;
    }

    void menus() {
        QFETCH(int, menu);
        QFETCH(bool, selection);
        QFETCH(QStringList, english);
        QFETCH(QStringList, chinese);
        QFETCH(QStringList, symbols);
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        if (selection)
            f.model->setSelection(std::nullopt, a.id);
        auto column = [&](bool en, auto get) {
            QStringList values;
            for (const auto& item :
                 f.actions->menuItems(SidebarActions::Menu(menu), en, f.rowOf(a.id)))
                values.append(get(item));
            return values;
        };
        QCOMPARE(column(true, [](auto& i) { return i.title; }), english);
        QCOMPARE(column(false, [](auto& i) { return i.title; }), chinese);
        QCOMPARE(column(true, [](auto& i) { return i.symbol; }), symbols);
    }

    void menuActions() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel source =
            f.addChannel(QStringLiteral("iPad"), QStringLiteral("lan-source:ipad"));
        const Group g = f.addGroup(QStringLiteral("G"), {a.id});
        using A = SidebarActions::Action;

        f.actions->trigger(A::openInNewWindow, f.rowOf(g.id));
        f.actions->trigger(A::openInNewWindow, f.rowOf(a.id));
        QCOMPARE(f.openedWindows,
                 (QList<ChatWindowSelection>{{g.id, std::nullopt}, {std::nullopt, a.id}}));

        // Group and channel both selected: the open-selection item opens the group.
        f.model->setSelection(g.id, a.id);
        f.actions->trigger(A::openSelectionInNewWindow);
        QCOMPARE(f.openedWindows.last(), (ChatWindowSelection{g.id, std::nullopt}));
        f.model->setSelection(std::nullopt, a.id);
        f.actions->trigger(A::openSelectionInNewWindow);
        QCOMPARE(f.openedWindows.last(), (ChatWindowSelection{std::nullopt, a.id}));

        // A LAN-source channel: Edit is disabled and does nothing; the rest works.
        const auto items =
            f.actions->menuItems(SidebarActions::Menu::channel, true, f.rowOf(source.id));
        for (const auto& item : items)
            QCOMPARE(item.enabled, item.action != A::edit);
        QVERIFY(
            f.actions->menuItems(SidebarActions::Menu::channel, true, f.rowOf(a.id)).at(2).enabled);
        f.actions->trigger(A::edit, f.rowOf(source.id));
        QVERIFY(f.editedChannels.isEmpty());
        f.actions->trigger(A::openInNewWindow, f.rowOf(source.id));
        QCOMPARE(f.openedWindows.last(), (ChatWindowSelection{std::nullopt, source.id}));
        f.actions->trigger(A::duplicate, f.rowOf(source.id));
        QCOMPARE(f.channels.channels().size(), 3);
        QCOMPARE(f.channels.channels().last().audioDeviceUID, source.audioDeviceUID);
        f.actions->trigger(A::remove, f.rowOf(source.id));
        QVERIFY(!f.channels.channel(source.id));

        f.actions->trigger(A::edit, f.rowOf(a.id));
        QCOMPARE(f.editedChannels.size(), 1);
        f.actions->trigger(A::edit, f.rowOf(g.id));
        QCOMPARE(f.editedGroups.size(), 1);
    }

    void duplicate() {
        SidebarFixture f;
        f.model->setEnglish(true);
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QStringLiteral("Stage");
        channel.color = ChannelColor::orange;
        channel.icon = QStringLiteral("sf:mic.fill");
        channel.audioInputChannel = 2;
        channel.noiseGateThreshold = -40;
        f.channels.addChannel(channel);
        const Group g = f.addGroup(QStringLiteral("Crew"), {channel.id});
        f.model->setSelection(std::nullopt, channel.id);

        f.actions->trigger(SidebarActions::Action::duplicate, f.rowOf(channel.id));
        const Channel copy = f.channels.channels().last();
        QVERIFY(copy.id != channel.id);
        QCOMPARE(copy.name, QStringLiteral("Stage 副本"));
        const RgbaColor orange = channel.displayColor();
        QCOMPARE(copy.customColorRed, std::optional<double>(orange.red));
        QCOMPARE(copy.customColorGreen, std::optional<double>(orange.green));
        QCOMPARE(copy.customColorBlue, std::optional<double>(orange.blue));
        QCOMPARE(copy.displayColor(), orange);
        Channel expected = channel;
        expected.id = copy.id;
        expected.name = copy.name;
        expected.customColorRed = copy.customColorRed;
        expected.customColorGreen = copy.customColorGreen;
        expected.customColorBlue = copy.customColorBlue;
        QCOMPARE(copy, expected);
        QCOMPARE(f.channels.channels().first(), channel);
        QCOMPARE(f.model->selectedChannelId(), std::optional<QUuid>(channel.id));

        f.actions->trigger(SidebarActions::Action::duplicate, f.rowOf(g.id));
        const Group groupCopy = f.channels.groups().last();
        QVERIFY(groupCopy.id != g.id);
        QCOMPARE(groupCopy.name, QStringLiteral("Crew 副本"));
        QCOMPARE(groupCopy.channelIds, g.channelIds);

        // Both are stored.
        ChannelManager reloaded(f.store);
        QCOMPARE(reloaded.channels().size(), 2);
        QCOMPARE(reloaded.groups().size(), 2);
    }

    // A duplicate with one place left in its list is added; at the list's bound it is
    // refused with an alert in the sidebar's language and nothing changes.
    void duplicateStopsAtTheCountBound_data() {
        QTest::addColumn<bool>("group");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("english");
        QTest::newRow("channel, one place left") << false << false << true;
        QTest::newRow("channel, list full, English") << false << true << true;
        QTest::newRow("channel, list full, Chinese") << false << true << false;
        QTest::newRow("group, one place left") << true << false << false;
        QTest::newRow("group, list full, English") << true << true << true;
        QTest::newRow("group, list full, Chinese") << true << true << false;
    }
    void duplicateStopsAtTheCountBound() {
        QFETCH(bool, group);
        QFETCH(bool, full);
        QFETCH(bool, english);
        SidebarFixture f;
        f.model->setEnglish(english);
        const qsizetype bound = group ? ChannelManager::kMaxGroups : ChannelManager::kMaxChannels;
        const qsizetype before = full ? bound : bound - 1;
        fillRecordLists(f.channels, group ? 1 : before, group ? before : 0);
        const QUuid source =
            group ? f.channels.groups().first().id : f.channels.channels().first().id;

        f.actions->trigger(SidebarActions::Action::duplicate, f.rowOf(source));
        // The copy takes the last place, or there was none: either way the list is at its
        // bound, in memory and as the next start loads it.
        const auto count = [group](const ChannelManager& m) {
            return group ? m.groups().size() : m.channels().size();
        };
        QCOMPARE(count(f.channels), bound);
        QCOMPARE(count(ChannelManager(f.store)), bound);
        if (!full) {
            QVERIFY(f.alerts.isEmpty());
            return;
        }
        using R = ChannelManager::Refusal;
        QCOMPARE(f.alerts, (QList<AlertPresenter::Alert>{ChannelManager::refusalAlert(
                               group ? R::groupListFull : R::channelListFull, english)}));
    }

    void deleteKeepsOrClearsTheSelection() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        const Channel b = f.addChannel(QStringLiteral("B"));
        const Group g1 = f.addGroup(QStringLiteral("G1"), {a.id});
        const Group g2 = f.addGroup(QStringLiteral("G2"), {a.id});
        const Channel c = f.addChannel(QStringLiteral("C"));
        using A = SidebarActions::Action;

        // Deleting the selected channel keeps the selected group.
        f.model->setSelection(g2.id, c.id);
        f.actions->trigger(A::remove, f.rowOf(c.id));
        QCOMPARE(f.model->selectedGroupId(), std::optional<QUuid>(g2.id));
        QCOMPARE(f.model->selectedChannelId(), std::nullopt);

        f.model->setSelection(g1.id, a.id);
        f.actions->trigger(A::remove, f.rowOf(g2.id));
        QCOMPARE(f.model->selectedGroupId(), std::optional<QUuid>(g1.id));
        f.actions->trigger(A::remove, f.rowOf(g1.id));
        QCOMPARE(f.model->selectedGroupId(), std::nullopt);
        QCOMPARE(f.model->selectedChannelId(), std::optional<QUuid>(a.id));
        QVERIFY(f.channels.groups().isEmpty());
        QCOMPARE(f.channels.channels().size(), 2);  // channels untouched

        f.actions->trigger(A::remove, f.rowOf(b.id));
        QCOMPARE(f.model->selectedChannelId(), std::optional<QUuid>(a.id));
        f.actions->trigger(A::remove, f.rowOf(a.id));
        QCOMPARE(f.model->selectedChannelId(), std::nullopt);
        QVERIFY(f.channels.channels().isEmpty());
        QCOMPARE(ChannelManager(f.store).channels().size(), 0);
        QCOMPARE(f.model->rowCount(), 0);
    }

    void addItemsHandBlankRecordsToTheEditors() {
        SidebarFixture f;
        using A = SidebarActions::Action;
        f.actions->trigger(A::addChannel);
        f.actions->trigger(A::addChannel);
        QCOMPARE(f.editedChannels.size(), 2);
        const Channel blank = f.editedChannels.first();
        QVERIFY(!blank.id.isNull());
        QVERIFY(blank.id != f.editedChannels.last().id);
        Channel expected;
        expected.id = blank.id;
        expected.color = ChannelColor::blue;
        expected.wendrelEnabled = false;
        QCOMPARE(blank, expected);
        QVERIFY(blank.name.isEmpty());

        f.actions->trigger(A::addGroup);
        QCOMPARE(f.editedGroups.size(), 1);
        Group group;
        group.id = f.editedGroups.first().id;
        group.isActive = true;
        QVERIFY(!group.id.isNull());
        QCOMPARE(f.editedGroups.first(), group);

        f.actions->trigger(A::addNetworkSource);
        QCOMPARE(f.importRequests, 1);
        // The editor was cancelled: nothing reached the store.
        QVERIFY(f.channels.channels().isEmpty());
        QVERIFY(f.channels.groups().isEmpty());
        QVERIFY(!f.store.contains(ChannelManager::kChannels.key()));
    }

    void ringPulse() {
        SidebarFixture f;
        const Channel a = f.addChannel(QStringLiteral("A"));
        RingPulse& pulse = f.model->pulse();
        QVERIFY(!pulse.isActive());
        QCOMPARE(f.clock.activeTimers(), 0);

        // Unread with the switch on: the pulse starts at once.
        f.post(a.id);
        QVERIFY(f.row(a.id).ringActive);
        QVERIFY(pulse.isActive());
        QVERIFY(pulse.phase());
        QSignalSpy phases(&pulse, &RingPulse::phaseChanged);
        QSignalSpy rings(f.model.get(), &SidebarModel::ringPhaseChanged);
        f.clock.advance(449ms);
        QCOMPARE(phases.size(), 0);
        f.clock.advance(1ms);
        QCOMPARE(phases.size(), 1);
        QVERIFY(!pulse.phase());
        QCOMPARE(rings.size(), 1);
        QCOMPARE(f.model->ringingRows(0, f.model->rowCount() - 1), QList<int>{f.rowOf(a.id)});
        f.clock.advance(450ms);
        QVERIFY(pulse.phase());

        // A second unread row pulses on the same phase and timer.
        const Channel b = f.addChannel(QStringLiteral("B"));
        f.post(b.id);
        QCOMPARE(f.clock.activeTimers(), 1);

        // The switch off: stopped at once, ring hidden.
        f.notifications.setFlashSidebarIconOnNewMessage(false);
        QVERIFY(!pulse.isActive());
        QVERIFY(!pulse.phase());
        QVERIFY(!f.row(a.id).ringActive);
        QCOMPARE(f.clock.activeTimers(), 0);
        QCOMPARE(f.model->data(f.model->index(f.rowOf(a.id)), SidebarModel::RingPhaseRole),
                 QVariant(false));

        f.notifications.setFlashSidebarIconOnNewMessage(true);
        QVERIFY(pulse.isActive());
        QVERIFY(pulse.phase());
        // Reading every unread row stops it.
        f.actions->activateRow(f.rowOf(a.id));
        QVERIFY(pulse.isActive());
        f.actions->activateRow(f.rowOf(b.id));
        QVERIFY(!pulse.isActive());
        QCOMPARE(f.clock.activeTimers(), 0);
    }

    // Every row shows a fresh count of the tracker after every change, however it came
    // (appends, bursts past the badge's cap, removals, read marks one by one or held, clicks,
    // the selection, members added and dropped, channels deleted and added, the ring switch),
    // and the model announced each change a view shows: a copy of what every row shows, read
    // again only for the rows each announcement names, stays equal to the rows. The pulse runs
    // exactly while a row rings.
    void rowsFollowEveryChangeAsAnnounced() {
        SidebarFixture f;
        QList<QUuid> channelIds;
        for (int i = 0; i < 5; ++i)
            channelIds << f.addChannel(QStringLiteral("C%1").arg(i)).id;
        const QUuid gone = QUuid::createUuid();  // messages of a channel not in the store
        f.addGroup(QStringLiteral("G0"), {channelIds[0], channelIds[1]});
        f.addGroup(QStringLiteral("G1"), {channelIds[1], channelIds[1], gone});
        f.addGroup(QStringLiteral("G2"), {channelIds[2], channelIds[3], channelIds[4]});
        f.addGroup(QStringLiteral("G3"), {});

        const auto shown = [&](int row) {
            const QModelIndex index = f.model->index(row);
            return QStringList{index.data(SidebarModel::BadgeTextRole).toString(),
                               index.data(SidebarModel::RingActiveRole).toString(),
                               index.data(Qt::AccessibleTextRole).toString()};
        };
        QList<QStringList> mirror;
        const auto readAll = [&] {
            mirror.clear();
            for (int row = 0; row < f.model->rowCount(); ++row)
                mirror << shown(row);
        };
        readAll();
        connect(f.model.get(), &QAbstractItemModel::modelReset, this, readAll);
        connect(f.model.get(), &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex& top, const QModelIndex& bottom) {
                    for (int row = top.row(); row <= bottom.row(); ++row)
                        mirror[row] = shown(row);
                });

        QRandomGenerator random(20240617);
        const auto pick = [&](const auto& list) {
            return list.at(random.bounded(int(list.size())));
        };
        for (int step = 0; step < 600; ++step) {
            const QList<Channel> channels = f.channels.channels();
            const QList<Group> groups = f.channels.groups();
            QList<QUuid> posting;
            for (const Channel& c : channels)
                posting << c.id;
            posting << gone;
            QString what;
            switch (random.bounded(12)) {
                case 0:
                case 1:
                    what = QStringLiteral("post");
                    f.post(pick(posting));
                    break;
                case 2:
                    what = QStringLiteral("post into a group without a channel");
                    if (!groups.isEmpty())
                        f.postToGroup(pick(groups).id);
                    break;
                case 3: {
                    what = QStringLiteral("burst");
                    const QUuid channel = pick(posting);
                    for (int i = 0; i < 60; ++i)
                        f.post(channel);
                    break;
                }
                case 4:
                    what = QStringLiteral("removal");
                    f.messages.removeIf([&](const Message&) { return random.bounded(3) == 0; });
                    break;
                case 5:
                    what = QStringLiteral("read mark");
                    for (const Message& m : f.messages.messages())
                        if (random.bounded(4) == 0)
                            f.unread.markMessageRead(m.id, m.channelId);
                    break;
                case 6:
                    what = QStringLiteral("click");
                    f.actions->activateRow(random.bounded(-1, int(f.model->rowCount())));
                    break;
                case 7: {
                    what = QStringLiteral("selection");
                    const int kind = random.bounded(3);
                    if (kind == 0 && !groups.isEmpty())
                        f.model->setSelection(pick(groups).id, std::nullopt);
                    else if (kind == 1 && !channels.isEmpty())
                        f.model->setSelection(std::nullopt, pick(channels).id);
                    else
                        f.model->setSelection(std::nullopt, std::nullopt);
                    break;
                }
                case 8: {
                    what = QStringLiteral("members");
                    if (groups.isEmpty())
                        break;
                    Group g = pick(groups);
                    if (!g.channelIds.isEmpty() && random.bounded(2) == 0)
                        g.channelIds.removeAt(random.bounded(int(g.channelIds.size())));
                    else
                        g.channelIds.append(pick(posting));
                    f.channels.updateGroup(g);
                    break;
                }
                case 9:
                    what = QStringLiteral("channel deleted or added");
                    if (channels.size() > 2 && random.bounded(2) == 0)
                        f.channels.deleteChannel(pick(channels).id);
                    else
                        f.addChannel(QStringLiteral("N%1").arg(step));
                    break;
                case 10:
                    what = QStringLiteral("ring switch");
                    f.notifications.setFlashSidebarIconOnNewMessage(
                        !f.notifications.flashSidebarIconOnNewMessage());
                    break;
                default: {
                    what = QStringLiteral("held marks");
                    f.model->setUnreadRefreshHeld(true);
                    for (const Message& m : f.messages.messages())
                        if (random.bounded(2) == 0)
                            f.unread.markMessageRead(m.id, m.channelId);
                    f.post(pick(posting));
                    f.model->setUnreadRefreshHeld(false);
                    break;
                }
            }
            const bool flash = f.notifications.flashSidebarIconOnNewMessage();
            bool rings = false;
            for (int row = 0; row < f.model->rowCount(); ++row) {
                const SidebarRow& r = f.model->row(row);
                int expected = 0;
                if (r.kind == SidebarRow::Kind::channel) {
                    expected = f.unread.unreadCountForChannel(r.id);
                } else if (!r.isSelected) {
                    // The group shows only the listed channels the store has, and its posts
                    // without a channel.
                    const Group group = f.model->group(r.id).value();
                    for (const QUuid& id : group.channelIds)
                        if (f.channels.channel(id))
                            expected += f.unread.unreadCountForChannel(id);
                    expected += f.unread.unreadGroupPostCount(group.id);
                }
                const QString where = QStringLiteral("step %1 (%2), row %3 (%4)")
                                          .arg(step)
                                          .arg(what)
                                          .arg(row)
                                          .arg(r.name);
                QVERIFY2(
                    r.unreadCount == expected,
                    qPrintable(where +
                               QStringLiteral(": %1, fresh %2").arg(r.unreadCount).arg(expected)));
                QVERIFY2(r.ringActive == (expected > 0 && flash), qPrintable(where));
                QVERIFY2(mirror.value(row) == shown(row),
                         qPrintable(where + QStringLiteral(": shows ") + shown(row).join('|') +
                                    QStringLiteral(", announced ") + mirror.value(row).join('|')));
                rings = rings || r.ringActive;
            }
            QVERIFY2(f.model->pulse().isActive() == rings, qPrintable(QString::number(step)));
        }
    }

    void anInPlaceChangeKeepsTheRows() {
        SidebarFixture f;
        Channel a = f.addChannel(QStringLiteral("A"));
        QSignalSpy reset(f.model.get(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
        a.icon = QStringLiteral("🎤");
        f.channels.updateChannel(a);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(f.row(a.id).icon, std::optional<QString>(QStringLiteral("🎤")));
        f.addChannel(QStringLiteral("B"));
        QCOMPARE(reset.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestSidebarModel)
#include "platform/uuid_key.h"
#include "tst_sidebar_model.moc"
