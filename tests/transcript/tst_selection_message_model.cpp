// What one window's message list shows of the shared transcript, and how it follows the
// list change by change.
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

#include "model/channel_manager.h"
#include "model/message_list.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"
#include "transcript/selection_message_model.h"

namespace {
using Id = std::optional<QUuid>;

const QUuid kA = QUuid::fromString(QStringLiteral("{0000000a-0000-4000-8000-000000000001}"));
const QUuid kB = QUuid::fromString(QStringLiteral("{0000000b-0000-4000-8000-000000000002}"));
const QUuid kC = QUuid::fromString(QStringLiteral("{0000000c-0000-4000-8000-000000000003}"));
const QUuid kGroup = QUuid::fromString(QStringLiteral("{00000001-0000-4000-8000-00000000000f}"));
const QUuid kOtherGroup =
    QUuid::fromString(QStringLiteral("{00000002-0000-4000-8000-00000000000f}"));
const QUuid kGone = QUuid::fromString(QStringLiteral("{00000003-0000-4000-8000-00000000000f}"));

Message message(const QString& text, Id channel, Id group = std::nullopt) {
    Message m;
    m.text = text;
    m.channelId = channel;
    m.groupId = group;
    return m;
}

Group group(const QUuid& id, const QString& name, const QList<QUuid>& channelIds) {
    Group g;
    g.id = id;
    g.name = name;
    g.channelIds = channelIds;
    return g;
}

QStringList texts(const SelectionMessageModel& model) {
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.index(row).data().toString();
    return result;
}

// What each row reads as its message's id (a null id for a row that reads nothing).
QList<QUuid> ids(const SelectionMessageModel& model) {
    QList<QUuid> result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.index(row).data(SelectionMessageModel::IdRole).toUuid();
    return result;
}
}  // namespace

class TestSelectionMessageModel : public QObject {
    Q_OBJECT

    struct Rig {
        explicit Rig(const QString& path) : store(path), channels(store) {
            QList<Channel> list;
            for (const auto& [id, name] : {std::pair{kA, "A"}, {kB, "B"}, {kC, "C"}}) {
                Channel channel;
                channel.id = id;
                channel.name = QString::fromLatin1(name);
                list.append(channel);
            }
            channels.setChannels(list);
            // The group lists a channel that no longer exists; it drops out.
            channels.setGroups(
                {group(kGroup, "Stage", {kA, kGone, kB}), group(kOtherGroup, "Other", {kC})});
            messages.append(message("a1", kA));
            messages.append(message("c1", kC));
            messages.append(message("lan into group", std::nullopt, kGroup));
            messages.append(message("lan into other", std::nullopt, kOtherGroup));
            messages.append(message("b1", kB));
            messages.append(message("gone", kGone));
            messages.append(message("bare", std::nullopt));
        }
        SettingsStore store;
        ChannelManager channels;
        MessageList messages;
    };

    SettingsTestFolder m_folder;

private slots:
    void filter_data() {
        QTest::addColumn<Id>("group");
        QTest::addColumn<Id>("channel");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("group: its channels and its channel-less posts")
            << Id(kGroup) << Id() << QStringList{"a1", "lan into group", "b1"};
        QTest::newRow("group wins over channel")
            << Id(kGroup) << Id(kC) << QStringList{"a1", "lan into group", "b1"};
        QTest::newRow("unknown group: its posts only") << Id(kGone) << Id() << QStringList{};
        QTest::newRow("channel") << Id() << Id(kC) << QStringList{"c1"};
        QTest::newRow("none: all")
            << Id() << Id()
            << QStringList{"a1", "c1", "lan into group", "lan into other", "b1", "gone", "bare"};
    }

    void filter() {
        QFETCH(Id, group);
        QFETCH(Id, channel);
        QFETCH(QStringList, shown);
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        QAbstractItemModelTester tester(&model);
        model.setSelection(group, channel);
        QCOMPARE(texts(model), shown);
    }

    void rolesCarryTheRecord() {
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        Message m = message("<b>typed</b>", kA);
        m.detectedKeywords = {kB, kC};
        m.isKeyboardInput = true;
        rig.messages.append(m);
        const QModelIndex last = model.index(model.rowCount() - 1);
        QCOMPARE(last.data(SelectionMessageModel::TextRole).toString(), m.text);
        QCOMPARE(last.data(SelectionMessageModel::IdRole).toUuid(), m.id);
        QCOMPARE(last.data(SelectionMessageModel::TimestampRole).toDateTime(), m.timestamp);
        QCOMPARE(last.data(SelectionMessageModel::ChannelIdRole).toUuid(), kA);
        QVERIFY(!last.data(SelectionMessageModel::GroupIdRole).isValid());
        QVERIFY(!last.data(SelectionMessageModel::TranslatedTextRole).isValid());
        QCOMPARE(last.data(SelectionMessageModel::DetectedKeywordsRole).value<QList<QUuid>>(),
                 (QList<QUuid>{kB, kC}));
        QCOMPARE(last.data(SelectionMessageModel::IsKeyboardInputRole).toBool(), true);
        QCOMPARE(last.data(SelectionMessageModel::IsGestureInputRole).toBool(), false);
        QCOMPARE(last.data(SelectionMessageModel::MessageRole).value<Message>(), m);
        QCOMPARE(last.data(SelectionMessageModel::SourceIndexRole).toInt(),
                 rig.messages.count() - 1);
        QCOMPARE(model.rowOf(m.id), model.rowCount() - 1);
        QCOMPARE(model.rowOf(QUuid::createUuid()), -1);
        QVERIFY(!model.messageAt(model.rowCount()));
    }

    // An append that matches is one inserted row; one that does not leaves the rows alone.
    void appendInsertsOneRow() {
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        QAbstractItemModelTester tester(&model);
        model.setSelection(std::nullopt, kA);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        rig.messages.append(message("c2", kC));
        QCOMPARE(inserted.count(), 0);
        rig.messages.append(message("a2", kA));
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(texts(model), (QStringList{"a1", "a2"}));
    }

    void translationChangesItsRowOnly() {
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        model.setSelection(kGroup, std::nullopt);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        const QUuid b1 = rig.messages.messages().at(4).id;
        QVERIFY(rig.messages.setTranslation(b1, QStringLiteral("be uno"), "en", "es"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), 2);
        QCOMPARE(model.index(2).data(SelectionMessageModel::TranslatedTextRole).toString(),
                 QStringLiteral("be uno"));
        // A translation outside the selection touches no row.
        QVERIFY(rig.messages.setTranslation(rig.messages.messages().at(1).id, "x", {}, {}));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(reset.count(), 0);
    }

    // Removals are removed rows (several ranges at once), never a reset, and the rows that
    // stay still read the right messages although their positions in the list moved.
    void removalsRemoveRows() {
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        QAbstractItemModelTester tester(&model);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        rig.messages.removeIf(
            [](const Message& m) { return m.text == "a1" || m.text == "c1" || m.text == "b1"; });
        QCOMPARE(removed.count(), 2);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(texts(model), (QStringList{"lan into group", "lan into other", "gone", "bare"}));
        QCOMPARE(model.index(2).data(SelectionMessageModel::SourceIndexRole).toInt(), 2);
        rig.messages.append(message("after", kC));
        QCOMPARE(model.messageAt(4)->text, QStringLiteral("after"));
    }

    // A removal from up to kMaxRemovedRanges separate runs of the shown rows is announced run
    // by run; from more, the model resets once. Either way the rows are exactly what a fresh
    // filter of the list shows, each reading its own message: at the bound the last run goes
    // too and no kept row goes with it. Channel A's messages lie in `runs` runs of
    // `length` rows of the group, between B's; they leave by a removal from the list or
    // because A is deleted (the group no longer shows it).
    void removalFromRunsShowsWhatAFreshFilterShows_data() {
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("edges");  // the runs start at the first row and end at the last
        QTest::addColumn<bool>("deleted");
        constexpr int kMax = SelectionMessageModel::kMaxRemovedRanges;
        for (const int runs : {kMax - 1, kMax, kMax + 1}) {
            for (const int length : {1, 3}) {
                for (const bool deleted : {false, true}) {
                    QTest::addRow("%d runs of %d, %s", runs, length,
                                  deleted ? "channel deleted" : "messages removed")
                        << runs << length << false << deleted;
                }
            }
        }
        QTest::newRow("at the bound, from the first row to the last") << kMax << 2 << true << false;
        QTest::newRow("at the bound, from the first row to the last, channel deleted")
            << kMax << 1 << true << true;
    }
    void removalFromRunsShowsWhatAFreshFilterShows() {
        QFETCH(int, runs);
        QFETCH(int, length);
        QFETCH(bool, edges);
        QFETCH(bool, deleted);
        Rig rig(m_folder.freshPath());
        QList<Message> list;
        for (int run = 0; run < runs; ++run) {
            if (run > 0 || !edges) {
                list << message(QStringLiteral("b%1 kept").arg(run), kB)
                     << message(QStringLiteral("c%1 not shown").arg(run), kC);
            }
            for (int i = 0; i < length; ++i)
                list << message(QStringLiteral("a%1.%2 goes").arg(run).arg(i), kA);
        }
        if (!edges)
            list << message(QStringLiteral("last kept"), std::nullopt, kGroup);
        rig.messages.setMessages(list);
        SelectionMessageModel model(rig.messages, rig.channels);
        model.setSelection(kGroup, std::nullopt);
        QAbstractItemModelTester tester(&model);
        QCOMPARE(model.rowCount(), runs * length + (edges ? runs - 1 : runs + 1));
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        if (deleted)
            rig.channels.deleteChannel(kA);
        else
            rig.messages.removeIf([](const Message& m) { return m.channelId == kA; });

        SelectionMessageModel fresh(rig.messages, rig.channels);
        fresh.setSelection(kGroup, std::nullopt);
        QCOMPARE(texts(model), texts(fresh));
        QCOMPARE(ids(model), ids(fresh));
        QVERIFY(!ids(model).contains(QUuid()));
        for (int row = 0; row < model.rowCount(); ++row)
            QVERIFY(model.messageAt(row));
        if (runs <= SelectionMessageModel::kMaxRemovedRanges) {
            QCOMPARE(removed.count(), runs);
            QCOMPARE(reset.count(), 0);
        } else {
            QCOMPARE(removed.count(), 0);
            QCOMPARE(reset.count(), 1);
        }
        // The rows that stayed still follow the list.
        rig.messages.append(message(QStringLiteral("after"), kB));
        QCOMPARE(texts(model), texts(fresh));
    }

    // Removing messages outside the selection changes nothing the list shows.
    void removalOutsideTheSelectionIsSilent() {
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        model.setSelection(std::nullopt, kC);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        rig.messages.removeIf([](const Message& m) { return m.channelId != kC; });
        QCOMPARE(removed.count() + reset.count(), 0);
        QCOMPARE(model.messageAt(0)->text, QStringLiteral("c1"));
    }

    void replacedListResets() {
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        QAbstractItemModelTester tester(&model);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        rig.messages.setMessages({message("new", kA), message("newer", std::nullopt)});
        QCOMPARE(reset.count(), 1);
        QCOMPARE(texts(model), (QStringList{"new", "newer"}));
        rig.messages.clear();
        QCOMPARE(model.rowCount(), 0);
    }

    // A group's channel list is read again when the groups change; other edits keep rows.
    void groupEditsRefilter() {
        Rig rig(m_folder.freshPath());
        SelectionMessageModel model(rig.messages, rig.channels);
        QAbstractItemModelTester tester(&model);
        model.setSelection(kGroup, std::nullopt);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        Group group = rig.channels.groups().at(0);
        group.channelIds = {kC};
        rig.channels.updateGroup(group);
        QCOMPARE(texts(model), (QStringList{"c1", "lan into group"}));
        QCOMPARE(reset.count(), 1);
        Group other = rig.channels.groups().at(1);
        other.name = "Renamed";
        rig.channels.updateGroup(other);
        QCOMPARE(reset.count(), 1);
        rig.channels.deleteChannel(kC);
        QCOMPARE(texts(model), (QStringList{"lan into group"}));
    }
};

QTEST_GUILESS_MAIN(TestSelectionMessageModel)
#include "tst_selection_message_model.moc"
