#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/permission_service.h"
#include "platform/setting_binding.h"

class SettingsStore;

// The screen a transcript window shows instead of the transcript until the microphone and
// speech recognition are both authorised. It reads both statuses, asks for each one not yet
// decided, and half a second after it sees both authorised calls `openTranscript` (which
// sets the root's permission flag). It never takes the flag back.
//
// Its texts follow their own rule: the stored interface language "en" or "zh" decides;
// any other stored value, or none, falls back on the first preferred language of the
// desktop (English when it begins with "en" in any case; Chinese otherwise and when there is
// none).
//
// Thread rules: main thread only. Answers of the permission service are re-read through a
// queued call, so they may come back before requestAccess() returns.
class PermissionGateState : public QObject {
    Q_OBJECT

public:
    static constexpr Clock::Duration kOpenDelay = std::chrono::milliseconds(500);
    static inline const QString kMicrophoneAnchor = QStringLiteral("Privacy_Microphone");

    using PreferredLanguages = std::function<QStringList()>;

    // `preferredLanguages` defaults to QLocale::uiLanguages().
    PermissionGateState(PermissionService& permissions, SettingsStore& store, Clock& clock,
                        std::function<void()> openTranscript,
                        PreferredLanguages preferredLanguages = {}, QObject* parent = nullptr);
    ~PermissionGateState() override;

    SpeechAuthorizationStatus microphoneStatus() const { return m_microphone; }
    SpeechAuthorizationStatus speechStatus() const { return m_speech; }
    bool allGranted() const;
    // "Open System Settings" is offered while something is missing and the desktop has a
    // pane to open.
    bool showsOpenSettings() const;

    bool isEnglish() const;
    QString text(const QString& zh, const QString& en) const { return isEnglish() ? en : zh; }

    // The screen appeared: reads both statuses, then schedules the opening when both are
    // authorised.
    void checkPermissions();
    // "Grant Permissions": asks for each status still undecided, the microphone first.
    void requestPermissions();
    void openMicrophonePrivacySettings();

signals:
    // A status or the interface language changed: redraw every text.
    void changed();

private:
    void setStatus(PermissionKind kind, SpeechAuthorizationStatus status);
    void reread(PermissionKind kind);
    void proceedWhenGranted();

    PermissionService& m_permissions;
    Clock& m_clock;
    std::function<void()> m_openTranscript;
    PreferredLanguages m_preferredLanguages;
    SettingBindingBase m_language;
    SpeechAuthorizationStatus m_microphone = SpeechAuthorizationStatus::notDetermined;
    SpeechAuthorizationStatus m_speech = SpeechAuthorizationStatus::notDetermined;
    std::vector<std::unique_ptr<Timer>> m_openings;
};
