#pragma once

#include <QString>

#include "platform/setting_key.h"

class SettingsStore;

// The English/Chinese text pairs of the user interface. English is shown only when the
// stored interface language is exactly "en"; anything else (or nothing) shows Chinese.
class InterfaceText {
public:
    // "en" shows English; anything else (the default "zh" included) shows Chinese.
    static inline const SettingKey<QString> kLanguage{"Murmelot.interfaceLanguage",
                                                      QStringLiteral("zh")};

    static bool isEnglish(const SettingsStore& store);
    static bool isEnglish();  // the standard store

    static QString pick(const QString& en, const QString& zh, const SettingsStore& store);
    static QString pick(const QString& en, const QString& zh);  // the standard store
};
