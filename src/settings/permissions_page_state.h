#pragma once

#include <QObject>
#include <QString>

#include "platform/permission_service.h"
#include "platform/setting_binding.h"
#include "settings/local_network_probe.h"

class SettingsStore;

// The permissions page: the microphone, speech recognition and camera statuses, the
// local-network probe, and the actions that obtain each permission.
//
// Actions that only open a desktop privacy pane are offered where the permission service can
// open one (canOpenSettings()); so is the "System Settings" card.
//
// Texts: English when the stored interface language is exactly "en", Chinese otherwise.
//
// Thread rules: main thread only; the service, browser, clock and store outlive the state.
class PermissionsPageState : public QObject {
    Q_OBJECT

public:
    static inline const QString kCameraAnchor = QStringLiteral("Privacy_Camera");
    static inline const QString kLocalNetworkAnchor = QStringLiteral("Privacy_LocalNetwork");
    static inline const QString kMicrophoneAnchor = QStringLiteral("Privacy_Microphone");

    PermissionsPageState(PermissionService& permissions, ServiceBrowser& browser, Clock& clock,
                         SettingsStore& store, QObject* parent = nullptr);

    bool isEnglish() const;
    bool canOpenSettings() const { return m_permissions.canOpenSettings(); }

    SpeechAuthorizationStatus status(PermissionKind kind) const;
    LocalNetworkPermissionState localNetwork() const { return m_probe.state(); }
    bool isGranted(PermissionKind kind) const;
    bool isLocalNetworkGranted() const;
    // Something is not authorised, or the probe did not say granted.
    bool anythingMissing() const;

    // The page came on screen: statuses, then a new probe.
    void appear();
    // The page left the screen: the probe ends, its state stays.
    void disappear();
    void refreshStatuses();

    // "Grant Permission": asks while undecided; the camera opens its pane otherwise.
    void requestAccess(PermissionKind kind);
    void openPane(const QString& anchor);

    static QString localNetworkText(LocalNetworkPermissionState state, bool english);
    static QString localNetworkSymbol(LocalNetworkPermissionState state);

signals:
    void changed();

private:
    void setStatus(PermissionKind kind, SpeechAuthorizationStatus status);

    PermissionService& m_permissions;
    LocalNetworkProbe m_probe;
    SettingBindingBase m_language;
    SpeechAuthorizationStatus m_microphone = SpeechAuthorizationStatus::notDetermined;
    SpeechAuthorizationStatus m_speech = SpeechAuthorizationStatus::notDetermined;
    SpeechAuthorizationStatus m_camera = SpeechAuthorizationStatus::notDetermined;
};
