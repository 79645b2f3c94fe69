#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "network/dashboard_snapshot.h"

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
QByteArray dashboardHTML(const DashboardSnapshot& snapshot);

// Which of the three answers a path gets: "/api" the JSON, "/health" "ok", anything else
// (compared exactly, letter case included) the page.
enum class DashboardAnswer { api, health, page };
DashboardAnswer dashboardAnswerFor(const QString& path);

// The whole response: "200 OK", content type and length, no caching, "Connection: close",
// then the body.
QByteArray dashboardResponse(DashboardAnswer answer, const DashboardSnapshot& snapshot);

// The short plain-text refusal for a request that names a foreign host. It says nothing of
// this computer: a page whose name was rebound to this address reads it. The names that
// would be answered go to the console instead.
QByteArray dashboardForbiddenResponse();
