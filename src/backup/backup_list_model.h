#pragma once

#include <QAbstractListModel>
#include <QList>
#include <optional>

#include "backup/backup_manager.h"

// The stored backups as rows for the backup list: one row per StoredBackupItem, in the
// order given. Whether a row's file is missing is tested each time the view asks, so a
// file removed or put back outside the application shows at the next drawing, while the
// rows themselves change only with setItems().
//
// Thread rules: main thread only.
class BackupListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        idRole = Qt::UserRole + 1,
        pathRole,
        createdAtRole,
        fileMissingRole,  // bool, tested at every call
        editingRole,      // bool: this row is in rename mode
    };

    explicit BackupListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Qt::DisplayRole is the item's name.
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<StoredBackupItem>& items() const { return m_items; }
    void setItems(const QList<StoredBackupItem>& items);
    void setEditingBackupId(const std::optional<QString>& id);

private:
    QList<StoredBackupItem> m_items;
    std::optional<QString> m_editingBackupId;
};
