/*
 * Builds a readable label for a locale identifier from the native names QLocale knows.
 */
#include "model/language_info.h"

#include <QLocale>

QString LanguageInfo::nativeDisplayName(const QString& localeIdentifier) {
    const QLocale locale(localeIdentifier);
    // QLocale falls back to the C locale for an identifier it cannot parse.
    if (locale.language() == QLocale::C)
        return localeIdentifier;
    QString language = locale.nativeLanguageName();
    if (language.isEmpty())
        return localeIdentifier;
    const QString territory = locale.nativeTerritoryName();
    if (!territory.isEmpty() && !language.contains(territory))
        language += QStringLiteral(" (") + territory + QLatin1Char(')');
    return language;
}
