#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

// A locale identifier and its display name, identified, compared and hashed by the
// identifier alone.
struct LanguageInfo {
    QString locale;
    QString displayName;

    const QString& id() const { return locale; }
    friend bool operator==(const LanguageInfo& a, const LanguageInfo& b) {
        return a.locale == b.locale;
    }
    friend size_t qHash(const LanguageInfo& info, size_t seed = 0) {
        return qHash(info.locale, seed);
    }

    // The identifier named in its own language ("English (United States)"), else the
    // identifier itself.
    static QString nativeDisplayName(const QString& localeIdentifier);
};
Q_DECLARE_METATYPE(LanguageInfo)
