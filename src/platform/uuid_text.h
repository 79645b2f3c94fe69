#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

// UUIDs as the system writes them: 36 characters, upper case, no braces.
QString uuidString(const QUuid& uuid);

// A fresh random UUID in written form.
QString newUuidString();

// Reads the 36-character form in any letter case. Braces, other lengths and stray
// characters (which QUuid would partly accept) give nullopt.
std::optional<QUuid> parseUuid(QStringView text);
