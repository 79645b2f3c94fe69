#pragma once

#include <QList>
#include <QMap>
#include <QStringList>

#include "platform/permission_service.h"

// Statuses set by the test. A request is recorded; with `grantOnRequest` the status becomes
// authorised and the answer comes at once, else the answer waits for answer().
// `settingsPane` makes it a desktop with privacy panes; opened anchors are recorded.
class FakePermissionService : public PermissionService {
public:
    QMap<PermissionKind, SpeechAuthorizationStatus> statuses;
    QList<PermissionKind> requests;
    QStringList openedPanes;
    bool grantOnRequest = false;
    bool settingsPane = false;

    SpeechAuthorizationStatus status(PermissionKind kind) const override {
        return statuses.value(kind, SpeechAuthorizationStatus::notDetermined);
    }
    void requestAccess(PermissionKind kind, std::function<void(bool)> answer) override {
        requests << kind;
        if (grantOnRequest) {
            statuses[kind] = SpeechAuthorizationStatus::authorized;
            if (answer)
                answer(true);
        }
    }
    bool canOpenSettings() const override { return settingsPane; }
    void openPrivacySettings(const QString& anchor) override { openedPanes << anchor; }
};
