#pragma once

#include <QDateTime>
#include <QObject>
#include <memory>

#include "platform/setting_binding.h"
#include "platform/setting_key.h"

class Clock;
class MessageList;
class Timer;
class UnreadMessageManager;

// Removes old messages from the shared list once a second while the operator has turned
// automatic clearing on. Each window runs its own; with "read only" a message goes only
// when it has a channel and this window has read it there.
//
// Thread rules: main thread only.
class AutoClearPolicy : public QObject {
    Q_OBJECT

public:
    static inline const SettingKey<bool> kEnabled{"Murmelot.general.autoClearMessagesEnabled",
                                                  false};
    static inline const SettingKey<double> kIntervalSeconds{
        "Murmelot.general.autoClearMessagesIntervalSeconds", 30};
    static inline const SettingKey<bool> kReadOnly{"Murmelot.general.autoClearReadOnly", false};

    // The age limit for a stored interval: the interval, or 1 s when it is below 1 s or not
    // a number.
    static double ageLimitSeconds(double intervalSeconds);
    // Removes, in one change, every message of `messages` created at or before
    // now − limit (read-only: and read in `unread` under its channel). Returns how many
    // went; the list announces nothing when none did.
    static int removeExpired(MessageList& messages, const UnreadMessageManager& unread,
                             const QDateTime& now, double intervalSeconds, bool readOnly);

    // Ticks every second on `clock` from construction while the setting is on. All four
    // must outlive the policy.
    AutoClearPolicy(SettingsStore& store, Clock& clock, MessageList& messages,
                    const UnreadMessageManager& unread, QObject* parent = nullptr);
    ~AutoClearPolicy() override;

    // One tick: what the timer runs.
    void tick();

private:
    void followSetting();

    Clock& m_clock;
    MessageList& m_messages;
    const UnreadMessageManager& m_unread;
    SettingBinding<bool> m_enabled;
    SettingBinding<double> m_interval;
    SettingBinding<bool> m_readOnly;
    std::unique_ptr<Timer> m_timer;
};
