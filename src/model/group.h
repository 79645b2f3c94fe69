#pragma once

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QUuid>
#include <optional>

// A named set of channels. A plain value with identity by `id`. `channelIds` may name
// channels that no longer exist; readers skip them.
struct Group {
    QUuid id;
    QString name;
    std::optional<QString> icon;
    QList<QUuid> channelIds;
    bool isActive = false;
    bool textInputEnabled = false;
    bool lanShareEnabled = false;
    bool lanTextInputEnabled = false;
    // What a LAN client must give for this group, kept exactly as typed. A secret: never
    // written to logs or the console.
    std::optional<QString> accessPassword;

    // A password that is blank after trimming is not written.
    QJsonObject toJson() const;
    // Requires "id", "name", "channelIds" and "isActive"; a malformed optional key reads as
    // absent (icon, password) or false (the three switches).
    static std::optional<Group> fromJson(const QJsonValue& value);
    // What "Add Group" starts the editor from: a new id, active, every switch off.
    static Group blank();

    friend bool operator==(const Group&, const Group&) = default;
};
Q_DECLARE_METATYPE(Group)
