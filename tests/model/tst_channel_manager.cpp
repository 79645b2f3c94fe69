/*
 * Runs ChannelManager on real settings files and checks three things together: the lists it holds,
 * the bytes it leaves in the store, and the changes it refuses. The manager loads in its
 * constructor, so stored bytes and the ConsoleCapture have to be in place before it is built,
 * while signal spies can only be attached afterwards. Restart tests end one store and manager with
 * an inner scope or a flush and open a second pair on the same path. Lists that cannot be read or
 * exceed a bound are followed further, into the files where the refused records are set aside.
 */
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "model/channel_manager.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "record_list_fill.h"
#include "settings_file_fill.h"
#include "settings_test_folder.h"

// QTest carries data columns through Qt's meta type system, so both the enum and its optional are
// declared here for addColumn() and QFETCH to use them.
Q_DECLARE_METATYPE(ChannelManager::Refusal)
Q_DECLARE_METATYPE(std::optional<ChannelManager::Refusal>)

namespace {
const QString kChannelsKey = QStringLiteral("com.murmelot.channels");
const QString kGroupsKey = QStringLiteral("com.murmelot.groups");

// The default argument is evaluated at each call, so channels made without an id get different
// ones. Tests that need two channels with one id pass it in.
Channel makeChannel(const QString& name, QUuid id = QUuid::createUuid()) {
    Channel c;
    c.id = id;
    c.name = name;
    c.color = ChannelColor::green;
    return c;
}

// The ids are taken as given: they may repeat or belong to no channel, and several tests depend on
// both.
Group makeGroup(const QString& name, QList<QUuid> ids) {
    Group g;
    g.id = QUuid::createUuid();
    g.name = name;
    g.channelIds = std::move(ids);
    g.isActive = true;
    return g;
}

// Any list of channels: a QList or a group's resolved members.
template <typename Channels>
QList<QString> names(const Channels& channels) {
    QList<QString> result;
    for (const Channel& c : channels)
        result.append(c.name);
    return result;
}

// The id counterpart of names(). Applied to channelsInGroup(), it gives the list that
// channelIdsInGroup() has to equal, which shows that the two lookups resolve members alike.
template <typename Channels>
QList<QUuid> ids(const Channels& channels) {
    QList<QUuid> result;
    for (const Channel& c : channels)
        result.append(c.id);
    return result;
}
}  // namespace

class TestChannelManager : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole test object. Tests and data rows stay apart because each asks
    // for a path of its own, and tests that reopen a file keep that path in a local variable.
    SettingsTestFolder m_folder;
    QString freshPath() { return m_folder.freshPath(); }

private slots:
    void emptyStoreStartsEmpty() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        QVERIFY(manager.channels().isEmpty());
        QVERIFY(manager.groups().isEmpty());
        QVERIFY(!manager.activeChannelId());
        QVERIFY(!store.contains(kChannelsKey));  // loading writes nothing
    }

    void channelsSurviveARestartInOrderWithTheFirstActive() {
        const QString path = freshPath();
        QList<QUuid> ids;
        {
            // The end of this scope stands for the end of the program: the manager is destroyed
            // before the store it refers to, and the second store then starts from what is in the
            // file.
            SettingsStore store(path);
            ChannelManager manager(store);
            for (const char* name : {"A", "B", "C"}) {
                const Channel c = makeChannel(QString::fromLatin1(name));
                ids.append(c.id);
                manager.addChannel(c);
            }
            QVERIFY(!manager.activeChannelId());  // set by the store only at start
        }
        SettingsStore store(path);
        ChannelManager manager(store);
        QCOMPARE(names(manager.channels()), (QList<QString>{"A", "B", "C"}));
        // The active channel is not what the first run left, since that run had none; the load
        // picks the first channel of the list.
        QCOMPARE(manager.activeChannelId(), std::optional<QUuid>(ids.first()));
        // Stored as data holding a compact JSON array.
        QVERIFY(store.dataValue(kChannelsKey).has_value());
        QVERIFY(QJsonDocument::fromJson(*store.dataValue(kChannelsKey)).isArray());
    }

    void deletingMovesTheActiveChannel_data() {
        QTest::addColumn<int>("channelCount");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("deleted");
        QTest::addColumn<int>("activeAfter");  // index in the original list; -1: none
        QTest::newRow("active deleted: next becomes active") << 3 << 0 << 0 << 1;
        // This row and the one before follow one rule, that the first channel left becomes active.
        // From 0, 1, 2, deleting 0 leaves 1 in front, while deleting 1 leaves 0 in front, although
        // 2 was the next neighbour.
        QTest::newRow("active in the middle: first remaining") << 3 << 1 << 1 << 0;
        QTest::newRow("only channel deleted") << 1 << 0 << 0 << -1;
        QTest::newRow("another channel deleted") << 3 << 0 << 2 << 0;
    }
    void deletingMovesTheActiveChannel() {
        QFETCH(int, channelCount);
        QFETCH(int, active);
        QFETCH(int, deleted);
        QFETCH(int, activeAfter);
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        QList<Channel> channels;
        for (int i = 0; i < channelCount; ++i) {
            channels.append(makeChannel(QString::number(i)));
            manager.addChannel(channels.last());
        }
        // Adding channels activates none of them, so the starting point of the row has to be set
        // by hand.
        manager.setActiveChannelId(channels[active].id);
        manager.deleteChannel(channels[deleted].id);
        QCOMPARE(manager.activeChannelId(),
                 activeAfter < 0 ? std::nullopt : std::optional<QUuid>(channels[activeAfter].id));
        QCOMPARE(manager.channels().size(), channelCount - 1);
    }

    void deletedChannelStaysInItsGroupButIsNotListed() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        const Channel a = makeChannel("A");
        const Channel b = makeChannel("B");
        manager.addChannel(a);
        manager.addChannel(b);
        // Four ids, of which three resolve: B twice, A once, and the last belongs to no channel.
        // After A is deleted the group still stores four ids but resolves to B and B, so the
        // stored size and the listed size must not be taken for each other.
        const Group g = makeGroup("G", {b.id, a.id, b.id, QUuid::createUuid()});
        manager.addGroup(g);
        QCOMPARE(names(manager.channelsInGroup(g.id)), (QList<QString>{"B", "A", "B"}));
        manager.deleteChannel(a.id);
        QCOMPARE(manager.groups().first().channelIds.size(), 4);
        QCOMPARE(names(manager.channelsInGroup(g.id)), (QList<QString>{"B", "B"}));
        QVERIFY(manager.channelsInGroup(QUuid::createUuid()).isEmpty());
    }

    void updatingAnUnknownIdWritesNothing() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        // Watching the store as well as the manager separates two effects: an update could stay
        // silent to listeners and still rewrite the file.
        QSignalSpy writes(&store, &SettingsStore::valueChanged);
        QSignalSpy changes(&manager, &ChannelManager::channelsChanged);
        manager.updateChannel(makeChannel("ghost"));
        manager.updateGroup(makeGroup("ghost", {}));
        QCOMPARE(writes.count(), 0);
        QCOMPARE(changes.count(), 0);
        QVERIFY(!store.contains(kChannelsKey));
        QVERIFY(!store.contains(kGroupsKey));

        // A delete of an unknown id rewrites the unchanged list.
        manager.deleteChannel(QUuid::createUuid());
        QVERIFY(store.contains(kChannelsKey));
    }

    void duplicateIdsActOnTheFirstAndDeleteRemovesAll() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        const QUuid shared = QUuid::createUuid();
        // addChannel() accepts an id that is already in the list, so code that works by id has to
        // settle which record it means: reading and updating take the first match, deleting takes
        // each match.
        manager.addChannel(makeChannel("first", shared));
        manager.addChannel(makeChannel("second", shared));
        QCOMPARE(manager.channel(shared)->name, QStringLiteral("first"));
        manager.updateChannel(makeChannel("renamed", shared));
        QCOMPARE(names(manager.channels()), (QList<QString>{"renamed", "second"}));
        manager.deleteChannel(shared);
        QVERIFY(manager.channels().isEmpty());
    }

    void undecodableChannelsLoadEmptyAndAreKeptAside() {
        const QString path = freshPath();
        const Group g = makeGroup("G", {});
        // One channel element without "color"; the groups are fine.
        const QByteArray channels =
            R"([{"id":"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","name":"A","color":"red"},)"
            R"({"id":"7F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B","name":"B"}])";
        {
            // The bytes go in through the store and not through a manager, which would only write
            // records it can encode.
            SettingsStore store(path);
            store.setValue(kChannelsKey, channels);
            store.setValue(kGroupsKey,
                           QJsonDocument(QJsonArray{g.toJson()}).toJson(QJsonDocument::Compact));
        }
        SettingsStore store(path);
        // The capture has to exist before the manager, because the constructor is what loads the
        // lists and reports the failure.
        ConsoleCapture console;
        ChannelManager manager(store);
        QVERIFY(manager.channels().isEmpty());
        QVERIFY(!manager.activeChannelId());
        // The two lists load independently: a channel list that cannot be decoded does not cost
        // the operator the groups.
        QCOMPARE(manager.groups().size(), 1);
        // One bad element refuses the whole list, so the file set aside holds the exact original
        // bytes, the readable channel "A" included. A list that is merely too long is treated
        // differently, as the tests of the bounds show.
        QCOMPARE(SettingsTestFolder::asideFiles(path, kChannelsKey), QByteArrayList{channels});
        QVERIFY(console.contains(QStringLiteral("❌")));

        // The next save cannot destroy the operator's channels: they are kept aside.
        manager.addChannel(makeChannel("new"));
        QCOMPARE(SettingsTestFolder::asideFiles(path, kChannelsKey), QByteArrayList{channels});

        // A later load of undecodable data leaves the list as it is.
        store.setValue(kChannelsKey, QByteArray("[1]"));
        // Only the first load starts from an empty list. A repeated load that fails must not
        // replace the channels in use, so "new" is still there.
        manager.loadChannels();
        QCOMPARE(names(manager.channels()), (QList<QString>{"new"}));
    }

    // A stored list the settings store cannot even decode (here: data that is not base64)
    // is reported and kept aside like any unreadable list, and outlives the next save.
    void listTheStoreCannotDecodeIsKeptAside_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("channels") << kChannelsKey;
        QTest::newRow("groups") << kGroupsKey;
    }
    void listTheStoreCannotDecodeIsKeptAside() {
        QFETCH(QString, key);
        const QString path = freshPath();
        // The asterisk is outside the base64 alphabet, so the store itself fails on this entry and
        // the manager never gets bytes to parse.
        const QJsonObject entry{{QStringLiteral("type"), QStringLiteral("data")},
                                {QStringLiteral("value"), QStringLiteral("W3sibmFtZSI6*")}};
        // The entry is put into the file directly, so that a SettingsStore meets it for the first
        // time when it opens the path.
        QVERIFY(SettingsTestFolder::writeFileWithValues(path, QJsonObject{{key, entry}}));
        {
            SettingsStore store(path);
            ConsoleCapture console;
            ChannelManager manager(store);
            QVERIFY(manager.channels().isEmpty());
            QVERIFY(manager.groups().isEmpty());
            // Exactly one line: the damaged list is reported once, and the other list, which is
            // simply absent, is not reported at all.
            QCOMPARE(console.count(QStringLiteral("❌")), 1);
            manager.addChannel(makeChannel("new"));
            manager.addGroup(makeGroup("new", {}));
        }
        const QJsonObject values = SettingsTestFolder::valuesInFile(path);
        // With no decoded bytes to keep, the file set aside holds the raw entry, type and value,
        // as an object under its key. Other tests here find the plain list in that place.
        QCOMPARE(SettingsTestFolder::asideFiles(path, key),
                 QByteArrayList{
                     QJsonDocument(QJsonObject{{key, entry}}).toJson(QJsonDocument::Compact)});
        // What was set aside goes to a file of its own and not under a sibling key, where it would
        // go on taking up room in the settings file.
        QVERIFY(!values.contains(key + QStringLiteral(".unreadable")));
        QVERIFY(values.value(key).toObject().value(QStringLiteral("value")).isString());
    }

    // A stored list past its count loads its records up to the count; the records past it are
    // set aside alone, with a line that names the count (not one saying the list cannot be
    // read), and the list keeps the others as stored; a group beyond its member bound is set
    // aside alone too, and the other groups load; a list at every bound loads.
    void storedListsPastTheirBoundsLoadUpToThem_data() {
        QTest::addColumn<int>("channelCount");
        QTest::addColumn<int>("groupCount");
        QTest::addColumn<int>("memberCount");
        QTest::addColumn<QString>("boundedKey");
        const int channels = int(ChannelManager::kMaxChannels);
        const int groups = int(ChannelManager::kMaxGroups);
        const int members = int(ChannelManager::kMaxGroupMembers);
        QTest::newRow("at every bound") << channels << groups << members << QString();
        QTest::newRow("one channel too many") << channels + 1 << 1 << 1 << kChannelsKey;
        QTest::newRow("one group too many") << 1 << groups + 1 << 1 << kGroupsKey;
        // Three groups, the first too large: the two small ones must still load, which shows that
        // the member bound costs one record and not the list.
        QTest::newRow("one member too many") << 1 << 3 << members + 1 << kGroupsKey;
        // Both bounds are broken at once, so two separate files are expected to be set aside for
        // the same key.
        QTest::newRow("one group and one member too many")
            << 1 << groups + 1 << members + 1 << kGroupsKey;
    }
    void storedListsPastTheirBoundsLoadUpToThem() {
        QFETCH(int, channelCount);
        QFETCH(int, groupCount);
        QFETCH(int, memberCount);
        QFETCH(QString, boundedKey);
        const QString path = freshPath();
        QJsonArray channels;
        QList<QUuid> ids;
        for (int i = 0; i < channelCount; ++i) {
            const Channel c = makeChannel(QString::number(i));
            ids.append(c.id);
            // A channel's toJson() returns an optional and has to be unwrapped; a group's returns
            // the object itself.
            channels.append(c.toJson().value());
        }
        QList<QUuid> members;
        // The index wraps around, so a member list of any length can be made from the channels at
        // hand. With a single channel, a list one over the bound is the same id repeated, and the
        // repeats count toward the bound.
        for (int i = 0; i < memberCount; ++i)
            members.append(ids.at(i % ids.size()));
        QJsonArray groups;
        // The large group comes first on purpose: it keeps index 0, which the console line names,
        // and it is not among the records cut off at the end for the count.
        groups.append(makeGroup("big", members).toJson());
        for (int i = 1; i < groupCount; ++i)
            groups.append(makeGroup(QString::number(i), {}).toJson());
        const QByteArray channelBytes = QJsonDocument(channels).toJson(QJsonDocument::Compact);
        const QByteArray groupBytes = QJsonDocument(groups).toJson(QJsonDocument::Compact);
        {
            SettingsStore store(path);
            store.setValue(kChannelsKey, channelBytes);
            store.setValue(kGroupsKey, groupBytes);
        }
        // From here on the test plays the next start. The constructor below does the trimming, and
        // everything after it compares the outcome with a model built from the same JSON.
        SettingsStore store(path);
        ConsoleCapture console;
        ChannelManager manager(store);
        const QString lines = console.lines().join(QLatin1Char('\n'));
        const bool bigGroupSetAside = memberCount > ChannelManager::kMaxGroupMembers;
        // What stays of each list, in its stored order, and what went for the count.
        QJsonArray keptChannels = channels;
        QJsonArray keptGroups = groups;
        QJsonArray pastTheCount;
        // A reference, so the loop below shortens keptChannels or keptGroups itself. For the row
        // with an empty key it picks the groups, which are at their bound, and the loop does
        // nothing.
        QJsonArray& boundedList = boundedKey == kChannelsKey ? keptChannels : keptGroups;
        const qsizetype count =
            boundedKey == kChannelsKey ? ChannelManager::kMaxChannels : ChannelManager::kMaxGroups;
        // Records are taken from the end and put in front of those already taken, so the cut part
        // keeps its stored order and can be compared byte for byte.
        while (boundedList.size() > count)
            pastTheCount.prepend(boundedList.takeAt(boundedList.size() - 1));
        // The count is applied before the member bound, and the order matters when both are
        // broken. With groups one over the count, the last is cut first, then "big" is removed,
        // leaving one fewer than the maximum. The other way round, removing "big" would bring the
        // list down to its count and nothing would be cut.
        QJsonArray overMembers;
        if (bigGroupSetAside)
            overMembers.append(keptGroups.takeAt(0));
        QCOMPARE(manager.channels().size(), keptChannels.size());
        QCOMPARE(manager.groups().size(), keptGroups.size());
        if (!keptGroups.isEmpty())
            QCOMPARE(manager.groups().last().name, keptGroups.last()["name"].toString());
        QCOMPARE(manager.channels().last().name, keptChannels.last()["name"].toString());
        // The quoted words are the wording for a list that cannot be parsed. A list that is only
        // too long must not be announced that way.
        QVERIFY2(!console.contains(QStringLiteral("无法解析")), qPrintable(lines));
        // The row at every bound ends here: nothing is reported, and each member of the largest
        // allowed group resolves to a channel.
        if (boundedKey.isEmpty()) {
            QCOMPARE(console.count(QStringLiteral("❌")), 0);
            QCOMPARE(manager.channelsInGroup(manager.groups().first().id).size(), memberCount);
            return;
        }
        const auto compact = [](const QJsonArray& array) {
            return QJsonDocument(array).toJson(QJsonDocument::Compact);
        };
        // The marker %3 occurs twice in the text, and the one arg(count) fills both places. The
        // fixed "1" at the end fits because the rows exceed a count by exactly one record.
        if (!pastTheCount.isEmpty())
            QVERIFY2(console.contains(QStringLiteral("❌ 已保存的 %1 超出上限: %2 条记录，最多 %3 "
                                                     "条；前 %3 条照常载入，其后 1 条未载入")
                                          .arg(boundedKey)
                                          .arg(count + 1)
                                          .arg(count)),
                     qPrintable(lines));
        if (bigGroupSetAside)
            QVERIFY2(
                console.contains(
                    QStringLiteral("❌ 已保存的 %1 超出上限，未载入: groups[0]").arg(boundedKey)),
                qPrintable(lines));
        QByteArrayList aside;
        if (bigGroupSetAside)
            aside.append(compact(overMembers));
        if (!pastTheCount.isEmpty())
            aside.append(compact(pastTheCount));
        QByteArrayList found = SettingsTestFolder::asideFiles(path, boundedKey);
        // Both sides are sorted because the order in which the files are found says nothing about
        // which bound put them there.
        std::sort(found.begin(), found.end());
        std::sort(aside.begin(), aside.end());
        QCOMPARE(found, aside);
        // The store already holds the shortened list right after loading, without a further save;
        // otherwise the next start would meet the same excess again.
        QCOMPARE(store.dataValue(boundedKey), std::optional<QByteArray>(compact(boundedList)));
        QCOMPARE(store.setAsideEntries().size(), aside.size());
    }

    // A group's member list over its bound is refused from its count, read off the stored
    // text: what follows the first id past the bound is never parsed (here it is not even
    // JSON), and the refusal names the group and the bound.
    void overlongMemberListIsRefusedBeforeItsGroupIsParsed() {
        const QString path = freshPath();
        // The first group is complete and within its bound, so the oversized one is groups[1], the
        // index the console line has to give.
        QByteArray groups =
            "[{\"id\":\"6F1C2B9E-3D4A-4E5F-8A7B-1C2D3E4F5A6B\",\"name\":\"a\","
            "\"channelIds\":[],\"isActive\":true},{\"channelIds\":[";
        // The loop includes the bound itself, so it writes one id more than allowed. Only the
        // first id goes without a leading comma.
        for (qsizetype i = 0; i <= ChannelManager::kMaxGroupMembers; ++i)
            groups +=
                (i ? ",\"" : "\"") + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '"';
        groups += ",}{ not json";
        {
            SettingsStore store(path);
            store.setValue(kGroupsKey, groups);
        }
        SettingsStore store(path);
        ConsoleCapture console;
        ChannelManager manager(store);
        // Even the sound first group is not loaded: past the surplus id the text is not JSON, so
        // the records cannot be separated and the whole list is set aside as it was stored.
        QVERIFY(manager.groups().isEmpty());
        // The line says "at least" because counting ends at the first id past the bound; the
        // figure it gives is the bound plus one, not the real length of the list.
        QVERIFY2(console.contains(
                     QStringLiteral("❌ 已保存的 %1 超出上限，未载入: groups[1] 列出至少 %2 个频道，"
                                    "最多接受 %3 个")
                         .arg(kGroupsKey)
                         .arg(ChannelManager::kMaxGroupMembers + 1)
                         .arg(ChannelManager::kMaxGroupMembers)),
                 qPrintable(console.lines().join(QLatin1Char('\n'))));
        QCOMPARE(SettingsTestFolder::asideFiles(path, kGroupsKey), QByteArrayList{groups});
    }

    // What a list loses to its bounds leaves the store for a file of its own, so a settings file
    // just under the file bound never grows past it: start after start, every other setting is
    // there, the bytes set aside are in their file (once), and the settings file shrinks.
    void refusedListLeavesTheStoreAndNoStartLosesASetting_data() {
        QTest::addColumn<QString>("refusedKey");
        QTest::addColumn<int>("count");
        QTest::newRow("a group of 570,000 ids (29.6 MiB file)") << kGroupsKey << 570000;
        QTest::newRow("130,000 channels (17.7 MiB file)") << kChannelsKey << 130000;
    }
    void refusedListLeavesTheStoreAndNoStartLosesASetting() {
        QFETCH(QString, refusedKey);
        QFETCH(int, count);
        const QString path = freshPath();
        // An unrelated setting acts as the witness: it would vanish if the store ever gave up the
        // whole file because of its size.
        const QString languageKey = QStringLiteral("Murmelot.interfaceLanguage");
        const Channel kept = makeChannel("desk");
        QByteArray refused;
        QByteArray setAside;  // what goes to the aside file
        // The single group is the whole list, so setting that one record aside yields the same
        // bytes as the stored list.
        if (refusedKey == kGroupsKey) {
            QList<QUuid> members;
            members.reserve(count);
            for (int i = 0; i < count; ++i)
                members.append(QUuid::createUuid());
            refused = QJsonDocument(QJsonArray{makeGroup("everyone", members).toJson()})
                          .toJson(QJsonDocument::Compact);
            setAside = refused;
        } else {
            QJsonArray channels;
            QJsonArray pastTheCount;
            for (int i = 0; i < count; ++i) {
                const QJsonObject c =
                    makeChannel(QStringLiteral("Channel %1").arg(i)).toJson().value();
                channels.append(c);
                // Indexes start at zero, so the first channel past the count is the one whose
                // index equals kMaxChannels; the last one loaded is therefore named with
                // kMaxChannels - 1.
                if (i >= ChannelManager::kMaxChannels)
                    pastTheCount.append(c);
            }
            refused = QJsonDocument(channels).toJson(QJsonDocument::Compact);
            setAside = QJsonDocument(pastTheCount).toJson(QJsonDocument::Compact);
        }
        {
            SettingsStore store(path);
            store.setValue(languageKey, QStringLiteral("en"));
            // In the row about groups a good channel list is stored too, to show that it survives.
            // In the other row the channels are the refused list, so there is nothing to add.
            if (refusedKey == kGroupsKey)
                store.setValue(kChannelsKey, QJsonDocument(QJsonArray{kept.toJson().value()})
                                                 .toJson(QJsonDocument::Compact));
            store.setValue(refusedKey, refused);
        }
        // The size is read after the scope above has closed the store, once the file is complete.
        const qint64 sizeAtFirst = QFileInfo(path).size();
        // The row proves something only if the file is accepted as it stands. Over the file bound
        // the store would act before the manager sees any list.
        QVERIFY(sizeAtFirst < SettingsStore::kMaxFileBytes);
        for (int start = 1; start <= 3; ++start) {
            ConsoleCapture console;
            SettingsStore store(path);
            // The store must not have moved the whole file away or turned read-only; in either
            // case the settings could not be kept up across the three starts.
            QVERIFY2(!store.setAsideFile() && !store.isReadOnly(),
                     qPrintable(console.lines().join(QLatin1Char('\n'))));
            ChannelManager manager(store);
            QCOMPARE(store.stringValue(languageKey), std::optional<QString>(QStringLiteral("en")));
            if (refusedKey == kGroupsKey) {
                QCOMPARE(ids(manager.channels()), QList<QUuid>{kept.id});
                QVERIFY(manager.groups().isEmpty());
            } else {
                QCOMPARE(manager.channels().size(), ChannelManager::kMaxChannels);
                QCOMPARE(manager.channels().last().name,
                         QStringLiteral("Channel %1").arg(ChannelManager::kMaxChannels - 1));
            }
            // The first start reports and removes the excess. The later ones find a list within
            // its bounds, or none, and have nothing to say; further lines would mean that the
            // excess had stayed in the store.
            QCOMPARE(console.count(QStringLiteral("❌")), start == 1 ? 2 : 0);
        }
        // Still a single file after three starts, so the same records are not set aside again each
        // time.
        QCOMPARE(SettingsTestFolder::asideFiles(path, refusedKey), QByteArrayList{setAside});
        QVERIFY(QFileInfo(path).size() < sizeAtFirst);
    }

    // The group's channels come in the order of its ids, through the first channel of
    // each id; unknown ids drop out and a repeated id repeats the channel. The index that
    // serves the lookup follows every change of the list; members resolved earlier keep
    // the records they were resolved with.
    void groupMembersFollowEveryChangeOfTheList() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        const QUuid shared = QUuid::createUuid();
        const Channel a = makeChannel("a", shared);
        const Channel twin = makeChannel("twin", shared);
        const Channel b = makeChannel("b");
        // Two channels share an id, and "a" hides "twin" for as long as it stands in front of it.
        manager.setChannels({a, twin, b});
        // Of the four ids one is unknown, so three members resolve, in the order of the ids and
        // not of the channel list: b, a, b.
        const Group g = makeGroup("G", {b.id, QUuid::createUuid(), shared, b.id});
        manager.setGroups({g});
        QCOMPARE(names(manager.channelsInGroup(g.id)), (QList<QString>{"b", "a", "b"}));
        // channelIdsInGroup() returns the ids that resolve, not the ids stored in the group, so
        // the unknown one is missing here too. The comparison is repeated after each change
        // because both lookups have to follow it.
        QCOMPARE(manager.channelIdsInGroup(g.id), ids(manager.channelsInGroup(g.id)));
        QCOMPARE(manager.channel(shared)->name, QStringLiteral("a"));

        // Members already resolved stay as they were when asked for.
        const GroupMembers before = manager.channelsInGroup(g.id);
        // Deleting b removes both of its appearances from the resolved members, but the group
        // keeps the ids. That is why b returns twice when setChannels() brings the channel back
        // further down.
        manager.deleteChannel(b.id);
        QCOMPARE(names(manager.channelsInGroup(g.id)), (QList<QString>{"a"}));
        // The earlier result is checked after the delete, through iteration and as a copied list;
        // neither may look the channels up again.
        QCOMPARE(names(before), (QList<QString>{"b", "a", "b"}));
        QCOMPARE(names(before.toList()), (QList<QString>{"b", "a", "b"}));
        QCOMPARE(manager.channelIdsInGroup(g.id), ids(manager.channelsInGroup(g.id)));
        Channel renamed = a;
        renamed.name = QStringLiteral("renamed");
        manager.updateChannel(renamed);
        QCOMPARE(names(manager.channelsInGroup(g.id)), (QList<QString>{"renamed"}));
        QCOMPARE(manager.channelIdsInGroup(g.id), ids(manager.channelsInGroup(g.id)));
        // With "a" gone, the shared id leads to "twin". An index that was not rebuilt for the
        // replaced list would give the old record or a wrong position.
        manager.setChannels({twin, b});
        QCOMPARE(names(manager.channelsInGroup(g.id)), (QList<QString>{"b", "twin", "b"}));
        QCOMPARE(manager.channelIdsInGroup(g.id), ids(manager.channelsInGroup(g.id)));
        Group regrouped = g;
        // Now the group changes and not the channel list, which shows that a lookup uses the
        // group's current ids.
        regrouped.channelIds = {shared};
        manager.updateGroup(regrouped);
        QCOMPARE(names(manager.channelsInGroup(g.id)), (QList<QString>{"twin"}));
        QCOMPARE(manager.channelIdsInGroup(g.id), ids(manager.channelsInGroup(g.id)));
        QVERIFY(manager.channelsInGroup(QUuid::createUuid()).isEmpty());
        QVERIFY(manager.channelIdsInGroup(QUuid::createUuid()).isEmpty());
        QVERIFY(!manager.channel(QUuid::createUuid()));
    }

    // A number JSON cannot hold reads as absent once stored, so that channel and every
    // later change still reach the disk.
    void nonFiniteNumbersAreStoredAsAbsent_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("number");
        const double inf = std::numeric_limits<double>::infinity();
        // Not a number and both infinities have no JSON form; the rows spread them over the
        // optional number fields of a channel.
        QTest::newRow("red not a number") << "customColorRed" << std::nan("");
        QTest::newRow("green infinite") << "customColorGreen" << inf;
        QTest::newRow("blue minus infinite") << "customColorBlue" << -inf;
        QTest::newRow("font size not a number") << "fontSize" << std::nan("");
        QTest::newRow("noise gate infinite") << "noiseGateThreshold" << inf;
    }
    void nonFiniteNumbersAreStoredAsAbsent() {
        QFETCH(QString, field);
        QFETCH(double, number);
        const QString path = freshPath();
        Channel odd = makeChannel("odd");
        // The other number fields get ordinary values, so the comparison at the end would also
        // notice if the odd field took a neighbour with it.
        odd.customColorRed = odd.customColorGreen = odd.customColorBlue = 0.5;
        odd.fontSize = 18;
        odd.noiseGateThreshold = -40;
        // A pointer to the field named by the row. It is used twice: to put the odd number in, and
        // after the reload to empty the same field of the expected channel.
        std::optional<double>* target =
            field == QLatin1String("customColorRed")     ? &odd.customColorRed
            : field == QLatin1String("customColorGreen") ? &odd.customColorGreen
            : field == QLatin1String("customColorBlue")  ? &odd.customColorBlue
            : field == QLatin1String("fontSize")         ? &odd.fontSize
                                                         : &odd.noiseGateThreshold;
        *target = number;
        {
            SettingsStore store(path);
            ChannelManager manager(store);
            ConsoleCapture console;
            manager.addChannel(odd);
            const std::optional<QJsonObject> json = manager.channel(odd.id)->toJson();
            QVERIFY(json.has_value());
            // The key is left out altogether and not written as null.
            QVERIFY(!json->contains(field));
            // A second change after the odd one shows that saving still works with that channel in
            // the list.
            manager.addChannel(makeChannel("later"));
            QVERIFY(console.lines().isEmpty());
        }
        SettingsStore store(path);
        ChannelManager manager(store);
        QCOMPARE(names(manager.channels()), (QList<QString>{"odd", "later"}));
        const Channel stored = manager.channels().first();
        *target = std::nullopt;
        QCOMPARE(stored, odd);
    }

    // Adding stops at each count bound: with one place left the record is added and saved,
    // at the bound the change is refused with nothing changed or written. Either way the next
    // start loads every record the run kept (a list one over its count would load none).
    void changesStopAtTheCountBounds_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("size");  // channels or groups before, or the group's members
        QTest::addColumn<std::optional<ChannelManager::Refusal>>("refusal");
        using R = ChannelManager::Refusal;
        const int channels = int(ChannelManager::kMaxChannels);
        const int groups = int(ChannelManager::kMaxGroups);
        const int members = int(ChannelManager::kMaxGroupMembers);
        // An empty optional means that the change was accepted; the manager returns its refusals
        // by value and nothing when it succeeds.
        const std::optional<R> added;
        QTest::newRow("channel, one place left") << "addChannel" << channels - 1 << added;
        QTest::newRow("channel, list full")
            << "addChannel" << channels << std::optional(R::channelListFull);
        QTest::newRow("group, one place left") << "addGroup" << groups - 1 << added;
        QTest::newRow("group, list full")
            << "addGroup" << groups << std::optional(R::groupListFull);
        QTest::newRow("new group of the most members") << "addLargeGroup" << members << added;
        QTest::newRow("new group of one member too many")
            << "addLargeGroup" << members + 1 << std::optional(R::groupTooLarge);
        QTest::newRow("group grown to the most members") << "updateGroup" << members << added;
        QTest::newRow("group grown one member too many")
            << "updateGroup" << members + 1 << std::optional(R::groupTooLarge);
    }
    void changesStopAtTheCountBounds() {
        QFETCH(QString, change);
        QFETCH(int, size);
        QFETCH(std::optional<ChannelManager::Refusal>, refusal);
        const QString path = freshPath();
        // These ids belong to no channel. The member bound counts ids, so they serve as well as
        // real ones and need no matching channel list.
        QList<QUuid> ids;
        for (int i = 0; i < size; ++i)
            ids.append(QUuid::createUuid());
        // Only the list under test is filled to the size of the row; the other keeps a single
        // record. For the rows about members both stay at one.
        qsizetype channelsBefore = 1, groupsBefore = 1;
        {
            SettingsStore store(path);
            ChannelManager manager(store);
            if (change == "addChannel")
                channelsBefore = size;
            else if (change == "addGroup")
                groupsBefore = size;
            fillRecordLists(manager, channelsBefore, groupsBefore);
            store.flush();
            // The bytes before the change are the reference for a refusal, which has to leave both
            // lists exactly as they were.
            const QByteArray channelBytes = store.dataValue(kChannelsKey).value();
            const QByteArray groupBytes = store.dataValue(kGroupsKey).value();
            // The spies are attached after the filling, so that the one signal expected below can
            // only come from the change itself.
            QSignalSpy channelChanges(&manager, &ChannelManager::channelsChanged);
            QSignalSpy groupChanges(&manager, &ChannelManager::groupsChanged);

            std::optional<ChannelManager::Refusal> outcome;
            if (change == "addChannel") {
                outcome = manager.addChannel(makeChannel("new"));
            } else if (change == "addGroup") {
                outcome = manager.addGroup(makeGroup("new", {}));
            } else if (change == "addLargeGroup") {
                outcome = manager.addGroup(makeGroup("new", ids));
            } else {
                // A copy is edited and handed back. Changing it does not touch the manager's list
                // until updateGroup() accepts it.
                Group grown = manager.groups().first();
                grown.channelIds = ids;
                outcome = manager.updateGroup(grown);
            }
            QCOMPARE(outcome, refusal);
            const bool refused = refusal.has_value();
            // An accepted change signals once, for the list it belongs to; the sum also rules out
            // a signal for the other list.
            QCOMPARE(channelChanges.count() + groupChanges.count(), refused ? 0 : 1);
            if (refused) {
                QCOMPARE(store.dataValue(kChannelsKey), std::optional(channelBytes));
                QCOMPARE(store.dataValue(kGroupsKey), std::optional(groupBytes));
            }
            store.flush();
        }
        // Enlarging a group changes a record without adding one, so it counts as growth for
        // neither list.
        const bool grew = !refusal && change != "updateGroup";
        const bool addsChannel = change == "addChannel";
        SettingsStore store(path);
        ChannelManager reloaded(store);
        // Starting one below the bound, an accepted channel brings the reloaded list exactly to
        // the bound. Starting at the bound, the refused one leaves it there, and the list still
        // loads in full.
        QCOMPARE(reloaded.channels().size(), channelsBefore + (grew && addsChannel ? 1 : 0));
        QCOMPARE(reloaded.groups().size(), groupsBefore + (grew && !addsChannel ? 1 : 0));
        // The group made by the filling has no members, so a refused enlargement must read back as
        // 0 and an accepted one as the full size.
        if (change == "updateGroup")
            QCOMPARE(reloaded.groups().first().channelIds.size(), refusal ? 0 : size);
    }

    // A change the settings file has no room for is refused where it is made: nothing is
    // published or stored, and the next start loads what the run kept. A change that does not
    // make the file larger goes through.
    void changesTheSettingsFileHasNoRoomForAreRefused_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("refused");
        QTest::newRow("add a channel") << "addChannel" << true;
        QTest::newRow("rename a channel longer") << "updateChannel" << true;
        QTest::newRow("add a group") << "addGroup" << true;
        QTest::newRow("add a member to a group") << "updateGroup" << true;
        QTest::newRow("delete a channel") << "deleteChannel" << false;
        QTest::newRow("delete a group") << "deleteGroup" << false;
        QTest::newRow("rename a channel shorter") << "shortenChannel" << false;
    }
    void changesTheSettingsFileHasNoRoomForAreRefused() {
        QFETCH(QString, change);
        QFETCH(bool, refused);
        const QString path = freshPath();
        {
            SettingsStore store(path);
            ChannelManager manager(store);
            fillRecordLists(manager, 2, 2);
            // Another entry takes the file to a few bytes short of the room record lists have.
            QVERIFY(fillSettingsFile(store, StoredRecordList::kMaxFileBytes, 8));
            const QByteArray channelBytes = store.dataValue(kChannelsKey).value();
            const QByteArray groupBytes = store.dataValue(kGroupsKey).value();
            QSignalSpy channelChanges(&manager, &ChannelManager::channelsChanged);
            QSignalSpy groupChanges(&manager, &ChannelManager::groupsChanged);
            // The two deletes below leave this empty, which matches their rows: neither is
            // expected to be refused.
            std::optional<ChannelManager::Refusal> outcome;
            Channel channel = manager.channels().first();
            Group group = manager.groups().first();
            if (change == "addChannel") {
                outcome = manager.addChannel(makeChannel("new"));
            } else if (change == "updateChannel" || change == "shortenChannel") {
                // Fifty characters are far more than the few bytes left in the file. The empty
                // name makes the record smaller, so it has to pass although the file is nearly
                // full.
                channel.name =
                    change == "updateChannel" ? QString(50, QLatin1Char('n')) : QString();
                outcome = manager.updateChannel(channel);
            } else if (change == "addGroup") {
                outcome = manager.addGroup(makeGroup("new", {}));
            } else if (change == "updateGroup") {
                // The added id belongs to an existing channel and the group is far below its
                // member bound, so lack of room is the only ground for a refusal.
                group.channelIds.append(channel.id);
                outcome = manager.updateGroup(group);
            } else if (change == "deleteChannel") {
                manager.deleteChannel(channel.id);
            } else {
                manager.deleteGroup(group.id);
            }
            QCOMPARE(outcome, refused ? std::optional(ChannelManager::Refusal::settingsFileFull)
                                      : std::nullopt);
            QCOMPARE(channelChanges.count() + groupChanges.count(), refused ? 0 : 1);
            const bool channelsKept = store.dataValue(kChannelsKey) == channelBytes;
            const bool groupsKept = store.dataValue(kGroupsKey) == groupBytes;
            // The row decides in both directions: a refusal keeps both lists byte for byte, and an
            // accepted change must alter at least one of them.
            QCOMPARE(channelsKept && groupsKept, refused);
            QVERIFY(store.fileBytes() <= StoredRecordList::kMaxFileBytes);
            store.flush();
        }
        SettingsStore store(path);
        // The file stayed within its bounds, so the next start opens it as it is and does not move
        // it out of the way.
        QVERIFY(!store.setAsideFile());
        ChannelManager reloaded(store);
        QCOMPARE(reloaded.channels().size(), change == "deleteChannel" ? 1 : 2);
        QCOMPARE(reloaded.groups().size(), change == "deleteGroup" ? 1 : 2);
        QCOMPARE(reloaded.channels().first().name.isEmpty(), change == "shortenChannel");
    }

    // A whole list over its bound is refused as it is handed in, before anything changes.
    void wholeListsOverTheirBoundAreRefused() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        fillRecordLists(manager, 2, 2);
        QSignalSpy channelChanges(&manager, &ChannelManager::channelsChanged);
        QSignalSpy groupChanges(&manager, &ChannelManager::groupsChanged);
        // makeChannel() runs once, and the list holds copies of that channel with one id.
        // Duplicates are allowed, so the length is the only thing wrong with it.
        QList<Channel> channels(ChannelManager::kMaxChannels + 1, makeChannel("same"));
        QVERIFY(!manager.setChannels(channels));
        QList<Group> groups(ChannelManager::kMaxGroups + 1, makeGroup("same", {}));
        QVERIFY(!manager.setGroups(groups));
        QList<QUuid> members(ChannelManager::kMaxGroupMembers + 1, QUuid::createUuid());
        // The list has just one group, so it passes the count and is refused for the size of its
        // member list.
        QVERIFY(!manager.setGroups({makeGroup("large", members)}));
        QCOMPARE(channelChanges.count() + groupChanges.count(), 0);
        QCOMPARE(manager.channels().size(), 2);
        QCOMPARE(manager.groups().size(), 2);
        // One record fewer puts each list exactly at its bound, and the same calls then succeed:
        // the bound itself is allowed.
        channels.removeLast();
        groups.removeLast();
        QVERIFY(manager.setChannels(channels));
        QVERIFY(manager.setGroups(groups));
        QCOMPARE(manager.channels().size(), ChannelManager::kMaxChannels);
    }

    // What a refusal tells the operator names its bound, in either interface language.
    void refusalsAreTextsInBothLanguages_data() {
        // The numbers are written out in the expected texts and not taken from the constants. A
        // change to a bound therefore fails these rows until the texts are adjusted as well.
        QTest::addColumn<ChannelManager::Refusal>("refusal");
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("message");
        using R = ChannelManager::Refusal;
        QTest::newRow("channels, English")
            << R::channelListFull << true << "Channel Not Added"
            << "There are already 10000 channels, the most that can be kept. Delete a channel "
               "to add another.";
        QTest::newRow("channels, Chinese") << R::channelListFull << false << "未添加频道"
                                           << "频道已达 10000 个，不能再添加。请先删除一个频道。";
        QTest::newRow("groups, English")
            << R::groupListFull << true << "Group Not Added"
            << "There are already 10000 groups, the most that can be kept. Delete a group to "
               "add another.";
        QTest::newRow("groups, Chinese") << R::groupListFull << false << "未添加组"
                                         << "组已达 10000 个，不能再添加。请先删除一个组。";
        QTest::newRow("members, English")
            << R::groupTooLarge << true << "Group Not Changed"
            << "A group can list at most 10000 channels. Remove a channel from the group to "
               "add another.";
        QTest::newRow("members, Chinese")
            << R::groupTooLarge << false << "未更改组"
            << "一个组最多列出 10000 个频道。请先从该组移除一个频道。";
        QTest::newRow("no room, English")
            << R::settingsFileFull << true << "Change Not Saved"
            << "Not saved: channels, groups, keywords, rules and gestures may take at most 31 "
               "MiB of the settings file. Delete some to make room.";
        QTest::newRow("no room, Chinese")
            << R::settingsFileFull << false << "未保存更改"
            << "未保存：频道、组、关键词、规则和手势在设置文件中最多占用 31 "
               "MiB。请先删除一些以腾出空间。";
    }
    void refusalsAreTextsInBothLanguages() {
        QFETCH(ChannelManager::Refusal, refusal);
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QString, message);
        const AlertPresenter::Alert alert = ChannelManager::refusalAlert(refusal, english);
        QCOMPARE(alert.title, title);
        QCOMPARE(alert.message, message);
        QCOMPARE(alert.buttonText, english ? QStringLiteral("OK") : QStringLiteral("确定"));
    }

    // Changes of every kind in a seeded random order, through the operations and through a
    // whole list published then saved: after each, each stored list is byte for byte what the
    // whole list encodes to.
    void everyChangeStoresTheWholeEncodingOfTheList() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        // The fixed seed gives the same sequence of changes on each run, so a failure at some step
        // can be reproduced.
        QRandomGenerator random(7321);
        // The list must not be empty, as there would be no valid index to draw. An empty channel
        // list therefore forces kind 0 below, and the cases that pick a group check for one first.
        const auto pick = [&random](const auto& list) {
            return list.at(random.bounded(int(list.size())));
        };
        ConsoleCapture console;
        for (int step = 0; step < 1500; ++step) {
            // Both lists are copies, made anew at each step, so a case can rearrange them freely
            // before handing them back.
            QList<Channel> channels = manager.channels();
            QList<Group> groups = manager.groups();
            // The draw gives 0 to 11. The cases cover 0 to 10, so 11 alone reaches the default
            // branch.
            const int kind = channels.isEmpty() ? 0 : random.bounded(12);
            switch (kind) {
                case 0:
                    manager.addChannel(makeChannel(QStringLiteral("c%1").arg(step)));
                    break;
                case 1: {
                    Channel c = pick(channels);
                    // The byte order mark in front and the Chinese character take three bytes each
                    // in UTF-8. They test that text outside ASCII is encoded the same way in a
                    // single change as in a whole list.
                    c.name = QStringLiteral("\uFEFFrenamed %1 \u4e2d").arg(step);
                    manager.updateChannel(c);
                    break;
                }
                case 2: {
                    Channel c = pick(channels);
                    // About one time in three the number has no JSON form. The record must then be
                    // written without it, exactly as in the encoding of the whole list.
                    c.customColorRed =
                        random.bounded(3) == 0 ? std::nan("") : random.generateDouble();
                    c.fontSize = random.bounded(3) == 0 ? std::numeric_limits<double>::infinity()
                                                        : 12.0 + random.bounded(20);
                    manager.updateChannel(c);
                    break;
                }
                case 3:
                    manager.deleteChannel(pick(channels).id);
                    break;
                case 4:
                    manager.addChannel(pick(channels));  // a second channel with the same id
                    break;
                case 5:
                    channels.move(random.bounded(int(channels.size())),
                                  random.bounded(int(channels.size())));
                    // setChannels() only publishes the new order; without the save the store would
                    // still hold the old one and the comparison after the switch would fail.
                    manager.setChannels(channels);
                    manager.saveChannels();
                    break;
                case 6:
                    // The two picks are independent, so a group can list the same channel twice.
                    manager.addGroup(makeGroup(QStringLiteral("g%1").arg(step),
                                               {pick(channels).id, pick(channels).id}));
                    break;
                case 7:
                    if (!groups.isEmpty()) {
                        Group g = pick(groups);
                        g.name += QStringLiteral("'");
                        g.channelIds.append(pick(channels).id);
                        g.accessPassword =
                            random.bounded(2) ? QStringLiteral(" ") : QStringLiteral("pw");
                        manager.updateGroup(g);
                    }
                    break;
                case 8:
                    if (!groups.isEmpty())
                        manager.deleteGroup(pick(groups).id);
                    break;
                case 9:
                    if (!groups.isEmpty()) {
                        groups.move(random.bounded(int(groups.size())),
                                    random.bounded(int(groups.size())));
                        manager.setGroups(groups);
                        manager.saveGroups();
                    }
                    break;
                case 10:
                    if (!groups.isEmpty()) {
                        // Inserts a second copy of a group under the same id, so later updates and
                        // deletes by id also meet duplicates among the groups.
                        groups.insert(random.bounded(int(groups.size())), pick(groups));
                        manager.setGroups(groups);
                        manager.saveGroups();
                    }
                    break;
                default:
                    // Saving without a change must give the same bytes again.
                    manager.saveChannels();
                    manager.saveGroups();
                    break;
            }
            // Until something is first saved the key is absent. That counts as "[]", the encoding
            // of an empty list, so the comparison also holds in the early steps.
            QCOMPARE(store.dataValue(kChannelsKey).value_or(QByteArray("[]")),
                     ChannelManager::storedText(manager.channels()).value());
            QCOMPARE(store.dataValue(kGroupsKey).value_or(QByteArray("[]")),
                     ChannelManager::storedText(manager.groups()));
        }
        // No step may have printed anything, even those with numbers that JSON cannot hold.
        QVERIFY(console.lines().isEmpty());
    }

    void wholeListReplacementIsPublishedAndSavedOnRequest() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        QSignalSpy changes(&manager, &ChannelManager::channelsChanged);
        manager.setChannels({makeChannel("restored")});
        QCOMPARE(changes.count(), 1);
        // The listeners already know the new list, but the store does not: a caller that wants it
        // to last has to save it.
        QVERIFY(!store.contains(kChannelsKey));
        manager.saveChannels();
        // The first store is still open when the second reads the same file, so the change has to
        // be written out here and cannot wait for the end of a scope.
        store.flush();
        SettingsStore reread(store.filePath());
        QCOMPARE(names(ChannelManager(reread).channels()), (QList<QString>{"restored"}));
    }

    // Lookups from another thread while the main thread changes the list: each lookup
    // sees the whole channel as it was before or after a change (run under TSan too).
    void lookupsFromAnotherThreadSeeWholeRecords() {
        SettingsStore store(freshPath());
        ChannelManager manager(store);
        const QUuid id = QUuid::createUuid();
        Channel c = makeChannel("v0", id);
        // Name and abbreviation are equal in each version of the channel. A lookup that returned
        // parts of two versions would show as a difference between them.
        c.abbreviation = QStringLiteral("v0");
        manager.addChannel(c);

        // Both threads use these counters, so they are atomic. The reader only counts, and the
        // checks are made on the main thread after it has been joined.
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::atomic<int> lookups{0};
        // A failing check returns early: the reader must still be stopped and joined, or
        // its std::thread ends the whole program.
        std::thread reader;
        // Declared after the thread object and the manager, the guard runs before either is
        // destroyed. After the normal join below, joinable() is false and it has nothing left to
        // do.
        const auto joinReader = qScopeGuard([&] {
            stop = true;
            if (reader.joinable())
                reader.join();
        });
        reader = std::thread([&] {
            while (!stop) {
                if (const std::optional<Channel> seen = manager.channel(id)) {
                    if (seen->name != seen->abbreviation.value_or(QString()))
                        ++torn;
                }
                // No group has the null id, so the result is of no interest. The call is there to
                // run the group lookup while the list changes.
                manager.channelsInGroup(QUuid());
                ++lookups;
            }
        });
        for (int i = 1; i <= 300; ++i) {
            c.name = QStringLiteral("v%1").arg(i);
            // Both fields are set before the one updateChannel() call, so the manager is never
            // given a channel in which they differ.
            c.abbreviation = c.name;
            manager.updateChannel(c);
        }
        // The 300 updates could be over before the reader gets its first turn, and a count of zero
        // torn records would then prove nothing. The reader runs on until one lookup has been
        // made.
        QTRY_VERIFY_WITH_TIMEOUT(lookups > 0, 10000);
        stop = true;
        reader.join();
        QCOMPARE(torn.load(), 0);
        QCOMPARE(manager.channel(id)->name, QStringLiteral("v300"));
    }
};

// The tests need an event loop but no windows, so the application object is a QCoreApplication and
// no display is required.
QTEST_GUILESS_MAIN(TestChannelManager)
#include "tst_channel_manager.moc"
