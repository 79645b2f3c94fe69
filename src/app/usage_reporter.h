#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/setting_key.h"

class SettingsStore;
class UsageReportSink;

// Counts the messages that appear over the application's lifetime and reports the count
// to the operator's chosen endpoint, 12 s after the last growth, and at once when asked
// (a window going to the background, quitting). Without a stored endpoint nothing is sent
// and no report identifier is made.
//
// The count lives in memory and is written at most once a second and at quit: a settings
// write is an fsync'd file replacement, too slow to run per message in a burst.
//
// Thread rules: main thread only.
class UsageReporter : public QObject {
    Q_OBJECT

public:
    static inline const SettingKey<qint64> kLifetimeCount{
        "Murmelot.stats.macLifetimeMessageCount.v1", 0};
    static inline const SettingKey<QString> kDeviceId{"Murmelot.stats.macUsageReportDeviceId.v1"};
    static inline const SettingKey<QString> kEndpoint{"Murmelot.stats.usageReportEndpoint"};
    static constexpr Clock::Duration kReportDelay = std::chrono::seconds(12);
    static constexpr Clock::Duration kWriteInterval = std::chrono::seconds(1);

    UsageReporter(SettingsStore& store, Clock& clock, std::shared_ptr<UsageReportSink> sink,
                  QString appVersion, QObject* parent = nullptr);
    ~UsageReporter() override;

    // One change of the shared message list's count. Growth adds new − old to the count
    // and schedules a report; shrinking does nothing.
    void countMessageGrowth(int oldCount, int newCount);
    // Replaces any pending report with one kReportDelay from now.
    void scheduleUsageReport();
    // Cancels the pending report and reports now; `done` runs when the report ended,
    // whatever its outcome (at once when nothing is sent).
    void reportUsageNow(std::function<void()> done = {});
    // Writes a count not yet written (quitting).
    void flush();

    // The count including growth not yet written.
    qint64 lifetimeMessageCount() const;
    // The stored identifier when it is not blank, else a new upper-case UUID, stored.
    QString usageReportDeviceId();
    bool hasPendingReport() const;

private:
    void writeCount();
    void upload(std::function<void()> done);

    SettingsStore& m_store;
    Clock& m_clock;
    std::shared_ptr<UsageReportSink> m_sink;
    QString m_appVersion;
    qint64 m_count = 0;
    bool m_countDirty = false;
    std::optional<Clock::Duration> m_lastWrite;
    std::unique_ptr<Timer> m_writeTimer;
    std::unique_ptr<Timer> m_reportTimer;
};
