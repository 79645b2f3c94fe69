#include "network/dashboard_host_policy.h"

#include <QHostAddress>
#include <QHostInfo>
#include <optional>

namespace {

// The host part of a Host value: without its port and the brackets of an IPv6 literal.
// nullopt when the value is malformed.
std::optional<QString> hostPart(QByteArrayView value) {
    QByteArrayView host = value;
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
            for (const char c : host.sliced(colon + 1))
                if (c < '0' || c > '9')
                    return std::nullopt;
            host = host.first(colon);
        }
    }
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f)
            return std::nullopt;
    QString text = QString::fromLatin1(host);
    if (text.endsWith(QLatin1Char('.')))  // the absolute form of a name
        text.chop(1);
    return text;
}

}  // namespace

bool DashboardHostPolicy::allows(QByteArrayView value, const QStringList& ownNames) {
    const std::optional<QString> host = hostPart(value);
    if (!host || host->isEmpty())
        return false;
    if (!QHostAddress(*host).isNull())
        return true;
    if (host->compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    for (const QString& name : ownNames)
        if (!name.isEmpty() && host->compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList DashboardHostPolicy::ownNames(const QString& advertisedName) {
    QStringList names;
    const QString hostName = QHostInfo::localHostName();
    if (!hostName.isEmpty())
        names << hostName << hostName + QLatin1String(".local");
    if (!advertisedName.isEmpty())
        names << advertisedName + QLatin1String(".local");
    return names;
}
