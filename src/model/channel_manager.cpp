#include "model/channel_manager.h"

#include <QJsonArray>
#include <cmath>
#include <mutex>

#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"

namespace {
void clearIfNotFinite(std::optional<double>& number) {
    if (number && !std::isfinite(*number))
        number.reset();
}

// JSON cannot hold a number that is not finite, and one such number would keep the whole
// list from being saved: it reads as absent instead (the named colour, the default size).
Channel withFiniteNumbers(Channel channel) {
    clearIfNotFinite(channel.customColorRed);
    clearIfNotFinite(channel.customColorGreen);
    clearIfNotFinite(channel.customColorBlue);
    clearIfNotFinite(channel.noiseGateThreshold);
    clearIfNotFinite(channel.fontSize);
    return channel;
}

// Decodes every element; nullopt when one fails.
template <typename T>
std::optional<QList<T>> decodeAll(const QJsonArray& array) {
    QList<T> records;
    records.reserve(array.size());
    for (const QJsonValue& element : array) {
        std::optional<T> record = T::fromJson(element);
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}

// Reads the stored list under `key`: nullopt when nothing usable is stored. An
// unreadable value is kept aside first.
template <typename T>
std::optional<QList<T>> loadList(SettingsStore& store, const QString& key) {
    if (!store.hasEntry(key))
        return std::nullopt;
    const std::optional<QJsonArray> array = StoredRecordList::read(store, key);
    if (!array)
        return std::nullopt;  // already kept aside
    std::optional<QList<T>> records = decodeAll<T>(*array);
    if (!records)
        StoredRecordList::keepAside(store, key);
    return records;
}
}  // namespace

ChannelManager::ChannelManager(SettingsStore& store, QObject* parent)
    : QObject(parent), m_store(store) {
    loadChannels();
    loadGroups();
    std::unique_lock lock(m_mutex);
    if (!m_activeChannelId && !m_channels.isEmpty())
        m_activeChannelId = m_channels.first().id;
}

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

void ChannelManager::setChannels(const QList<Channel>& channels) {
    QList<Channel> finite;
    finite.reserve(channels.size());
    for (const Channel& c : channels)
        finite.append(withFiniteNumbers(c));
    {
        std::unique_lock lock(m_mutex);
        m_channels = std::move(finite);
    }
    emit channelsChanged();
}

void ChannelManager::setGroups(const QList<Group>& groups) {
    {
        std::unique_lock lock(m_mutex);
        m_groups = groups;
    }
    emit groupsChanged();
}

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
    const QList<Channel> list = channels();  // a consistent snapshot, searched unlocked
    for (const Channel& c : list)
        if (c.id == id)
            return c;
    return std::nullopt;
}

QList<Channel> ChannelManager::channelsInGroup(const QUuid& groupId) const {
    QList<Channel> list;
    QList<Group> groupList;
    {
        std::unique_lock lock(m_mutex);
        list = m_channels;
        groupList = m_groups;
    }
    QList<Channel> result;
    for (const Group& g : groupList) {
        if (g.id != groupId)
            continue;
        for (const QUuid& channelId : g.channelIds) {
            for (const Channel& c : list) {
                if (c.id == channelId) {
                    result.append(c);
                    break;
                }
            }
        }
        break;
    }
    return result;
}

void ChannelManager::addChannel(const Channel& channel) {
    QList<Channel> list = channels();
    list.append(channel);
    setChannels(list);
    saveChannels();
}

void ChannelManager::updateChannel(const Channel& channel) {
    QList<Channel> list = channels();
    for (Channel& c : list) {
        if (c.id == channel.id) {
            c = channel;
            setChannels(list);
            saveChannels();
            return;
        }
    }
}

void ChannelManager::deleteChannel(const QUuid& id) {
    QList<Channel> list = channels();
    list.removeIf([&](const Channel& c) { return c.id == id; });
    setChannels(list);
    if (activeChannelId() == id)
        setActiveChannelId(list.isEmpty() ? std::nullopt : std::optional<QUuid>(list.first().id));
    saveChannels();
}

void ChannelManager::addGroup(const Group& group) {
    QList<Group> list = groups();
    list.append(group);
    setGroups(list);
    saveGroups();
}

void ChannelManager::updateGroup(const Group& group) {
    QList<Group> list = groups();
    for (Group& g : list) {
        if (g.id == group.id) {
            g = group;
            setGroups(list);
            saveGroups();
            return;
        }
    }
}

void ChannelManager::deleteGroup(const QUuid& id) {
    QList<Group> list = groups();
    list.removeIf([&](const Group& g) { return g.id == id; });
    setGroups(list);
    saveGroups();
}

void ChannelManager::saveChannels() {
    QJsonArray array;
    for (const Channel& c : channels()) {
        const std::optional<QJsonObject> object = c.toJson();
        if (!object) {
            // The stored list stays as it was; say so rather than lose the change quietly.
            Console::line(QStringLiteral("❌ 保存频道失败: 频道 %1 无法编码").arg(c.name));
            return;
        }
        array.append(*object);
    }
    StoredRecordList::write(m_store, kChannels.key(), array);
}

void ChannelManager::saveGroups() {
    QJsonArray array;
    for (const Group& g : groups())
        array.append(g.toJson());
    StoredRecordList::write(m_store, kGroups.key(), array);
}

void ChannelManager::loadChannels() {
    if (auto list = loadList<Channel>(m_store, kChannels.key()))
        setChannels(*list);
}

void ChannelManager::loadGroups() {
    if (auto list = loadList<Group>(m_store, kGroups.key()))
        setGroups(*list);
}
