/*
 * Turns each open or save request into a heap-allocated Qt file dialog and passes the chosen path
 * back through a callback. The two public methods translate the request into dialog settings, then
 * hand dialog and callback to openWithAnswer, which shows the dialog, reports and schedules its
 * deletion. Settings therefore have to be complete before that call.
 */
#include "app/ui/desktop_file_dialog_service.h"

#include <QApplication>
#include <QFileDialog>
#include <memory>

namespace {

// Delivers the dialog's result to `answer` exactly once: accepted with a file, or
// cancelled (rejected, closed, or destroyed with its parent).
void openWithAnswer(QFileDialog* dialog, FileDialogService::Answer answer) {
    // Both connections below hold a copy of `deliver`; sharing one Answer lets whichever signal
    // comes first silence the other.
    auto shared = std::make_shared<FileDialogService::Answer>(std::move(answer));
    auto deliver = [shared](std::optional<QString> path) {
        if (*shared) {
            // Emptied before the call, so a callback that ends up destroying the dialog finds
            // nothing left to deliver.
            auto callback = std::move(*shared);
            *shared = nullptr;
            callback(std::move(path));
        }
    };
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, deliver](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.first().isEmpty()) {
            deliver(files.first());
        } else {
            deliver(std::nullopt);
        }
        dialog->deleteLater();
    });
    // By this signal the QFileDialog part is already gone, so the lambda captures `deliver` alone
    // and leaves the dialog untouched.
    QObject::connect(dialog, &QObject::destroyed, [deliver] { deliver(std::nullopt); });
    dialog->open();
}

}  // namespace

DesktopFileDialogService::DesktopFileDialogService(ParentWindow parentWindow)
    : m_parentWindow(std::move(parentWindow)) {}

QWidget* DesktopFileDialogService::parentWindow() const {
    return m_parentWindow ? m_parentWindow() : QApplication::activeWindow();
}

void DesktopFileDialogService::openFile(const OpenRequest& request, Answer answer) {
    auto* dialog = new QFileDialog(parentWindow());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(request.singleFile ? QFileDialog::ExistingFile
                                           : QFileDialog::ExistingFiles);
    if (!request.nameFilters.isEmpty()) {
        dialog->setNameFilters(request.nameFilters);
    }
    openWithAnswer(dialog, std::move(answer));
}

void DesktopFileDialogService::saveFile(const SaveRequest& request, Answer answer) {
    auto* dialog = new QFileDialog(parentWindow());
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    if (!request.nameFilters.isEmpty()) {
        dialog->setNameFilters(request.nameFilters);
    }
    dialog->setDefaultSuffix(request.defaultSuffix);
    // ReadOnly stops changes to folders inside the dialog; choosing a path to save to still works.
    dialog->setOption(QFileDialog::ReadOnly, !request.canCreateFolders);
    if (!request.folder.isEmpty())
        dialog->setDirectory(request.folder);
    // Comes after setDirectory so that a bare name lands in the requested folder.
    dialog->selectFile(request.suggestedName);
    openWithAnswer(dialog, std::move(answer));
}
