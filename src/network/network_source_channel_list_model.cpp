/*
 * Presents one host's addable channels as list rows and adds a chosen row through the shared
 * import state. setHost() takes a copy of the host's list, which follow() renews when the hosts
 * change. Whether a row is added, and its label's language, are asked of the state on each data()
 * call, so changes there need only a redraw().
 */
#include "network/network_source_channel_list_model.h"

#include "network/network_source_import_state.h"

NetworkSourceChannelListModel::NetworkSourceChannelListModel(NetworkSourceImportState& state,
                                                             QObject* parent)
    : QAbstractListModel(parent), m_state(state) {
    connect(&state, &NetworkSourceImportState::hostsChanged, this,
            &NetworkSourceChannelListModel::follow);
    connect(&state, &NetworkSourceImportState::localChannelsChanged, this,
            &NetworkSourceChannelListModel::redraw);
    connect(&state, &NetworkSourceImportState::textsChanged, this,
            &NetworkSourceChannelListModel::redraw);
}

// An empty key empties the list without asking the state, and follow() then ignores host changes
// until a key is set.
void NetworkSourceChannelListModel::setHost(const QString& scopeKey) {
    beginResetModel();
    m_host = scopeKey;
    m_channels = scopeKey.isEmpty() ? QList<LANSharedChannel>() : m_state.addableChannels(scopeKey);
    endResetModel();
}

int NetworkSourceChannelListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_channels.size());
}

QVariant NetworkSourceChannelListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_channels.size())
        return {};
    const LANSharedChannel& channel = m_channels.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return NetworkSourceImportState::boundedPeerName(channel.name);
        case AddedRole:
            return m_state.isRemoteChannelAdded(channel, m_host);
        case ActionTextRole:
        case Qt::AccessibleDescriptionRole: {
            const bool english = m_state.isEnglish();
            if (m_state.isRemoteChannelAdded(channel, m_host))
                return english ? QStringLiteral("Added") : QStringLiteral("已添加");
            return english ? QStringLiteral("Add Channel") : QStringLiteral("添加频道");
        }
        default:
            return {};
    }
}

// Returns false for a row out of range (with 3 rows, 3 or -1) or a channel already added, and then
// signals nothing.
bool NetworkSourceChannelListModel::add(int row) {
    if (row < 0 || row >= m_channels.size() ||
        m_state.isRemoteChannelAdded(m_channels.at(row), m_host))
        return false;
    // If the state emits hostsChanged during this call, follow() may replace m_channels, so the
    // row's range is checked again afterwards.
    const bool added = m_state.addRemoteChannel(m_channels.at(row), m_host).has_value();
    // Added or refused, the row says so (a refusal changes no channel).
    if (row < m_channels.size())
        emit dataChanged(index(row), index(row));
    return added;
}

void NetworkSourceChannelListModel::follow() {
    if (m_host.isEmpty())
        return;
    QList<LANSharedChannel> next = m_state.addableChannels(m_host);
    if (next == m_channels) {
        // The host's name, on which the added state depends, may have changed.
        redraw();
        return;
    }
    // A reset makes views drop their selection and current row, so it is kept for lists that
    // really differ.
    beginResetModel();
    m_channels = std::move(next);
    endResetModel();
}

// Without a role list, dataChanged covers all roles; 3 rows give the range 0 to 2.
void NetworkSourceChannelListModel::redraw() {
    if (!m_channels.isEmpty())
        emit dataChanged(index(0), index(int(m_channels.size()) - 1));
}
