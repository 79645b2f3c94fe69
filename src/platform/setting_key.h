#pragma once

#include <QByteArray>
#include <QString>

#include "platform/settings_store.h"

// One stored setting: its key in the settings store, the type it is stored as and the
// value a missing or wrongly typed entry reads as. Declared once, next to the component that
// owns the setting, and used by that component and by every view bound to it.
//
// T is one of bool, qint64, double, QString, QByteArray. read()/write() may be called from
// any thread, as the store's own accessors.
template <typename T>
struct SettingKey {
    const char* name;
    T defaultValue{};

    QString key() const { return QString::fromLatin1(name); }

    T read(const SettingsStore& store) const {
        std::optional<T> stored;
        if constexpr (std::is_same_v<T, bool>)
            stored = store.boolValue(key());
        else if constexpr (std::is_same_v<T, qint64>)
            stored = store.integerValue(key());
        else if constexpr (std::is_same_v<T, double>)
            stored = store.doubleValue(key());
        else if constexpr (std::is_same_v<T, QString>)
            stored = store.stringValue(key());
        else if constexpr (std::is_same_v<T, QByteArray>)
            stored = store.dataValue(key());
        else
            static_assert(sizeof(T) == 0, "SettingKey: unsupported type");
        return stored.value_or(defaultValue);
    }

    bool write(SettingsStore& store, const T& value) const {
        return store.setValue(key(), QVariant::fromValue(value));
    }

    bool isStored(const SettingsStore& store) const { return store.contains(key()); }
};
