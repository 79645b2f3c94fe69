#pragma once

#include <QByteArrayList>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

// Records of the stored lists as their managers store them, built as text for tests that plant
// a list in a settings file. Test thread only.

inline QByteArray compact(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

inline QByteArray listText(const QByteArrayList& records) {
    return '[' + records.join(',') + ']';
}

inline QByteArray groupRecord(const QString& name, qsizetype members) {
    QJsonArray ids;
    for (qsizetype i = 0; i < members; ++i)
        ids.append(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    return compact({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("channelIds"), ids},
                    {QStringLiteral("isActive"), true}});
}

// `samples` feature vectors of `length` values each.
inline QByteArray gestureRecord(const QString& name, qsizetype samples, qsizetype length) {
    QJsonArray sampleArray;
    for (qsizetype s = 0; s < samples; ++s) {
        QJsonArray values;
        for (qsizetype v = 0; v < length; ++v)
            values.append(0.25);
        sampleArray.append(values);
    }
    return compact({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                    {QStringLiteral("name"), name},
                    {QStringLiteral("phrase"), name + QStringLiteral(" phrase")},
                    {QStringLiteral("samples"), sampleArray}});
}

// `count` channel records, named by their position.
inline QByteArrayList channelRecords(qsizetype count) {
    QByteArrayList records;
    for (qsizetype i = 0; i < count; ++i)
        records.append(
            compact({{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {QStringLiteral("name"), QString::number(i)},
                     {QStringLiteral("color"), QStringLiteral("green")}}));
    return records;
}
