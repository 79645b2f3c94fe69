/*
 * Serves the rows of a channel menu straight from a shared list. Row 0 is the caller's own entry,
 * and row n is channel n - 1. fill() swaps the list and drops the id table, which match() builds
 * again at the next exact id search.
 */
#include "automation/rule_channel_menu_model.h"

#include "platform/uuid_text.h"

void RuleChannelMenuModel::fill(const QString& firstLabel, const QVariant& firstData,
                                const QList<Channel>& channels) {
    beginResetModel();
    m_firstLabel = firstLabel;
    m_firstData = firstData;
    m_channels = channels;
    // The rows in the table belong to the old list. m_indexed tells whether it was built, since an
    // empty channel list gives an empty table too.
    m_rowOfId.clear();
    m_indexed = false;
    endResetModel();
}

int RuleChannelMenuModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_channels.size()) + 1;
}

QVariant RuleChannelMenuModel::data(const QModelIndex& index, int role) const {
    // A row equal to the channel count is valid: with 3 channels, rows 0 to 3 pass.
    if (!index.isValid() || index.row() > m_channels.size())
        return {};
    const int row = index.row();
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return row == 0 ? m_firstLabel : m_channels.at(row - 1).displayName();
        case Qt::UserRole:
            return row == 0 ? m_firstData : QVariant(uuidString(m_channels.at(row - 1).id));
        default:
            return {};
    }
}

QModelIndexList RuleChannelMenuModel::match(const QModelIndex& start, int role,
                                            const QVariant& value, int hits,
                                            Qt::MatchFlags flags) const {
    // The table knows one row per id, so it can stand in for the base class's walk just for a
    // single hit searched from row 0.
    const bool exactText = role == Qt::UserRole && hits == 1 && start.row() == 0 &&
                           (flags & Qt::MatchTypeMask) == Qt::MatchExactly &&
                           flags.testFlag(Qt::MatchCaseSensitive) &&
                           value.typeId() == QMetaType::QString;
    if (!exactText)
        return QAbstractListModel::match(start, role, value, hits, flags);
    // Row 0 is not in the table and comes first in a walk, so it is compared first.
    if (m_firstData.typeId() == QMetaType::QString && m_firstData.toString() == value.toString())
        return {index(0)};
    if (!m_indexed) {
        m_rowOfId.reserve(m_channels.size());
        for (int i = 0; i < m_channels.size(); ++i) {
            const QString id = uuidString(m_channels.at(i).id);
            if (!m_rowOfId.contains(id))  // a repeated id is found at its first row
                m_rowOfId.insert(id, i + 1);
        }
        m_indexed = true;
    }
    const auto found = m_rowOfId.constFind(value.toString());
    return found == m_rowOfId.cend() ? QModelIndexList() : QModelIndexList{index(*found)};
}
