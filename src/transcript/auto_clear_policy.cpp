/*
 * Turns the stored settings into a repeating timer whose ticks delete messages past an age limit.
 * The on/off setting starts and stops the timer, while the interval and read-only settings are
 * read afresh at each tick and so apply from the next one.
 */
#include "transcript/auto_clear_policy.h"

#include <chrono>
#include <cmath>

#include "model/message_list.h"
#include "model/unread_message_manager.h"
#include "platform/clock.h"

double AutoClearPolicy::ageLimitSeconds(double intervalSeconds) {
    // NaN needs its own test, because NaN < 1 is false.
    return std::isnan(intervalSeconds) || intervalSeconds < 1 ? 1.0 : intervalSeconds;
}

int AutoClearPolicy::removeExpired(MessageList& messages, const UnreadMessageManager& unread,
                                   const QDateTime& now, double intervalSeconds, bool readOnly) {
    const double limit = ageLimitSeconds(intervalSeconds);
    // An infinite interval keeps everything; a huge finite one must not overflow.
    if (std::isinf(limit) || limit > 1e12)
        return 0;
    // A limit of 1.5 s gives a cutoff 1500 ms before now. The bound above keeps the product at
    // 1e15 or less, well within qint64.
    const QDateTime cutoff = now.addMSecs(-static_cast<qint64>(std::llround(limit * 1000)));
    if (!readOnly)
        return messages.removeCreatedUpTo(cutoff);
    return messages.removeCreatedUpTo(cutoff, [&](const Message& message) {
        return message.channelId && unread.isRead(*message.channelId, message.id);
    });
}

AutoClearPolicy::AutoClearPolicy(SettingsStore& store, Clock& clock, MessageList& messages,
                                 const UnreadMessageManager& unread, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_messages(messages),
      m_unread(unread),
      m_enabled(store, kEnabled),
      m_interval(store, kIntervalSeconds),
      m_readOnly(store, kReadOnly) {
    connect(&m_enabled, &SettingBindingBase::changed, this, &AutoClearPolicy::followSetting);
    followSetting();
}

AutoClearPolicy::~AutoClearPolicy() = default;

void AutoClearPolicy::followSetting() {
    // The timer runs only while clearing is on, so a window with it off costs nothing.
    if (!m_enabled.value()) {
        m_timer.reset();
        return;
    }
    // A running timer is kept, so a repeated change signal does not restart its second.
    if (m_timer)
        return;
    m_timer = m_clock.repeating(std::chrono::seconds(1), std::chrono::seconds(1), this,
                                [this] { tick(); });
}

void AutoClearPolicy::tick() {
    // tick() is public and may be called without the timer, so it checks the setting itself.
    if (!m_enabled.value())
        return;
    removeExpired(m_messages, m_unread, m_clock.now(), m_interval.value(), m_readOnly.value());
}
