/*
 * Answers a view's questions about a list of stored backups. Most roles come straight from the
 * item, but the missing-file flag asks the file system on each call and the editing flag compares
 * the item's id with one id shared by the whole model. That id is held apart from the rows, so
 * replacing the rows leaves it in place.
 */
#include "backup/backup_list_model.h"

#include "backup/backup_file_system.h"

BackupListModel::BackupListModel(QObject* parent) : QAbstractListModel(parent) {}

int BackupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant BackupListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return {};
    const StoredBackupItem& item = m_items.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return item.name;
        case idRole:
            return item.id;
        case pathRole:
            return item.path;
        case createdAtRole:
            return item.createdAt;
        case fileMissingRole:
            return !BackupFileSystem::exists(item.path);
        case editingRole:
            return m_editingBackupId == item.id;
        default:
            return {};
    }
}

QHash<int, QByteArray> BackupListModel::roleNames() const {
    return {{Qt::DisplayRole, "name"},
            {idRole, "id"},
            {pathRole, "path"},
            {createdAtRole, "createdAt"},
            {fileMissingRole, "fileMissing"},
            {editingRole, "editing"}};
}

void BackupListModel::setItems(const QList<StoredBackupItem>& items) {
    beginResetModel();
    m_items = items;
    endResetModel();
}

void BackupListModel::setEditingBackupId(const std::optional<QString>& id) {
    if (m_editingBackupId == id)
        return;
    m_editingBackupId = id;
    // Both the row that leaves rename mode and the one that enters it must be redrawn, so the
    // whole range is reported, but for editingRole alone. An empty list has no last row to name.
    if (!m_items.isEmpty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1), {editingRole});
}
