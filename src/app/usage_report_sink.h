#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;

// One report of this computer's lifetime message count.
struct UsageReport {
    static inline const QString kRecordType = QStringLiteral("MurmelotMacUsageReport");
    static inline const QString kRecordNamePrefix = QStringLiteral("macusage_");
    static inline const QString kPlatform = QStringLiteral("linux");

    QString deviceId;
    qint64 lifetimeMessageCount = 0;
    QDateTime lastReportedAt;
    QString appVersion;

    // {"recordType", "recordName", "lifetimeMessageCount", "lastReportedAt" (ISO 8601,
    // UTC), "platform", "appVersion"}.
    QByteArray toJson() const;
};

// Where usage reports go. Reporting is silent: a failure is only the `done(false)` answer.
//
// Thread rules: main thread; `done` is called exactly once, on the main thread.
class UsageReportSink {
public:
    virtual ~UsageReportSink() = default;
    virtual void send(const QUrl& endpoint, const UsageReport& report,
                      std::function<void(bool delivered)> done) = 0;

    // An endpoint a report may go to: https, or plain http to a loopback address only
    // (a report must not cross a network in the clear).
    static bool isAcceptableEndpoint(const QUrl& endpoint);
};

// POSTs the report as JSON. The answer's body is not read; any status outside 2xx, a
// network error or no answer within kTimeoutMs is a failure. Redirects are not followed.
class HttpUsageReportSink : public UsageReportSink {
public:
    static constexpr int kTimeoutMs = 10000;

    HttpUsageReportSink();
    ~HttpUsageReportSink() override;

    void send(const QUrl& endpoint, const UsageReport& report,
              std::function<void(bool delivered)> done) override;

private:
    std::unique_ptr<QNetworkAccessManager> m_network;
};
