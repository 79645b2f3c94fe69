#pragma once

#include <QString>

class SettingsStore;

// The English/Chinese text pairs of the user interface. English is shown only when the
// stored interface language is exactly "en"; anything else (or nothing) shows Chinese.
class InterfaceText {
public:
    static constexpr const char* kLanguageKey = "Murmelot.interfaceLanguage";

    static bool isEnglish(const SettingsStore& store);
    static bool isEnglish();  // the standard store

    static QString pick(const QString& en, const QString& zh, const SettingsStore& store);
    static QString pick(const QString& en, const QString& zh);  // the standard store
};
