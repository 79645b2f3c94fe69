#pragma once

#include <QObject>
#include <QString>

#include "platform/setting_key.h"
#include "platform/settings_store.h"

// The untyped half of SettingBinding: one signal per change of the bound key, whoever
// wrote it (this binding, another binding of the same key, or any other writer).
class SettingBindingBase : public QObject {
    Q_OBJECT

public:
    SettingBindingBase(SettingsStore& store, QString key, QObject* parent = nullptr);

    QString key() const { return m_key; }
    SettingsStore& store() const { return m_store; }

signals:
    // The stored value of the key changed (also when it was removed).
    void changed();

private:
    SettingsStore& m_store;
    QString m_key;
};

// A view's typed handle on one stored setting. Every binding of a key follows every change
// of it, so several windows that show the same setting stay in step.
//
// Thread rules: the owner's thread, which must be the store's thread (the main thread for
// the standard store); the store must outlive the binding.
template <typename T>
class SettingBinding : public SettingBindingBase {
public:
    SettingBinding(SettingsStore& store, SettingKey<T> key, QObject* parent = nullptr)
        : SettingBindingBase(store, key.key(), parent), m_setting(key) {}

    // The stored value, or the key's default when none of this type is stored.
    T value() const { return m_setting.read(store()); }
    // Stores `value`; changed() follows when it differs from the stored value.
    bool setValue(const T& value) { return m_setting.write(store(), value); }
    bool isStored() const { return m_setting.isStored(store()); }
    // Back to the default.
    void reset() { store().remove(key()); }

    const SettingKey<T>& setting() const { return m_setting; }

private:
    SettingKey<T> m_setting;
};
