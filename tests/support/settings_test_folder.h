#pragma once

#include <QByteArrayList>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

// A private temporary folder for settings files, removed with the object. freshPath()
// names a file no earlier call named, so each test opens its own empty store.
// Test thread only.
class SettingsTestFolder {
public:
    QString freshPath();
    QString filePath(const QString& name) const;

    // The "values" object of a settings file as it is on disk; empty when the file is
    // missing or unreadable.
    static QJsonObject valuesInFile(const QString& path);
    // Writes a settings file holding exactly `values` (raw entries as the store keeps them,
    // {"type": …, "value": …}), so a test can plant entries the store cannot decode.
    static bool writeFileWithValues(const QString& path, const QJsonObject& values);

    // The contents of the files the store at `path` set `key` aside into
    // ("<file>.<key>.unreadable-…"), oldest first.
    static QByteArrayList asideFiles(const QString& path, const QString& key);

private:
    QTemporaryDir m_dir;
    int m_round = 0;
};
