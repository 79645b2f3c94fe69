#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include "network/dashboard_snapshot.h"
#include "platform/uuid_key.h"

// The dashboard's three answers, built from one snapshot. Pure functions: safe on any
// thread for a snapshot no other thread changes.

// Messages the dashboard shows: the newest this many of the snapshot.
inline constexpr qsizetype kDashboardMessageWindow = 300;

// The path of a request: the second blank-separated piece of the request line (the text up
// to the first line feed), cut at the first "?"; "/" when there is no such piece. Neither
// the method nor the version matters.
QString dashboardRequestPath(const QString& text);

// The request line of raw request bytes, decoded as UTF-8; empty when it is not UTF-8.
QString dashboardRequestLine(QByteArrayView bytes);

QByteArray dashboardAPIJSON(const DashboardSnapshot& snapshot);
QJsonObject dashboardMessageObject(const Message& message);

// The "/api" document of one snapshot after another, each message written once: when it is
// first among the shown messages (again only when what is served of it changes). A document
// is joined from those pieces and is byte for byte what dashboardAPIJSON() writes; a new
// snapshot costs its new messages and the joining, not the writing of the shown ones.
//
// Thread rules: used on one thread at a time (the dashboard's queue).
class DashboardAPIWriter {
public:
    QByteArray json(const DashboardSnapshot& snapshot);
    // Messages written so far.
    quint64 messageEncodings() const { return m_encodings; }

private:
    struct Written {
        Message message;
        QByteArray json;  // as nested in the document, its indent included
    };
    UuidHash<Written> m_written;  // the shown messages of the last document
    quint64 m_encodings = 0;
};
QByteArray dashboardHTML(const DashboardSnapshot& snapshot);

// Which of the three answers a path gets: "/api" the JSON, "/health" "ok", anything else
// (compared exactly, letter case included) the page.
enum class DashboardAnswer { api, health, page };
DashboardAnswer dashboardAnswerFor(const QString& path);

// The whole response: "200 OK", content type and length, no caching, "Connection: close",
// then the body.
QByteArray dashboardResponse(DashboardAnswer answer, const DashboardSnapshot& snapshot);
// The same, with "/api" written by `writer`.
QByteArray dashboardResponse(DashboardAnswer answer, const DashboardSnapshot& snapshot,
                             DashboardAPIWriter& writer);

// The short plain-text refusal for a request that names a foreign host. It says nothing of
// this computer: a page whose name was rebound to this address reads it. The names that
// would be answered go to the console instead.
QByteArray dashboardForbiddenResponse();
