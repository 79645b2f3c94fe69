#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "platform/local_host.h"

// What the sharing page says about this computer's IPv4 interfaces: the kind of each one
// and which address it shows for a stored interface choice.
//
// Kinds come from sysfs (<root>/<name>/uevent and type): DEVTYPE wlan is Wi-Fi, wwan is
// cellular, bluetooth is Bluetooth, an ARP type 1 interface with a device is Ethernet, and
// anything else (tunnels, bridges, virtual links) shows its own name. The automatic choice
// is the interface of the IPv4 default route with the lowest metric (from the route table),
// else the first interface listed.
//
// Interface names come from the settings file and the system; a name that is not a plain
// interface name (empty, "." or "..", a "/", longer than 15 bytes) is never used in a path.
// Every file read is bounded. Nothing is cached: each call reads the files afresh.
//
// Thread rules: any thread; no state beyond the paths.
class NetworkInterfaces {
public:
    static inline const QString kMissingAddress = QString(QChar(0x2014));
    static constexpr qint64 kMaxFileBytes = 64 * 1024;

    struct Paths {
        QString sysfsNet = QStringLiteral("/sys/class/net");
        QString routeTable = QStringLiteral("/proc/net/route");
    };

    NetworkInterfaces();
    explicit NetworkInterfaces(Paths paths);

    // The kind label of `name` in English or Chinese ("Wi-Fi" in both).
    QString displayKind(const QString& name, bool english) const;
    // The interface of the default route among `entries`, else the first entry.
    std::optional<QString> automaticInterface(const QList<NetworkInterfaceEntry>& entries) const;
    // The address of the named interface (trimmed), or "—" when it is not listed; for a
    // blank name the automatic choice's address; "—" when nothing is listed.
    QString localIPv4Address(const QString& interfaceName,
                             const QList<NetworkInterfaceEntry>& entries) const;

    static bool isPlainInterfaceName(const QString& name);

private:
    std::optional<QString> defaultRouteInterface() const;

    Paths m_paths;
};
