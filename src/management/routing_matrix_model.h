#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "management/routing_input_matrix_column.h"
#include "model/channel.h"
#include "model/group.h"
#include "platform/alert_presenter.h"
#include "platform/setting_binding.h"
#include "platform/uuid_key.h"

class AudioDeviceManager;
class ChannelManager;
class LanguageManager;
class SettingsStore;

// The routing matrix as a table: channels against audio devices and their inputs (the
// routing grid), or groups against channels (the membership grid), chosen by a stored
// setting every matrix shares. Cells answer whether they are active, faded or disabled,
// whether they take clicks, and their help text (Qt::ToolTipRole); clickCell() stores the
// route or membership a click means. Headers give their label (Qt::DisplayRole), help
// (Qt::ToolTipRole) and kind, and offer the edit, duplicate and delete actions.
//
// The model writes only through the channel store, the row-kind setting, its own set of
// opened devices (memory only, kept for devices that leave and come back) and requests to
// the device list to enumerate again. It follows every change of the channels, groups,
// device list, interface language and row kind at once.
//
// Thread rules: main thread only. The managers and the store outlive the model; the
// device list is the matrix's own.
class RoutingMatrixModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static inline const SettingKey<bool> kRowsAreGroups{
        "Murmelot.settings.routingMatrixRowsAreGroups", false};

    enum Role {
        ActiveRole = Qt::UserRole + 1,
        FadedRole,
        DisabledRole,
        TakesClicksRole,
        LockedRole,  // a route cell of a channel fed by a LAN source
    };

    enum class Content {
        routingGrid,
        membershipGrid,
        needsChannelsAndGroups,
        needsChannel,
        noDevices
    };
    enum class HeaderKind { none, channel, group, deviceCollapsed, deviceSheet, input };

    struct EmptyState {
        QString title;
        QString description;
        QString symbol;
        bool refreshAction = false;  // offers "Refresh Devices"
    };

    RoutingMatrixModel(ChannelManager& channels, LanguageManager& languages,
                       AudioDeviceManager& devices, SettingsStore& settings,
                       QObject* parent = nullptr);

    // The page's editors; called after the click that asked for them has been handled.
    void setOnEditChannel(std::function<void(const Channel&)> onEdit);
    void setOnEditGroup(std::function<void(const Group&)> onEdit);

    bool rowsAreGroups() const;
    void setRowsAreGroups(bool groups);
    Content content() const { return m_content; }
    bool isGrid() const {
        return m_content == Content::routingGrid || m_content == Content::membershipGrid;
    }
    EmptyState emptyState() const;  // meaningful when !isGrid()

    bool isEnglish() const;
    QString pick(const QString& en, const QString& zh) const { return isEnglish() ? en : zh; }
    QString title() const;
    QString rowKindName(bool groups) const;
    QString cornerHelp() const;
    QString refreshDevicesText() const;

    QList<RoutingInputMatrixColumn> inputColumns() const { return m_columns; }
    void expandDevice(const QString& uid);
    void collapseDevice(const QString& uid);
    bool isExpanded(const QString& uid) const { return m_expanded.contains(uid); }
    void refreshDevices();
    void refreshDevicesIfEmpty();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Stores what a click on the cell means; false when the cell ignores clicks. A member the
    // group cannot take (kMaxGroupMembers) is refused through refused().
    bool clickCell(const QModelIndex& index);

    HeaderKind headerKind(Qt::Orientation orientation, int section) const;
    // The header of a channel fed by a LAN source: no editor, "Edit" disabled.
    bool headerLocked(Qt::Orientation orientation, int section) const;
    // The channel's display colour for channel headers; none for the others.
    std::optional<RgbaColor> headerColor(Qt::Orientation orientation, int section) const;
    // A click on the header: the editor of a channel or group (not for a locked channel),
    // or opening and closing a device.
    void clickHeader(Qt::Orientation orientation, int section);
    // Channel and group headers have the menu "Edit", "Duplicate", "Delete".
    bool headerHasMenu(Qt::Orientation orientation, int section) const;
    // Appends a copy of the header's record; a full list is refused through refused().
    void duplicateHeaderRecord(Qt::Orientation orientation, int section);
    // The menu's "Edit" and "Duplicate", bound to the record the menu was opened for, so
    // that a choice made after the grid changed acts on that record (a refused copy is
    // reported through refused() while the model exists).
    std::function<void()> editAction(Qt::Orientation orientation, int section);
    std::function<void()> duplicateAction(Qt::Orientation orientation, int section);
    // The question before deleting the header's record, and the deletion itself, bound to
    // the record's id so that an answer given after the grid changed deletes the right one.
    AlertPresenter::Confirmation deleteConfirmation(Qt::Orientation orientation, int section) const;
    std::function<void()> deleteAction(Qt::Orientation orientation, int section);

    std::optional<Channel> rowChannel(int row) const;
    std::optional<Group> rowGroup(int row) const;
    std::optional<Channel> columnChannel(int column) const;

signals:
    // The content kind, the row kind or the language changed: views relabel and choose
    // between grid and empty state again.
    void contentChanged();
    // The store refused a copy or a membership: the alert for the operator, in the
    // interface language.
    void refused(const AlertPresenter::Alert& alert);

private:
    void rebuild();
    // Whether the group of membership row `row` lists `channelId`.
    bool isMember(int row, const QUuid& channelId) const;
    QString cellHelp(const QModelIndex& index) const;
    QString cellAccessibleText(const QModelIndex& index) const;
    QString headerLabel(Qt::Orientation orientation, int section) const;
    QString headerHelp(Qt::Orientation orientation, int section) const;
    std::optional<AudioDevice> listedDevice(const QString& uid) const;
    std::optional<Channel> headerChannel(Qt::Orientation orientation, int section) const;

    ChannelManager& m_channelManager;
    LanguageManager& m_languages;
    AudioDeviceManager& m_devices;
    SettingBinding<bool> m_rowsAreGroupsSetting;
    std::function<void(const Channel&)> m_onEditChannel;
    std::function<void(const Group&)> m_onEditGroup;

    // The snapshot the table shows, taken at every change.
    Content m_content = Content::needsChannel;
    QList<Channel> m_channels;
    QList<Group> m_groups;
    QList<AudioDevice> m_deviceList;
    QString m_defaultDeviceUID;
    QList<RoutingInputMatrixColumn> m_columns;
    // The device list or the opened devices changed since m_columns were made.
    bool m_columnsStale = true;
    QSet<QString> m_expanded;
    // The members of large groups by membership row, for the rows asked about since the lists
    // last changed; at most kMaxMemberSetIds ids in all (a screenful of the largest groups),
    // dropped together when a row would pass that.
    static constexpr qsizetype kMemberScanLimit = 64;
    static constexpr qsizetype kMaxMemberSetIds = 200000;
    mutable QHash<int, UuidSet> m_memberSets;
    mutable qsizetype m_memberSetIds = 0;
};
