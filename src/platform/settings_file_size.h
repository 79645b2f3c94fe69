#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// What the settings file's text takes, entry by entry, kept as the entries change, so that a
// change is judged against the file's bound without encoding the file. The file is laid out as
// the indented JSON document lays it out: head(), one line per entry (indent, key, colon, text,
// separator), tail().
//
// Thread rules: none of its own; the store calls it under its lock.
class SettingsFileSize {
public:
    static QByteArray head();
    static QByteArray tail();
    // A key as the file writes it, quotes included.
    static QByteArray keyText(const QString& key);
    // What an entry with `textBytes` of text adds to the file: its indent, key, colon and
    // separator ("," and a line end; the last entry's has no comma, which the file's size takes
    // off).
    static qint64 lineBytes(const QString& key, qint64 textBytes);

    // Counts the entry under `key` as `textBytes` of text (-1: no entry).
    void count(const QString& key, qint64 textBytes);
    bool contains(const QString& key) const { return m_lines.contains(key); }
    // The text counted for `key`; -1 when there is no entry.
    qint64 textBytes(const QString& key) const;
    // The size of the file with the entries of `changes` given as many bytes of text (-1:
    // removed).
    qint64 fileBytes(const QHash<QString, qint64>& changes = {}) const;

private:
    QHash<QString, qint64> m_lines;  // what each entry's line takes
    qint64 m_sum = 0;
};
