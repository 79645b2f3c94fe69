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
// Thread rules: pure functions, any thread.
class DashboardHostPolicy {
public:
    // `value` is a Host header value ("name", "name:port", "[v6]:port"); `ownNames` the
    // names this computer answers to besides "localhost" (see ownNames()).
    static bool allows(QByteArrayView value, const QStringList& ownNames);

    // This computer's host name, the host name + ".local", and `advertisedName` + ".local"
    // when it is not empty.
    static QStringList ownNames(const QString& advertisedName);
};
