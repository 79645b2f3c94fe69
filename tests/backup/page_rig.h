#pragma once

#include <memory>

#include "backup/export_backup_page_state.h"
#include "backup/export_manager.h"
#include "backup_test_rig.h"
#include "fake_alert_presenter.h"

namespace backup_test {

// The export and backup page's state over the managers of a Rig, with recorded alerts and
// a message list the test edits.
struct PageRig {
    explicit PageRig(const QString& settingsPath)
        : rig(settingsPath), exports(rig.clock, rig.dialogs, rig.store) {
        page = std::make_unique<ExportBackupPageState>(
            ExportBackupPageState::Managers{exports, rig.backups, rig.channels, rig.keywords,
                                            rig.languages, rig.automation, rig.appearance},
            [this] { return messages; }, rig.store, alerts);
    }

    Rig rig;
    ExportManager exports;
    FakeAlertPresenter alerts;
    QList<Message> messages;
    std::unique_ptr<ExportBackupPageState> page;
};

}  // namespace backup_test
