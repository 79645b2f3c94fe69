#pragma once

#include <QByteArray>
#include <QString>
#include <limits>

#include "platform/settings_store.h"

// Takes the settings file of `store` to at least `left` and fewer than `left` + 4 bytes short of
// `bound` with an entry of its own, "filler" (data, stored past any bound as a move within the
// store would be): where a test of the room for a change starts. The file must be further from
// `bound` than that before. Test thread only.
inline bool fillSettingsFile(SettingsStore& store, qint64 bound, qint64 left) {
    constexpr qint64 kUnbounded = std::numeric_limits<qint64>::max();
    const QString key = QStringLiteral("filler");
    if (!store.setValue(key, QByteArray(), kUnbounded))
        return false;
    const qint64 room = bound - store.fileBytes();
    // Its base64 takes four bytes for every three.
    return room >= left &&
           store.setValue(key, QByteArray((room - left) / 4 * 3, 'f'), kUnbounded) &&
           bound - store.fileBytes() < left + 4;
}
