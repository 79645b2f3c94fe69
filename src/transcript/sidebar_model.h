#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "model/channel.h"
#include "model/group.h"
#include "model/message.h"
#include "model/rgba_color.h"
#include "platform/setting_key.h"
#include "platform/uuid_key.h"
#include "recognition/audio_device.h"
#include "transcript/lan_channels.h"

class ChannelManager;
class Clock;
class MessageList;
class NotificationManager;
class RingPulse;
class SettingsStore;
class Timer;
class UnreadMessageManager;
template <typename T>
class SettingBinding;

// Everything one sidebar row shows.
struct SidebarRow {
    enum class Kind { group, channel };
    Kind kind = Kind::channel;
    QUuid id;
    QString name;     // a channel's display name, a group's name (plain text)
    RgbaColor color;  // a channel's display colour; white for a group
    std::optional<QString> icon;
    QString fallbackSymbol;                // drawn when the icon is blank
    QString deviceName;                    // channels: the source label
    QString sourceLine;                    // channels: empty when none is shown
    std::optional<bool> networkConnected;  // channels fed from the LAN only
    bool isLANSource = false;
    bool isSelected = false;
    int unreadCount = 0;
    bool showMeter = false;
    float meterLevel = 0;
    int litSegments = 0;
    bool ringActive = false;

    friend bool operator==(const SidebarRow&, const SidebarRow&) = default;
};

// The rows of one window's sidebar: every group of the store, then every channel, in
// store order, each with the values its row draws. Also holds the window's selection as the
// sidebar sees it (the window sets it; the sidebar's actions change it and announce it) and
// the one ring pulse of the sidebar.
//
// Unread counts come from the window's own tracker, which this model attaches to the
// shared message list. The model keeps each channel's count as it last saw it; a change of
// the list or of the read marks looks at those counts only (one look-up per channel), so a
// new message costs one look-up, however many rows there are. A channel's row is recounted
// at once. Group rows, which ten thousand groups may share one channel among, are recounted
// when they are next read (row(), data(): a view asks for the rows it draws), and one
// dataChanged() spans the groups that list a changed channel, unless every one of their
// badges reads "99+" before and after (they count at least that channel's messages): a view
// repaints what it shows of them, and a reader of the unread count gets it exact when it asks.
// Host lists repaint only the rows fed from the LAN. Input levels arrive as often as the
// recogniser publishes them (about every 11 ms per channel); they are applied at most
// kMeterInterval apart, and a row is repainted only when its lit segments change.
//
// Thread rules: main thread. Every object passed in must outlive the model.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "group" or "channel"
        IdRole,
        NameRole,
        ColorRole,  // [red, green, blue], 0…1
        IconRole,   // icon string, invalid when absent
        FallbackSymbolRole,
        DeviceNameRole,
        SourceLineRole,
        NetworkConnectedRole,  // bool, invalid when the channel is not fed from the LAN
        LANSourceRole,
        SelectedRole,
        UnreadCountRole,
        BadgeTextRole,
        ShowMeterRole,
        MeterLevelRole,
        LitSegmentsRole,
        RingActiveRole,
        RingPhaseRole,
    };

    // "Murmelot.appearance.sidebarChannelInputLevelMeter": whether channel rows show meters.
    static inline const SettingKey<bool> kInputLevelMeter{
        "Murmelot.appearance.sidebarChannelInputLevelMeter", true};
    static constexpr std::chrono::milliseconds kMeterInterval{33};

    struct Dependencies {
        ChannelManager& channels;
        MessageList& messages;
        UnreadMessageManager& unread;  // the window's own tracker
        NotificationManager& notifications;
        SettingsStore& settings;
        Clock& clock;
        QString localHostName;  // this computer's name, for skipping its own share
    };

    explicit SidebarModel(Dependencies dependencies, QObject* parent = nullptr);
    ~SidebarModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row as it is now (a group row is recounted here when a count changed since).
    const SidebarRow& row(int index) const;
    std::optional<int> rowOf(const QUuid& id) const;
    std::optional<Group> group(const QUuid& id) const;
    std::optional<Channel> channel(const QUuid& id) const;

    std::optional<QUuid> selectedGroupId() const { return m_selectedGroupId; }
    std::optional<QUuid> selectedChannelId() const { return m_selectedChannelId; }
    // Announces selectionChanged() when either id changes.
    void setSelection(std::optional<QUuid> groupId, std::optional<QUuid> channelId);

    double fontSize() const { return m_fontSize; }
    void setFontSize(double fontSize);
    bool isEnglish() const { return m_english; }
    void setEnglish(bool english);
    void setAudioDevices(const QList<AudioDevice>& devices);
    const LanChannels::Hosts& hosts() const { return m_hosts; }
    void setHosts(const LanChannels::Hosts& hosts);
    const QString& localHostName() const { return m_localHostName; }
    // The latest level per channel id; applied on the next meter turn.
    void setInputLevels(const UuidHash<float>& levels);

    RingPulse& pulse() const { return *m_pulse; }
    // The rows from `first` to `last` whose ring pulses.
    QList<int> ringingRows(int first, int last) const;

    // While held, read marks do not recount the rows; releasing recounts once. Marking a
    // scope of thousands of messages read then costs one recount instead of one per message.
    void setUnreadRefreshHeld(bool held);

    // How often a row's values were worked out (a row made or recounted) since the model was
    // made: tests and benchmarks read what a change cost from the difference.
    quint64 rowEvaluations() const { return m_rowEvaluations; }

signals:
    void selectionChanged(std::optional<QUuid> groupId, std::optional<QUuid> channelId);
    // The lit segments of these rows changed. Announced apart from dataChanged() so that a
    // view repaints only the meters, up to 30 times a second.
    void metersChanged(const QList<int>& rows);
    // The pulse turned: the rings of the ringing rows (ringingRows()) grow or shrink. Only
    // the icons of those a view shows need repainting.
    void ringPhaseChanged();

private:
    // What counts one channel's messages: its row and the group rows that list it.
    struct Counting {
        QList<int> ownRows;         // none: a deleted channel that groups still list
        int groupRows = 0;          // group rows listing it, each once
        int selectedGroupRows = 0;  // of those, the selected group's (its badge stays away)
        int firstGroupRow = -1;
        int lastGroupRow = -1;
        int unread = 0;  // its count as the rows were last made or told
    };
    // The group rows a recount has changed, as one span.
    struct GroupSpan {
        int first = -1;
        int last = -1;
    };

    void rebuild();
    SidebarRow makeRow(const Group& group) const;
    SidebarRow makeRow(const Channel& channel) const;
    // Recomputes every row and repaints those that changed.
    void refresh();
    // Looks at every channel's count; repaints what changed.
    void refreshUnread();
    // Takes `unread` as the channel's count: recounts its row at once and its groups' rows
    // when they are next read, and adds those to `span` when their badges may show it.
    void takeCount(Counting& counting, int unread, bool flash, GroupSpan& span);
    // Announces the span's group rows as changed and sets the pulse.
    void finishCounts(const GroupSpan& span);
    void recountChannelRow(int index, int unread, bool flash);
    void messageAppended(const Message& message);
    // Takes `unread` as the count of the group's posts without a channel, as takeCount() does
    // for a channel.
    void takePostCount(const QUuid& groupId, int unread, GroupSpan& span);
    // Whether the group's posts make its row ring: it has a row, is not selected and has
    // unread posts.
    bool ringsForPosts(const QUuid& groupId) const;
    void messagesChanged();
    // The look-ups that let a change touch only its own rows; made with the rows. A channel
    // known before keeps the count the model last saw, so a change the model has not been told
    // of yet (read marks held) is still found as one.
    void indexRows();
    // Which channels make the pulse run: made again when the rows, the selection or the
    // members change, then kept up to date with each count.
    void countRings();
    // A channel the store no longer has counts in no group's badge, so it runs no pulse.
    bool listedOutsideSelection(const Counting& counting) const {
        return !counting.ownRows.isEmpty() && counting.groupRows > counting.selectedGroupRows;
    }
    // Brings a group row's count up to date: counts changed since it was last counted.
    void freshen(int index) const;
    // The counts the rows show: the model's own, made current by the recounts above.
    int knownUnread(const QUuid& channelId) const;
    int groupUnreadCount(const Group& group) const;
    void applyLevels();
    void updateRow(int index, SidebarRow row, const QList<int>& roles = {});
    void updatePulse();

    Dependencies m_deps;
    QString m_localHostName;
    std::unique_ptr<SettingBinding<bool>> m_meterSetting;
    std::unique_ptr<RingPulse> m_pulse;
    std::unique_ptr<Timer> m_meterTimer;
    QList<Group> m_groups;
    QList<Channel> m_channels;
    // Group rows' counts are a cache, made current when read (freshen()).
    mutable QList<SidebarRow> m_rows;
    // Per group row: the count stamp it was counted at. The stamp moves when a channel that
    // a group lists changes its count.
    mutable std::vector<quint64> m_countedAt;
    quint64 m_countStamp = 0;
    UuidHash<int> m_rowIndex;
    // Channel id → what counts it; every channel with a row or listed by a group.
    UuidHash<Counting> m_counting;
    QList<int> m_lanRows;  // rows of channels fed from the LAN
    // The pulse runs while the switch is on and a row rings: a channel row with unread
    // messages, or a group not selected that lists a channel with some or has unread posts
    // without a channel.
    int m_unreadChannelRows = 0;
    int m_unreadListedChannels = 0;  // channels with unread listed by a group not selected
    int m_unreadPostingGroups = 0;   // groups not selected with unread posts of their own
    // Group id → its unread posts without a channel, as last seen; groups with some only.
    UuidHash<int> m_postsUnread;
    mutable quint64 m_rowEvaluations = 0;
    // A message was appended and its rows recounted; the list's announcement that follows
    // needs no recount while the list still holds `m_countAfterAppend` messages.
    bool m_appendCounted = false;
    int m_countAfterAppend = 0;
    std::optional<QUuid> m_selectedGroupId;
    std::optional<QUuid> m_selectedChannelId;
    bool m_unreadRefreshHeld = false;
    double m_fontSize = 14;
    bool m_english = false;
    QList<AudioDevice> m_devices;
    LanChannels::Hosts m_hosts;
    UuidHash<float> m_levels;
    UuidHash<float> m_pendingLevels;
};
