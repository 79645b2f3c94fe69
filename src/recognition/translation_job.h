#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

// One translation request of the job queue. Identified by `id`; equal only when all four
// fields are equal.
struct TranslationJob {
    QUuid id;              // fresh for every request
    QString text;          // the text to translate
    QString sourceLocale;  // the text's language, as the caller named it
    QString targetLocale;  // the language to translate into

    friend bool operator==(const TranslationJob&, const TranslationJob&) = default;
};
Q_DECLARE_METATYPE(TranslationJob)
