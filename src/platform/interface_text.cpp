/*
 * Picks one text of a pair by the stored language. Nothing is cached here: each call asks the
 * store again, and the comparison is case-sensitive.
 */
#include "platform/interface_text.h"

#include "platform/settings_store.h"

bool InterfaceText::isEnglish(const SettingsStore& store) {
    return kLanguage.read(store) == QStringLiteral("en");
}

bool InterfaceText::isEnglish() {
    return isEnglish(SettingsStore::standard());
}

QString InterfaceText::pick(const QString& en, const QString& zh, const SettingsStore& store) {
    return isEnglish(store) ? en : zh;
}

QString InterfaceText::pick(const QString& en, const QString& zh) {
    return isEnglish() ? en : zh;
}
