#include "platform/settings_store.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <cmath>

#include "platform/console.h"

namespace {

constexpr auto kFormatName = "murmelot-settings";
constexpr int kFormatVersion = 1;

QString typeName(SettingsStore::Type type) {
    switch (type) {
        case SettingsStore::Type::boolean:
            return QStringLiteral("bool");
        case SettingsStore::Type::integer:
            return QStringLiteral("integer");
        case SettingsStore::Type::real:
            return QStringLiteral("double");
        case SettingsStore::Type::string:
            return QStringLiteral("string");
        case SettingsStore::Type::data:
            return QStringLiteral("data");
        case SettingsStore::Type::date:
            return QStringLiteral("date");
        case SettingsStore::Type::array:
            return QStringLiteral("array");
        case SettingsStore::Type::dictionary:
            return QStringLiteral("dictionary");
    }
    return {};
}

// Brings a supported value into the one representation the store keeps per type,
// or returns an invalid QVariant when the value (or something inside it) is unsupported.
QVariant normalised(const QVariant& value) {
    switch (value.typeId()) {
        case QMetaType::Bool:
        case QMetaType::LongLong:
        case QMetaType::Double:
        case QMetaType::QString:
        case QMetaType::QByteArray:
            return value;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
            return QVariant::fromValue<qint64>(value.toLongLong());
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            const qulonglong raw = value.toULongLong();
            if (raw > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
                return {};
            return QVariant::fromValue<qint64>(static_cast<qint64>(raw));
        }
        case QMetaType::Float:
            return QVariant::fromValue<double>(value.toDouble());
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return {};
            return QVariant::fromValue(date.toUTC());
        }
        case QMetaType::QStringList: {
            QVariantList list;
            for (const QString& s : value.toStringList())
                list.append(s);
            return list;
        }
        case QMetaType::QVariantList: {
            QVariantList list;
            for (const QVariant& element : value.toList()) {
                QVariant n = normalised(element);
                if (!n.isValid())
                    return {};
                list.append(n);
            }
            return list;
        }
        case QMetaType::QVariantMap: {
            QVariantMap map;
            const QVariantMap source = value.toMap();
            for (auto it = source.cbegin(); it != source.cend(); ++it) {
                QVariant n = normalised(it.value());
                if (!n.isValid())
                    return {};
                map.insert(it.key(), n);
            }
            return map;
        }
        default:
            return {};
    }
}

// Equality that also requires the same stored type (QVariant's own == treats 1 and 1.0
// as equal, which would hide a change of type).
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId())
        return false;
    if (a.typeId() == QMetaType::QVariantList) {
        const QVariantList la = a.toList(), lb = b.toList();
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!sameValue(la[i], lb[i]))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::QVariantMap) {
        const QVariantMap ma = a.toMap(), mb = b.toMap();
        if (ma.keys() != mb.keys())
            return false;
        for (auto it = ma.cbegin(); it != ma.cend(); ++it)
            if (!sameValue(it.value(), mb.value(it.key())))
                return false;
        return true;
    }
    if (a.typeId() == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return a == b;
}

QJsonObject encode(const QVariant& value) {
    const auto type = SettingsStore::typeOf(value);
    QJsonObject entry{{QStringLiteral("type"), typeName(*type)}};
    QJsonValue encoded;
    switch (*type) {
        case SettingsStore::Type::boolean:
            encoded = value.toBool();
            break;
        // As text: JSON numbers are doubles in most readers and would lose precision.
        case SettingsStore::Type::integer:
            encoded = QString::number(value.toLongLong());
            break;
        case SettingsStore::Type::real: {
            const double d = value.toDouble();
            if (std::isfinite(d))
                encoded = d;
            else
                encoded = std::isnan(d) ? QStringLiteral("nan")
                                        : (d > 0 ? QStringLiteral("inf") : QStringLiteral("-inf"));
            break;
        }
        case SettingsStore::Type::string:
            encoded = value.toString();
            break;
        case SettingsStore::Type::data:
            encoded = QString::fromLatin1(value.toByteArray().toBase64());
            break;
        case SettingsStore::Type::date:
            encoded = value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
            break;
        case SettingsStore::Type::array: {
            QJsonArray array;
            for (const QVariant& element : value.toList())
                array.append(encode(element));
            encoded = array;
            break;
        }
        case SettingsStore::Type::dictionary: {
            QJsonObject object;
            const QVariantMap map = value.toMap();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                object.insert(it.key(), encode(it.value()));
            encoded = object;
            break;
        }
    }
    entry.insert(QStringLiteral("value"), encoded);
    return entry;
}

std::optional<QVariant> decode(const QJsonValue& json) {
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject entry = json.toObject();
    const QString type = entry.value(QStringLiteral("type")).toString();
    const QJsonValue raw = entry.value(QStringLiteral("value"));
    if (type == QLatin1String("bool")) {
        if (!raw.isBool())
            return std::nullopt;
        return QVariant(raw.toBool());
    }
    if (type == QLatin1String("integer")) {
        bool ok = false;
        const qint64 v = raw.toString().toLongLong(&ok);
        if (!raw.isString() || !ok)
            return std::nullopt;
        return QVariant::fromValue<qint64>(v);
    }
    if (type == QLatin1String("double")) {
        if (raw.isDouble())
            return QVariant(raw.toDouble());
        const QString s = raw.toString();
        if (s == QLatin1String("nan"))
            return QVariant(std::nan(""));
        if (s == QLatin1String("inf"))
            return QVariant(std::numeric_limits<double>::infinity());
        if (s == QLatin1String("-inf"))
            return QVariant(-std::numeric_limits<double>::infinity());
        return std::nullopt;
    }
    if (type == QLatin1String("string")) {
        if (!raw.isString())
            return std::nullopt;
        return QVariant(raw.toString());
    }
    if (type == QLatin1String("data")) {
        if (!raw.isString())
            return std::nullopt;
        auto result = QByteArray::fromBase64Encoding(raw.toString().toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        return QVariant(*result);
    }
    if (type == QLatin1String("date")) {
        const QDateTime date = QDateTime::fromString(raw.toString(), Qt::ISODateWithMs);
        if (!raw.isString() || !date.isValid())
            return std::nullopt;
        return QVariant(date.toUTC());
    }
    if (type == QLatin1String("array")) {
        if (!raw.isArray())
            return std::nullopt;
        QVariantList list;
        for (const QJsonValue& element : raw.toArray()) {
            auto decoded = decode(element);
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (type == QLatin1String("dictionary")) {
        if (!raw.isObject())
            return std::nullopt;
        QVariantMap map;
        const QJsonObject object = raw.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            auto decoded = decode(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

}  // namespace

SettingsStore::SettingsStore(const QString& filePath, QObject* parent)
    : QObject(parent), m_filePath(filePath) {
    load();
}

SettingsStore::~SettingsStore() {
    flush();
}

SettingsStore& SettingsStore::standard() {
    static SettingsStore* store = new SettingsStore(standardFilePath());
    return *store;
}

QString SettingsStore::standardFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Murmelot/settings.json");
}

std::optional<SettingsStore::Type> SettingsStore::typeOf(const QVariant& value) {
    const QVariant n = normalised(value);
    switch (n.typeId()) {
        case QMetaType::Bool:
            return Type::boolean;
        case QMetaType::LongLong:
            return Type::integer;
        case QMetaType::Double:
            return Type::real;
        case QMetaType::QString:
            return Type::string;
        case QMetaType::QByteArray:
            return Type::data;
        case QMetaType::QDateTime:
            return Type::date;
        case QMetaType::QVariantList:
            return Type::array;
        case QMetaType::QVariantMap:
            return Type::dictionary;
        default:
            return std::nullopt;
    }
}

void SettingsStore::load() {
    struct stat st {};
    if (::stat(QFile::encodeName(m_filePath).constData(), &st) != 0 && errno == ENOENT)
        return;  // a first start
    // A file we cannot read may still hold every setting: never move it or write over it.
    // Only the bytes of a file that was read in full are judged below; at most one byte more
    // than the bound is read, so a file that grows meanwhile cannot make us read it all.
    QFile file(m_filePath);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(kMaxFileBytes + 1);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        m_readOnly = true;
        Console::line(QStringLiteral("❌ 无法打开设置文件 %1: %2；本次运行的设置更改不会保存")
                          .arg(m_filePath, file.errorString()));
        return;
    }
    file.close();
    if (bytes.size() > kMaxFileBytes) {
        keepFileAside(QStringLiteral("设置文件超过 %1 MiB 上限，未载入").arg(kMaxFileBytes >> 20));
        return;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        root.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName) ||
        !root.value(QStringLiteral("values")).isObject()) {
        keepFileAside(QStringLiteral("设置文件无法读取"));
        return;
    }
    const QJsonObject values = root.value(QStringLiteral("values")).toObject();
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (auto decoded = decode(it.value()))
            m_values.insert(it.key(), *decoded);
        else
            m_undecodable.insert(it.key(), it.value());
    }
}

void SettingsStore::keepFileAside(const QString& why) {
    // Never write over a file we did not load: keep it for the operator to recover.
    const QString aside =
        m_filePath + QStringLiteral(".unreadable-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmsszzz"));
    const bool moved = QFile::rename(m_filePath, aside);
    // A file that could not be moved stays where it is, so it must not be replaced.
    m_readOnly = !moved;
    if (moved)
        Console::line(QStringLiteral("❌ %1，已另存为 %2；本次以默认设置启动").arg(why, aside));
    else
        Console::line(
            QStringLiteral("❌ %1，也无法另存为 %2；本次运行的设置更改不会保存").arg(why, aside));
}

bool SettingsStore::writeFile() {
    // Caller holds m_writeMutex, not m_mutex.
    if (m_readOnly)
        return false;  // reported once, when the file could not be read
    QJsonObject values;
    {
        std::unique_lock lock(m_mutex);
        values = m_undecodable;
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            values.insert(it.key(), encode(it.value()));
    }
    const QJsonObject root{{QStringLiteral("format"), QLatin1String(kFormatName)},
                           {QStringLiteral("version"), kFormatVersion},
                           {QStringLiteral("values"), values}};

    const QFileInfo info(m_filePath);
    QDir().mkpath(info.absolutePath());
    QFile::setPermissions(info.absolutePath(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly)) {
        Console::line(
            QStringLiteral("❌ 无法写入设置文件 %1: %2").arg(m_filePath, file.errorString()));
        return false;
    }
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // A short write is not an error to QSaveFile (a full disk or a size limit gives one),
    // so check the count: committing a cut-off document would destroy every setting.
    const QByteArray bytes = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        file.commit();
        Console::line(QStringLiteral("❌ 无法写入设置文件 %1: 写入不完整").arg(m_filePath));
        return false;
    }
    if (!file.commit()) {
        Console::line(
            QStringLiteral("❌ 无法写入设置文件 %1: %2").arg(m_filePath, file.errorString()));
        return false;
    }
    return true;
}

void SettingsStore::writeNow() {
    m_pending = false;
    m_lastWrite = std::chrono::steady_clock::now();
    ++m_writes;
    m_unsaved = !writeFile();
}

void SettingsStore::changedOnDisk() {
    if (m_readOnly)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (!m_scheduled && (!m_lastWrite || now - *m_lastWrite >= kWriteInterval)) {
        writeNow();
        return;
    }
    m_pending = true;
    if (m_scheduled)
        return;
    m_scheduled = true;
    scheduleWrite(
        std::chrono::ceil<std::chrono::milliseconds>(*m_lastWrite + kWriteInterval - now));
}

void SettingsStore::scheduleWrite(std::chrono::milliseconds delay) {
    const auto arm = [this, delay] {
        QTimer::singleShot(std::max(delay, std::chrono::milliseconds(0)), this, [this] {
            {
                std::unique_lock writeLock(m_writeMutex);
                m_scheduled = false;
            }
            flush();
        });
    };
    // The timer belongs to the store's thread, whichever thread stored the value.
    if (QThread::currentThread() == thread())
        arm();
    else
        QMetaObject::invokeMethod(this, arm, Qt::QueuedConnection);
}

void SettingsStore::flush() {
    std::unique_lock writeLock(m_writeMutex);
    if (m_pending)
        writeNow();
}

int SettingsStore::fileWriteCount() const {
    std::unique_lock writeLock(m_writeMutex);
    return m_writes;
}

void SettingsStore::announce(const QString& key) {
    if (QThread::currentThread() == thread()) {
        emit valueChanged(key);
    } else {
        QMetaObject::invokeMethod(
            this, [this, key] { emit valueChanged(key); }, Qt::QueuedConnection);
    }
}

bool SettingsStore::contains(const QString& key) const {
    std::unique_lock lock(m_mutex);
    return m_values.contains(key);
}

bool SettingsStore::hasEntry(const QString& key) const {
    std::unique_lock lock(m_mutex);
    return m_values.contains(key) || m_undecodable.contains(key);
}

QStringList SettingsStore::keys() const {
    std::unique_lock lock(m_mutex);
    return m_values.keys();
}

QVariant SettingsStore::lookup(const QString& key) const {
    std::unique_lock lock(m_mutex);
    auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return *it;
    return m_defaults.value(key);
}

QVariant SettingsStore::value(const QString& key) const {
    return lookup(key);
}

template <typename T>
std::optional<T> SettingsStore::typed(const QString& key, Type type) const {
    std::unique_lock lock(m_mutex);
    for (const auto* domain : {&m_values, &m_defaults}) {
        auto it = domain->constFind(key);
        if (it != domain->cend() && typeOf(*it) == type)
            return it->template value<T>();
    }
    return std::nullopt;
}

std::optional<bool> SettingsStore::boolValue(const QString& key) const {
    return typed<bool>(key, Type::boolean);
}
std::optional<qint64> SettingsStore::integerValue(const QString& key) const {
    return typed<qint64>(key, Type::integer);
}
std::optional<double> SettingsStore::doubleValue(const QString& key) const {
    return typed<double>(key, Type::real);
}
std::optional<QString> SettingsStore::stringValue(const QString& key) const {
    return typed<QString>(key, Type::string);
}
std::optional<QByteArray> SettingsStore::dataValue(const QString& key) const {
    return typed<QByteArray>(key, Type::data);
}
std::optional<QDateTime> SettingsStore::dateValue(const QString& key) const {
    return typed<QDateTime>(key, Type::date);
}
std::optional<QVariantList> SettingsStore::arrayValue(const QString& key) const {
    return typed<QVariantList>(key, Type::array);
}
std::optional<QVariantMap> SettingsStore::dictionaryValue(const QString& key) const {
    return typed<QVariantMap>(key, Type::dictionary);
}

bool SettingsStore::setValue(const QString& key, const QVariant& value) {
    const QVariant stored = normalised(value);
    if (!stored.isValid())
        return false;
    std::unique_lock writeLock(m_writeMutex);
    bool changed = false;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_values.find(key);
        changed = it == m_values.end() || !sameValue(*it, stored);
        m_values.insert(key, stored);
        m_undecodable.remove(key);
    }
    // A value the file already holds is not written again: windows and managers store what
    // they resolved at every start, and each write waits for the disk.
    if (changed || m_unsaved)
        changedOnDisk();
    writeLock.unlock();
    if (changed)
        announce(key);
    return true;
}

void SettingsStore::remove(const QString& key) {
    std::unique_lock writeLock(m_writeMutex);
    bool existed = false;
    {
        std::unique_lock lock(m_mutex);
        existed = m_values.remove(key) > 0;
        existed = m_undecodable.contains(key) || existed;
        m_undecodable.remove(key);
    }
    if (!existed)
        return;
    changedOnDisk();
    writeLock.unlock();
    announce(key);
}

void SettingsStore::registerDefaults(const QVariantMap& defaults) {
    std::unique_lock lock(m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it) {
        const QVariant n = normalised(it.value());
        if (n.isValid())
            m_defaults.insert(it.key(), n);
    }
}

std::optional<QJsonValue> SettingsStore::rawEntry(const QString& key) const {
    std::unique_lock lock(m_mutex);
    auto it = m_values.constFind(key);
    if (it != m_values.cend())
        return QJsonValue(encode(*it));
    if (m_undecodable.contains(key))
        return m_undecodable.value(key);
    return std::nullopt;
}

void SettingsStore::setRawEntry(const QString& key, const QJsonValue& entry) {
    const std::optional<QVariant> decoded = decode(entry);
    std::unique_lock writeLock(m_writeMutex);
    bool changed = false;
    {
        std::unique_lock lock(m_mutex);
        auto it = m_values.find(key);
        if (decoded) {
            changed = it == m_values.end() || !sameValue(*it, *decoded);
            m_values.insert(key, *decoded);
            m_undecodable.remove(key);
        } else {
            changed = it != m_values.end();
            if (changed)
                m_values.erase(it);
            m_undecodable.insert(key, entry);
        }
    }
    changedOnDisk();
    writeLock.unlock();
    if (changed)
        announce(key);
}
