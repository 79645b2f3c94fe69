/*
 * Keeps the channels, the groups and the active channel in memory behind one mutex and saves the
 * lists to the settings store. Adding, updating and deleting change a copy of a list, store it,
 * and only then publish it through setChannels() or setGroups(), which signal the change. Loading
 * checks bounds and decodes records before it publishes through the same setters. Group lookups
 * work on a snapshot taken under the lock and cache their result; a version number, raised with
 * each published list, tells whether that snapshot is still current.
 */
#include "model/channel_manager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <type_traits>

#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_key.h"

namespace {
void clearIfNotFinite(std::optional<double>& number) {
    if (number && !std::isfinite(*number))
        number.reset();
}

// JSON cannot hold a number that is not finite, and one such number would keep the whole
// list from being saved: it reads as absent instead (the named colour, the default size).
Channel withFiniteNumbers(Channel channel) {
    // These are the same five fields that toJson() writes as floating-point numbers. A new one
    // must be cleared here too, or a single NaN in it would make the channel impossible to encode.
    // Clearing one colour component is enough to bring back the named colour.
    clearIfNotFinite(channel.customColorRed);
    clearIfNotFinite(channel.customColorGreen);
    clearIfNotFinite(channel.customColorBlue);
    clearIfNotFinite(channel.noiseGateThreshold);
    clearIfNotFinite(channel.fontSize);
    return channel;
}

// The bound itself is allowed: a group with exactly kMaxGroupMembers ids is not too large. Ids are
// counted as listed, including repeated ones and those of channels that do not exist.
bool isTooLarge(const Group& group) {
    return group.channelIds.size() > ChannelManager::kMaxGroupMembers;
}

// Decodes every element; nullopt when one fails.
template <typename T>
std::optional<QList<T>> decodeAll(const QJsonArray& array) {
    QList<T> records;
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        std::optional<T> record = T::fromJson(element);
        // One bad record gives up the whole list; loadList() then keeps the stored value aside, so
        // the good records in it are not lost from the store.
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// Refuses a stored list over a bound: it is kept aside like an unreadable one.
void refuse(SettingsStore& store, const QString& key, const QString& why) {
    // Only logs and keeps the value aside; the caller still has to return without publishing the
    // list.
    Console::line(QStringLiteral("❌ 已保存的 %1 超出上限，未载入: %2").arg(key, why));
    StoredRecordList::keepAside(store, key, StoredRecordList::Reason::overBound);
}

// A group whose member list is over its bound, read off its stored text before a single id
// (of a million) is parsed: what refuses it, else empty.
QString overlongMemberList(QByteArrayView record, qsizetype position) {
    for (const QByteArrayView value :
         StoredRecordList::fieldValues(record, QLatin1StringView("channelIds"))) {
        // The bound is passed along with the text, and the message below says "at least", so the
        // number reported need not be the full length of the list.
        const qsizetype count =
            StoredRecordList::countElements(value, ChannelManager::kMaxGroupMembers);
        if (count > ChannelManager::kMaxGroupMembers)
            return QStringLiteral("groups[%1] 列出至少 %2 个频道，最多接受 %3 个")
                .arg(position)
                .arg(count)
                .arg(ChannelManager::kMaxGroupMembers);
    }
    // An empty text means the record may be loaded.
    return {};
}

// Reads the stored list under `key`: nullopt when nothing usable is stored. An unreadable
// value is kept aside first; the records past `maxCount` (found from the count, before a
// record is parsed) and a group over its member bound are set aside alone, and the others
// load.
template <typename T>
std::optional<QList<T>> loadList(SettingsStore& store, const QString& key, qsizetype maxCount) {
    // A first start without stored data ends here: nothing is logged or kept aside.
    if (!store.hasEntry(key))
        return std::nullopt;
    std::optional<QJsonArray> array;
    // Groups alone hold a list of ids that can grow large, so only they get the extra check on the
    // raw text.
    if constexpr (std::is_same_v<T, Group>)
        array = StoredRecordList::read(store, key, maxCount, &overlongMemberList);
    else
        array = StoredRecordList::read(store, key, maxCount);
    if (!array)
        return std::nullopt;  // already kept aside
    std::optional<QList<T>> records = decodeAll<T>(*array);
    // The text was valid JSON within its bounds, but a record in it did not decode. records is
    // empty at this point, so the return below reports that nothing was loaded.
    if (!records)
        StoredRecordList::keepAside(store, key);
    return records;
}
}  // namespace

ChannelManager::ChannelManager(SettingsStore& store, QObject* parent)
    : QObject(parent), m_store(store) {
    loadChannels();
    loadGroups();
    // Taken only now, because the two loads lock the mutex themselves through setChannels() and
    // setGroups().
    std::unique_lock lock(m_mutex);
    // The first channel becomes active at start. No signal is sent, as nothing can be connected to
    // this object yet.
    if (!m_activeChannelId && !m_channels.isEmpty())
        m_activeChannelId = m_channels.first().id;
}

// Returns a snapshot: QList shares its data until one side changes, so the copy is cheap and later
// updates do not show in it.
QList<Channel> ChannelManager::channels() const {
    std::unique_lock lock(m_mutex);
    return m_channels;
}

QList<Group> ChannelManager::groups() const {
    std::unique_lock lock(m_mutex);
    return m_groups;
}

std::optional<QUuid> ChannelManager::activeChannelId() const {
    std::unique_lock lock(m_mutex);
    return m_activeChannelId;
}

// Publishes a list in memory only; storing it is up to the caller. A list over the bound is
// refused whole and leaves the current one in place.
bool ChannelManager::setChannels(const QList<Channel>& channels) {
    if (channels.size() > kMaxChannels)
        return false;
    // The cleaned list and its index are built before the lock is taken, so readers wait only
    // while the two are moved in.
    QList<Channel> finite;
    finite.reserve(channels.size());
    UuidHash<qsizetype> index;
    index.reserve(channels.size());
    for (const Channel& c : channels) {
        // Channels with the ids A, B, A are all kept in the list, but the index maps A to 0 and B
        // to 1, so lookups never reach the third.
        if (!index.contains(c.id))  // the first channel with an id wins
            index.insert(c.id, finite.size());
        finite.append(withFiniteNumbers(c));
    }
    {
        std::unique_lock lock(m_mutex);
        m_channels = std::move(finite);
        m_channelIndex = std::move(index);
        // Cached results point at positions in the old list, so none may outlive it. Raising the
        // version also stops a lookup that is already running from caching a result built on the
        // old list.
        m_resolvedGroups.clear();
        m_resolvedMembers = 0;
        ++m_listsVersion;
    }
    // Sent after the lock is released, so that a slot can call channels() or another locking
    // method.
    emit channelsChanged();
    return true;
}

// All or nothing: one group over its member bound refuses the whole list. Member ids are not
// checked against the channels here; the lookups skip the unknown ones.
bool ChannelManager::setGroups(const QList<Group>& groups) {
    if (groups.size() > kMaxGroups ||
        std::any_of(groups.cbegin(), groups.cend(), [](const Group& g) { return isTooLarge(g); }))
        return false;
    {
        std::unique_lock lock(m_mutex);
        m_groups = groups;
        m_resolvedGroups.clear();
        m_resolvedMembers = 0;
        ++m_listsVersion;
    }
    emit groupsChanged();
    return true;
}

// The id is taken as given, without checking that such a channel exists. Setting the current id
// again sends no signal.
void ChannelManager::setActiveChannelId(std::optional<QUuid> id) {
    {
        std::unique_lock lock(m_mutex);
        if (m_activeChannelId == id)
            return;
        m_activeChannelId = id;
    }
    emit activeChannelIdChanged();
}

std::optional<Channel> ChannelManager::channel(const QUuid& id) const {
    std::unique_lock lock(m_mutex);
    // The index is replaced together with the list under the same lock, so a position found here
    // is valid in m_channels.
    const auto found = m_channelIndex.constFind(id);
    if (found == m_channelIndex.cend())
        return std::nullopt;
    return m_channels.at(*found);
}

// Resolves a group's ids to positions in the channel list, in the group's own order. An unknown
// group gives an empty result, and so does one whose channels are all gone.
GroupMembers ChannelManager::channelsInGroup(const QUuid& groupId) const {
    // Consistent snapshots (shared, not copied), searched unlocked.
    QList<Channel> list;
    UuidHash<qsizetype> index;
    QList<Group> groupList;
    quint64 version = 0;
    {
        std::unique_lock lock(m_mutex);
        if (const auto found = m_resolvedGroups.constFind(groupId);
            found != m_resolvedGroups.cend())
            return *found;
        list = m_channels;
        index = m_channelIndex;
        groupList = m_groups;
        // Read under the same lock as the lists, so it names exactly the snapshot that the search
        // below uses.
        version = m_listsVersion;
    }
    QList<qsizetype> positions;
    for (const Group& g : std::as_const(groupList)) {  // shared with the store, not copied
        if (g.id != groupId)
            continue;
        positions.reserve(g.channelIds.size());
        for (const QUuid& channelId : g.channelIds) {
            const auto found = index.constFind(channelId);
            // Ids without a channel are skipped. With channels A and B, a group listing B, X, A
            // gives the positions 1, 0.
            if (found != index.cend())
                positions.append(*found);
        }
        // The first group with the id wins; a later one with the same id is not looked at.
        break;
    }
    const GroupMembers result(std::move(list), std::move(positions));
    std::unique_lock lock(m_mutex);
    // The lists may have been replaced while the search ran unlocked. The result is then still
    // returned, as it matches its own snapshot, but caching it would serve old channels to later
    // callers. A result larger than the whole member budget is not cached either.
    if (version == m_listsVersion && result.size() <= kMaxResolvedMembers) {
        // When either limit would be passed, the cache is emptied as a whole rather than entry by
        // entry; groups still in use are resolved again on their next lookup.
        if (m_resolvedGroups.size() >= kMaxResolvedGroups ||
            m_resolvedMembers + result.size() > kMaxResolvedMembers) {
            m_resolvedGroups.clear();
            m_resolvedMembers = 0;
        }
        m_resolvedGroups.insert(groupId, result);
        m_resolvedMembers += result.size();
    }
    return result;
}

// Applies the same filter and order as channelsInGroup() but returns ids only, and neither reads
// nor fills the cache.
QList<QUuid> ChannelManager::channelIdsInGroup(const QUuid& groupId) const {
    UuidHash<qsizetype> index;
    QList<Group> groupList;
    {
        std::unique_lock lock(m_mutex);
        index = m_channelIndex;
        groupList = m_groups;
    }
    QList<QUuid> result;
    for (const Group& g : std::as_const(groupList)) {  // shared with the store, not copied
        if (g.id != groupId)
            continue;
        result.reserve(g.channelIds.size());
        for (const QUuid& channelId : g.channelIds) {
            if (index.contains(channelId))
                result.append(channelId);
        }
        break;
    }
    return result;
}

// Describes the first group over the bound, counting groups from 0; an empty text means that all
// of them fit.
QString ChannelManager::oversizedGroupDescription(const QList<Group>& groups, bool english) {
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const qsizetype count = groups.at(i).channelIds.size();
        if (count <= kMaxGroupMembers)
            continue;
        return english ? QStringLiteral("groups[%1] lists %2 channels; at most %3 are accepted")
                             .arg(i)
                             .arg(count)
                             .arg(kMaxGroupMembers)
                       : QStringLiteral("groups[%1] 列出 %2 个频道，最多接受 %3 个")
                             .arg(i)
                             .arg(count)
                             .arg(kMaxGroupMembers);
    }
    return {};
}

AlertPresenter::Alert ChannelManager::refusalAlert(Refusal refusal, bool english) {
    // Both texts are UTF-8 literals, and where a limit is shown both carry %1, so the arg() call
    // after pick() works for either language.
    const auto pick = [english](const char* en, const char* zh) {
        return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
    };
    AlertPresenter::Alert alert;
    alert.buttonText = pick("OK", "确定");
    switch (refusal) {
        case Refusal::channelListFull:
            alert.title = pick("Channel Not Added", "未添加频道");
            alert.message = pick(
                                "There are already %1 channels, the most that can be kept. "
                                "Delete a channel to add another.",
                                "频道已达 %1 个，不能再添加。请先删除一个频道。")
                                .arg(kMaxChannels);
            break;
        case Refusal::groupListFull:
            alert.title = pick("Group Not Added", "未添加组");
            alert.message = pick(
                                "There are already %1 groups, the most that can be kept. "
                                "Delete a group to add another.",
                                "组已达 %1 个，不能再添加。请先删除一个组。")
                                .arg(kMaxGroups);
            break;
        case Refusal::groupTooLarge:
            alert.title = pick("Group Not Changed", "未更改组");
            alert.message = pick(
                                "A group can list at most %1 channels. Remove a channel "
                                "from the group to add another.",
                                "一个组最多列出 %1 个频道。请先从该组移除一个频道。")
                                .arg(kMaxGroupMembers);
            break;
        case Refusal::settingsFileFull:
            alert.title = pick("Change Not Saved", "未保存更改");
            alert.message = StoredRecordList::fileFullMessage(english);
            break;
    }
    return alert;
}

// A full list is refused before anything is written. A returned value is the reason for a refusal;
// nullopt means the change was stored and published.
std::optional<ChannelManager::Refusal> ChannelManager::addChannel(const Channel& channel) {
    QList<Channel> list = channels();
    if (list.size() >= kMaxChannels)
        return Refusal::channelListFull;
    list.append(channel);
    return replaceChannels(list);
}

std::optional<ChannelManager::Refusal> ChannelManager::updateChannel(const Channel& channel) {
    QList<Channel> list = channels();
    for (Channel& c : list) {
        // Only the first match is replaced, and the channel keeps its place in the list. An
        // unknown id falls through to nullopt without storing or signalling anything.
        if (c.id == channel.id) {
            c = channel;
            return replaceChannels(list);
        }
    }
    return std::nullopt;
}

std::optional<ChannelManager::Refusal> ChannelManager::deleteChannel(const QUuid& id) {
    QList<Channel> list = channels();
    list.removeIf([&](const Channel& c) { return c.id == id; });
    // A deletion that could not be stored leaves the active channel alone, since the channel is
    // still in the published list.
    if (const std::optional<Refusal> refusal = replaceChannels(list))
        return refusal;
    // Runs after the shorter list is published, so slots of channelsChanged() can still see the
    // deleted id as active. The first remaining channel takes over, or none if the list is empty.
    if (activeChannelId() == id)
        setActiveChannelId(list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id));
    return std::nullopt;
}

// The number of groups is tested before the size of the new one, so a group that breaks both
// bounds is reported as groupListFull.
std::optional<ChannelManager::Refusal> ChannelManager::addGroup(const Group& group) {
    QList<Group> list = groups();
    if (list.size() >= kMaxGroups)
        return Refusal::groupListFull;
    if (isTooLarge(group))
        return Refusal::groupTooLarge;
    list.append(group);
    return replaceGroups(list);
}

std::optional<ChannelManager::Refusal> ChannelManager::updateGroup(const Group& group) {
    QList<Group> list = groups();
    for (Group& g : list) {
        if (g.id == group.id) {
            // Tested only once the group is found: an oversized group with an unknown id gives
            // nullopt and changes nothing.
            if (isTooLarge(group))
                return Refusal::groupTooLarge;
            g = group;
            return replaceGroups(list);
        }
    }
    return std::nullopt;
}

// An unknown id removes nothing, yet the list is still stored and groupsChanged() is sent.
std::optional<ChannelManager::Refusal> ChannelManager::deleteGroup(const QUuid& id) {
    QList<Group> list = groups();
    list.removeIf([&](const Group& g) { return g.id == id; });
    return replaceGroups(list);
}

std::optional<ChannelManager::Refusal> ChannelManager::replaceChannels(const QList<Channel>& list) {
    // Stored first: a change the file has no room for is never published, so what the views
    // show is what the next start loads.
    if (!storeChannels(list))
        return Refusal::settingsFileFull;
    // The bound holds already: addChannel() has checked it, and updating or deleting does not make
    // the list longer.
    setChannels(list);
    return std::nullopt;
}

std::optional<ChannelManager::Refusal> ChannelManager::replaceGroups(const QList<Group>& list) {
    if (!storeGroups(list))
        return Refusal::settingsFileFull;
    setGroups(list);
    return std::nullopt;
}

// Writes the published list with the largest possible size limit, so the file bound that can
// refuse an edit does not apply here.
void ChannelManager::saveChannels() {
    storeChannels(channels(), std::numeric_limits<qint64>::max());
}

void ChannelManager::saveGroups() {
    storeGroups(groups(), std::numeric_limits<qint64>::max());
}

// Encodes the whole list afresh, without m_channelTexts; one channel that cannot be encoded gives
// nullopt for all.
std::optional<QByteArray> ChannelManager::storedText(const QList<Channel>& channels) {
    QJsonArray array;
    for (const Channel& c : channels) {
        const std::optional<QJsonObject> object = storedObject(c);
        if (!object)
            return std::nullopt;
        array.append(*object);
    }
    return StoredRecordList::text(array);
}

QByteArray ChannelManager::storedText(const QList<Group>& groups) {
    QJsonArray array;
    for (const Group& g : groups)
        array.append(g.toJson());
    return StoredRecordList::text(array);
}

std::optional<QJsonObject> ChannelManager::storedObject(const Channel& channel) {
    // As setChannels() publishes it.
    std::optional<QJsonObject> object = withFiniteNumbers(channel).toJson();
    if (!object) {
        // The stored list stays as it was; say so rather than lose the change quietly.
        Console::line(QStringLiteral("❌ 保存频道失败: 频道 %1 无法编码")
                          .arg(Console::outsideText(channel.name)));
    }
    return object;
}

// The callers that edit the list turn a false result into settingsFileFull.
bool ChannelManager::storeChannels(const QList<Channel>& list, qint64 maxFileBytes) {
    const std::optional<QByteArray> text =
        m_channelTexts.text(list, [](const Channel& c, qsizetype) { return storedObject(c); });
    return !text || StoredRecordList::write(m_store, kChannels.key(), *text, maxFileBytes);
}

bool ChannelManager::storeGroups(const QList<Group>& list, qint64 maxFileBytes) {
    // Group::toJson() has no failure result, so it is wrapped to fit the optional that text()
    // takes from the channels' encoder.
    const std::optional<QByteArray> text = m_groupTexts.text(
        list, [](const Group& g, qsizetype) { return std::optional<QJsonObject>(g.toJson()); });
    return StoredRecordList::write(m_store, kGroups.key(), *text, maxFileBytes);
}

void ChannelManager::loadChannels() {
    auto list = loadList<Channel>(m_store, kChannels.key(), kMaxChannels);
    // With nothing usable stored, the manager keeps its empty list and sends no signal.
    if (!list)
        return;
    m_channelTexts.seed(m_store, kChannels.key(), *list);
    setChannels(*list);
}

void ChannelManager::loadGroups() {
    auto list = loadList<Group>(m_store, kGroups.key(), kMaxGroups);
    if (!list)
        return;
    // Looks at the decoded groups once more before they are published, since setGroups() would
    // turn down such a list without logging it or keeping it aside. Here one oversized group
    // refuses the whole list.
    if (const QString why = oversizedGroupDescription(*list, false); !why.isEmpty()) {
        refuse(m_store, kGroups.key(), why);
        return;
    }
    m_groupTexts.seed(m_store, kGroups.key(), *list);
    setGroups(*list);
}
