#include "stored_record_list.h"

#include <QJsonDocument>

#include "console.h"

std::optional<QJsonArray> StoredRecordList::read(SettingsStore& store, const QString& key) {
    if (!store.contains(key))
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
    const QVariant raw = store.value(key);
    if (!raw.isValid())
        return;
    const QString base = key + QStringLiteral(".unreadable");
    for (int n = 1;; ++n) {
        const QString asideKey = n == 1 ? base : base + QLatin1Char('.') + QString::number(n);
        if (!store.contains(asideKey)) {
            store.setValue(asideKey, raw);
            Console::line(
                QStringLiteral("❌ 无法解析已保存的 %1，原始数据已保留在 %2").arg(key, asideKey));
            return;
        }
        const QVariant kept = store.value(asideKey);
        if (kept.typeId() == raw.typeId() && kept == raw)
            return;  // already kept
    }
}
