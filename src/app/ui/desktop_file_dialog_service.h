#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/file_dialog_service.h"

// Open and save panels as Qt file dialogs, window-modal over the window that asked and
// opened with open(): the caller's action returns at once and the answer arrives when the
// operator closes the panel.
//
// Thread rules: main thread only. A panel whose parent window closes first answers
// "cancelled", once.
class DesktopFileDialogService : public FileDialogService {
public:
    // `parentWindow` names the window a panel belongs to at the moment it opens; by
    // default the active window (none: an application-modal panel).
    using ParentWindow = std::function<QWidget*()>;
    explicit DesktopFileDialogService(ParentWindow parentWindow = {});

    void openFile(const OpenRequest& request, Answer answer) override;
    void saveFile(const SaveRequest& request, Answer answer) override;

private:
    QWidget* parentWindow() const;

    ParentWindow m_parentWindow;
};
