/*
 * Checks the routing matrix model against real settings, channel and language stores, with only
 * the audio hardware faked. Each scenario fills the stores, publishes devices, lets the model be
 * built on first use, then acts through cell clicks, header clicks or header actions. Results are
 * read from two sides: cell and header data for what is shown, and the channel store for what was
 * written. Device changes and editor callbacks arrive through the event loop, so those checks poll
 * with a timeout, while store writes are compared directly after the call.
 */
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "fake_audio_hardware.h"
#include "management/route_rules.h"
#include "management/routing_matrix_metrics.h"
#include "management/routing_matrix_model.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "recognition/audio_device_manager.h"
#include "record_list_fill.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"

namespace {
using Kind = RoutingMatrixModel::HeaderKind;

// Ids are taken as given: repeated ids or ids of channels that do not exist stay in the list,
// which some tests rely on. Each call draws a new id, so two groups of the same name remain
// distinct records.
Group makeGroup(const QString& name, QList<QUuid> ids = {}) {
    Group g;
    g.id = QUuid::createUuid();
    g.name = name;
    g.channelIds = std::move(ids);
    return g;
}

// Without a UID the channel is unrouted; with a UID but no input it is routed to a device as a
// whole. Input numbers count from 1, as in the column ids. No colour is set, so a colour component
// found in the store later was written by the code under test.
Channel makeChannel(const QString& name, std::optional<QString> uid = std::nullopt,
                    std::optional<int> input = std::nullopt) {
    Channel c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.audioDeviceUID = std::move(uid);
    c.audioInputChannel = input;
    return c;
}

// The matrix on real stores and a device list over the fake hardware layer.
struct Rig {
    explicit Rig(const QString& path)
        : settings(path), channels(settings), languages(settings, nullptr), devices(hardware) {}

    // Publishes `sources` (uid, name, inputs) and waits until the list has them.
    void setDevices(const QList<std::tuple<QString, QString, int>>& sources) {
        // The list is replaced, not extended, so a device left out of `sources` counts as
        // unplugged.
        hardware.sourceList.clear();
        std::uint32_t index = 1;
        for (const auto& [uid, name, inputs] : sources)
            hardware.sourceList.append(FakeAudioHardware::makeSource(index++, uid, name, inputs));
        devices.refreshDevices();
        // Only the number of devices is awaited. When a list is replaced by one of the same length
        // this may pass before the new entries arrive, so such a caller must also wait for
        // something that differs, such as a changed name.
        QTRY_COMPARE_WITH_TIMEOUT(devices.availableInputDevices().size(), sources.size(), 20000);
    }

    // The model is built on the first call and kept for the life of the rig. Whatever a test puts
    // in the stores before that is the model's starting state; what it changes afterwards has to
    // reach the model through notifications.
    RoutingMatrixModel& matrix() {
        if (!model)
            model = std::make_unique<RoutingMatrixModel>(channels, languages, devices, settings);
        return *model;
    }

    // Ids are read from the model on each call, in column order, so expected lists must be written
    // in that order too.
    QStringList columnIds() {
        QStringList ids;
        for (const RoutingInputMatrixColumn& column : matrix().inputColumns())
            ids << column.id();
        return ids;
    }

    // Gives -1 when no column has the id, for example "c-A" while A is open and shown as "s-A".
    // Opening or closing a device shifts the columns after it, so the position is looked up anew
    // for each use.
    int columnOf(const QString& id) { return int(columnIds().indexOf(id)); }

    QModelIndex cell(int row, const QString& columnId) {
        return matrix().index(row, columnOf(columnId));
    }

    // Asks the model what it displays, which can differ from the stored route: an unrouted channel
    // still has an active cell when there is a default input.
    bool active(int row, const QString& columnId) {
        return cell(row, columnId).data(RoutingMatrixModel::ActiveRole).toBool();
    }

    // Collecting every active column, not just probing the expected one, makes a comparison fail
    // on a stray extra mark as well as on a missing one.
    QStringList activeColumns(int row) {
        QStringList result;
        for (const QString& id : columnIds()) {
            if (active(row, id))
                result << id;
        }
        return result;
    }

    // Reads the channel store, bypassing the model. The result is a copy, so a test can edit it
    // freely and nothing changes until it is passed to updateChannel(). The row must exist.
    Channel stored(int row) { return channels.channels().at(row); }

    // Declaration order matters, since members are built from top to bottom and destroyed in
    // reverse. The settings come before the two managers that use them, the hardware before the
    // device manager, and the model last so that it goes away before everything it was given.
    SettingsStore settings;
    ChannelManager channels;
    LanguageManager languages;
    FakeAudioHardware hardware;
    AudioDeviceManager devices;
    std::unique_ptr<RoutingMatrixModel> model;
};
}  // namespace

// The slots are independent of each other: each one that needs stores asks for its own rig, and
// data-driven slots do so for each row. The settings folder is the only member they share.
class TestRoutingMatrixModel : public QObject {
    Q_OBJECT

    SettingsTestFolder m_folder;
    // Held by pointer because the members of a rig are built from one another and must stay at one
    // address. Every call takes a new path from the folder, so settings written by one rig are not
    // the next one's starting point.
    std::unique_ptr<Rig> rig() { return std::make_unique<Rig>(m_folder.freshPath()); }

private slots:
    // These ids are what the other tests use to name columns: "c-" for a closed device, "s-" for
    // the leading column of an opened one, "h-" for a single input with its number at the end.
    void columnIds() {
        QCOMPARE(RoutingInputMatrixColumn::deviceCollapsed("BuiltIn").id(), "c-BuiltIn");
        QCOMPARE(RoutingInputMatrixColumn::deviceSheet("BuiltIn").id(), "s-BuiltIn");
        QCOMPARE(RoutingInputMatrixColumn::hardware("BuiltIn", 2).id(), "h-BuiltIn-2");
    }

    // Each row gives a cell size and the mark expected in it. The 20 x 20 cell gets a side of 14,
    // while 44 x 42 and 100 x 100 both end at 30. At 5 points wide the side is still 1, not zero
    // or negative, and the radius stays at 3.
    void markAndLabelSizes_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("side");
        QTest::addColumn<double>("radius");
        QTest::newRow("matrix cell 44 x 42") << 44.0 << 42.0 << 30.0 << 6.0;
        QTest::newRow("20 x 20") << 20.0 << 20.0 << 14.0 << 3.0;
        QTest::newRow("narrow 5 x 42") << 5.0 << 42.0 << 1.0 << 3.0;
        QTest::newRow("large 100 x 100 capped") << 100.0 << 100.0 << 30.0 << 6.0;
    }

    void markAndLabelSizes() {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(double, side);
        QFETCH(double, radius);
        const MultiplyMarkGeometry mark = MultiplyMarkGeometry::forCell(width, height);
        QCOMPARE(mark.side, side);
        QCOMPARE(mark.cornerRadius, radius);
    }

    // The two flags act together: either one alone lowers the opacity from 1.0, to 0.38 or to
    // 0.22, and the border is down to 0.05 when both are set.
    void markOpacityAndLabelBox() {
        QCOMPARE(MultiplyMarkOpacity::of(false, false).fill, 1.0);
        QCOMPARE(MultiplyMarkOpacity::of(true, false).fill, 0.38);
        QCOMPARE(MultiplyMarkOpacity::of(true, true).border, 0.05);
        QCOMPARE(MultiplyMarkOpacity::of(false, true).fill, 0.22);
        // A 60-point band still gives a 92-point box; a 20-point column a 26-point one.
        QCOMPARE(RotatedLabelBox::forColumn(44, 200).length, 190.0);
        // The length follows the band only while there is room: 200 gives 190, but 60 gives 92,
        // which is longer than the band itself.
        QCOMPARE(RotatedLabelBox::forColumn(44, 60).length, 92.0);
        // The share of 0.92 used for a 44-point column would give 18.4 here, so 26 shows the lower
        // limit at work. At 44 the share gives 40.48 and the limit plays no part.
        QCOMPARE(RotatedLabelBox::forColumn(20, 200).thickness, 26.0);
        QCOMPARE(RotatedLabelBox::forColumn(44, 200).thickness, 0.92 * 44);
    }

    // Follows one model through opening, closing, unplugging and replugging, comparing the
    // complete column list after each step. The devices are passed in reverse name order on
    // purpose, so the first comparison also proves the sorting.
    void columnsFollowOpenedDevices() {
        auto r = rig();
        r->channels.addChannel(makeChannel("A"));
        r->setDevices({{"uid-b", "B Desk", 8}, {"uid-a", "A Mic", 0}});
        auto& m = r->matrix();
        QCOMPARE(m.content(), RoutingMatrixModel::Content::routingGrid);
        // Devices in list order (sorted by name).
        QCOMPARE(r->columnIds(), (QStringList{"c-uid-a", "c-uid-b"}));

        // A click on a closed device's header opens it. Its one column is replaced by a leading
        // column plus one per input, so with "c-uid-a" the count becomes 1 + 1 + 8 = 10.
        m.clickHeader(Qt::Horizontal, r->columnOf("c-uid-b"));
        QCOMPARE(r->columnIds(),
                 (QStringList{"c-uid-a", "s-uid-b", "h-uid-b-1", "h-uid-b-2", "h-uid-b-3",
                              "h-uid-b-4", "h-uid-b-5", "h-uid-b-6", "h-uid-b-7", "h-uid-b-8"}));
        QCOMPARE(m.columnCount(), 10);
        QCOMPARE(m.headerKind(Qt::Horizontal, 1), Kind::deviceSheet);
        QCOMPARE(m.headerKind(Qt::Horizontal, 2), Kind::input);

        // Opening a device by uid leaves other devices open, so only the first two columns are
        // compared here.
        m.expandDevice("uid-a");  // no input channels: still one input column
        QCOMPARE(r->columnIds().mid(0, 2), (QStringList{"s-uid-a", "h-uid-a-1"}));

        // Clicking the leading column of an open device closes it again; the other device stays
        // open.
        m.clickHeader(Qt::Horizontal, r->columnOf("s-uid-b"));
        QCOMPARE(r->columnIds(), (QStringList{"s-uid-a", "h-uid-a-1", "c-uid-b"}));

        // A device that leaves and comes back is open again.
        r->setDevices({{"uid-b", "B Desk", 8}});
        QCOMPARE(r->columnIds(), (QStringList{"c-uid-b"}));
        // Only uid-a was open when it left, so only it returns open, now with two input columns
        // for its two inputs. uid-b had been closed by hand and stays closed.
        r->setDevices({{"uid-b", "B Desk", 8}, {"uid-a", "A Mic", 2}});
        QCOMPARE(r->columnIds(), (QStringList{"s-uid-a", "h-uid-a-1", "h-uid-a-2", "c-uid-b"}));
    }

    // An empty English title marks a row in which a grid is expected instead of an empty state.
    // Enum values are passed as int because the column is declared as int, and a value's type has
    // to match its column.
    void content_data() {
        QTest::addColumn<bool>("groupsAsRows");
        QTest::addColumn<int>("channelCount");
        QTest::addColumn<int>("groupCount");
        QTest::addColumn<bool>("devices");
        QTest::addColumn<int>("content");
        QTest::addColumn<QString>("titleEn");
        QTest::addColumn<QString>("titleZh");
        QTest::addColumn<QString>("descriptionEn");
        QTest::addColumn<QString>("descriptionZh");
        using C = RoutingMatrixModel::Content;
        QTest::newRow("groups, 3 channels, no group")
            << true << 3 << 0 << true << int(C::needsChannelsAndGroups)
            << "Matrix needs channels and groups"
            << "路由矩阵需要频道与组"
            << "Add at least one group first."
            << "请先添加至少一个组。";
        // With groups as rows both lists are needed, and the description names the one that is
        // missing: here the channels, in the row above the groups.
        QTest::newRow("groups, no channel")
            << true << 0 << 2 << true << int(C::needsChannelsAndGroups)
            << "Matrix needs channels and groups"
            << "路由矩阵需要频道与组"
            << "Add at least one channel first."
            << "请先添加至少一个频道。";
        QTest::newRow("channels, none") << false << 0 << 2 << true << int(C::needsChannel)
                                        << "Matrix needs at least one channel"
                                        << "路由矩阵需要至少一个频道"
                                        << "Add at least one channel first."
                                        << "请先添加至少一个频道。";
        QTest::newRow("channels, no device")
            << false << 1 << 0 << false << int(C::noDevices) << "No audio input devices"
            << "未发现音频输入设备"
            << "Connect a microphone or interface, then refresh."
            << "请连接麦克风或音频接口后点击刷新。";
        // Membership concerns only channels and groups, so a missing device blocks the routing
        // grid but not this one.
        QTest::newRow("membership grid needs no device")
            << true << 1 << 1 << false << int(C::membershipGrid) << ""
            << ""
            << ""
            << "";
        QTest::newRow("routing grid needs no group")
            << false << 1 << 0 << true << int(C::routingGrid) << ""
            << ""
            << ""
            << "";
    }

    void content() {
        QFETCH(bool, groupsAsRows);
        QFETCH(int, channelCount);
        QFETCH(int, groupCount);
        QFETCH(bool, devices);
        QFETCH(int, content);
        QFETCH(QString, titleEn);
        QFETCH(QString, titleZh);
        QFETCH(QString, descriptionEn);
        QFETCH(QString, descriptionZh);
        auto r = rig();
        for (int i = 0; i < channelCount; ++i)
            r->channels.addChannel(makeChannel(QString::number(i)));
        for (int i = 0; i < groupCount; ++i)
            r->channels.addGroup(makeGroup(QString::number(i)));
        if (devices)
            r->setDevices({{"mic", "Mic", 2}});
        auto& m = r->matrix();
        // The row kind is set after the model exists, so the content has to be worked out again
        // from stores that were already filled.
        m.setRowsAreGroups(groupsAsRows);
        QCOMPARE(int(m.content()), content);
        // For a grid it is enough that there are cells; the empty-state texts do not apply.
        if (titleEn.isEmpty()) {
            QVERIFY(m.rowCount() > 0 && m.columnCount() > 0);
            return;
        }
        QCOMPARE(m.rowCount(), 0);
        // The language is switched twice on the same model, so the texts must follow the current
        // language and not the one in force when the model was built.
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        QCOMPARE(m.emptyState().title, titleEn);
        QCOMPARE(m.emptyState().description, descriptionEn);
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        QCOMPARE(m.emptyState().title, titleZh);
        QCOMPARE(m.emptyState().description, descriptionZh);
        // Refreshing can help only where a device is what is missing. Of the empty states listed,
        // that is the one with channels as rows and no device; the states that lack channels or
        // groups offer no refresh.
        QCOMPARE(m.emptyState().refreshAction, !devices && !groupsAsRows);
    }

    void refreshFindsTheFirstDevice() {
        auto r = rig();
        r->channels.addChannel(makeChannel("A"));
        auto& m = r->matrix();
        QCOMPARE(m.content(), RoutingMatrixModel::Content::noDevices);
        QCOMPARE(m.refreshDevicesText(), QStringLiteral("刷新设备列表"));
        // The hardware list is changed directly, not with setDevices(), because that would refresh
        // the devices itself. Here the model's own refreshDevices() has to bring the new device
        // in.
        r->hardware.sourceList = {FakeAudioHardware::makeSource(1, "mic", "Mic", 2)};
        m.refreshDevices();
        QTRY_COMPARE_WITH_TIMEOUT(m.content(), RoutingMatrixModel::Content::routingGrid, 20000);
        QCOMPARE(r->columnIds(), QStringList{"c-mic"});
    }

    // The choice lives in the settings, not in one model. That is checked twice: a model built
    // later starts with the stored value, and a change made through one model is seen by another
    // that already exists.
    void rowKindIsStoredAndShared() {
        auto r = rig();
        r->channels.addChannel(makeChannel("A"));
        r->channels.addGroup(makeGroup("G"));
        auto& m = r->matrix();
        QCOMPARE(m.rowsAreGroups(), false);
        QSignalSpy changed(&m, &RoutingMatrixModel::contentChanged);
        m.setRowsAreGroups(true);
        QCOMPARE(m.content(), RoutingMatrixModel::Content::membershipGrid);
        // At least one signal is required, not exactly one, so a change may be announced in
        // several steps.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(r->settings.boolValue("Murmelot.settings.routingMatrixRowsAreGroups"),
                 std::optional(true));
        RoutingMatrixModel another(r->channels, r->languages, r->devices, r->settings);
        QCOMPARE(another.content(), RoutingMatrixModel::Content::membershipGrid);
        m.setRowsAreGroups(false);
        QCOMPARE(another.rowsAreGroups(), false);
    }

    // Input clicks move the route, a second click clears it, and the colour shown is
    // written as components on every route change.
    void inputClicksRouteAndClear() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Desk", QString("A"), 1));
        r->setDevices({{"A", "A", 4}, {"B", "B", 2}});
        auto& m = r->matrix();
        m.expandDevice("A");
        // With the device open, one route marks two cells: the leading column, faded, to show
        // which device is used, and the input itself at full strength.
        QCOMPARE(r->activeColumns(0), (QStringList{"s-A", "h-A-1"}));
        QVERIFY(r->cell(0, "s-A").data(RoutingMatrixModel::FadedRole).toBool());
        QVERIFY(!r->cell(0, "h-A-1").data(RoutingMatrixModel::FadedRole).toBool());

        QVERIFY(m.clickCell(r->cell(0, "h-A-3")));
        QCOMPARE(r->stored(0).audioDeviceUID, std::optional<QString>("A"));
        QCOMPARE(r->stored(0).audioInputChannel, std::optional(3));
        // The channel was made without a colour, so this component can only have come from the
        // click. One component stands for the colour here.
        QCOMPARE(r->stored(0).customColorGreen, std::optional(122.0 / 255.0));
        QCOMPARE(r->activeColumns(0), (QStringList{"s-A", "h-A-3"}));

        // Clicking the active input clears both the UID and the input, which leaves the channel
        // unrouted and not merely without an input.
        QVERIFY(m.clickCell(r->cell(0, "h-A-3")));
        QVERIFY(!r->stored(0).audioDeviceUID);
        QVERIFY(!r->stored(0).audioInputChannel);
    }

    // A route the settings file has no room for is refused where it is clicked: the channel
    // keeps its route and refused() carries the alert.
    void routeTheSettingsFileHasNoRoomForIsRefused() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Desk"));
        r->setDevices({{"A", "A", 4}});
        auto& m = r->matrix();
        QList<AlertPresenter::Alert> refused;
        connect(&m, &RoutingMatrixModel::refused,
                [&refused](const AlertPresenter::Alert& alert) { refused.append(alert); });
        // The file is filled after the channel has been stored and the device published, so the
        // click's route is the write that finds no room.
        QVERIFY(fillSettingsFile(r->settings, StoredRecordList::kMaxFileBytes, 0));
        const QList<Channel> before = r->channels.channels();
        m.expandDevice("A");
        // The click still returns true: the cell took it. The refusal is reported only through the
        // signal, so the return value says nothing about whether the route was stored.
        QVERIFY(m.clickCell(r->cell(0, "h-A-3")));
        // The second argument selects English. No language was set in this test, and the texts are
        // then expected in Chinese.
        QCOMPARE(refused, (QList<AlertPresenter::Alert>{ChannelManager::refusalAlert(
                              ChannelManager::Refusal::settingsFileFull, false)}));
        QCOMPARE(r->channels.channels(), before);
    }

    // An unrouted channel counts as routed to the default input: its device cell shows
    // the faded mark and ignores clicks; opened, input 1 is active.
    void unroutedChannelShowsTheDefaultSource() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Desk"));
        // Neither the channel nor the settings mention B. The mark below comes only from B being
        // the hardware's default input.
        r->hardware.defaultUid = "B";
        r->setDevices({{"A", "A", 2}, {"B", "B", 2}});
        auto& m = r->matrix();
        QCOMPARE(r->activeColumns(0), QStringList{"c-B"});
        const QModelIndex device = r->cell(0, "c-B");
        QVERIFY(device.data(RoutingMatrixModel::FadedRole).toBool());
        QVERIFY(!device.data(RoutingMatrixModel::TakesClicksRole).toBool());
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        QVERIFY(device.data(Qt::ToolTipRole).toString().startsWith("This dim badge"));
        // The refused click must also leave the channel without a UID; otherwise the default that
        // is merely shown would become a fixed route.
        QVERIFY(!m.clickCell(device));
        QCOMPARE(r->stored(0), r->channels.channels().at(0));
        QVERIFY(!r->stored(0).audioDeviceUID);

        m.expandDevice("B");
        QCOMPARE(r->activeColumns(0), (QStringList{"s-B", "h-B-1"}));
        // Clicking a device column of another device routes to it without an input.
        QVERIFY(m.clickCell(r->cell(0, "c-A")));
        QCOMPARE(r->stored(0).audioDeviceUID, std::optional<QString>("A"));
        QVERIFY(!r->stored(0).audioInputChannel);
        QCOMPARE(r->activeColumns(0), QStringList{"c-A"});
    }

    // Such routes are kept as data but have no input cell to mark. The optional types are spelled
    // out so that each value has exactly the type of its column.
    void routesThatMatchNoCell_data() {
        QTest::addColumn<std::optional<QString>>("uid");
        QTest::addColumn<std::optional<int>>("input");
        QTest::addColumn<QStringList>("active");
        QTest::newRow("unlisted device")
            << std::optional<QString>("gone") << std::optional(1) << QStringList{};
        QTest::newRow("empty UID")
            << std::optional<QString>("") << std::optional<int>() << QStringList{};
        // The UID matches an open device, so its leading column is active. Input 5 has no column,
        // and no other input is marked in its place.
        QTest::newRow("input 5 of a 2-input device")
            << std::optional<QString>("A") << std::optional(5) << QStringList{"s-A"};
    }

    void routesThatMatchNoCell() {
        QFETCH(std::optional<QString>, uid);
        QFETCH(std::optional<int>, input);
        QFETCH(QStringList, active);
        auto r = rig();
        r->channels.addChannel(makeChannel("Desk", uid, input));
        r->setDevices({{"A", "A", 2}, {"B", "B", 1}});
        r->matrix().expandDevice("A");
        r->matrix().expandDevice("B");
        QCOMPARE(r->activeColumns(0), active);
    }

    // Two similar prefixes behave differently: "lan-source:" locks the row, while "lan-network:"
    // leaves it open to routing. Both channels are set up with input 1, so the prefix is what
    // separates them.
    void lanChannels() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Remote", QString("lan-source:studio"), 1));
        r->channels.addChannel(makeChannel("Network", QString("lan-network:studio"), 1));
        r->setDevices({{"A", "A", 2}});
        auto& m = r->matrix();
        m.expandDevice("A");
        QCOMPARE(m.rowCount(), 2);  // LAN channels are rows, never columns
        QCOMPARE(r->columnIds(), (QStringList{"s-A", "h-A-1", "h-A-2"}));

        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        // The loop covers the leading column as well as the inputs, since the lock applies to the
        // whole row. A locked cell shows no route, refuses the click and explains itself in the
        // tooltip.
        for (const QString& id : r->columnIds()) {
            const QModelIndex cell = r->cell(0, id);
            QVERIFY(cell.data(RoutingMatrixModel::LockedRole).toBool());
            QVERIFY(cell.data(RoutingMatrixModel::DisabledRole).toBool());
            QVERIFY(!cell.data(RoutingMatrixModel::ActiveRole).toBool());
            QVERIFY(!cell.data(RoutingMatrixModel::TakesClicksRole).toBool());
            QCOMPARE(cell.data(Qt::ToolTipRole).toString(),
                     "LAN source channel routing cannot be changed here");
            QVERIFY(!m.clickCell(cell));
        }
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        QCOMPARE(r->cell(0, "h-A-1").data(Qt::ToolTipRole).toString(),
                 "网络源频道不可在此处修改路由");
        QVERIFY(m.headerLocked(Qt::Vertical, 0));
        QVERIFY(!m.headerLocked(Qt::Vertical, 1));
        QCOMPARE(r->stored(0).audioDeviceUID, std::optional<QString>("lan-source:studio"));

        // A "lan-network:" channel routes like any other: the device UID replaces it.
        QVERIFY(m.clickCell(r->cell(1, "h-A-2")));
        QCOMPARE(r->stored(1).audioDeviceUID, std::optional<QString>("A"));
        QCOMPARE(r->stored(1).audioInputChannel, std::optional(2));
    }

    void lockedHeaderOpensNoEditor() {
        auto r = rig();
        r->channels.addChannel(makeChannel("Remote", QString("lan-source:studio")));
        r->channels.addChannel(makeChannel("Local"));
        r->setDevices({{"A", "A", 2}});
        auto& m = r->matrix();
        QList<QString> edited;
        // The callback records names in order, so comparing the whole list also catches a call for
        // the locked channel.
        m.setOnEditChannel([&](const Channel& c) { edited << c.name; });
        m.clickHeader(Qt::Vertical, 0);
        m.clickHeader(Qt::Vertical, 1);
        // The editor opens in a later turn of the event loop, not within the click.
        QVERIFY(edited.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(edited, QList<QString>{"Local"}, 20000);
        m.editAction(Qt::Vertical, 0)();
        m.editAction(Qt::Vertical, 1)();
        // The bound menu action defers the callback just as the click does: the count is still 1
        // straight after the call, and the second "Local" comes with the event loop.
        QCOMPARE(edited.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(edited, (QList<QString>{"Local", "Local"}), 20000);
        // A locked channel loses its editor but not its menu, since duplicating it remains
        // possible.
        QVERIFY(m.headerHasMenu(Qt::Vertical, 0));

        // Duplicating a locked channel gives a second locked channel.
        m.duplicateHeaderRecord(Qt::Vertical, 0);
        QCOMPARE(r->channels.channels().size(), 3);
        QCOMPARE(r->stored(2).name, QStringLiteral("Remote 副本"));
        QVERIFY(RouteRules::isLocked(r->stored(2)));
    }

    // Membership clicks remove every occurrence, then append at the end.
    // An opened device's inputs are asked of the hardware (a query and its console lines)
    // when the devices or the opened ones change; a change of the channels or groups, which
    // a LAN post may make many times a second, reuses the columns.
    void inputsAreAskedOnlyWhenDevicesChange() {
        // The fake hardware counts queries, and the test compares differences between counts, so
        // queries made while setting up do not matter.
        auto r = rig();
        r->channels.addChannel(makeChannel("A"));
        r->setDevices({{"uid-b", "B Desk", 4}, {"uid-a", "A Mic", 2}});
        auto& m = r->matrix();
        int queries = r->hardware.sourceQueries();
        m.expandDevice("uid-b");
        QCOMPARE(r->hardware.sourceQueries(), queries + 1);

        // The baseline is taken again after the opening, and everything up to the second
        // publishing is measured against it.
        queries = r->hardware.sourceQueries();
        for (int i = 0; i < 5; ++i) {
            Channel renamed = r->stored(0);
            renamed.name = QStringLiteral("A%1").arg(i);
            r->channels.updateChannel(renamed);
            r->channels.addGroup(makeGroup(QStringLiteral("G%1").arg(i)));
        }
        r->channels.addChannel(makeChannel("B"));
        QCOMPARE(r->hardware.sourceQueries(), queries);
        // uid-a closed gives 1 column, uid-b open gives 1 + 4, together 6. The added groups change
        // neither count while channels are the rows.
        QCOMPARE(m.columnCount(), 6);
        QCOMPARE(m.rowCount(), 2);

        // The device now has more inputs, and says so when the list is published again.
        r->setDevices({{"uid-b", "B Desk Pro", 8}, {"uid-a", "A Mic", 2}});
        // Both lists hold two devices, so the wait inside setDevices() cannot tell them apart. The
        // new name shows that the second list has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(r->devices.device("uid-b")->name, QStringLiteral("B Desk Pro"),
                                  20000);
        // One query in all since the baseline: uid-b is the one open device, and the closed uid-a
        // costs none. The columns become 1 + 1 + 8 = 10.
        QCOMPARE(r->hardware.sourceQueries(), queries + 1);
        QCOMPARE(r->columnIds().size(), 10);
        m.collapseDevice("uid-b");
        QCOMPARE(r->columnIds(), (QStringList{"c-uid-a", "c-uid-b"}));
    }

    // Membership cells of groups far larger than a screen answer from the groups as they are
    // now, whatever was asked before a change.
    void membershipOfLargeGroupsFollowsChanges() {
        auto r = rig();
        QList<Channel> channels;
        QList<QUuid> ids;
        for (int i = 0; i < 300; ++i) {
            channels << makeChannel(QStringLiteral("C%1").arg(i));
            ids << channels.last().id;
        }
        // The list is set in one call, so column n shows the channel with ids[n], and the checks
        // can work with plain indices.
        r->channels.setChannels(channels);
        QList<QUuid> evens;
        for (int i = 0; i < ids.size(); i += 2)
            evens << ids[i];
        r->channels.setGroups({makeGroup("All", ids), makeGroup("Evens", evens),
                               makeGroup("Two", {ids[1], ids[299]})});
        auto& m = r->matrix();
        m.setRowsAreGroups(true);
        const auto member = [&](int row, int column) {
            return m.index(row, column).data(RoutingMatrixModel::ActiveRole).toBool();
        };
        // Reading these cells before any change matters: an answer remembered from here would show
        // up as wrong in the checks after the clicks. The sample takes both ends, an odd column
        // and one in the middle; 0 and 150 are in "Evens", 1 and 299 in "Two".
        for (int column : {0, 1, 150, 299}) {
            QVERIFY(member(0, column));
            QCOMPARE(member(1, column), column % 2 == 0);
            QCOMPARE(member(2, column), column == 1 || column == 299);
        }
        QVERIFY(m.clickCell(m.index(1, 150)));  // out of "Evens"
        QVERIFY(m.clickCell(m.index(1, 151)));  // into it
        QVERIFY(!member(1, 150));
        QVERIFY(member(1, 151));
        // The neighbour was not clicked, so its membership must survive both changes.
        QVERIFY(member(1, 152));
        // This change goes through the store, not through a click, so the model has to notice it
        // by itself. The channel still exists and keeps column 0; only its membership in "All"
        // ends.
        Group all = r->channels.groups().first();
        all.channelIds.removeAll(ids[0]);
        r->channels.updateGroup(all);
        QVERIFY(!member(0, 0));
        QVERIFY(member(0, 1));
    }

    void membershipToggles() {
        auto r = rig();
        QList<QUuid> ids;
        for (const char* name : {"A", "B", "C"}) {
            const Channel c = makeChannel(name);
            ids << c.id;
            r->channels.addChannel(c);
        }
        // B is listed twice. That adds no column, because columns come from the channels, but it
        // shows what one click removes.
        r->channels.addGroup(makeGroup("G", {ids[0], ids[1], ids[2], ids[1]}));
        auto& m = r->matrix();
        m.setRowsAreGroups(true);
        QCOMPARE(m.columnCount(), 3);
        QCOMPARE(m.headerKind(Qt::Horizontal, 1), Kind::channel);
        QCOMPARE(m.headerKind(Qt::Vertical, 0), Kind::group);
        QVERIFY(m.index(0, 1).data(RoutingMatrixModel::ActiveRole).toBool());
        QCOMPARE(m.index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("点击移出"));

        // One click turns A, B, C, B into A, C. Had a single occurrence been removed, the cell
        // would have stayed active and the click would have seemed to do nothing.
        QVERIFY(m.clickCell(m.index(0, 1)));
        QCOMPARE(r->channels.groups().first().channelIds, (QList<QUuid>{ids[0], ids[2]}));
        QCOMPARE(m.index(0, 1).data(Qt::ToolTipRole).toString(), QStringLiteral("点击加入"));
        // The second click gives A, C, B: the old position is not restored.
        QVERIFY(m.clickCell(m.index(0, 1)));
        QCOMPARE(r->channels.groups().first().channelIds, (QList<QUuid>{ids[0], ids[2], ids[1]}));
    }

    // What the matrix adds stops at the count bounds: a header's copy (through the menu's
    // bound action) when its list is full, a membership click when the group already lists
    // the most channels. Refused, nothing changes and refused() carries the alert in the
    // interface language; with one place left the change is made.
    void addingStopsAtTheCountBounds_data() {
        QTest::addColumn<QString>("change");  // "channel copy", "group copy", "member"
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("english");
        QTest::addColumn<int>("refusal");
        using R = ChannelManager::Refusal;
        // Three kinds of change with three rows each make nine. Building the pairs this way turns
        // the literals into plain pointers, so pairs with texts of different length have one type
        // and fit in one list.
        for (const auto& [change, refusal] :
             {std::pair{"channel copy", R::channelListFull},
              std::pair{"group copy", R::groupListFull}, std::pair{"member", R::groupTooLarge}}) {
            // The refusal is passed along here only to fill the column; with a place left it is
            // never compared.
            QTest::addRow("%s, one place left", change) << change << false << true << int(refusal);
            QTest::addRow("%s, full, English", change) << change << true << true << int(refusal);
            QTest::addRow("%s, full, Chinese", change) << change << true << false << int(refusal);
        }
    }
    void addingStopsAtTheCountBounds() {
        QFETCH(QString, change);
        QFETCH(bool, full);
        QFETCH(bool, english);
        QFETCH(int, refusal);
        auto r = rig();
        r->languages.setInterfaceLanguage(english ? LanguageManager::InterfaceLanguage::en
                                                  : LanguageManager::InterfaceLanguage::zh);
        // Only the list under test is brought to its bound, or to one below it; the others hold a
        // single record, so no other bound can cause the refusal.
        const qsizetype room = full ? 0 : 1;
        const qsizetype channelCount =
            change == "channel copy" ? ChannelManager::kMaxChannels - room : 1;
        const qsizetype groupCount = change == "group copy" ? ChannelManager::kMaxGroups - room : 1;
        fillRecordLists(r->channels, channelCount, groupCount);
        if (change == "member") {
            // Ids of deleted channels fill the group; the one channel is not yet a member.
            Group group = r->channels.groups().first();
            for (qsizetype i = 0; i < ChannelManager::kMaxGroupMembers - room; ++i)
                group.channelIds.append(QUuid::createUuid());
            // The store returns something that tests true when it refuses, so this confirms that a
            // group holding exactly the maximum is still accepted.
            QVERIFY(!r->channels.updateGroup(group));
        }
        auto& m = r->matrix();
        // This fixes which header stands for what in the actions below: channels are the columns,
        // groups the rows.
        m.setRowsAreGroups(true);
        QList<AlertPresenter::Alert> refused;
        connect(&m, &RoutingMatrixModel::refused,
                [&refused](const AlertPresenter::Alert& alert) { refused.append(alert); });
        // Both lists are saved, since a refused change must leave the other list untouched as
        // well.
        const QList<Channel> channelsBefore = r->channels.channels();
        const QList<Group> groupsBefore = r->channels.groups();

        if (change == "channel copy")
            m.duplicateAction(Qt::Horizontal, 0)();
        else if (change == "group copy")
            m.duplicateAction(Qt::Vertical, 0)();
        else
            QVERIFY(m.clickCell(m.index(0, 0)));

        // The change fills the last place, so the size must equal the bound exactly: a limit that
        // stopped one record early would fail here.
        if (!full) {
            QVERIFY(refused.isEmpty());
            if (change == "channel copy")
                QCOMPARE(r->channels.channels().size(), ChannelManager::kMaxChannels);
            else if (change == "group copy")
                QCOMPARE(r->channels.groups().size(), ChannelManager::kMaxGroups);
            else
                QCOMPARE(r->channels.groups().first().channelIds.size(),
                         ChannelManager::kMaxGroupMembers);
            return;
        }
        QCOMPARE(refused, (QList<AlertPresenter::Alert>{ChannelManager::refusalAlert(
                              ChannelManager::Refusal(refusal), english)}));
        QCOMPARE(r->channels.channels(), channelsBefore);
        QCOMPARE(r->channels.groups(), groupsBefore);
    }

    // Header texts are made in the current language from the device and channel records. The
    // language changes halfway through on the same model, and the same sections are read again.
    void headerTexts() {
        auto r = rig();
        Channel desk = makeChannel("Desk");
        desk.abbreviation = "D";
        r->channels.addChannel(desk);
        r->setDevices({{"alsa_input.usb", "USB Mic", 2}});
        auto& m = r->matrix();
        QCOMPARE(m.headerData(0, Qt::Vertical).toString(), QStringLiteral("Desk [D]"));
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("USB Mic"));
        QCOMPARE(m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("点击展开「USB Mic」的输入通道"));
        m.expandDevice("alsa_input.usb");
        // Once the device is open, section 0 is its leading column, and the section number equals
        // the input number. The label shows just the number, while the tooltip names the device by
        // UID.
        QCOMPARE(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("通道 1"));
        QCOMPARE(m.headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("alsa_input.usb · 输入通道 2"));
        r->languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        QCOMPARE(m.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Ch 1"));
        QCOMPARE(m.headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("alsa_input.usb · Input 2"));
        QCOMPARE(m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("Tap to collapse channels for \"USB Mic\""));
        // The question uses the bare channel name, without the abbreviation shown in the header.
        QCOMPARE(m.deleteConfirmation(Qt::Vertical, 0).message,
                 QStringLiteral("Delete channel \"Desk\"?"));
        QCOMPARE(m.title(), QStringLiteral("Routing Matrix"));
        QCOMPARE(m.cornerHelp(), QStringLiteral("Swap row and column axes (channels / groups)"));
    }

    void headerActionsWriteTheStore() {
        auto r = rig();
        Channel desk = makeChannel("Desk", QString("A"), 2);
        desk.abbreviation = "D";
        r->channels.addChannel(desk);
        const Group g = makeGroup("G", {desk.id});
        r->channels.addGroup(g);
        auto& m = r->matrix();
        // With groups as rows both kinds of record have a header, so one layout serves to test
        // group actions on rows and channel actions on columns.
        m.setRowsAreGroups(true);
        QList<QUuid> editedGroups;
        m.setOnEditGroup([&](const Group& group) { editedGroups << group.id; });
        m.clickHeader(Qt::Vertical, 0);
        QVERIFY(editedGroups.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(editedGroups, QList<QUuid>{g.id}, 20000);
        m.editAction(Qt::Vertical, 0)();
        QCOMPARE(editedGroups.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(editedGroups, (QList<QUuid>{g.id, g.id}), 20000);

        m.duplicateHeaderRecord(Qt::Horizontal, 0);  // channel column, Chinese
        QCOMPARE(r->stored(1).name, QStringLiteral("Desk 副本"));
        QCOMPARE(r->stored(1).audioDeviceUID, std::optional<QString>("A"));
        QCOMPARE(r->stored(1).abbreviation, std::optional<QString>("D"));
        // The copy takes over route and abbreviation but not membership: the group still lists
        // only the original.
        QCOMPARE(r->channels.groups().first().channelIds, QList<QUuid>{desk.id});

        // The deletion is bound to the id it was asked for, whatever moved meanwhile.
        auto deleteFirst = m.deleteAction(Qt::Horizontal, 0);
        // The swap puts the copy in column 0, where the original was when the action was made. An
        // action bound to the position would delete the wrong channel.
        r->channels.setChannels({r->stored(1), r->stored(0)});
        deleteFirst();
        QCOMPARE(r->channels.channels().size(), 1);
        QCOMPARE(r->stored(0).name, QStringLiteral("Desk 副本"));
        // Deleting a channel leaves its id in the groups, so a group's list can name channels that
        // no longer exist and its length is not a count of live members.
        QCOMPARE(r->channels.groups().first().channelIds, QList<QUuid>{desk.id});

        m.duplicateHeaderRecord(Qt::Vertical, 0);
        QCOMPARE(r->channels.groups().size(), 2);
        QCOMPARE(r->channels.groups().last().name, QStringLiteral("G 副本"));
        // Row 0 is still the original group, because the copy was added at the end; the copy is
        // what remains.
        m.deleteAction(Qt::Vertical, 0)();
        QCOMPARE(r->channels.groups().size(), 1);
        QCOMPARE(r->channels.groups().first().name, QStringLiteral("G 副本"));
    }
};

// No GUI application is needed, but the application object is: the timed waits and the deferred
// editor calls depend on its event loop.
QTEST_GUILESS_MAIN(TestRoutingMatrixModel)
#include "tst_routing_matrix_model.moc"
