#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

#include "platform/settings_store.h"

// Stored record lists: one JSON array, kept as data (compact UTF-8 JSON) under one key.
//
// A list that cannot be decoded loads as empty, but its raw value is first moved out of the
// store into a file of its own beside the settings file (SettingsStore::moveEntryToFile) with
// a "❌" console line naming it, so the next save of an empty list cannot destroy the
// operator's data and keeping it never makes the settings file larger. When no such file can
// be written, the value is kept in the store under key + ".unreadable" (or ".unreadable.2", …
// when an earlier, different value is already kept there) instead. The same unreadable value
// is kept aside only once. This covers a stored entry the settings store itself could not
// decode (its raw entry is kept).
class StoredRecordList {
public:
    // The stored array; an empty array when nothing is stored; nullopt when the entry
    // is not data holding a JSON array (it has then been kept aside).
    static std::optional<QJsonArray> read(SettingsStore& store, const QString& key);
    // The same for a list of at most `maxCount` records. A longer list is refused from its
    // count, read off the stored text before any element is parsed (one pass over the bytes
    // up to the first record past the bound), so a list of millions costs no more than its
    // bytes: it is kept aside like an unreadable one, with a "❌" line naming the bound, and
    // nullopt is returned.
    static std::optional<QJsonArray> read(SettingsStore& store, const QString& key,
                                          qsizetype maxCount);

    // The number of elements of the JSON array text `json`, counted without parsing them and
    // at most `limit` + 1 (a longer array gives limit + 1); -1 when `json` does not open an
    // array. Malformed text is counted as far as it goes: the parser judges it later.
    static qsizetype countElements(QByteArrayView json, qsizetype limit);

    // For an array of records (objects), the first record whose array under `field` has more
    // than `limit` elements, as {its index, its count counted as countElements() does}; nullopt
    // when there is none. Read off the text without parsing it, so a record listing a million
    // ids is refused for the cost of one pass over its bytes.
    struct OverlongField {
        qsizetype record;
        qsizetype count;
    };
    static std::optional<OverlongField> firstOverlongField(QByteArrayView json,
                                                           QLatin1StringView field,
                                                           qsizetype limit);

    // Writes the array as compact JSON data.
    static void write(SettingsStore& store, const QString& key, const QJsonArray& array);

    // Moves the raw stored value of `key` aside (see above) and reports it.
    static void keepAside(SettingsStore& store, const QString& key);

    // Decodes every element with `decodeOne` (std::optional<T>(const QJsonValue&)).
    // One element that fails makes the whole list unreadable: kept aside, empty result.
    template <typename T, typename Decode>
    static QList<T> load(SettingsStore& store, const QString& key, Decode decodeOne) {
        const std::optional<QJsonArray> array = read(store, key);
        if (!array)
            return {};
        QList<T> records;
        records.reserve(array->size());
        for (const QJsonValue& element : *array) {
            std::optional<T> record = decodeOne(element);
            if (!record) {
                keepAside(store, key);
                return {};
            }
            records.append(std::move(*record));
        }
        return records;
    }
};
