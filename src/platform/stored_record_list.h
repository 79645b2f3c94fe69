#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <functional>
#include <limits>
#include <optional>

#include "platform/settings_store.h"

// Stored record lists: one JSON array, kept as data (compact UTF-8 JSON) under one key.
//
// A list that cannot be decoded loads as empty, but its raw value is first moved out of the
// store into a file of its own beside the settings file (SettingsStore::moveEntryToFile) with
// a "❌" console line naming it, so the next save of an empty list cannot destroy the
// operator's data and keeping it never makes the settings file larger. When no such file can
// be written, the value is moved within the store to key + ".unreadable" (or ".unreadable.2",
// … when an earlier, different value is already kept there) instead, which makes the file
// larger by the longer key only. When the store has no room even for that, the value stays
// under its key as it is, and the store refuses every change of that key for the rest of the
// run (SettingsStore::holdEntry()), so nothing of the run overwrites it. The same unreadable
// value is kept aside only once. This covers a stored entry the settings store itself could not
// decode (its raw entry is kept). A store that cannot write its file moves nothing: the list
// is left out of this run only, and stays in the file as it is, since such a store writes
// nothing more this run. Whatever is set aside or left out is noted in the store
// (SettingsStore::noteSetAside) for the first window to tell.
class StoredRecordList {
public:
    using Reason = SettingsStore::SetAsideEntry::Reason;

    // The stored array; an empty array when nothing is stored; nullopt when the entry
    // is not data holding a JSON array (it has then been kept aside).
    static std::optional<QJsonArray> read(SettingsStore& store, const QString& key);
    // The same for a list of at most `maxCount` records. A longer list is found from its count,
    // read off the stored text before any element is parsed; its first `maxCount` records load
    // and those past them are set aside together, as records over their own bounds are (see
    // below), with a "❌" line naming the bound. The records past the bound are cut off the
    // text unparsed, in one pass over its bytes, so a list of millions costs no more than its
    // bytes. A longer list whose text is not a whole array cannot be cut: it is kept aside
    // whole, like an unreadable one, and nullopt is returned.
    static std::optional<QJsonArray> read(SettingsStore& store, const QString& key,
                                          qsizetype maxCount);

    // A reader's test of one record's own bounds (a list inside it), given the record's stored
    // text and its position: empty when the record is within them, else what it exceeds, for
    // the console line. Reads the text without parsing it.
    using RecordBound = std::function<QString(QByteArrayView record, qsizetype position)>;
    // A reader's test of one record that is within its bounds, given its parsed value: whether
    // it decodes. Called once per such record, in the list's order.
    using RecordReadable = std::function<bool(const QJsonValue& record)>;
    // The same for a list whose records are bounded too. A record over its bound is set aside
    // alone: its bytes go to a file beside the settings file (the records one start sets
    // aside for their bounds together, as one JSON array; those past the count in another),
    // the stored list keeps every other record exactly as it was, and they load. Records no
    // file can take are kept in the store under key + ".unreadable" (as above), in the same
    // change as the list's, never past the settings file's bound: without room for them the
    // list stays whole under its key and is held for the run, as above. When the
    // store cannot write its file nothing moves: the records are left out of this run only,
    // and the store writes nothing more (SettingsStore::fileWriteProblem()). When the stored
    // text is not a whole array (cut off, or anything but spaces after its "]"), a record over
    // its bound or past the count refuses the list whole, as unreadable. With `readable`, a
    // record that does not decode is set aside alone in the same way (the records one start
    // finds unreadable together, in a file of their own), and the others load.
    static std::optional<QJsonArray> read(SettingsStore& store, const QString& key,
                                          qsizetype maxCount, const RecordBound& recordBound,
                                          const RecordReadable& readable = {});

    // The top-level elements of the JSON array text `json`, found without parsing them: the
    // text of each of the first `maxItems` elements (without the white space around it), how
    // many there are in all, the text of those past `maxItems` in one piece (from the first
    // one's start to the last one's end, the commas between them included) and where the array
    // ends (the position after its "]", -1 when the text ends first or an element is empty,
    // which no parser accepts). nullopt when `json` does not open an array.
    struct Elements {
        QList<QByteArrayView> items;
        qsizetype count = 0;
        QByteArrayView beyond;
        qsizetype end = -1;
    };
    static std::optional<Elements> elements(
        QByteArrayView json, qsizetype maxItems = std::numeric_limits<qsizetype>::max());
    // The texts of the `count` records just read from the list under `key` (by read(), or by
    // a parse of its whole stored text), for a writer to carry them (StoredRecordTexts::seed()):
    // `items` are views into `text`, the stored list with every U+FEFF escaped, which is what
    // the records were parsed from; a null view for a record whose text is not standard JSON
    // (JsonText::isStandard()), which a writer encodes anew. nullopt when the stored list does
    // not hold exactly `count` records, as when records set aside at this start were left in
    // it for the run (a store that cannot write its file), or is not a whole array.
    struct RecordTexts {
        QByteArray text;
        QList<QByteArrayView> items;
    };
    static std::optional<RecordTexts> recordTexts(const SettingsStore& store, const QString& key,
                                                  qsizetype count);
    // The texts of the values under `field` in the JSON object text `record`, one per
    // occurrence of the key (escaped spellings count), each running to the end of `record`
    // (countElements() and elements() stop where the value ends).
    static QList<QByteArrayView> fieldValues(QByteArrayView record, QLatin1StringView field);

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

    // The size the stored record lists together may take the settings file to: a megabyte
    // short of what the store reads, so the other settings always have room to change.
    static constexpr qint64 kMaxFileBytes = SettingsStore::kMaxFileBytes - (qint64(1) << 20);

    // Writes the array as compact JSON data, every U+FEFF escaped: a text that opens with one
    // (pasted from a file saved with a byte-order mark) reads back with it. False, and nothing
    // stored, when it would make the settings file larger than `maxFileBytes` (a list that
    // does not grow it is written), or when the store holds the list for the run (see above).
    static bool write(SettingsStore& store, const QString& key, const QJsonArray& array,
                      qint64 maxFileBytes = kMaxFileBytes);
    static bool write(SettingsStore& store, const QString& key, const QByteArray& text,
                      qint64 maxFileBytes = kMaxFileBytes);
    // The text write() stores for `array`.
    static QByteArray text(const QJsonArray& array);
    // What the operator is told of a change refused because write() was, in English or Chinese.
    static QString fileFullMessage(bool english);

    // Moves the raw stored value of `key` aside (see above) and reports it.
    static void keepAside(SettingsStore& store, const QString& key,
                          Reason reason = Reason::unreadable);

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
