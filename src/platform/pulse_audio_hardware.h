#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/audio_hardware.h"
#include "platform/clock.h"

struct pa_context;
struct pa_operation;
struct pa_threaded_mainloop;

// AudioHardware on libpulse: one threaded main loop and one context per instance,
// connected lazily and again after the server went away.
//
// A server that cannot be reached is tried again with back-off: after a failed attempt
// every query and open fails at once with the attempt's status, without a new attempt,
// for 1 s, then 2, 4, 8, 16 and at most 30 s between attempts. "AudioDevicesChanged" is
// posted as each wait ends, so the device lists try again and fill up once the server is
// back. One console line reports the outage.
//
// Thread rules: public calls come from any thread but the main loop's own; they take
// the main loop's lock and wait for the server's answer (at most kQueryTimeout). Stream
// receivers run on the main loop's thread. Device changes are posted to the application
// object, so an instance is shut down (or destroyed) before the application object goes;
// a change posted before that is dropped on the main thread once the instance is gone.
class PulseAudioHardware : public AudioHardware {
public:
    static constexpr std::chrono::seconds kFirstRetryDelay{1};
    static constexpr std::chrono::seconds kLongestRetryDelay{30};

    // `clock` times the back-off and must outlive the instance.
    explicit PulseAudioHardware(Clock& clock = Clock::system());
    ~PulseAudioHardware() override;
    PulseAudioHardware(const PulseAudioHardware&) = delete;
    PulseAudioHardware& operator=(const PulseAudioHardware&) = delete;

    AudioHardwareResult<QList<AudioSourceInfo>> sources() override;
    AudioHardwareResult<AudioSourceInfo> source(const QString& uid) override;
    AudioHardwareResult<AudioSourceInfo> sourceByIndex(std::uint32_t index) override;
    AudioHardwareResult<QString> defaultSourceUid() override;
    AudioInputOpenResult openInput(const AudioInputRequest& request) override;
    void startDeviceNotifications() override;

    // Disconnects from the server and stops the main loop's thread: no callback runs and
    // nothing is posted afterwards; later queries and opens fail with PA_ERR_INTERNAL.
    // Idempotent; from any thread but the main loop's own.
    void shutDown();

    // Main-loop internals shared with the stream and callback helpers of the .cpp.
    pa_threaded_mainloop* mainloop() const { return m_mainloop; }
    pa_context* context() const { return m_context; }
    // Waits (lock held) until `done` holds or the deadline passes; false on timeout or
    // when the connection failed meanwhile.
    bool waitLocked(const std::function<bool()>& done);
    void announceDeviceChange();

    // Connection attempts made so far (each a new context), for diagnostics and tests.
    int connectionAttempts() const { return m_connectionAttempts.load(); }

private:
    int ensureConnectedLocked();
    int connectLocked();
    // Records a failed attempt and schedules the next one.
    void backOffLocked(int status);
    // Waits (lock held) for the query `op` started; 0 when it answered, else the status
    // of a query that could not start, or PA_ERR_TIMEOUT.
    int awaitQueryLocked(pa_operation* op, const std::atomic<bool>& done);
    void subscribeLocked();
    AudioHardwareResult<QList<AudioSourceInfo>> querySources(const QString* uid,
                                                             const std::uint32_t* index);

    pa_threaded_mainloop* m_mainloop = nullptr;
    pa_context* m_context = nullptr;     // guarded by the main loop's lock
    bool m_notificationsWanted = false;  // guarded by the main loop's lock
    bool m_shutDown = false;             // guarded by the main loop's lock
    Clock& m_clock;
    // Back-off, guarded by the main loop's lock.
    int m_failedAttempts = 0;
    int m_lastFailure = 0;
    Clock::Duration m_retryAt{0};
    std::unique_ptr<Timer> m_retryTimer;
    std::unique_ptr<QObject> m_retryContext;  // the timer's context, on the creating thread
    std::atomic<int> m_connectionAttempts{0};
    // Shared with the posted announcement, which holds it weakly: an instance destroyed
    // before the post runs turns it into a no-op.
    std::shared_ptr<std::atomic<bool>> m_changePending = std::make_shared<std::atomic<bool>>(false);
};
