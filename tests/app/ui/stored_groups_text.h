#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <initializer_list>

// The stored text of a list of active groups, one a count of `memberCounts`, each with that
// many fresh member ids: a count over the member bound makes a record the start sets aside.
inline QByteArray storedGroupsText(std::initializer_list<int> memberCounts) {
    QJsonArray groups;
    for (const int members : memberCounts) {
        QJsonArray ids;
        for (int i = 0; i < members; ++i)
            ids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
        groups.append(
            QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                        {QStringLiteral("name"), QString::number(members)},
                        {QStringLiteral("channelIds"), ids},
                        {QStringLiteral("isActive"), true}});
    }
    return QJsonDocument(groups).toJson(QJsonDocument::Compact);
}
