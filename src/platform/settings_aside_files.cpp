#include "platform/settings_aside_files.h"

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>

#include "platform/durable_file.h"
#include "platform/settings_file_size.h"

namespace {

// The longest name an aside file gives a key, and what of a longer one's name it keeps before
// its digest.
constexpr qsizetype kMaxKeyNameChars = 96;
constexpr qsizetype kKeyNameStartChars = 48;

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

}  // namespace

SettingsAsideFiles::SettingsAsideFiles(const QString& settingsPath)
    : m_settingsPath(settingsPath),
      m_folder(QFileInfo(settingsPath).absolutePath()),
      m_fileName(QFileInfo(settingsPath).fileName()),
      m_stamp(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"))) {}

QString SettingsAsideFiles::keyName(const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    const QByteArray name = utf8.toPercentEncoding(QByteArray(), QByteArrayLiteral("~"));
    // UTF-8 carries every key but one holding a lone surrogate, which it writes as '?'.
    const bool exact = QString::fromUtf8(utf8) == key;
    if (exact && name.size() <= kMaxKeyNameChars)
        return QString::fromLatin1(name);
    qsizetype cut = std::min(kKeyNameStartChars, name.size());
    for (qsizetype i = std::max<qsizetype>(cut - 2, 0); i < cut; ++i)
        if (name.at(i) == '%')
            cut = i;  // not inside an escape
    const QByteArray units(reinterpret_cast<const char*>(key.utf16()),
                           key.size() * qsizetype(sizeof(char16_t)));
    const QByteArray digest =
        QCryptographicHash::hash(units, QCryptographicHash::Sha256).toHex().first(32);
    return QString::fromLatin1(name.first(cut) + '~' + digest);
}

QString SettingsAsideFiles::stampedName(const QString& prefix, int attempt) const {
    return m_folder + QLatin1Char('/') + prefix + m_stamp +
           (attempt == 0 ? QString() : QLatin1Char('-') + QString::number(attempt + 1));
}

std::optional<QString> SettingsAsideFiles::write(const QString& prefix, const QByteArray& bytes,
                                                 QString* error) {
    std::unique_lock lock(m_mutex);
    // Starts that could not write the settings file found the same bytes there again: the
    // file they kept is kept once. Only files of the same size are read; names are compared
    // as they are (a name filter would read the settings file's name as a pattern).
    if (!m_listing) {
        m_listing.emplace();
        const QFileInfoList inFolder = QDir(m_folder).entryInfoList(QDir::Files | QDir::Hidden);
        for (const QFileInfo& info : inFolder)
            if (info.fileName().startsWith(m_fileName + QLatin1Char('.')))
                m_listing->append({info.fileName(), info.size()});
    }
    for (const Listed& listed : std::as_const(*m_listing)) {
        if (listed.size != bytes.size() || !listed.name.startsWith(prefix))
            continue;
        const QString path = m_folder + QLatin1Char('/') + listed.name;
        QFile file(path);
        // Only a regular file is compared: a link or a pipe standing there is not opened.
        struct stat st {};
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            file.open(QIODevice::ReadOnly) && file.read(bytes.size() + 1) == bytes)
            return path;
    }
    // The settings file's own folder, as the settings file's write leaves it: the only folder
    // the store makes or sets the mode of.
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    int code = 0;
    const std::optional<QString> path = DurableFile::writeNew(
        m_folder, [&](int attempt) { return QFileInfo(stampedName(prefix, attempt)).fileName(); },
        {QByteArrayView(bytes)}, 0600, &code);
    if (!path) {
        if (error)
            *error = systemError(code);
        return std::nullopt;
    }
    m_listing->append({QFileInfo(*path).fileName(), bytes.size()});
    return path;
}

std::optional<QString> SettingsAsideFiles::writeForKey(const QString& key, const QByteArray& bytes,
                                                       QString* error) {
    return write(m_fileName + QLatin1Char('.') + keyName(key) + QStringLiteral(".unreadable-"),
                 bytes, error);
}

std::optional<QString> SettingsAsideFiles::writeEntries(
    const QList<std::pair<QString, QByteArray>>& entries, QString* error) {
    QByteArray bytes("{\n");
    for (qsizetype i = 0; i < entries.size(); ++i) {
        bytes += SettingsFileSize::keyText(entries[i].first) + ": " + entries[i].second;
        bytes += i + 1 < entries.size() ? ",\n" : "\n";
    }
    bytes += "}\n";
    return write(m_fileName + QStringLiteral(".unreadable-entries-"), bytes, error);
}

std::optional<QString> SettingsAsideFiles::keepSettingsFileAside(QString* error) {
    std::unique_lock lock(m_mutex);
    int code = 0;
    const QString prefix = m_fileName + QStringLiteral(".unreadable-");
    const std::optional<QString> path = DurableFile::moveToFreeName(
        m_settingsPath, [&](int attempt) { return stampedName(prefix, attempt); }, &code);
    if (!path && error)
        *error = systemError(code);
    if (path && m_listing)
        m_listing->append({QFileInfo(*path).fileName(), QFileInfo(*path).size()});
    return path;
}
