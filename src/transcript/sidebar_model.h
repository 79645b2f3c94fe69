#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>

#include "model/channel.h"
#include "model/group.h"
#include "model/rgba_color.h"
#include "platform/setting_key.h"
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
// shared message list. A new message recounts only the rows it concerns (its channel and the
// groups that list it), so it costs the same with ten thousand rows as with ten; other
// changes of the list and of the read marks recount every row. Host lists repaint only the
// rows fed from the LAN. Input levels arrive as
// often as the recogniser publishes them (about every 11 ms per channel); they are applied
// at most kMeterInterval apart, and a row is repainted only when its lit segments change.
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

    const SidebarRow& row(int index) const { return m_rows.at(index); }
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
    void setInputLevels(const QHash<QUuid, float>& levels);

    RingPulse& pulse() const { return *m_pulse; }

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
    // The pulse turned: these rows' rings grow or shrink. Only the icons need repainting.
    void ringPhaseChanged(const QList<int>& rows);

private:
    void rebuild();
    SidebarRow makeRow(const Group& group) const;
    SidebarRow makeRow(const Channel& channel) const;
    // Recomputes every row and repaints those that changed.
    void refresh();
    void refreshUnread();
    // Recounts the rows of one channel and of the groups that list it.
    void refreshUnreadOf(const QUuid& channelId);
    void refreshUnreadRow(int index, bool flash);
    void messageAppended(const std::optional<QUuid>& channelId);
    void messagesChanged();
    // The look-ups that let a change touch only its own rows; made with the rows.
    void indexRows();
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
    QList<SidebarRow> m_rows;
    QHash<QUuid, int> m_rowIndex;
    // Channel id → the rows whose count it is part of: its own row, the rows of the groups
    // that list it.
    QHash<QUuid, QList<int>> m_rowsCountingChannel;
    QList<int> m_lanRows;  // rows of channels fed from the LAN
    int m_ringingRows = 0;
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
    QHash<QUuid, float> m_levels;
    QHash<QUuid, float> m_pendingLevels;
};
