// The sidebar at the store's bounds, offscreen: 10,000 channels and names of thousands of
// characters. What a row's height, a new message and a renamed channel cost is read from the
// delegate's counters of text layouts, so nothing here depends on the machine's speed.
#include <QAccessible>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include "fake_clock.h"
#include "fake_speech_service.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "model/unread_message_manager.h"
#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"
#include "transcript/sidebar_model.h"
#include "transcript/sidebar_row_metrics.h"
#include "transcript/ui/sidebar_row_delegate.h"
#include "transcript/ui/sidebar_view.h"
#include "widgets/symbol_icons.h"

namespace {

struct Rig {
    // `names` gives the channels' names; the first group lists the first two channels, every
    // other group the second channel and one more, or, without `groupsListSecond`, the first
    // channel and one after the second.
    explicit Rig(const QStringList& names, int groupCount = 1, bool groupsListSecond = true)
        : store(folder.freshPath()),
          channels(store),
          notifications(store, std::make_shared<DesktopNotifier>()),
          languages(store, std::make_shared<FakeSpeechService>()) {
        languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        QList<Channel> list;
        list.reserve(names.size());
        for (const QString& name : names) {
            Channel channel;
            channel.id = QUuid::createUuid();
            channel.name = name;
            channel.audioInputChannel = 1;
            list.append(channel);
        }
        channels.setChannels(list);
        QList<Group> groups;
        for (int g = 0; g < groupCount; ++g) {
            Group group;
            group.id = QUuid::createUuid();
            group.name = QStringLiteral("Group %1").arg(g);
            if (g == 0 || groupsListSecond)
                group.channelIds = {list.value(g % list.size()).id, list.value(1 % list.size()).id};
            else
                group.channelIds = {list.value(0).id,
                                    list.value(2 + g % std::max<int>(1, list.size() - 2)).id};
            groups.append(group);
        }
        channels.setGroups(groups);
        view = std::make_unique<SidebarView>(
            SidebarView::Dependencies{channels, messages, unread, notifications, languages, store,
                                      clock, nullptr, nullptr, nullptr, QStringLiteral("Host"),
                                      [](const QString& name, const QColor& tint) {
                                          return SymbolIcons::symbol(name, tint);
                                      }},
            SidebarActions::Callbacks{});
        view->resize(320, 600);
        view->show();
        settle();
    }

    // Lets the list lay out and paint what is pending.
    void settle() {
        QCoreApplication::processEvents();
        view->listView()->viewport()->repaint();
        QCoreApplication::processEvents();
    }

    SidebarRowDelegate* delegate() const {
        return qobject_cast<SidebarRowDelegate*>(view->listView()->itemDelegate());
    }
    int heightOf(int row) const {
        QStyleOptionViewItem option;
        return delegate()->sizeHint(option, view->model().index(row)).height();
    }

    SettingsTestFolder folder;
    SettingsStore store;
    FakeClock clock;
    ChannelManager channels;
    MessageList messages;
    UnreadMessageManager unread;
    NotificationManager notifications;
    LanguageManager languages;
    std::unique_ptr<SidebarView> view;
};

QStringList numberedNames(int count) {
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("Channel %1").arg(i));
    return names;
}

SidebarRowDelegate::Counters since(const SidebarRowDelegate::Counters& before) {
    const SidebarRowDelegate::Counters now = SidebarRowDelegate::counters();
    return {now.sizeHints - before.sizeHints, now.textLayouts - before.textLayouts,
            now.laidOutCharacters - before.laidOutCharacters, now.rowsPainted - before.rowsPainted};
}

}  // namespace

class TestSidebarBound : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SymbolIcons::installIconTheme(); }

    // A name of thousands of characters is laid out only as far as a line of the widest
    // sidebar shows, for its height and for its drawing; its row is as tall as a row whose
    // name is just what shows.
    void longNamesAreLaidOutOnlyAsFarAsTheyShow_data() {
        QTest::addColumn<QString>("unit");
        QTest::newRow("Latin") << QStringLiteral("Stage left ");
        QTest::newRow("Chinese") << QStringLiteral("舞台左侧");
        QTest::newRow("emoji") << QStringLiteral("🎤🎧");
        QTest::newRow("zero width") << QString(QChar(0x200b));
        QTest::newRow("control") << QString(QChar(0x1));
    }
    void longNamesAreLaidOutOnlyAsFarAsTheyShow() {
        QFETCH(QString, unit);
        QString name;
        while (name.size() < 8400)
            name += unit;
        Rig rig({name, name.left(200), QStringLiteral("short")}, 0);
        const int row = rig.view->model().rowOf(rig.channels.channels().at(0).id).value();

        // Every sidebar a row has had is gone from the delegate: the font size changes.
        rig.view->setFontSize(15);
        const SidebarRowDelegate::Counters before = SidebarRowDelegate::counters();
        const int height = rig.heightOf(row);
        const SidebarRowDelegate::Counters cost = since(before);
        QVERIFY2(cost.laidOutCharacters <= 3 * SidebarRowDelegate::kMaxShownCharacters,
                 qPrintable(QStringLiteral("%1 characters laid out for one row's height")
                                .arg(cost.laidOutCharacters)));
        QCOMPARE(height, rig.heightOf(row + 1));

        const SidebarRowDelegate::Counters beforePaint = SidebarRowDelegate::counters();
        rig.view->listView()->viewport()->repaint();
        const SidebarRowDelegate::Counters paintCost = since(beforePaint);
        // Three rows drawn, each at most two lines long.
        QVERIFY2(paintCost.laidOutCharacters <= 3 * 6 * SidebarRowDelegate::kMaxShownCharacters,
                 qPrintable(QStringLiteral("%1 characters laid out to draw three rows")
                                .arg(paintCost.laidOutCharacters)));
    }

    // The texts of 10,000 channels and as many groups are kept, all of them: laying the list
    // out again lays out no text.
    void everyRowAtTheBoundKeepsItsLayout() {
        Rig rig(numberedNames(10000), 10000);
        QCOMPARE(rig.view->model().rowCount(), 20000);
        const SidebarRowDelegate::Counters before = SidebarRowDelegate::counters();
        rig.view->listView()->doItemsLayout();
        rig.settle();
        const SidebarRowDelegate::Counters cost = since(before);
        QVERIFY(cost.sizeHints >= 20000);
        QCOMPARE(cost.textLayouts, quint64(0));
    }

    // What a new message costs the sidebar does not grow with the rows, whether or not
    // thousands of groups list its channel: its channel's row is recounted at once, the
    // groups' rows only as far as the list shows them, and one announcement covers them all;
    // no row off screen is laid out or painted. Every count is exact when read.
    void aNewMessageCostsTheSameAtTheBound_data() {
        QTest::addColumn<int>("channelCount");
        QTest::addColumn<int>("groupCount");
        QTest::addColumn<bool>("groupsListIt");
        QTest::newRow("100 channels") << 100 << 1 << true;
        QTest::newRow("10,000 channels") << 10000 << 1 << true;
        QTest::newRow("10,000 groups listing it") << 100 << 10000 << true;
        QTest::newRow("10,000 groups not listing it") << 100 << 10000 << false;
        QTest::newRow("10,000 channels and groups") << 10000 << 10000 << true;
    }
    void aNewMessageCostsTheSameAtTheBound() {
        QFETCH(int, channelCount);
        QFETCH(int, groupCount);
        QFETCH(bool, groupsListIt);
        Rig rig(numberedNames(channelCount), groupCount, groupsListIt);
        SidebarModel& model = rig.view->model();
        const Channel channel = rig.channels.channels().at(1);
        const int channelRow = model.rowOf(channel.id).value();
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        const quint64 evaluations = model.rowEvaluations();
        const SidebarRowDelegate::Counters before = SidebarRowDelegate::counters();
        constexpr int kPosts = 3;
        for (int i = 0; i < kPosts; ++i) {
            Message message;
            message.channelId = channel.id;
            message.text = QStringLiteral("post %1").arg(i);
            rig.messages.append(message);
            rig.settle();
        }
        const SidebarRowDelegate::Counters cost = since(before);
        const quint64 evaluated = model.rowEvaluations() - evaluations;
        QCOMPARE(reset.count(), 0);
        QCOMPARE(layout.count(), 0);
        // Per post: the channel's row, and one span of the group rows that list it (the
        // first group lists it always).
        QCOMPARE(changed.count(), kPosts * 2);
        for (const QList<QVariant>& call : std::as_const(changed)) {
            const int top = call.at(0).toModelIndex().row();
            const int bottom = call.at(1).toModelIndex().row();
            QVERIFY((top == channelRow && bottom == channelRow) ||
                    (top == 0 && bottom == (groupsListIt ? groupCount - 1 : 0)));
        }
        constexpr int kRowsOnScreen = 40;
        QVERIFY2(evaluated <= quint64(kPosts * (1 + kRowsOnScreen)),
                 qPrintable(QStringLiteral("%1 rows worked out").arg(evaluated)));
        QVERIFY2(cost.rowsPainted <= quint64(kPosts * kRowsOnScreen),
                 qPrintable(QStringLiteral("%1 rows painted").arg(cost.rowsPainted)));
        // Sizes are asked for per changed row (whether its height stayed, where it lies), never
        // for every row: the list is not laid out again.
        QVERIFY2(cost.sizeHints <= quint64(kPosts * (4 + 2 * kRowsOnScreen)),
                 qPrintable(QStringLiteral("%1 sizes asked for").arg(cost.sizeHints)));
        // Repainting a row lays out at most its two lines anew (the badge narrows them).
        QVERIFY2(cost.textLayouts <= quint64(kPosts * 2 * 2 * kRowsOnScreen),
                 qPrintable(QStringLiteral("%1 texts laid out").arg(cost.textLayouts)));

        // Exact when read, on screen or not, also by a screen reader.
        QCOMPARE(model.row(channelRow).unreadCount, kPosts);
        const QList<Group> groups = rig.channels.groups();
        int fresh = 0;
        for (int row = 0; row < groupCount; ++row) {
            fresh = 0;
            for (const QUuid& id : groups.at(row).channelIds)
                fresh += rig.unread.unreadCountForChannel(id);
            QCOMPARE(model.data(model.index(row), SidebarModel::UnreadCountRole).toInt(), fresh);
        }
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rig.view->listView());
        QVERIFY(list && list->tableInterface());
        QAccessibleInterface* last = list->tableInterface()->cellAt(groupCount - 1, 0);
        QVERIFY(last);
        QCOMPARE(last->text(QAccessible::Name),
                 groups.last().name + (fresh > 0 ? QStringLiteral(", %1").arg(fresh) : QString()));
    }

    // Once every group listing the channel shows "99+" (it counts at least the channel's
    // messages), a new message announces only the channel's own row and repaints no group;
    // the message that brings them to "99+" still repaints those on screen. The groups'
    // counts stay exact when read.
    void badgesAtTheirCapAnnounceNothingMore() {
        Rig rig(numberedNames(100), 10000);
        SidebarModel& model = rig.view->model();
        const Channel channel = rig.channels.channels().at(1);
        const int channelRow = model.rowOf(channel.id).value();
        const auto post = [&] {
            Message message;
            message.channelId = channel.id;
            rig.messages.append(message);
        };
        for (int i = 1; i < SidebarRowMetrics::kBadgeCap; ++i)
            post();
        rig.settle();
        QCOMPARE(model.data(model.index(0), SidebarModel::BadgeTextRole).toString(),
                 QStringLiteral("99"));

        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        SidebarRowDelegate::Counters before = SidebarRowDelegate::counters();
        post();
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 2);
        QVERIFY(since(before).rowsPainted > 0);
        QCOMPARE(model.data(model.index(0), SidebarModel::BadgeTextRole).toString(),
                 QStringLiteral("99+"));

        changed.clear();
        before = SidebarRowDelegate::counters();
        post();
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), channelRow);
        QCOMPARE(since(before).rowsPainted, quint64(0));  // the channel's row is off screen
        QCOMPARE(model.data(model.index(9999), SidebarModel::UnreadCountRole).toInt(),
                 SidebarRowMetrics::kBadgeCap + 1);
        QCOMPARE(model.data(model.index(9999), SidebarModel::BadgeTextRole).toString(),
                 QStringLiteral("99+"));
    }

    // Counts stay exact whatever path a change of the list takes: appends, a removal, an
    // append that a receiver answers with a removal, and read marks.
    void countsFollowEveryChangeOfTheList() {
        Rig rig(numberedNames(5), 1);
        SidebarModel& model = rig.view->model();
        const QUuid first = rig.channels.channels().at(0).id;
        const QUuid second = rig.channels.channels().at(1).id;
        const int groupRow = 0;
        auto countOf = [&](const QUuid& id) {
            return model.row(model.rowOf(id).value()).unreadCount;
        };
        auto add = [&](const QUuid& id) {
            Message message;
            message.channelId = id;
            rig.messages.append(message);
            return message.id;
        };
        add(first);
        add(second);
        const QUuid removed = add(second);
        QCOMPARE(countOf(first), 1);
        QCOMPARE(countOf(second), 2);
        QCOMPARE(model.row(groupRow).unreadCount, 3);

        rig.messages.removeIf([&](const Message& m) { return m.id == removed; });
        QCOMPARE(countOf(second), 1);
        QCOMPARE(model.row(groupRow).unreadCount, 2);

        // A receiver of the append removes another message before the list announces it.
        QMetaObject::Connection answer =
            connect(&rig.messages, &MessageList::messageAppended, this, [&](const Message& m) {
                if (m.channelId == second)
                    rig.messages.removeIf(
                        [&](const Message& old) { return old.channelId == first; });
            });
        add(second);
        disconnect(answer);
        QCOMPARE(countOf(first), 0);
        QCOMPARE(countOf(second), 2);
        QCOMPARE(model.row(groupRow).unreadCount, 2);

        for (const Message& message : rig.messages.messages())
            rig.unread.markMessageRead(message.id, message.channelId);
        QCOMPARE(countOf(second), 0);
        QCOMPARE(model.row(groupRow).unreadCount, 0);
    }

    // A channel changed in place (a LAN sender's name taken over with its post) remakes its
    // own row only; a host list, published with every snapshot a host sends, remakes only
    // the rows fed from the LAN; the device list published again unchanged remakes none; a
    // group given another member recounts its own row.
    void aChangedRecordTouchesOnlyItsRows() {
        Rig rig(numberedNames(10000), 1);
        SidebarModel& model = rig.view->model();
        Channel channel = rig.channels.channels().at(500);
        channel.name = QStringLiteral("Renamed");
        channel.audioDeviceUID = QStringLiteral("lan-source:renamed");
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        quint64 evaluations = model.rowEvaluations();
        rig.channels.updateChannel(channel);
        QCOMPARE(model.rowEvaluations() - evaluations, quint64(1));
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 1);
        const int row = model.rowOf(channel.id).value();
        QCOMPARE(changed.first().at(0).toModelIndex().row(), row);
        QCOMPARE(model.row(row).name, QStringLiteral("Renamed"));
        QCOMPARE(model.row(row).networkConnected, std::optional<bool>(false));
        QCOMPARE(model.row(row).isLANSource, true);

        evaluations = model.rowEvaluations();
        model.setHosts({});
        QCOMPARE(model.rowEvaluations() - evaluations, quint64(1));

        // The device list published again as it was (a sound server retried) remakes no row.
        AudioDevice device;
        device.id = QStringLiteral("usb-mic");
        device.name = QStringLiteral("USB Mic");
        model.setAudioDevices({device});
        evaluations = model.rowEvaluations();
        model.setAudioDevices({device});
        QCOMPARE(model.rowEvaluations() - evaluations, quint64(0));

        // The new member's messages count in the group at once, and its later ones too.
        Message message;
        message.channelId = channel.id;
        rig.messages.append(message);
        Group group = rig.channels.groups().at(0);
        QCOMPARE(model.row(0).unreadCount, 0);
        group.channelIds.append(channel.id);
        evaluations = model.rowEvaluations();
        rig.channels.updateGroup(group);
        QCOMPARE(model.rowEvaluations() - evaluations, quint64(1));
        QCOMPARE(model.row(0).unreadCount, 1);
        rig.messages.append(message);
        QCOMPARE(model.row(0).unreadCount, 2);
    }
};

QTEST_MAIN(TestSidebarBound)
#include "tst_sidebar_bound.moc"
