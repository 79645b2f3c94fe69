#pragma once

#include <QObject>
#include <QString>

#include "platform/setting_binding.h"

class APISettingsManager;
class SettingsStore;
class WebDashboardService;

// The HTTP service page: the dashboard switch and port, the address on this computer, the
// service's state and its last error.
//
// The page acts on the service itself: the switch going on starts the dashboard on the
// effective port, going off stops it, and a new port while the switch is on starts it again.
// Building the page and showing it start nothing.
//
// The port field stores a typed number only when it lies in 1024…65535; any other number
// stays in the field until the operator commits it (Return or leaving the field), when it is
// clamped into the range and stored. Storing each partial number instead would clamp the
// first digit of "8080" to 1024 and make most ports impossible to type.
//
// Texts: English when the stored interface language is exactly "en", Chinese otherwise.
//
// Thread rules: main thread only; the manager, the service and the store outlive the state.
class ApiPageState : public QObject {
    Q_OBJECT

public:
    enum class Tone { green, red, secondary };

    ApiPageState(APISettingsManager& settings, WebDashboardService& service, SettingsStore& store,
                 QObject* parent = nullptr);

    bool isEnglish() const;
    bool isEnabled() const;
    void setEnabled(bool enabled);

    QString portText() const { return m_portText; }
    // The field's text changed; may replace it (portTextChanged) and store the port.
    void editPortText(const QString& text);
    // Return or focus loss.
    void commitPortText();
    // The page appeared: the field shows the stored port. The service is not touched.
    void appear();

    // "http://127.0.0.1:<effective port>/".
    QString addressText() const;
    QString statusText() const;
    Tone statusTone() const;
    // The rules behind statusText() and statusTone(), for any state text of the service.
    static QString statusTextFor(bool enabled, const QString& stateText, bool english);
    static Tone statusToneFor(bool enabled, const QString& stateText, bool running);
    bool showsErrorRow() const;
    QString errorText() const;

signals:
    void portTextChanged();
    // Anything shown changed: switch, port, service state, interface language.
    void changed();

private:
    void setPortText(const QString& text);
    void portStored();
    void enabledStored();

    APISettingsManager& m_settings;
    WebDashboardService& m_service;
    SettingBindingBase m_language;
    QString m_portText;
};
