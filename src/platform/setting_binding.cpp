/*
 * Filters the store's change signal down to the one bound key.
 */
#include "platform/setting_binding.h"

SettingBindingBase::SettingBindingBase(SettingsStore& store, QString key, QObject* parent)
    : QObject(parent), m_store(store), m_key(std::move(key)) {
    // As context object, this ends the connection when the binding is destroyed.
    connect(&m_store, &SettingsStore::valueChanged, this, [this](const QString& changedKey) {
        if (changedKey == m_key)
            emit changed();
    });
}
