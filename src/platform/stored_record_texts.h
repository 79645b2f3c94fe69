#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <algorithm>
#include <optional>

#include "platform/json_text.h"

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
// U+FEFF inside one record's text is the same as escaping it in the whole. The first list
// given (the first change after a start) is encoded whole. What is kept costs one shared copy
// of the list and its text.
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
        if (!m_text.isEmpty() && n == m && records.constData() == m_records.constData())
            return m_text;  // the very list of last time
        // Unchanged at the start and at the end.
        qsizetype prefix = 0;
        while (prefix < std::min(n, m) && records.at(prefix) == m_records.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < std::min(n, m) - prefix &&
               records.at(n - 1 - suffix) == m_records.at(m - 1 - suffix))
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
            if (j < oldEnd && m_records.at(j) == record) {
                source[i] = j++;
                continue;
            }
            if (j + 1 < oldEnd && m_records.at(j + 1) == record) {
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
            if (!(j < oldEnd && i + 1 < newEnd && m_records.at(j) == records.at(i + 1)))
                ++j;
        }
        qsizetype bytes = 2 + std::max<qsizetype>(n - 1, 0);
        for (qsizetype i = 0, f = 0; i < n; ++i)
            bytes += source.at(i) >= 0 ? m_spans.at(source.at(i)).size : fresh.at(f++).size();
        QByteArray text;
        text.reserve(bytes);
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
        m_text = text;
        return text;
    }

    // How many records the last call to text() encoded; the others' texts were copied.
    qsizetype encodedLastTime() const { return m_encoded; }

private:
    struct Span {
        qsizetype from;
        qsizetype size;
    };
    QList<Record> m_records;  // the last list given
    QList<Span> m_spans;      // where the text of each of them lies in m_text
    QByteArray m_text;        // the last text made (shared with whoever stored it)
    qsizetype m_encoded = 0;
};
