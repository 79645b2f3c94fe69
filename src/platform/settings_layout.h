#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// The one reader of a settings file's layout. Every road that loads a settings file takes its
// entries from here and each entry's value from that entry's own text, so what a run holds is
// exactly what the next start reads from the file the run wrote.
//
// The file is one JSON object; its "format" names a settings file and its "values" is an
// object whose members are the entries. Keys are read as a JSON parser reads them (escapes
// decoded, a U+FEFF that opens a key kept, raw or escaped); of a key written twice (in
// "values", or "values" itself) the last counts. The text of each entry is judged on its own,
// by the parser, when the store decodes it: a damaged entry does not make the file unreadable.
//
// Thread rules: none; pure functions.
class SettingsLayout {
public:
    static constexpr const char* kFormatName = "murmelot-settings";

    // An entry's key and where its text is in the file's bytes.
    struct Entry {
        QString key;
        qsizetype from = 0;
        qsizetype size = 0;
    };
    // The entries of `bytes`, each key once, in the order of their last writing; nullopt when
    // `bytes` is not a settings file: not one JSON object (everything outside "values" judged by
    // the JSON parser), no "format" naming kFormatName, no object "values", or a key no JSON
    // parser takes. A byte-order mark that opens the file is passed over. Linear in the size of
    // `bytes`.
    static std::optional<QList<Entry>> entries(QByteArrayView bytes);

    // The JSON value `text` holds, read in place (copied only to escape a raw U+FEFF, which Qt's
    // reader would drop where it opens a string); nullopt when it is not one.
    static std::optional<QJsonValue> parsedValue(QByteArrayView text);
    // The base64 text of an entry written exactly as {"type": "data", "value": "..."} (members
    // in either order, any spacing, no escapes); nullopt for any other entry.
    static std::optional<QByteArrayView> plainDataEntry(QByteArrayView text);
    // An entry's `text` with each negative zero that stands as the value of a "double" entry (at
    // any depth of arrays and dictionaries) written as the text "-0", which the decoder reads
    // with its sign (Qt's JSON values read such a number as 0); nullopt when there is none.
    static std::optional<QByteArray> signedText(QByteArrayView text);
};
