/*
 * Sizes the settings file by arithmetic: count() keeps one line size per key and their sum, and
 * fileBytes() applies proposed changes to that sum without storing them. The store's writer builds
 * the file from the same head(), keyText() and tail(), so its layout and lineBytes() must change
 * together.
 */
#include "platform/settings_file_size.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "platform/json_text.h"
#include "platform/settings_layout.h"

namespace {
constexpr int kFormatVersion = 1;
}  // namespace

QByteArray SettingsFileSize::head() {
    return QByteArray("{\n    \"format\": \"") + SettingsLayout::kFormatName +
           "\",\n    \"values\": {\n";
}

QByteArray SettingsFileSize::tail() {
    return "    },\n    \"version\": " + QByteArray::number(kFormatVersion) + "\n}\n";
}

QByteArray SettingsFileSize::keyText(const QString& key) {
    // A JSON document needs a container at its top, so the key goes through an array whose
    // brackets are cut off.
    const QByteArray text = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
    return JsonText::escapedByteOrderMarks(text.sliced(1, text.size() - 2));
}

qint64 SettingsFileSize::lineBytes(const QString& key, qint64 textBytes) {
    // Eight spaces, ": " and ",\n" surround key and text: key a with text true takes 8 + 3 + 2 + 4
    // + 2 = 19.
    return 8 + keyText(key).size() + 2 + textBytes + 2;
}

void SettingsFileSize::count(const QString& key, qint64 textBytes) {
    // take() gives 0 for an uncounted key, so recounting never adds an entry twice.
    m_sum -= m_lines.take(key);
    if (textBytes < 0)
        return;
    const qint64 bytes = lineBytes(key, textBytes);
    m_lines.insert(key, bytes);
    m_sum += bytes;
}

qint64 SettingsFileSize::textBytes(const QString& key) const {
    const auto line = m_lines.constFind(key);
    return line == m_lines.cend() ? -1 : *line - lineBytes(key, 0);
}

qint64 SettingsFileSize::fileBytes(const QHash<QString, qint64>& changes) const {
    static const qint64 kShellBytes = head().size() + tail().size();
    qint64 entries = m_sum;
    qsizetype count = m_lines.size();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (const auto old = m_lines.constFind(it.key()); old != m_lines.cend()) {
            entries -= *old;
            --count;
        }
        if (*it >= 0) {
            entries += lineBytes(it.key(), *it);
            ++count;
        }
    }
    // Without entries there is no comma to take off.
    return kShellBytes + entries - (count > 0 ? 1 : 0);
}
