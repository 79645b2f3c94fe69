/*
 * Decides whether the Host value of a request is one the dashboard answers to. allows() reduces
 * the value to a bare host, compares it with "localhost" and the stored names, and then accepts
 * what parses as an IP address. forThisComputer() gathers the data for that: search domains from
 * the resolver configuration, names combined by ownNames(), and interface addresses. allows()
 * itself works only on strings already held.
 */
#include "network/dashboard_host_policy.h"

#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <optional>

namespace {

// The host part of a Host value: without its port and the brackets of an IPv6 literal.
// nullopt when the value is malformed.
std::optional<QString> hostPart(QByteArrayView value) {
    QByteArrayView host = value;
    // Brackets keep the colons of an IPv6 address apart from the one before a port. In
    // "[::1]:8080" the closing bracket is at 4, so sliced(1, 3) gives "::1".
    if (host.startsWith('[')) {
        const qsizetype close = host.indexOf(']');
        if (close < 0)
            return std::nullopt;
        const QByteArrayView rest = host.sliced(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(':'))
            return std::nullopt;
        host = host.sliced(1, close - 1);
    } else {
        const qsizetype colon = host.lastIndexOf(':');
        if (colon >= 0) {
            // An empty port passes, so "name:" gives "name", while "name:80a" is malformed.
            for (const char c : host.sliced(colon + 1))
                if (c < '0' || c > '9')
                    return std::nullopt;
            host = host.first(colon);
        }
    }
    // The cast gives the same test whether char is signed or not. What passes is printable ASCII,
    // so the Latin-1 conversion loses nothing.
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return std::nullopt;
    QString text = QString::fromLatin1(host);
    if (text.endsWith(QLatin1Char('.')))  // the absolute form of a name
        text.chop(1);
    return text;
}

// A domain as a resolver configuration names it, made comparable: without its final dot;
// empty when it is not a plain DNS name (the root, or bytes a name cannot hold).
QString domainOf(QByteArrayView word) {
    // The root "." becomes empty here and is refused below. A DNS name in text form has at most
    // 253 characters without its final dot.
    if (word.endsWith('.'))
        word.chop(1);
    if (word.isEmpty() || word.size() > 253)
        return {};
    for (const char c : word) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed)
            return {};
    }
    return QString::fromLatin1(word);
}

}  // namespace

DashboardHostPolicy::DashboardHostPolicy(QStringList names, QStringList addresses)
    : m_names(std::move(names)), m_addresses(std::move(addresses)) {}

bool DashboardHostPolicy::allows(QByteArrayView value) const {
    const std::optional<QString> host = hostPart(value);
    // Values such as "." and ":80" arrive here as an empty host.
    if (!host || host->isEmpty())
        return false;
    if (host->compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    for (const QString& name : m_names)
        if (!name.isEmpty() && host->compare(name, Qt::CaseInsensitive) == 0)
            return true;
    // An address literal needs no name lookup, so no foreign name can stand behind it. m_addresses
    // is not consulted; it serves accepted().
    return !QHostAddress(*host).isNull();
}

QStringList DashboardHostPolicy::accepted() const {
    QStringList all{QStringLiteral("localhost")};
    all += m_names;
    all += m_addresses;
    return all;
}

DashboardHostPolicy DashboardHostPolicy::forThisComputer(const QString& advertisedName,
                                                         const QString& resolverConfigPath) {
    QStringList addresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (addresses.size() >= kMaxListedAddresses)
            break;
        QHostAddress plain = address;
        // Without its scope, one link-local address on two interfaces gives the same text, which
        // is then listed once.
        plain.setScopeId(QString());  // a Host value names no interface
        const QString text = plain.toString();
        if (!addresses.contains(text))
            addresses << text;
    }
    return DashboardHostPolicy(
        ownNames(QHostInfo::localHostName(), advertisedName, searchDomains(resolverConfigPath)),
        addresses);
}

QStringList DashboardHostPolicy::searchDomains(const QString& resolverConfigPath) {
    QFile file(resolverConfigPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.read(kMaxResolverConfigBytes);
    QStringList domains;
    for (const QByteArray& line : text.split('\n')) {
        // simplified() turns tabs and runs of blanks into single spaces: "search  a.example.  lab"
        // yields "a.example" and "lab".
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || (words[0] != "search" && words[0] != "domain"))
            continue;
        for (qsizetype i = 1; i < words.size() && domains.size() < kMaxSearchDomains; ++i) {
            const QString domain = domainOf(words[i]);
            if (!domain.isEmpty() && !domains.contains(domain, Qt::CaseInsensitive))
                domains << domain;
        }
    }
    return domains;
}

QStringList DashboardHostPolicy::ownNames(const QString& hostName, const QString& advertisedName,
                                          const QStringList& searchDomains) {
    QStringList names;
    if (!hostName.isEmpty()) {
        names << hostName << hostName + QLatin1String(".local");
        for (const QString& domain : searchDomains) {
            const QString name = hostName + QLatin1Char('.') + domain;
            // A search domain "local" repeats a name already added: "desk" with "local" and "lan"
            // gives "desk", "desk.local" and "desk.lan".
            if (!names.contains(name, Qt::CaseInsensitive))
                names << name;
        }
    }
    if (!advertisedName.isEmpty())
        names << advertisedName + QLatin1String(".local");
    return names;
}
