/*
 * Turns a usage report into JSON and posts it to an endpoint that has passed the address check.
 * The outcome reaches the caller through `done`: directly from send() when the endpoint is
 * refused, otherwise from the reply's finished signal, which also follows a timeout or an abort.
 */
#include "app/usage_report_sink.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

QByteArray UsageReport::toJson() const {
    QJsonObject object{
        {QStringLiteral("recordType"), kRecordType},
        {QStringLiteral("recordName"), kRecordNamePrefix + deviceId},
        {QStringLiteral("lifetimeMessageCount"), lifetimeMessageCount},
        {QStringLiteral("lastReportedAt"), lastReportedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("platform"), kPlatform},
        {QStringLiteral("appVersion"), appVersion},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool UsageReportSink::isAcceptableEndpoint(const QUrl& endpoint) {
    if (!endpoint.isValid() || endpoint.host().isEmpty() || !endpoint.userInfo().isEmpty())
        return false;
    const QString scheme = endpoint.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QHostAddress address(endpoint.host());
    return !address.isNull() && address.isLoopback();
}

HttpUsageReportSink::HttpUsageReportSink() : m_network(std::make_unique<QNetworkAccessManager>()) {}

HttpUsageReportSink::~HttpUsageReportSink() = default;

void HttpUsageReportSink::send(const QUrl& endpoint, const UsageReport& report,
                               std::function<void(bool)> done) {
    // On this path `done` runs before send() returns.
    if (!isAcceptableEndpoint(endpoint)) {
        if (done)
            done(false);
        return;
    }
    QNetworkRequest request(endpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Following a redirect would carry the report to an address isAcceptableEndpoint() has not
    // seen. A 3xx answer therefore ends the request and counts as not delivered.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(kTimeoutMs);
    QNetworkReply* reply = m_network->post(request, report.toJson());
    // Only the status matters; a body that keeps coming is cut off.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] {
        // Nothing reads the body, so bytesAvailable() is all that has arrived. Past 64 KiB the
        // abort sets an error, and even a 200 is then reported as not delivered.
        if (reply->bytesAvailable() > 64 * 1024)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done = std::move(done)] {
        // Without an HTTP answer the attribute is empty and toInt() gives 0, which is outside 2xx.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool delivered =
            reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
        reply->deleteLater();
        if (done)
            done(delivered);
    });
}
