/*
 * Keeps a running message count in memory and lets two timers carry it outward. Growth marks the
 * count dirty; the write timer limits how often it reaches the settings, and the report timer
 * restarts with each growth so that a burst ends in one upload. flush() and reportUsageNow() cut
 * the respective wait short.
 */
#include "app/usage_reporter.h"

#include <QUrl>
#include <QUuid>

#include "app/usage_report_sink.h"
#include "platform/settings_store.h"

UsageReporter::UsageReporter(SettingsStore& store, Clock& clock,
                             std::shared_ptr<UsageReportSink> sink, QString appVersion,
                             QObject* parent)
    : QObject(parent),
      m_store(store),
      m_clock(clock),
      m_sink(std::move(sink)),
      m_appVersion(std::move(appVersion)) {
    // A count stored as text (by an older build or by hand) is read as the number it spells.
    if (const std::optional<qint64> stored = store.integerValue(kLifetimeCount.key()))
        m_count = *stored;
    else if (const std::optional<QString> text = store.stringValue(kLifetimeCount.key()))
        m_count = text->trimmed().toLongLong();
}

// The last write goes through the store and the clock, so both must outlive the reporter.
UsageReporter::~UsageReporter() {
    flush();
}

void UsageReporter::countMessageGrowth(int oldCount, int newCount) {
    if (newCount <= oldCount)
        return;
    m_count += newCount - oldCount;
    m_countDirty = true;
    const Clock::Duration now = m_clock.uptime();
    // The first growth is written at once. After a write at 10.0 s, growth at 10.3 s arms the
    // timer for the remaining 0.7 s, and growth at 10.5 s just joins that write.
    if (!m_lastWrite || now - *m_lastWrite >= kWriteInterval) {
        writeCount();
    } else if (!m_writeTimer) {
        m_writeTimer = m_clock.singleShot(*m_lastWrite + kWriteInterval - now, this, [this] {
            m_writeTimer.reset();
            writeCount();
        });
    }
    scheduleUsageReport();
}

void UsageReporter::scheduleUsageReport() {
    // Assigning the new timer drops the old one: growth at 0 s and at 5 s gives a single report at
    // 17 s.
    m_reportTimer = m_clock.singleShot(kReportDelay, this, [this] {
        m_reportTimer.reset();
        upload({});
    });
}

void UsageReporter::reportUsageNow(std::function<void()> done) {
    m_reportTimer.reset();
    upload(std::move(done));
}

void UsageReporter::flush() {
    m_writeTimer.reset();
    writeCount();
}

qint64 UsageReporter::lifetimeMessageCount() const {
    return m_count;
}

QString UsageReporter::usageReportDeviceId() {
    const std::optional<QString> stored = m_store.stringValue(kDeviceId.key());
    // A blank identifier is replaced like a missing one; any other is returned as stored,
    // untrimmed.
    if (stored && !stored->trimmed().isEmpty())
        return *stored;
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    kDeviceId.write(m_store, id);
    return id;
}

bool UsageReporter::hasPendingReport() const {
    return m_reportTimer != nullptr;
}

void UsageReporter::writeCount() {
    // Lets flush() run at any time without a needless settings write.
    if (!m_countDirty)
        return;
    m_countDirty = false;
    m_lastWrite = m_clock.uptime();
    kLifetimeCount.write(m_store, m_count);
}

void UsageReporter::upload(std::function<void()> done) {
    const QUrl endpoint(kEndpoint.read(m_store).trimmed());
    // These checks come before usageReportDeviceId(), so no identifier is made and stored when
    // nothing is sent. `done` still runs, so a caller waiting on it is not left hanging.
    if (!m_sink || m_count < 0 || !UsageReportSink::isAcceptableEndpoint(endpoint)) {
        if (done)
            done();
        return;
    }
    UsageReport report;
    report.deviceId = usageReportDeviceId();
    report.lifetimeMessageCount = m_count;
    report.lastReportedAt = m_clock.now();
    report.appVersion = m_appVersion;
    // The callback captures `done` but not the reporter, so the answer may arrive after the
    // reporter is gone. The outcome is dropped without a retry; the next report carries the whole
    // count anyway.
    m_sink->send(endpoint, report, [done = std::move(done)](bool) {
        if (done)
            done();
    });
}
