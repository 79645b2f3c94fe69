#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <optional>

#include "platform/settings_store.h"

// How the settings store keeps a value and writes it as an entry of its file: the one
// representation per type, the entry object {"type": …, "value": …} and its text.
//
// Thread rules: none; pure functions.
class SettingsValueCodec {
public:
    using Type = SettingsStore::Type;

    // `value` in the one representation the store keeps for its type, or an invalid QVariant
    // when it (or something inside it) is of a type the store cannot keep.
    static QVariant normalised(const QVariant& value);
    // Equality that also requires the same stored type (QVariant's own == treats 1 and 1.0 as
    // equal, which would hide a change of type), and keeps -0 and 0 apart.
    static bool sameValue(const QVariant& a, const QVariant& b);

    // The entry object of a normalised value, and the value of an entry object (nullopt when
    // it is not an entry this build can decode).
    static QJsonObject encode(const QVariant& value);
    static std::optional<QVariant> decode(const QJsonValue& entry);

    // An entry's text as compact JSON: standard JSON that Qt's reader takes back as it was
    // (every U+FEFF escaped), and never much larger than any text that reads as the same value.
    static QByteArray compactText(const QJsonValue& entry);
    // An entry's text as the file holds it when a value a caller stored is written: objects as
    // the indented document lays them out at the depth of an entry, anything else compact.
    static QByteArray indentedText(const QJsonValue& entry);

    // The size of the text indentedText() writes for a normalised value. `text` receives that
    // text, except for data, whose text (its base64) the writer encodes on its own thread: its
    // size follows from the count of its bytes.
    static qint64 valueTextBytes(const QVariant& value, QByteArray& text);
    // The same for a value the store read or moves rather than one a caller stored: its text
    // compact, so that no layout makes it many times the size of the text it was read from
    // (nesting indented a level per depth would); data as valueTextBytes() counts it.
    static qint64 compactTextBytes(const QVariant& value, QByteArray& text);
};
