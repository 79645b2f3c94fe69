/*
 * Shows the group editor over the host's window and tracks it until it finishes. open() creates
 * the dialog or brings the existing one forward, and the finished handler forgets it before
 * announcing closed(), so a listener may call open() again straight away.
 */
#include "management/ui/group_editor_sheet.h"

#include <QWidget>

#include "management/ui/group_edit_dialog.h"

GroupEditorSheet::GroupEditorSheet(ChannelManager& channels, SettingsStore& settings, QWidget* host)
    : QObject(host), m_channels(channels), m_settings(settings), m_host(host) {}

GroupEditorSheet::~GroupEditorSheet() {
    // The dialog belongs to the window, which may outlive the view that asked for it.
    delete m_dialog;
}

bool GroupEditorSheet::open(const std::optional<Group>& group) {
    if (m_dialog) {
        m_dialog->raise();
        m_dialog->activateWindow();
        return false;
    }
    auto* dialog = new GroupEditDialog(group, m_channels, m_settings, m_host->window());
    m_dialog = dialog;
    // finished is emitted from inside the dialog, so the dialog is deleted later, not here.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        dialog->deleteLater();
        if (m_dialog == dialog) {
            m_dialog = nullptr;
            emit closed();
        }
    });
    dialog->open();
    return true;
}

GroupEditDialog* GroupEditorSheet::dialog() const {
    return m_dialog;
}

void GroupEditorSheet::close() {
    if (m_dialog)
        m_dialog->reject();
}
