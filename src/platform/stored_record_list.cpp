#include "platform/stored_record_list.h"

#include <QJsonDocument>

#include "platform/console.h"

std::optional<QJsonArray> StoredRecordList::read(SettingsStore& store, const QString& key) {
    if (!store.hasEntry(key))
        return QJsonArray{};
    const std::optional<QByteArray> bytes = store.dataValue(key);
    if (bytes) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        if (error.error == QJsonParseError::NoError && document.isArray())
            return document.array();
    }
    keepAside(store, key);
    return std::nullopt;
}

std::optional<QJsonArray> StoredRecordList::read(SettingsStore& store, const QString& key,
                                                 qsizetype maxCount) {
    if (!store.hasEntry(key))
        return QJsonArray{};
    if (const std::optional<QByteArray> bytes = store.dataValue(key)) {
        const qsizetype count = countElements(*bytes, maxCount);
        if (count > maxCount) {
            Console::line(
                QStringLiteral("❌ 已保存的 %1 超出上限，未载入: 至少 %2 条记录，最多 %3 条")
                    .arg(key)
                    .arg(count)
                    .arg(maxCount));
            keepAside(store, key);
            return std::nullopt;
        }
    }
    return read(store, key);
}

qsizetype StoredRecordList::countElements(QByteArrayView json, qsizetype limit) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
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
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const qsizetype n = json.size();
    int depth = 0;
    qsizetype record = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = json[i];
        if (c == '"') {
            const qsizetype begin = i;
            bool escaped = false;
            for (++i; i < n && json[i] != '"'; ++i) {
                if (json[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            }
            // A key of a record of the array (depth 2) that names the field: count its value.
            if (depth != 2 || i >= n)
                continue;
            const QByteArrayView token = json.sliced(begin, i - begin + 1);
            bool named =
                token.size() == field.size() + 2 &&
                token.sliced(1, field.size()) == QByteArrayView(field.data(), field.size());
            if (!named && escaped) {
                // The parser unescapes keys: "channel\u0049ds" names the field just as well.
                const QJsonDocument key =
                    QJsonDocument::fromJson(QByteArray("[") + token.toByteArray() + ']');
                named = key.array().at(0).toString() == field;
            }
            if (!named)
                continue;
            qsizetype j = i + 1;
            while (j < n && isSpace(json[j]))
                ++j;
            if (j >= n || json[j] != ':')
                continue;
            ++j;
            while (j < n && isSpace(json[j]))
                ++j;
            if (j < n && json[j] == '[') {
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

void StoredRecordList::write(SettingsStore& store, const QString& key, const QJsonArray& array) {
    store.setValue(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void StoredRecordList::keepAside(SettingsStore& store, const QString& key) {
    // Works on the entries as the file holds them, so a value this build cannot even
    // decode as a setting (bad base64, an unknown type) is kept just as well. Moved out of
    // the store into a file of its own, so keeping a list aside never makes the settings
    // file larger, and the same value is kept only once.
    if (!store.hasEntry(key))
        return;
    if (const std::optional<QString> path = store.moveEntryToFile(key)) {
        Console::line(QStringLiteral("❌ 无法解析已保存的 %1，原始数据已保留在 %2").arg(key, *path));
        return;
    }
    // No file could be written (a full disk, a folder we may not write): kept in the store
    // instead, so the next save of the list cannot destroy it.
    const std::optional<QJsonValue> raw = store.rawEntry(key);
    if (!raw)
        return;
    const QString base = key + QStringLiteral(".unreadable");
    for (int n = 1;; ++n) {
        const QString asideKey = n == 1 ? base : base + QLatin1Char('.') + QString::number(n);
        const std::optional<QJsonValue> kept = store.rawEntry(asideKey);
        if (!kept) {
            store.setRawEntry(asideKey, *raw);
            Console::line(
                QStringLiteral("❌ 无法解析已保存的 %1，原始数据已保留在 %2").arg(key, asideKey));
            return;
        }
        if (*kept == *raw)
            return;  // already kept
    }
}
