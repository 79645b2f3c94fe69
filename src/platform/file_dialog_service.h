#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Open and save panels. The desktop implementation shows a window-modal file dialog with
// open() and answers when the operator closes it, so a caller never blocks the event loop;
// tests answer with a scripted fake.
//
// Thread rules: main thread only. `answer` is called exactly once, on the main thread, and
// may be called before the request returns (a fake answers at once).
class FileDialogService {
public:
    // The chosen absolute file path, or nullopt when the operator cancelled.
    using Answer = std::function<void(std::optional<QString> path)>;

    struct OpenRequest {
        QStringList nameFilters;  // e.g. "JSON (*.json)"
        bool singleFile = true;   // one existing file, never a folder
    };

    struct SaveRequest {
        QString suggestedName;  // file name only, no folder
        QStringList nameFilters;
        QString defaultSuffix;  // added when the typed name has none ("json")
        bool canCreateFolders = true;
        QString folder;  // where the panel opens; empty: the desktop's choice
    };

    virtual ~FileDialogService() = default;

    virtual void openFile(const OpenRequest& request, Answer answer) = 0;
    virtual void saveFile(const SaveRequest& request, Answer answer) = 0;

    // The folder a save panel opens in: the folder of the last file chosen in a save panel
    // of this service (this run), else the user's documents folder, else the home folder.
    // Never the working directory, which may be anything (the source tree when run from a
    // build).
    QString saveFolder() const;
    // Records the folder of a file the operator chose in a save panel.
    void rememberSavedFile(const QString& path);

private:
    QString m_lastSaveFolder;
};
