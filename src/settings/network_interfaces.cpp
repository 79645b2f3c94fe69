/*
 * Reads interface kinds and the default route from small kernel text files and picks the address
 * to show. For a blank name, localIPv4Address() goes through automaticInterface(), which looks up
 * the default route and matches it against the caller's entries. A file that cannot be opened
 * reads as empty, so the lookup falls through to the next choice instead of reporting an error.
 */
#include "settings/network_interfaces.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <limits>

namespace {

QByteArray readBounded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(NetworkInterfaces::kMaxFileBytes);
}

}  // namespace

NetworkInterfaces::NetworkInterfaces() : NetworkInterfaces(Paths{}) {}

NetworkInterfaces::NetworkInterfaces(Paths paths) : m_paths(std::move(paths)) {}

// Linux limits a name to 15 bytes plus the closing zero. The length is taken in UTF-8, so six
// Chinese characters, 18 bytes, are refused.
bool NetworkInterfaces::isPlainInterfaceName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0)) &&
           name.toUtf8().size() <= 15;
}

QString NetworkInterfaces::displayKind(const QString& name, bool english) const {
    if (!isPlainInterfaceName(name))
        return name;
    const QString folder = m_paths.sysfsNet + QLatin1Char('/') + name;
    QByteArray devType;
    for (const QByteArray& line : readBounded(folder + QStringLiteral("/uevent")).split('\n'))
        if (line.startsWith("DEVTYPE="))
            devType = line.mid(8).trimmed();
    if (devType == "wlan")
        return QStringLiteral("Wi-Fi");
    if (devType == "wwan")
        return english ? QStringLiteral("Cellular") : QStringLiteral("蜂窝网络");
    if (devType == "bluetooth")
        return english ? QStringLiteral("Bluetooth") : QStringLiteral("蓝牙");
    const QByteArray type = readBounded(folder + QStringLiteral("/type")).trimmed();
    // Type 1 alone is not enough, since virtual links such as bridges report it too; the device
    // entry points to the hardware behind the interface.
    if (devType.isEmpty() && type == "1" && QFileInfo::exists(folder + QStringLiteral("/device")))
        return english ? QStringLiteral("Ethernet") : QStringLiteral("以太网");
    return name;
}

std::optional<QString> NetworkInterfaces::defaultRouteInterface() const {
    // Lines: Iface Destination Gateway Flags RefCnt Use Metric Mask …, numbers in hex.
    const QList<QByteArray> lines = readBounded(m_paths.routeTable).split('\n');
    std::optional<QString> best;
    qint64 bestMetric = std::numeric_limits<qint64>::max();
    // Starts at 1 to skip the header line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool flagsOk = false;
        const uint flags = fields.at(3).toUInt(&flagsOk, 16);
        const bool up = flagsOk && (flags & 0x1);
        if (!up || fields.at(1) != "00000000" || fields.at(7) != "00000000")
            continue;
        bool metricOk = false;
        // The metric is decimal, unlike the flags and addresses.
        const qint64 metric = fields.at(6).toLongLong(&metricOk, 10);
        if (!metricOk)
            continue;
        // Strictly less, so of two routes with equal metrics the earlier line wins; with 600 and
        // then 100, the second replaces the first.
        if (metric < bestMetric) {
            bestMetric = metric;
            best = QString::fromUtf8(fields.at(0));
        }
    }
    return best;
}

std::optional<QString> NetworkInterfaces::automaticInterface(
    const QList<NetworkInterfaceEntry>& entries) const {
    if (entries.isEmpty())
        return std::nullopt;
    // A route over an interface that the caller did not list is passed over in favour of the first
    // entry.
    if (const std::optional<QString> route = defaultRouteInterface())
        for (const NetworkInterfaceEntry& entry : entries)
            if (entry.name == *route)
                return entry.name;
    return entries.first().name;
}

QString NetworkInterfaces::localIPv4Address(const QString& interfaceName,
                                            const QList<NetworkInterfaceEntry>& entries) const {
    const QString name = interfaceName.trimmed();
    // A name that is given but not listed does not fall back to the automatic choice; it ends in
    // the dash below.
    const std::optional<QString> chosen = name.isEmpty() ? automaticInterface(entries) : name;
    if (!chosen)
        return kMissingAddress;
    for (const NetworkInterfaceEntry& entry : entries)
        if (entry.name == *chosen)
            return entry.ipv4;
    return kMissingAddress;
}
