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

void StoredRecordList::write(SettingsStore& store, const QString& key, const QJsonArray& array) {
    store.setValue(key, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void StoredRecordList::keepAside(SettingsStore& store, const QString& key) {
    // Works on the entries as the file holds them, so a value this build cannot even
    // decode as a setting (bad base64, an unknown type) is kept just as well.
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
