#include "platform/file_dialog_service.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString FileDialogService::saveFolder() const {
    if (!m_lastSaveFolder.isEmpty() && QFileInfo(m_lastSaveFolder).isDir())
        return m_lastSaveFolder;
    // The XDG documents folder (user-dirs.dirs), which a fresh account may not have yet.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

void FileDialogService::rememberSavedFile(const QString& path) {
    if (path.isEmpty())
        return;
    m_lastSaveFolder = QFileInfo(path).absolutePath();
}
