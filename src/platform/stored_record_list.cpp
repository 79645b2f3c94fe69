#include "platform/stored_record_list.h"

#include <QJsonDocument>
#include <algorithm>

#include "platform/console.h"
#include "platform/json_text.h"

namespace {
using JsonText::isSpace;
using JsonText::stringEnd;

// Where the value begins after the key json[open..close] (quotes included) when that key names
// `field` and a colon follows it; -1 when it does not, or when the text ends before a value.
qsizetype fieldValueStart(QByteArrayView json, qsizetype open, qsizetype close, bool escaped,
                          QLatin1StringView field) {
    const qsizetype n = json.size();
    qsizetype j = close + 1;
    while (j < n && isSpace(json[j]))
        ++j;
    if (j >= n || json[j] != ':')
        return -1;
    const QByteArrayView token = json.sliced(open, close - open + 1);
    bool named = token.size() == field.size() + 2 &&
                 token.sliced(1, field.size()) == QByteArrayView(field.data(), field.size());
    if (!named && escaped) {
        // The parser unescapes keys: "channel\u0049ds" names the field just as well.
        const QJsonDocument key =
            QJsonDocument::fromJson(QByteArray("[") + token.toByteArray() + ']');
        named = key.array().at(0).toString() == field;
    }
    if (!named)
        return -1;
    for (++j; j < n && isSpace(json[j]);)
        ++j;
    return j < n ? j : -1;
}

// Records of one list that go aside together, for one reason: `entry` says which, `bytes` holds
// their texts as one array.
struct Going {
    SettingsStore::SetAsideEntry entry;
    QByteArray bytes;
};

// What the console calls records set aside for `reason`.
QString recordsWhy(StoredRecordList::Reason reason) {
    return reason == StoredRecordList::Reason::unreadable ? QStringLiteral("无法解析的记录")
                                                          : QStringLiteral("超出上限的记录");
}

// Parses a stored list's text, keeping each U+FEFF that opens a string (lists an earlier
// version stored hold it raw, which Qt's reader would drop).
QJsonDocument parsedList(const QByteArray& text, QJsonParseError* error) {
    return QJsonDocument::fromJson(JsonText::escapedByteOrderMarks(text), error);
}

// Sets each of `going` aside (a file each) and stores `rest` (every other record's text, as
// stored) in the list's place. Those no file can take are kept in the store, in the same change
// as the list's, within the file's bound; when the store has no room for them either, the list
// stays whole under its key for the rest of the run.
void setRecordsAside(SettingsStore& store, const QString& key, QList<Going> going,
                     const QByteArray& rest) {
    if (store.fileWriteProblem()) {
        // Moving them out would be undone at every start and leave a file behind each time.
        const bool unreadable = std::any_of(going.cbegin(), going.cend(), [](const Going& g) {
            return g.entry.reason == StoredRecordList::Reason::unreadable;
        });
        const bool over = std::any_of(going.cbegin(), going.cend(), [](const Going& g) {
            return g.entry.reason != StoredRecordList::Reason::unreadable;
        });
        Console::line(QStringLiteral("❌ 设置文件无法写入：%1 中%2本次未载入，原样留在设置文件中")
                          .arg(Console::outsideText(key),
                               unreadable && over ? QStringLiteral("超出上限或无法解析的记录")
                                                  : recordsWhy(going.first().entry.reason)));
        for (const Going& g : going)
            store.noteSetAside(g.entry);
        return;
    }
    // The list's new text and the records kept in the store, changed together.
    QHash<QString, QVariant> changes{{key, rest}};
    for (Going& g : going) {
        SettingsStore::SetAsideEntry& entry = g.entry;
        if (const std::optional<QString> path = store.writeAsideFile(key, g.bytes)) {
            entry.file = *path;
            Console::line(QStringLiteral("❌ 已保存的 %1 中%2已单独另存为 %3，其余记录照常载入")
                              .arg(Console::outsideText(key), recordsWhy(entry.reason),
                                   Console::outsideText(*path)));
            continue;
        }
        // No file could be written: kept in the store, before the list loses them, under a key
        // that holds nothing else (nor other records of this start).
        for (int n = 1;; ++n) {
            const QString candidate =
                n == 1 ? key + QStringLiteral(".unreadable")
                       : key + QStringLiteral(".unreadable.") + QString::number(n);
            const bool taken = changes.contains(candidate) ||
                               (store.hasEntry(candidate) && store.dataValue(candidate) != g.bytes);
            if (!taken) {
                entry.storeKey = candidate;
                break;
            }
        }
        changes.insert(entry.storeKey, g.bytes);
    }
    // Within the file's own bound: the list's room is for the operator's changes.
    if (store.setValues(changes, SettingsStore::kMaxFileBytes)) {
        for (const Going& g : std::as_const(going))
            if (!g.entry.storeKey.isEmpty())
                Console::line(QStringLiteral("❌ 已保存的 %1 中%2已保留在 %3，其余记录照常载入")
                                  .arg(Console::outsideText(key), recordsWhy(g.entry.reason),
                                       Console::outsideText(g.entry.storeKey)));
    } else {
        // Nowhere to keep them: the list stays whole, and nothing of this run overwrites it.
        store.holdEntry(key);
        Console::line(QStringLiteral("❌ 已保存的 %1 中%2无处另存：整个列表原样留在设置文件中，"
                                     "本次运行不会更改")
                          .arg(Console::outsideText(key), recordsWhy(going.first().entry.reason)));
        for (Going& g : going)
            g.entry.storeKey.clear();
    }
    for (const Going& g : std::as_const(going))
        store.noteSetAside(g.entry);
}
}  // namespace

std::optional<QJsonArray> StoredRecordList::read(SettingsStore& store, const QString& key) {
    if (!store.hasEntry(key))
        return QJsonArray{};
    const std::optional<QByteArray> bytes = store.dataValue(key);
    if (bytes) {
        QJsonParseError error{};
        const QJsonDocument document = parsedList(*bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isArray())
            return document.array();
    }
    keepAside(store, key);
    return std::nullopt;
}

std::optional<QJsonArray> StoredRecordList::read(SettingsStore& store, const QString& key,
                                                 qsizetype maxCount) {
    return read(store, key, maxCount, RecordBound());
}

qsizetype StoredRecordList::countElements(QByteArrayView json, qsizetype limit) {
    qsizetype i = 0;
    const qsizetype n = json.size();
    while (i < n && isSpace(json[i]))
        ++i;
    if (i == n || json[i] != '[')
        return -1;
    int depth = 0;
    bool inString = false;
    bool any = false;  // an element has begun
    qsizetype commas = 0;
    for (++i; i < n; ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i;  // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                any = true;
                break;
            case '[':
            case '{':
                ++depth;
                any = true;
                break;
            case ']':
            case '}':
                if (depth == 0)
                    return any ? commas + 1 : 0;
                --depth;
                break;
            case ',':
                // Each comma at the top level follows one element and announces another.
                if (depth == 0 && ++commas >= limit)
                    return commas + 1;
                break;
            default:
                if (!isSpace(c))
                    any = true;
        }
    }
    return any ? commas + 1 : 0;
}

std::optional<StoredRecordList::OverlongField> StoredRecordList::firstOverlongField(
    QByteArrayView json, QLatin1StringView field, qsizetype limit) {
    const qsizetype n = json.size();
    int depth = 0;
    qsizetype record = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype begin = i;
            bool escaped = false;
            i = stringEnd(json, begin, escaped);
            // A key of a record of the array (depth 2) that names the field: count its value.
            if (depth != 2 || i >= n)
                continue;
            const qsizetype j = fieldValueStart(json, begin, i, escaped, field);
            if (j >= 0 && json[j] == '[') {
                const qsizetype count = countElements(json.sliced(j), limit);
                if (count > limit)
                    return OverlongField{record, count};
            }
            continue;
        }
        switch (c) {
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                --depth;
                break;
            case ',':
                if (depth == 1)
                    ++record;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

QByteArray StoredRecordList::text(const QJsonArray& array) {
    return JsonText::escapedByteOrderMarks(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

bool StoredRecordList::write(SettingsStore& store, const QString& key, const QJsonArray& array,
                             qint64 maxFileBytes) {
    return write(store, key, text(array), maxFileBytes);
}

bool StoredRecordList::write(SettingsStore& store, const QString& key, const QByteArray& text,
                             qint64 maxFileBytes) {
    return store.setValue(key, text, maxFileBytes);
}

QString StoredRecordList::fileFullMessage(bool english) {
    const QString limit = QString::number(kMaxFileBytes >> 20);
    return english ? QStringLiteral(
                         "Not saved: channels, groups, keywords, rules and gestures may take at "
                         "most %1 MiB of the settings file. Delete some to make room.")
                         .arg(limit)
                   : QStringLiteral(
                         "未保存：频道、组、关键词、规则和手势在设置文件中最多占用 %1 MiB。"
                         "请先删除一些以腾出空间。")
                         .arg(limit);
}

void StoredRecordList::keepAside(SettingsStore& store, const QString& key, Reason reason) {
    // Works on the entries as the file holds them, so a value this build cannot even
    // decode as a setting (bad base64, an unknown type) is kept just as well. Moved out of
    // the store into a file of its own, so keeping a list aside never makes the settings
    // file larger, and the same value is kept only once.
    if (!store.hasEntry(key))
        return;
    SettingsStore::SetAsideEntry entry{key, {}, reason, {}, {}};
    if (store.fileWriteProblem()) {
        // Moving it out would be undone at every start and leave a file behind each time.
        Console::line(
            QStringLiteral("❌ 设置文件无法写入：已保存的 %1 本次未载入，原样留在设置文件中")
                .arg(Console::outsideText(key)));
        store.noteSetAside(entry);
        return;
    }
    // Says why, as the alert does: a list over a bound can be read.
    const auto said = [&](const QString& where) {
        Console::line((reason == Reason::unreadable
                           ? QStringLiteral("❌ 无法解析已保存的 %1，原始数据已保留在 %2")
                           : QStringLiteral("❌ 已保存的 %1 超出上限，原始数据已保留在 %2"))
                          .arg(Console::outsideText(key), Console::outsideText(where)));
    };
    if (const std::optional<QString> path = store.moveEntryToFile(key)) {
        said(*path);
        entry.file = *path;
        store.noteSetAside(entry);
        return;
    }
    // No file could be written (a full disk, a folder we may not write): moved within the
    // store instead, under a key of its own, so the next save of the list cannot destroy it and
    // the file grows by the longer key only.
    const QString base = key + QStringLiteral(".unreadable");
    for (int n = 1;; ++n) {
        const QString asideKey = n == 1 ? base : base + QLatin1Char('.') + QString::number(n);
        switch (store.moveEntry(key, asideKey)) {
            case SettingsStore::EntryMove::occupied:
                continue;
            case SettingsStore::EntryMove::missing:
                return;
            case SettingsStore::EntryMove::moved:
                said(asideKey);
                entry.storeKey = asideKey;
                store.noteSetAside(entry);
                return;
            case SettingsStore::EntryMove::refused:
                // Nowhere to keep it: it stays under its key, and nothing of this run
                // overwrites it.
                store.holdEntry(key);
                Console::line(QStringLiteral("❌ 已保存的 %1 无处另存：原样留在设置文件中，"
                                             "本次运行不会更改")
                                  .arg(Console::outsideText(key)));
                store.noteSetAside(entry);
                return;
        }
    }
}

std::optional<QJsonArray> StoredRecordList::read(SettingsStore& store, const QString& key,
                                                 qsizetype maxCount, const RecordBound& recordBound,
                                                 const RecordReadable& readable) {
    if (!store.hasEntry(key))
        return QJsonArray{};
    const std::optional<QByteArray> bytes = store.dataValue(key);
    if (!bytes)
        return read(store, key);  // kept aside there
    const qsizetype counted = countElements(*bytes, maxCount);
    if (counted <= maxCount && !recordBound && !readable)
        return read(store, key);
    // Only the records that may load are looked at; those past the count are cut off whole.
    const std::optional<Elements> list = elements(*bytes, maxCount);
    if (!list)
        return read(store, key);  // not an array: kept aside there
    QList<qsizetype> over;
    QString firstWhy;
    for (qsizetype i = 0; recordBound && i < list->items.size(); ++i) {
        QString why = recordBound(list->items.at(i), i);
        if (why.isEmpty())
            continue;
        if (over.isEmpty())
            firstWhy = std::move(why);
        over.append(i);
    }
    const qsizetype excess = std::max<qsizetype>(list->count - maxCount, 0);
    if (over.isEmpty() && excess == 0 && !readable)
        return read(store, key);
    if (!over.isEmpty())
        Console::line(QStringLiteral("❌ 已保存的 %1 超出上限，未载入: %2")
                          .arg(Console::outsideText(key),
                               over.size() == 1 ? firstWhy
                                                : QStringLiteral("%1；另有 %2 条记录超出上限")
                                                      .arg(firstWhy)
                                                      .arg(over.size() - 1)));
    bool whole = list->end >= 0;
    for (qsizetype i = list->end; whole && i < bytes->size(); ++i)
        whole = isSpace(bytes->at(i));
    if (!whole && over.isEmpty() && excess == 0)
        return read(store, key);  // nothing to cut: read whole, or kept aside whole there
    if (!whole) {
        // Where the records begin and end cannot be told: the list goes aside whole, as one
        // that cannot be read.
        if (excess > 0)
            Console::line(
                QStringLiteral("❌ 已保存的 %1 超出上限，未载入: 至少 %2 条记录，最多 %3 条")
                    .arg(Console::outsideText(key))
                    .arg(counted)
                    .arg(maxCount));
        keepAside(store, key);
        return std::nullopt;
    }
    if (excess > 0)
        Console::line(
            QStringLiteral(
                "❌ 已保存的 %1 超出上限: %2 条记录，最多 %3 条；前 %3 条照常载入，其后 %4 "
                "条未载入")
                .arg(Console::outsideText(key))
                .arg(list->count)
                .arg(maxCount)
                .arg(excess));
    // The records of the given positions as one array, in their order.
    const auto arrayOf = [&](const QList<qsizetype>& positions) {
        QByteArray text("[");
        for (const qsizetype i : positions) {
            if (text.size() > 1)
                text += ',';
            text += list->items.at(i).toByteArray();
        }
        return text + ']';
    };
    QList<qsizetype> kept;  // positions of the records within their bounds
    for (qsizetype i = 0, next = 0; i < list->items.size(); ++i) {
        if (next < over.size() && over.at(next) == i)
            ++next;
        else
            kept.append(i);
    }
    QJsonParseError error{};
    const QJsonDocument document = parsedList(arrayOf(kept), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        // The others cannot be read either: the list goes aside whole, as stored.
        keepAside(store, key);
        return std::nullopt;
    }
    QJsonArray loaded = document.array();
    QList<qsizetype> unreadable;
    if (readable) {
        QJsonArray readableRecords;
        QList<qsizetype> readablePositions;
        for (qsizetype i = 0; i < loaded.size(); ++i) {
            if (readable(loaded.at(i))) {
                readableRecords.append(loaded.at(i));
                readablePositions.append(kept.at(i));
            } else {
                unreadable.append(kept.at(i));
            }
        }
        if (!unreadable.isEmpty()) {
            Console::line(QStringLiteral("❌ 无法解析已保存的 %1 中的 %2 条记录，未载入")
                              .arg(Console::outsideText(key))
                              .arg(unreadable.size()));
            loaded = readableRecords;
            kept = readablePositions;
        }
    }
    if (over.isEmpty() && excess == 0 && unreadable.isEmpty())
        return loaded;  // nothing goes: the stored text stays as it is
    QList<Going> going;
    if (!over.isEmpty())
        going.append(Going{{key, over, Reason::overBound, {}, {}, 0, 0}, arrayOf(over)});
    if (!unreadable.isEmpty())
        going.append(
            Going{{key, unreadable, Reason::unreadable, {}, {}, 0, 0}, arrayOf(unreadable)});
    if (excess > 0)
        going.append(Going{{key, {}, Reason::overCount, {}, {}, maxCount, excess},
                           '[' + list->beyond.toByteArray() + ']'});
    setRecordsAside(store, key, std::move(going), arrayOf(kept));
    return loaded;
}

std::optional<StoredRecordList::Elements> StoredRecordList::elements(QByteArrayView json,
                                                                     qsizetype maxItems) {
    const qsizetype n = json.size();
    qsizetype i = 0;
    while (i < n && isSpace(json[i]))
        ++i;
    if (i == n || json[i] != '[')
        return std::nullopt;
    Elements result;
    qsizetype beyondFrom = -1;  // where the first element past maxItems begins
    qsizetype beyondTo = -1;    // where the last one ends
    const auto take = [&](qsizetype begin, qsizetype last) {
        if (result.count++ < maxItems) {
            result.items.append(json.sliced(begin, last - begin + 1));
            return;
        }
        if (beyondFrom < 0)
            beyondFrom = begin;
        beyondTo = last + 1;
    };
    const auto done = [&](qsizetype end) {
        result.end = end;
        if (beyondFrom >= 0)
            result.beyond = json.sliced(beyondFrom, beyondTo - beyondFrom);
        return result;
    };
    int depth = 0;
    bool inString = false;
    bool afterComma = false;
    qsizetype begin = -1;  // where the element under way begins
    qsizetype last = -1;   // its last character so far
    for (++i; i < n; ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                i = std::min(i + 1, n - 1);  // the escaped character cannot end the string
            else if (c == '"')
                inString = false;
            last = i;
            continue;
        }
        if (isSpace(c))
            continue;
        if (depth == 0 && (c == ',' || c == ']')) {
            if (begin < 0) {
                // Only "[]" has no element; an empty one ("[,", ",]", ",,") is malformed.
                return done(c == ']' && !afterComma ? i + 1 : -1);
            }
            take(begin, last);
            begin = -1;
            if (c == ']')
                return done(i + 1);
            afterComma = true;
            continue;
        }
        if (begin < 0)
            begin = i;
        last = i;
        switch (c) {
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    if (begin >= 0)
        take(begin, last);  // cut off
    return done(-1);
}

QList<QByteArrayView> StoredRecordList::fieldValues(QByteArrayView record,
                                                    QLatin1StringView field) {
    QList<QByteArrayView> values;
    const qsizetype n = record.size();
    int depth = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = record[i];
        if (c == '"') {
            const qsizetype begin = i;
            bool escaped = false;
            i = stringEnd(record, begin, escaped);
            // A key of the object itself (depth 1) that names the field.
            if (depth != 1 || i >= n)
                continue;
            if (const qsizetype j = fieldValueStart(record, begin, i, escaped, field); j >= 0)
                values.append(record.sliced(j));
            continue;
        }
        switch (c) {
            case '[':
            case '{':
                ++depth;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return values;
}

std::optional<StoredRecordList::RecordTexts> StoredRecordList::recordTexts(
    const SettingsStore& store, const QString& key, qsizetype count) {
    const std::optional<QByteArray> bytes = store.dataValue(key);
    if (!bytes)
        return std::nullopt;
    RecordTexts texts{JsonText::escapedByteOrderMarks(*bytes), {}};
    // One past the count, to tell a list that holds more.
    const std::optional<Elements> list = elements(texts.text, count + 1);
    if (!list || list->end < 0 || list->count != count)
        return std::nullopt;
    texts.items = list->items;
    for (QByteArrayView& item : texts.items) {
        // Written anew, as the store writes an entry that only a lenient reader takes.
        if (!JsonText::isStandard(item))
            item = QByteArrayView();
    }
    return texts;
}
