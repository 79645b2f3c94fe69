#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>

#include "model/channel.h"
#include "platform/uuid_key.h"

class ChannelManager;
class GroupEditorState;

// The group editor's choice of channels: one row per channel of the store, in list order,
// each checked while the editor has it among the group's members. Views ask only for the
// rows they show, so an editor over the largest store costs what its screen shows.
//
// Roles: Qt::DisplayRole and Qt::AccessibleTextRole the channel's bare name (plain text);
// Qt::CheckStateRole whether it is chosen, and setData() with it chooses or lets go;
// ColorRole its display colour (RgbaColor); IdRole its id.
//
// A change of the channels that keeps their ids in order only redraws (dataChanged); any
// other change of the list resets the model. Choosing one channel changes its row alone;
// loading another group changes the check of every row without a reset.
//
// Thread rules: main thread only. The store and the editor state outlive the model.
class GroupChannelChoiceModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        ColorRole = Qt::UserRole + 1,
        IdRole,
    };

    GroupChannelChoiceModel(ChannelManager& channels, GroupEditorState& editor,
                            QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The row of the channel with `id`; -1 when none shows it.
    int rowOf(const QUuid& id) const;

private:
    void followChannels();
    void checkAll();

    ChannelManager& m_store;
    GroupEditorState& m_editor;
    QList<Channel> m_channels;
    // id -> first row, made when a row is first looked up by id after a change of the list;
    // m_repeats when an id has more rows than one (each shows the same choice).
    mutable UuidHash<int> m_rows;
    mutable bool m_rowsStale = true;
    mutable bool m_repeats = false;
};
