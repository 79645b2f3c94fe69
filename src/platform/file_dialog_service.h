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
    };

    virtual ~FileDialogService() = default;

    virtual void openFile(const OpenRequest& request, Answer answer) = 0;
    virtual void saveFile(const SaveRequest& request, Answer answer) = 0;
};
