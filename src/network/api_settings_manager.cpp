#include "network/api_settings_manager.h"

#include <algorithm>

#include "platform/settings_store.h"

APISettingsManager::APISettingsManager(SettingsStore& store, QObject* parent)
    : QObject(parent), m_store(store) {
    m_isEnabled = kEnabledKey.read(m_store);
    // 0 is what an unset port field stores; it means "the default", not the lowest port.
    const qint64 stored = kPortKey.read(m_store);
    m_port = stored == 0 ? kDefaultPort : clampedPort(stored);
}

void APISettingsManager::setIsEnabled(bool enabled) {
    m_isEnabled = enabled;
    emit isEnabledChanged();
    kEnabledKey.write(m_store, enabled);
}

void APISettingsManager::setPort(qint64 value) {
    // Only the limited value is ever published, so no observer sees a port it cannot use.
    m_port = clampedPort(value);
    emit portChanged();
    kPortKey.write(m_store, m_port);
}

quint16 APISettingsManager::clampedPort(qint64 value) {
    return static_cast<quint16>(std::clamp(value, kMinPort, kMaxPort));
}
