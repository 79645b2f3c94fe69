#include "settings_test_folder.h"

#include <QFile>
#include <QJsonDocument>

QString SettingsTestFolder::freshPath() {
    return m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round));
}

QString SettingsTestFolder::filePath(const QString& name) const {
    return m_dir.filePath(name);
}

QJsonObject SettingsTestFolder::valuesInFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("values"))
        .toObject();
}

bool SettingsTestFolder::writeFileWithValues(const QString& path, const QJsonObject& values) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QJsonObject root{{QStringLiteral("format"), QStringLiteral("murmelot-settings")},
                           {QStringLiteral("version"), 1},
                           {QStringLiteral("values"), values}};
    return file.write(QJsonDocument(root).toJson()) > 0;
}
