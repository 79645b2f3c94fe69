/*
 * Presents a snapshot of the store's channels as checkable rows, while the checks themselves stay
 * in the editor state. A click goes through setData() to the editor, whose memberToggled signal
 * comes back here and makes the row redraw. Changes of the channel list replace the snapshot in
 * followChannels(). The map from id to row is built on demand and must be marked stale whenever
 * the order of ids changes.
 */
#include "management/group_channel_choice_model.h"

#include "management/group_editor_state.h"
#include "model/channel_manager.h"

GroupChannelChoiceModel::GroupChannelChoiceModel(ChannelManager& channels, GroupEditorState& editor,
                                                 QObject* parent)
    : QAbstractListModel(parent),
      m_store(channels),
      m_editor(editor),
      m_channels(channels.channels()) {
    connect(&channels, &ChannelManager::channelsChanged, this,
            &GroupChannelChoiceModel::followChannels);
    connect(&editor, &GroupEditorState::membersReplaced, this, &GroupChannelChoiceModel::checkAll);
    connect(&editor, &GroupEditorState::memberToggled, this, [this](const QUuid& id) {
        const int row = rowOf(id);
        // The editor can hold members whose channel is not in the list; there is no row to redraw
        // for them.
        if (row < 0)
            return;
        // rowOf() has to run before this test, since it is what brings m_repeats up to date.
        if (m_repeats) {
            checkAll();
            return;
        }
        emit dataChanged(index(row), index(row), {Qt::CheckStateRole});
    });
}

int GroupChannelChoiceModel::rowCount(const QModelIndex& parent) const {
    // A flat list: an actual row has no children.
    return parent.isValid() ? 0 : int(m_channels.size());
}

QVariant GroupChannelChoiceModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_channels.size())
        return {};
    const Channel& channel = m_channels.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return channel.name;
        case Qt::CheckStateRole:
            return m_editor.isSelected(channel.id) ? Qt::Checked : Qt::Unchecked;
        case ColorRole:
            return QVariant::fromValue(channel.displayColor());
        case IdRole:
            return channel.id;
        default:
            return {};
    }
}

bool GroupChannelChoiceModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= m_channels.size() || role != Qt::CheckStateRole)
        return false;
    // No dataChanged is sent from here, because the editor's memberToggled signal does it. If the
    // choice is already as asked, the editor stays silent and the call still returns true.
    m_editor.setSelected(m_channels.at(index.row()).id,
                         value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags GroupChannelChoiceModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable;
}

int GroupChannelChoiceModel::rowOf(const QUuid& id) const {
    // Rebuilds the map on the first look-up after a reset. For the ids A, B, A it stores A at 0
    // and B at 1 and sets m_repeats; the first row wins.
    if (m_rowsStale) {
        m_rows.clear();
        m_rows.reserve(m_channels.size());
        m_repeats = false;
        for (int row = 0; row < m_channels.size(); ++row) {
            if (m_rows.contains(m_channels.at(row).id))
                m_repeats = true;
            else
                m_rows.insert(m_channels.at(row).id, row);
        }
        m_rowsStale = false;
    }
    return m_rows.value(id, -1);
}

void GroupChannelChoiceModel::followChannels() {
    const QList<Channel> next = m_store.channels();
    bool sameIds = next.size() == m_channels.size();
    // Stops at the first id that differs; lists of different length skip the loop altogether.
    for (qsizetype i = 0; sameIds && i < next.size(); ++i)
        sameIds = next.at(i).id == m_channels.at(i).id;
    if (sameIds) {
        // Names and colours may differ; the rows stay where they are.
        m_channels = next;
        // An empty list has no first or last row to name in the signal. The id map stays valid on
        // this path, since no row has moved.
        if (!m_channels.isEmpty())
            emit dataChanged(index(0), index(int(m_channels.size()) - 1));
        return;
    }
    // The snapshot may change only between the begin and end calls, so that views drop their old
    // indexes before the row count differs.
    beginResetModel();
    m_channels = next;
    m_rowsStale = true;
    endResetModel();
}

void GroupChannelChoiceModel::checkAll() {
    if (!m_channels.isEmpty())
        emit dataChanged(index(0), index(int(m_channels.size()) - 1), {Qt::CheckStateRole});
}
