#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include "platform/json_text.h"
#include "platform/stored_record_list.h"

// The stored text of a record list, exactly as StoredRecordList::text() writes the array of
// its records' JSON objects, made so that a change of one record costs the encoding of that
// record and a copy of the other records' bytes rather than an encoding of every record.
//
// The last list given is kept (a shared copy), with the last text made and where each
// record's text lies in it. A record of the next list that equals (operator==) the record it
// stands in place of takes that record's text; any other is encoded. Records are matched
// by position: the unchanged ones at both ends, and between them one at a time, a record
// added or removed (or moved) letting the others keep theirs. Relies on equal records
// encoding to the same text, and on Qt's compact writer writing an array as "[", its
// elements' texts (each as the writer writes it alone) joined by ",", then "]"; escaping a
// U+FEFF inside one record's text is the same as escaping it in the whole.
//
// What is kept costs one shared copy of the list and its text, and the memory of one more
// text: each text is written into the memory of the text before the last, so a change of a
// large list writes into memory the process has used before: memory it has not, or has given
// back to the system, can cost far more to write the first time than the copy itself (tens of
// times as much on a virtual machine).
//
// The list read at a start is kept with the texts its records were read from (seed()), so the
// first change after a start encodes only what it changed, as later ones do. A record read
// back keeps its stored bytes until it changes: they may differ from the text this build
// would write (an earlier version's spelling) but read back to the same record. With nothing
// seeded, the first list given is encoded whole.
//
// Thread rules: one owner, used from one thread at a time (the list's manager, on the main
// thread).
template <typename Record>
class StoredRecordTexts {
public:
    // The text of `records`. `encode(record, position)` gives one record's JSON object
    // (std::optional<QJsonObject>), nullopt when the record cannot be encoded; it is called for
    // the records that need it, in the list's order, and stops at the first that fails. Then
    // the result is nullopt too and the kept texts stay those of the last list.
    template <typename Encode>
    std::optional<QByteArray> text(const QList<Record>& records, Encode&& encode) {
        m_encoded = 0;
        const qsizetype n = records.size();
        const qsizetype m = m_records.size();
        if (m_made && n == m && records.constData() == m_records.constData())
            return m_text;  // the very list of last time
        // Unchanged at the start and at the end.
        qsizetype prefix = 0;
        while (prefix < std::min(n, m) && keeps(prefix, records.at(prefix)))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < std::min(n, m) - prefix &&
               keeps(m - 1 - suffix, records.at(n - 1 - suffix)))
            ++suffix;
        // For each record: the position of the kept record whose text it takes, or -1 with its
        // new text in `fresh`.
        QList<qsizetype> source(n, -1);
        QList<QByteArray> fresh;
        for (qsizetype i = 0; i < prefix; ++i)
            source[i] = i;
        for (qsizetype k = 0; k < suffix; ++k)
            source[n - 1 - k] = m - 1 - k;
        const qsizetype newEnd = n - suffix;
        const qsizetype oldEnd = m - suffix;
        for (qsizetype i = prefix, j = prefix; i < newEnd; ++i) {
            const Record& record = records.at(i);
            if (j < oldEnd && keeps(j, record)) {
                source[i] = j++;
                continue;
            }
            if (j + 1 < oldEnd && keeps(j + 1, record)) {
                source[i] = j + 1;  // the kept record at j went (or moved on)
                j += 2;
                continue;
            }
            const std::optional<QJsonObject> object = encode(record, i);
            if (!object)
                return std::nullopt;
            ++m_encoded;
            fresh.append(JsonText::escapedByteOrderMarks(
                QJsonDocument(*object).toJson(QJsonDocument::Compact)));
            // Unless the next record is the kept one at j (this one was added before it),
            // this one took its place.
            if (!(j < oldEnd && i + 1 < newEnd && keeps(j, records.at(i + 1))))
                ++j;
        }
        qsizetype bytes = 2 + std::max<qsizetype>(n - 1, 0);
        for (qsizetype i = 0, f = 0; i < n; ++i)
            bytes += source.at(i) >= 0 ? m_spans.at(source.at(i)).size : fresh.at(f++).size();
        // Written into the memory of the text before the last when no one else holds it any
        // more (the store has the last text by now and its writer is done with the one
        // before), else into new memory with room for the list to grow.
        QByteArray text = std::exchange(m_spare, QByteArray());
        if (text.isDetached()) {
            text.resize(0);
            if (text.capacity() < bytes)
                text.reserve(bytes + bytes / 8);
        } else {
            text = QByteArray();
            text.reserve(bytes + bytes / 8);
        }
        QList<Span> spans;
        spans.reserve(n);
        text += '[';
        for (qsizetype i = 0, f = 0; i < n; ++i) {
            if (i > 0)
                text += ',';
            const qsizetype from = text.size();
            if (source.at(i) >= 0) {
                const Span kept = m_spans.at(source.at(i));
                text.append(m_text.constData() + kept.from, kept.size);
            } else {
                text += fresh.at(f++);
            }
            spans.append(Span{from, text.size() - from});
        }
        text += ']';
        m_records = records;
        m_spans = std::move(spans);
        m_spare = std::exchange(m_text, text);
        m_made = true;
        return text;
    }

    // A reader's word on the stored text of the record it read at `position` (standard JSON,
    // every U+FEFF escaped): nullopt keeps that text as it is. Otherwise the record keeps the
    // text returned instead, which must read back to the record as it was read (a record
    // whose reading is not the same every time, such as one given a value made at each
    // reading, takes a text that holds that value); a null one leaves the record no text, so
    // it is encoded the next time it is given.
    using Restate =
        std::function<std::optional<QByteArray>(qsizetype position, QByteArrayView stored)>;

    // Keeps `records` as the last list given, without encoding one, with the texts they were
    // read from: `records` are the records just read from the list under `key`, every one in
    // its order. Nothing is kept when the stored list no longer holds exactly those
    // (StoredRecordList::recordTexts()). A record whose stored text is not standard JSON keeps
    // no text: it is encoded the next time it is given. With `restate`, each other record
    // keeps the text it gives for it.
    void seed(const SettingsStore& store, const QString& key, const QList<Record>& records,
              const Restate& restate = {}) {
        m_encoded = 0;
        const std::optional<StoredRecordList::RecordTexts> stored =
            StoredRecordList::recordTexts(store, key, records.size());
        if (!stored)
            return;
        const char* const base = stored->text.constData();
        QList<Span> spans;
        spans.reserve(records.size());
        // The texts given in place of stored ones follow the stored text in m_text.
        QByteArray restated;
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QByteArrayView text = stored->items.at(i);
            std::optional<QByteArray> instead;
            if (!text.isNull() && restate)
                instead = restate(i, text);
            if (text.isNull() || (instead && instead->isNull())) {
                spans.append(Span{0, -1});
            } else if (instead) {
                spans.append(Span{stored->text.size() + restated.size(), instead->size()});
                restated += *instead;
            } else {
                spans.append(Span{text.data() - base, text.size()});
            }
        }
        m_records = records;
        m_spans = std::move(spans);
        // The texts of the first two changes go into memory written now, as later ones go into
        // memory written before them: the stored text is copied into a buffer of this
        // object's own (the store lets go of its buffer at the first change), and a second
        // one is made ready.
        const qsizetype kept = stored->text.size() + restated.size();
        const qsizetype room = kept + kept / 8;
        m_text = QByteArray();
        m_text.reserve(room);
        m_text.append(stored->text.constData(), stored->text.size());
        m_text += restated;
        m_made = false;
        m_spare = QByteArray(room, '\0');
    }

    // How many records the last call to text() encoded; the others' texts were copied.
    qsizetype encodedLastTime() const { return m_encoded; }

private:
    struct Span {
        qsizetype from;
        qsizetype size;  // -1: the kept record has no text to give
    };

    // Whether `record` may take the text of the kept record at `j`.
    bool keeps(qsizetype j, const Record& record) const {
        return m_spans.at(j).size >= 0 && m_records.at(j) == record;
    }

    QList<Record> m_records;  // the last list given
    QList<Span> m_spans;      // where the text of each of them lies in m_text
    QByteArray m_text;        // the last text made (shared with whoever stored it), or the seed's
    QByteArray m_spare;       // the text before the last, or memory for the next one
    bool m_made = false;      // m_text is the text of m_records, made by text()
    qsizetype m_encoded = 0;
};
