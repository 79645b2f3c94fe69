#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

// Which Host header values the dashboard answers. A page from another site that a browser
// on the operator's computer or network has open could otherwise read the transcript by
// pointing its own name at this computer (DNS rebinding): the browser then names that
// foreign site in Host. Accepted are IP address literals, "localhost" and this computer's
// own names, each with or without a port and in any letter case.
//
// A policy is made once per change of what it depends on (start of the listener, a new
// advertised name), never per request: finding the names reads system files.
//
// Thread rules: a value; its const functions are safe on any thread.
class DashboardHostPolicy {
public:
    // Bounds on what is read from the resolver configuration and listed in a refusal.
    static constexpr qsizetype kMaxResolverConfigBytes = 64 * 1024;
    static constexpr qsizetype kMaxSearchDomains = 16;
    static constexpr qsizetype kMaxListedAddresses = 16;

    // Accepts IP address literals and "localhost" only.
    DashboardHostPolicy() = default;
    // `names`: the names besides "localhost"; `addresses`: this computer's addresses, which
    // are accepted like any address literal and listed in refusals.
    DashboardHostPolicy(QStringList names, QStringList addresses);

    // `value` is a Host header value ("name", "name:port", "[v6]:port").
    bool allows(QByteArrayView value) const;

    // What a refused client may use instead: "localhost", the names, the addresses.
    QStringList accepted() const;

    // The policy for this computer: its host name, the host name + ".local", the host name
    // under each DNS search domain of the resolver configuration at `resolverConfigPath`,
    // `advertisedName` + ".local" when it is not empty, and the addresses of its interfaces.
    static DashboardHostPolicy forThisComputer(const QString& advertisedName,
                                               const QString& resolverConfigPath);

    // The domains of the "search" and "domain" lines of a resolver configuration, in order,
    // without duplicates or a final dot; none when the file cannot be read.
    static QStringList searchDomains(const QString& resolverConfigPath);

    // `hostName`, `hostName`.local, `hostName` under each domain, `advertisedName`.local.
    static QStringList ownNames(const QString& hostName, const QString& advertisedName,
                                const QStringList& searchDomains);

private:
    QStringList m_names;
    QStringList m_addresses;
};
