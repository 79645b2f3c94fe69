#pragma once

#include <QObject>

#include "platform/setting_key.h"

class SettingsStore;

// The operator's two settings of the HTTP dashboard: whether it runs and on which port.
// The published and stored port always lies within kMinPort...kMaxPort.
//
// Thread rules: main thread only.
class APISettingsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(qint64 port READ port WRITE setPort NOTIFY portChanged)

public:
    static constexpr qint64 kDefaultPort = 18080;
    static constexpr qint64 kMinPort = 1024;
    static constexpr qint64 kMaxPort = 65535;
    static inline const SettingKey<bool> kEnabledKey{"Murmelot.api.enabled", false};
    static inline const SettingKey<qint64> kPortKey{"Murmelot.api.port", 0};

    explicit APISettingsManager(SettingsStore& store, QObject* parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    // Publishes and stores the flag, every time.
    void setIsEnabled(bool enabled);

    qint64 port() const { return m_port; }
    // Publishes and stores `value` limited to kMinPort...kMaxPort, every time.
    void setPort(qint64 value);

    // `value` limited to kMinPort...kMaxPort: what callers hand to the dashboard's start().
    static quint16 clampedPort(qint64 value);

signals:
    void isEnabledChanged();
    void portChanged();

private:
    SettingsStore& m_store;
    bool m_isEnabled = false;
    qint64 m_port = kDefaultPort;
};
