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
