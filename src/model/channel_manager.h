#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>
#include <mutex>
#include <optional>

#include "model/channel.h"
#include "model/group.h"
#include "model/group_members.h"
#include "platform/alert_presenter.h"
#include "platform/setting_key.h"
#include "platform/stored_record_list.h"
#include "platform/stored_record_texts.h"
#include "platform/uuid_key.h"

class SettingsStore;

// The one store of the operator's channels and groups, and of the active channel id.
// Both lists are kept whole in memory and stored as JSON arrays (data) under
// "com.murmelot.channels" and "com.murmelot.groups"; every change rewrites the whole
// array, encoding anew only the records it changed. The active channel id lives in memory only.
//
// Thread rules: every change (operations, setChannels/setGroups, setActiveChannelId)
// happens on the main thread, and the change signals are emitted there. The lookups
// (channels(), groups(), channel(), channelsInGroup(), channelIdsInGroup(),
// activeChannelId()) may be called
// from any thread: each sees the lists wholly before or wholly after a change.
class ChannelManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Channel> channels READ channels WRITE setChannels NOTIFY channelsChanged)
    Q_PROPERTY(QList<Group> groups READ groups WRITE setGroups NOTIFY groupsChanged)
    Q_PROPERTY(QUuid activeChannelId READ activeChannelUuid NOTIFY activeChannelIdChanged)

public:
    // A stored record list (compact JSON array data).
    static inline const SettingKey<QByteArray> kChannels{"com.murmelot.channels"};
    // A stored record list (compact JSON array data).
    static inline const SettingKey<QByteArray> kGroups{"com.murmelot.groups"};

    // What a stored list or a backup may hold. A backup over a bound is refused whole
    // (nothing applied); a stored list loads its records up to its count, and those past it,
    // like a stored group of too many members, are set aside alone. Far beyond any rig (each
    // channel is an audio input), small enough that every view walking the lists stays fast.
    // The lists in memory never pass them either (see Refusal), so that what a run saves is
    // what the next start loads. The counts alone do not bound the settings file (10000 groups
    // of 10000 ids would take gigabytes): each change is also refused when the file has no
    // room for it (settingsFileFull), and a change is stored before it is published.
    static constexpr qsizetype kMaxChannels = 10000;
    static constexpr qsizetype kMaxGroups = 10000;
    static constexpr qsizetype kMaxGroupMembers = 10000;  // ids in one group's list

    // Why a change was refused; nothing was changed or saved.
    enum class Refusal {
        channelListFull,   // kMaxChannels channels already
        groupListFull,     // kMaxGroups groups already
        groupTooLarge,     // the group would list more than kMaxGroupMembers ids
        settingsFileFull,  // the settings file has no room for it (StoredRecordList::write)
    };

    // The text that refuses `groups`: empty when every group is within kMaxGroupMembers.
    static QString oversizedGroupDescription(const QList<Group>& groups, bool english);
    // What the operator is told of `refusal`, in English or Chinese: an alert, or its message
    // alone where a place shows its state inline.
    static AlertPresenter::Alert refusalAlert(Refusal refusal, bool english);

    // Loads both lists and makes the first channel active. An unreadable stored list loads
    // as empty; its raw value is kept aside (see StoredRecordList) before anything can
    // overwrite it.
    explicit ChannelManager(SettingsStore& store, QObject* parent = nullptr);

    QList<Channel> channels() const;
    QList<Group> groups() const;
    std::optional<QUuid> activeChannelId() const;
    QUuid activeChannelUuid() const { return activeChannelId().value_or(QUuid()); }

    // Publish a whole new list; nothing is saved until saveChannels()/saveGroups(). A list
    // over its bound (or a group over kMaxGroupMembers) is refused: false, nothing changed.
    bool setChannels(const QList<Channel>& channels);
    bool setGroups(const QList<Group>& groups);
    void setActiveChannelId(std::optional<QUuid> id);

    // The first channel with `id`.
    std::optional<Channel> channel(const QUuid& id) const;
    // The channels of the first group with `groupId`, in its order; ids without a channel
    // are skipped, a repeated id gives the channel again; unknown group: empty. Resolved
    // through the id index (linear in the members, no record copied) and kept until either
    // list changes, so asking again is a shared copy.
    GroupMembers channelsInGroup(const QUuid& groupId) const;
    // The ids of those channels, in the same order with the same repeats: for callers that
    // only test membership, without copying a single channel record.
    QList<QUuid> channelIdsInGroup(const QUuid& groupId) const;

    // Appends `channel` and saves; channelListFull when the list is at kMaxChannels.
    std::optional<Refusal> addChannel(const Channel& channel);
    // Replaces the first channel with the same id and saves; unknown id: no change, no save,
    // no refusal.
    std::optional<Refusal> updateChannel(const Channel& channel);
    // Removes every channel with `id`, moves the active channel to the first remaining one
    // when it was removed, then saves (also when nothing was removed). Groups keep the id.
    // settingsFileFull (nothing changed) when the store refuses the shorter list: the others'
    // texts written anew can be longer than they were stored, and a list the store holds for
    // the run (SettingsStore::holdEntry()) takes no change.
    std::optional<Refusal> deleteChannel(const QUuid& id);

    // Appends `group` and saves; groupListFull at kMaxGroups, groupTooLarge for a group over
    // kMaxGroupMembers.
    std::optional<Refusal> addGroup(const Group& group);
    // Replaces the first group with the same id and saves; groupTooLarge for a group over
    // kMaxGroupMembers. Unknown id: no change, no save, no refusal.
    std::optional<Refusal> updateGroup(const Group& group);
    // Removes every group with `id` and saves; settingsFileFull as for deleteChannel().
    std::optional<Refusal> deleteGroup(const QUuid& id);

    // Store the lists as they are published, whatever room the settings file has: a caller
    // that publishes a list first checks the room first (a backup restored, see storedText())
    // or does not make the list larger (a reorder). The store keeps the file within its bound.
    void saveChannels();
    void saveGroups();
    // The text each list is stored as (StoredRecordList::text); nullopt when a channel cannot
    // be encoded (nothing is then stored).
    static std::optional<QByteArray> storedText(const QList<Channel>& channels);
    static QByteArray storedText(const QList<Group>& groups);
    void loadChannels();
    void loadGroups();

signals:
    void channelsChanged();
    void groupsChanged();
    void activeChannelIdChanged();

private:
    // Store `list` and then publish it; settingsFileFull (nothing changed) when the settings
    // file has no room for it.
    std::optional<Refusal> replaceChannels(const QList<Channel>& list);
    std::optional<Refusal> replaceGroups(const QList<Group>& list);
    // Store `list` within the room the settings file keeps for record lists (`maxFileBytes`):
    // false when it has none. A list that cannot be encoded is not stored (a "❌" line says so).
    bool storeChannels(const QList<Channel>& list,
                       qint64 maxFileBytes = StoredRecordList::kMaxFileBytes);
    bool storeGroups(const QList<Group>& list,
                     qint64 maxFileBytes = StoredRecordList::kMaxFileBytes);
    // One channel's stored object; nullopt (with a "❌" line) when it cannot be encoded.
    static std::optional<QJsonObject> storedObject(const Channel& channel);

    SettingsStore& m_store;
    // The stored text of each list as last made, with each record's own text (main thread).
    StoredRecordTexts<Channel> m_channelTexts;
    StoredRecordTexts<Group> m_groupTexts;
    mutable std::mutex m_mutex;  // guards the three fields below for readers on other threads
    QList<Channel> m_channels;
    // id -> position of the first channel with that id in m_channels; replaced together
    // with the list, so lookups cost one hash probe.
    UuidHash<qsizetype> m_channelIndex;
    QList<Group> m_groups;
    // Resolved members by group id, for the lists as they are now; at most
    // kMaxResolvedGroups entries holding kMaxResolvedMembers members together.
    // m_listsVersion counts the changes of either list, so a result worked out unlocked is
    // kept only when nothing changed meanwhile.
    static constexpr qsizetype kMaxResolvedGroups = 256;
    static constexpr qsizetype kMaxResolvedMembers = 200000;
    mutable UuidHash<GroupMembers> m_resolvedGroups;
    mutable qsizetype m_resolvedMembers = 0;
    quint64 m_listsVersion = 0;
    std::optional<QUuid> m_activeChannelId;
};
