/*
 * Works out the name this computer shows on the network and lists its IPv4 interfaces. The display
 * name comes from the process's host name; only when that gives no label does it go through
 * localComputerName() and sanitizeHostLabel(). The interface list is built separately and shares
 * no state with the names.
 */
#include "platform/local_host.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <QMap>

QString localComputerName(const ComputerNameSource& source) {
    const QString name = source.computerName().value_or(QString()).trimmed();
    return name.isEmpty() ? kFallbackComputerName : name;
}

QString sanitizeHostLabel(const QString& name) {
    const QString trimmed = name.trimmed();
    QString label;
    label.reserve(trimmed.size());
    // Goes by code points, not UTF-16 units, so a letter stored as a surrogate pair is tested
    // whole. "Anna's Mac_2" becomes "Annas-Mac_2".
    for (const uint scalar : trimmed.toUcs4()) {
        const char32_t c = scalar;
        if (c == U' ' || c == U'-')
            label.append(QLatin1Char('-'));
        else if (c == U'_')
            label.append(QLatin1Char('_'));
        else if (QChar::isLetterOrNumber(c))
            label.append(QString::fromUcs4(&c, 1));
    }
    return label;
}

QString localHostDisplayName(const ComputerNameSource& source) {
    const QString hostName = source.processHostName().trimmed();
    QString label;
    if (!hostName.isEmpty()) {
        // ".studio.lan" gives "studio". "..." gives no pieces, and sanitising it drops the dots,
        // so the label stays empty for the fallback below.
        const QStringList pieces = hostName.split(QLatin1Char('.'), Qt::SkipEmptyParts);
        label = pieces.isEmpty() ? sanitizeHostLabel(hostName) : pieces.first();
    }
    if (label.isEmpty())
        label = sanitizeHostLabel(localComputerName(source));
    return label + QStringLiteral(".local");
}

QList<NetworkInterfaceEntry> activeIPv4Interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0 || list == nullptr)
        return {};
    QMap<QString, QString> found;  // sorted by name as plain strings
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        // The address can be null, so that is tested before the family is read. Past this line
        // sizeof(sockaddr_in) is the right length.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        char host[NI_MAXHOST] = {};
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof(host), nullptr, 0,
                        NI_NUMERICHOST) != 0)
            continue;
        const QString address = QString::fromUtf8(host);
        if (address.isEmpty() || address == QLatin1String("0.0.0.0"))
            continue;
        const QString name = QString::fromUtf8(entry->ifa_name);
        // insert() would replace the value, so a later address of the same interface is skipped.
        if (!found.contains(name))
            found.insert(name, address);
    }
    freeifaddrs(list);
    QList<NetworkInterfaceEntry> interfaces;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        interfaces.append({it.key(), it.value()});
    return interfaces;
}
