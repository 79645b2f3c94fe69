/*
 * Names files in a temporary folder and reads or writes settings files directly as JSON, without a
 * store in between. A test can so plant a file before a store opens it, or check what a store left
 * on disk.
 */
#include "settings_test_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

QString SettingsTestFolder::freshPath() {
    // Counts up before use, so the first name is s1.json. No file is created.
    return m_dir.filePath(QStringLiteral("s%1.json").arg(++m_round));
}

QString SettingsTestFolder::filePath(const QString& name) const {
    return m_dir.filePath(name);
}

QJsonObject SettingsTestFolder::valuesInFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Each step falls back to empty: text that does not parse, a root that is no object and a
    // missing "values" all give an empty object.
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

QByteArrayList SettingsTestFolder::asideFiles(const QString& path, const QString& key) {
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    // Names sort by their time stamp, then by the suffix of a second file in the same
    // millisecond ("-2" sorts after the bare stamp).
    QStringList names = folder.entryList(
        {info.fileName() + QLatin1Char('.') + key + QStringLiteral(".unreadable-*")}, QDir::Files,
        QDir::Name);
    QByteArrayList contents;
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        // A file that cannot be opened still adds an empty entry, so the list keeps one entry for
        // each file found.
        contents.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return contents;
}
