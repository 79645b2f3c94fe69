/*
 * Talks to the PulseAudio server through one threaded main loop: lists sources, announces device
 * changes and opens record streams. Callers take the loop's lock, make sure of a connection, start
 * an operation and sleep in waitLocked() until a callback fills in the answer and signals. The
 * connection, its back-off and the subscription are shared state under that lock, which the
 * methods ending in Locked expect to be held. An opened stream then delivers audio from the loop's
 * thread until it is destroyed, and it needs the hardware object alive until then, because closing
 * takes the same lock.
 */
#include "platform/pulse_audio_hardware.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"
#include "platform/thread_sanitizer.h"

namespace {

// Bounds one waitLocked() call, not a whole request: openInput() may wait in turn for the
// connection, the source and the stream.
constexpr pa_usec_t kQueryTimeout = 5 * PA_USEC_PER_SEC;

// The main loop's lock orders everything a caller writes before it starts an operation
// with the callback that operation runs, but ThreadSanitizer does not see that order
// through the uninstrumented library: every callback's userdata is released by its
// caller before the operation starts (and by a stream's opener) and acquired first thing
// in the callback.

void signalLoop(pa_threaded_mainloop* loop) {
    // The signal does not say what happened, so every woken thread tests its own condition again.
    // With 0 the loop's thread does not wait for the woken one to acknowledge.
    pa_threaded_mainloop_signal(loop, 0);
}

// Copies the values out, since the server's record is valid only during the callback that receives
// it.
AudioSourceInfo toSourceInfo(const pa_source_info& source) {
    AudioSourceInfo info;
    info.index = source.index;
    info.uid = QString::fromUtf8(source.name);
    // A null QString marks a source without description.
    if (source.description)
        info.name = QString::fromUtf8(source.description);
    if (const char* bus = pa_proplist_gets(source.proplist, PA_PROP_DEVICE_BUS))
        info.transportType = AudioTransport::fromBusName(QString::fromUtf8(bus));
    // A sound-server source is one input stream whose channels are its channel map.
    info.inputStreamCount = 1;
    info.inputBufferChannels = {int(source.channel_map.channels)};
    info.sampleRate = source.sample_spec.rate;
    // Only a sink's monitor names a sink here; other sources hold PA_INVALID_INDEX.
    info.isMonitor = source.monitor_of_sink != PA_INVALID_INDEX;
    return info;
}

// The results of a query are written on the main loop's thread before `done` is set
// (release) and read by the waiting caller after it saw `done` (acquire). The loop's own
// lock orders them as well; the atomic states it in a form ThreadSanitizer can see
// through the uninstrumented library.
struct SourceQuery {
    PulseAudioHardware* hardware = nullptr;
    QList<AudioSourceInfo> sources;
    pa_channel_map channelMap{};
    std::atomic<bool> done{false};
    // The server's own error, kept apart from the outcome of the wait: a query can be done and
    // still have failed.
    int error = 0;
};

// Runs once per source with `eol` 0, then a last time with `eol` positive at the end of the list
// or negative on an error. A list of two sources makes three calls, and only the third sets
// `done`.
void onSourceInfo(pa_context* context, const pa_source_info* source, int eol, void* userdata) {
    ThreadSanitizer::acquire(userdata);
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol < 0) {
        query->error = pa_context_errno(context);
        if (query->error == 0)
            query->error = PA_ERR_UNKNOWN;
    }
    if (eol != 0 || !source) {
        // The waiter may free the query once it sees `done`: nothing touches it after.
        pa_threaded_mainloop* loop = query->hardware->mainloop();
        query->done.store(true, std::memory_order_release);
        signalLoop(loop);
        return;
    }
    // The map of the first source is enough: openInput(), its only reader, looks up a single
    // source by name.
    if (query->sources.isEmpty())
        query->channelMap = source->channel_map;
    query->sources.append(toSourceInfo(*source));
}

struct ServerQuery {
    PulseAudioHardware* hardware = nullptr;
    QString defaultSource;
    std::atomic<bool> done{false};
};

// Answers in one call. Without a server record or a default source the string stays null, but
// `done` is still set so that the waiter does not sleep on until the timeout.
void onServerInfo(pa_context*, const pa_server_info* server, void* userdata) {
    ThreadSanitizer::acquire(userdata);
    auto* query = static_cast<ServerQuery*>(userdata);
    if (server && server->default_source_name)
        query->defaultSource = QString::fromUtf8(server->default_source_name);
    pa_threaded_mainloop* loop = query->hardware->mainloop();
    query->done.store(true, std::memory_order_release);
    signalLoop(loop);
}

// The signal comes with every state change, so connectLocked() sees its connection become ready
// and a query waiting on a lost server stops early.
void onContextState(pa_context* context, void* userdata) {
    auto* hardware = static_cast<PulseAudioHardware*>(userdata);
    const pa_context_state_t state = pa_context_get_state(context);
    // A lost server takes its devices with it: let the lists refresh (and reconnect).
    if (state == PA_CONTEXT_FAILED)
        hardware->announceDeviceChange();
    signalLoop(hardware->mainloop());
}

void onSubscription(pa_context*, pa_subscription_event_type_t event, uint32_t, void* userdata) {
    // An event packs what changed and how into one number. A removed source arrives as 0x21: the
    // facility part is 0x01 (source) and the type part 0x20 (remove). Mere changes to a source,
    // such as its volume, are passed over.
    const int facility = event & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const int type = event & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    const bool sourceAddedOrRemoved =
        facility == PA_SUBSCRIPTION_EVENT_SOURCE &&
        (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE);
    // Server changes include a new default input.
    if (sourceAddedOrRemoved || facility == PA_SUBSCRIPTION_EVENT_SERVER)
        static_cast<PulseAudioHardware*>(userdata)->announceDeviceChange();
}

// Lives on the stack of waitLocked(), which frees the timer before it returns, so onTimeout()
// cannot reach a flag that is gone.
struct TimeoutFlag {
    pa_threaded_mainloop* loop = nullptr;
    std::atomic<bool> fired{false};
};

void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    ThreadSanitizer::acquire(userdata);
    auto* flag = static_cast<TimeoutFlag*>(userdata);
    pa_threaded_mainloop* loop = flag->loop;
    flag->fired.store(true, std::memory_order_release);
    signalLoop(loop);
}

// One record stream. Its read callback runs on the main loop's thread and hands the
// mapped server memory straight to the receiver: no copy, no allocation of ours.
// m_cycles pairs the opener's writes with the first cycle and the last cycle with the
// closer (release/acquire), which the main loop's lock also guarantees but
// ThreadSanitizer cannot see inside the uninstrumented library.
class PulseInputStream : public AudioInputStream {
public:
    // Takes over the caller's reference to `stream` and drops it in the destructor. `hardware` and
    // `receiver` are borrowed and must outlive this object.
    PulseInputStream(PulseAudioHardware* hardware, pa_stream* stream, AudioInputReceiver* receiver,
                     std::uint32_t channels)
        : m_hardware(hardware), m_stream(stream), m_receiver(receiver), m_channels(channels) {
        m_cycles.store(0, std::memory_order_release);
        ThreadSanitizer::release(this);
    }

    // The lock keeps callbacks out, and clearing them before the disconnect stops the resulting
    // state change from reaching this object. Once this returns the receiver gets no more calls.
    // It must not run on the loop's own thread, which may not take this lock.
    ~PulseInputStream() override {
        pa_threaded_mainloop_lock(m_hardware->mainloop());
        m_cycles.load(std::memory_order_acquire);
        ThreadSanitizer::acquire(this);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        pa_threaded_mainloop_unlock(m_hardware->mainloop());
    }

    // Set by the opener, under the main loop's lock, once the stream is ready: from then on
    // a failure of the stream is the receiver's news, not the opener's.
    void setOpened() { m_opened = true; }

    // Before setOpened() a change only wakes the opener, which reads the state itself. Afterwards
    // a failed or terminated stream is reported to the receiver, with PA_ERR_KILLED when the
    // context holds no error.
    static void onState(pa_stream* stream, void* userdata) {
        auto* self = static_cast<PulseInputStream*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (self->m_opened && !self->m_ended &&
            (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)) {
            self->m_ended = true;
            const int status = pa_context_errno(pa_stream_get_context(stream));
            self->m_receiver->receiveStreamEnd(status != 0 ? status : PA_ERR_KILLED);
        }
        signalLoop(self->m_hardware->mainloop());
    }

    // The byte count is ignored because readAvailable() asks for it afresh. The loop's lock is
    // held throughout, so a slow receiver holds up the other streams and queries on this loop.
    static void onRead(pa_stream* stream, size_t, void* userdata) {
        ThreadSanitizer::acquire(userdata);
        auto* self = static_cast<PulseInputStream*>(userdata);
        self->m_cycles.load(std::memory_order_acquire);
        self->readAvailable(stream);
        self->m_cycles.fetch_add(1, std::memory_order_release);
        ThreadSanitizer::release(userdata);
    }

private:
    void readAvailable(pa_stream* stream) {
        const std::size_t frameBytes = std::size_t(m_channels) * sizeof(float);
        // Peek shows the current fragment without removing it, and the drop after delivery moves
        // to the next. The receiver's pointer is therefore good only during its call.
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa_stream_peek(stream, &data, &bytes) < 0) {
                int status = pa_context_errno(pa_stream_get_context(stream));
                m_receiver->receiveFailure(status != 0 ? status : PA_ERR_UNKNOWN);
                return;
            }
            // An empty buffer has no fragment, so there is nothing to drop.
            if (bytes == 0)
                return;
            // With 2 channels a frame is 8 bytes, so 3840 bytes are 480 frames. Null data with a
            // length is a hole in the recording: it is passed on as a gap of that many frames,
            // then dropped like any fragment.
            const auto frames = std::uint32_t(bytes / frameBytes);
            if (data)
                m_receiver->receiveFrames(static_cast<const float*>(data), frames, m_channels);
            else
                m_receiver->receiveGap(frames);
            pa_stream_drop(stream);
        }
    }

    PulseAudioHardware* m_hardware;
    pa_stream* m_stream;
    AudioInputReceiver* m_receiver;
    std::uint32_t m_channels;
    std::atomic<std::uint64_t> m_cycles{0};
    // Main loop's lock (atomic for the same reason as m_cycles).
    std::atomic<bool> m_opened{false};
    // Keeps the end from being reported twice; used only in onState(), under the loop's lock.
    bool m_ended = false;
};

// RAII for the main loop's lock.
class LoopLock {
public:
    // The lock is recursive within a thread, but must not be taken in a callback on the loop's
    // thread.
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) {
        pa_threaded_mainloop_lock(loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

}  // namespace

// When the loop cannot be made or started, m_mainloop stays null; the queries, openInput() and
// startDeviceNotifications() test for that.
PulseAudioHardware::PulseAudioHardware(Clock& clock)
    : m_clock(clock), m_retryContext(std::make_unique<QObject>()) {
    m_mainloop = pa_threaded_mainloop_new();
    if (m_mainloop) {
        pa_threaded_mainloop_set_name(m_mainloop, "murmelot-pulse");
        if (pa_threaded_mainloop_start(m_mainloop) < 0) {
            pa_threaded_mainloop_free(m_mainloop);
            m_mainloop = nullptr;
        }
    }
}

PulseAudioHardware::~PulseAudioHardware() {
    if (!m_mainloop)
        return;
    shutDown();
    // Freed here rather than in shutDown(), because a stream closed after the shutdown still takes
    // the loop's lock.
    pa_threaded_mainloop_free(m_mainloop);
}

void PulseAudioHardware::shutDown() {
    if (!m_mainloop)
        return;
    {
        // The inner scope gives the lock back before the loop is stopped. Stopping joins the
        // loop's thread, which may need the lock to finish, so holding it there would deadlock.
        LoopLock lock(m_mainloop);
        if (m_shutDown)
            return;
        m_shutDown = true;
        m_retryTimer.reset();
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
    }
    // Joins the thread: an announcement in progress has finished its post when this returns.
    pa_threaded_mainloop_stop(m_mainloop);
}

// Consumes `op`. Returns 0 once `done` is set, even if the server answered with an error, which
// the query carries itself. A wait cut short by a lost connection also counts as PA_ERR_TIMEOUT.
int PulseAudioHardware::awaitQueryLocked(pa_operation* op, const std::atomic<bool>& done) {
    if (!op) {
        const int status = pa_context_errno(m_context);
        return status != 0 ? status : PA_ERR_UNKNOWN;
    }
    const bool finished = waitLocked([&] { return done.load(std::memory_order_acquire); });
    // Cancelling keeps a late answer from writing into the finished query.
    if (!finished)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished ? 0 : PA_ERR_TIMEOUT;
}

// Sleeps until `done` holds, the time limit passes, or the connection is lost or replaced. Each
// sleep gives up the lock, so other threads may run requests and even change m_context meanwhile;
// callers must look at it again afterwards.
bool PulseAudioHardware::waitLocked(const std::function<bool()>& done) {
    if (done())
        return true;
    if (!m_context)
        return false;
    TimeoutFlag flag;
    flag.loop = m_mainloop;
    ThreadSanitizer::release(&flag);
    pa_time_event* timer =
        pa_context_rttime_new(m_context, pa_rtclock_now() + kQueryTimeout, onTimeout, &flag);
    pa_context* context = m_context;
    while (!done() && !flag.fired.load(std::memory_order_acquire)) {
        // The pointers are compared first: a replaced context may already be freed, and its state
        // must not be read.
        if (m_context != context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            break;
        pa_threaded_mainloop_wait(m_mainloop);
    }
    if (timer)
        pa_threaded_mainloop_get_api(m_mainloop)->time_free(timer);
    // Asked once more, as the answer may have arrived together with the timeout.
    return done();
}

// Returns 0 only with m_context ready for use. After shutDown() it refuses, so no late caller
// reconnects.
int PulseAudioHardware::ensureConnectedLocked() {
    if (!m_mainloop || m_shutDown)
        return PA_ERR_INTERNAL;
    if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
        return 0;
    // Within the back-off after a failed attempt nothing is tried: the caller (a device
    // list refreshing on every change, say) gets the failure at once.
    if (m_failedAttempts > 0 && m_clock.uptime() < m_retryAt)
        return m_lastFailure;
    const int status = connectLocked();
    if (status != 0) {
        backOffLocked(status);
        return status;
    }
    // Success ends the run of failures: the next outage is printed again and starts from the
    // shortest delay.
    m_failedAttempts = 0;
    m_retryTimer.reset();
    return 0;
}

void PulseAudioHardware::backOffLocked(int status) {
    if (m_failedAttempts == 0)
        Console::line(QStringLiteral(
                          "⚠️ 无法连接 PulseAudio 服务器 (status: %1)，将自动重试")
                          .arg(status));
    // The delay is kFirstRetryDelay times 1, 2, 4 and so on up to 32 from the sixth failure in a
    // row, then cut to kLongestRetryDelay. At the third failure m_failedAttempts is still 2, which
    // gives 4 times.
    const int doublings = std::min(m_failedAttempts, 5);
    ++m_failedAttempts;
    m_lastFailure = status;
    const Clock::Duration delay = std::min<Clock::Duration>(
        Clock::Duration(kFirstRetryDelay) * (1 << doublings), Clock::Duration(kLongestRetryDelay));
    m_retryAt = m_clock.uptime() + delay;
    // The device lists try again when the wait is over (and then find the server).
    m_retryTimer =
        m_clock.singleShot(delay, m_retryContext.get(), [this] { announceDeviceChange(); });
}

// Makes a connection or joins one already under way. If another thread replaces the context during
// the wait, the loop starts over with the new one, at most three rounds in all. A context still
// connecting at the timeout stays in place, and a later call waits on it again.
int PulseAudioHardware::connectLocked() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (m_context && !PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        if (!m_context) {
            ++m_connectionAttempts;
            pa_context* context =
                pa_context_new(pa_threaded_mainloop_get_api(m_mainloop), "Murmelot");
            if (!context)
                return PA_ERR_INTERNAL;
            pa_context_set_state_callback(context, onContextState, this);
            // Never start a sound server of our own: the session provides one.
            if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                const int error = pa_context_errno(context);
                pa_context_set_state_callback(context, nullptr, nullptr);
                pa_context_unref(context);
                return error != 0 ? error : PA_ERR_CONNECTIONREFUSED;
            }
            // Stored only once the connect call has succeeded, so the error path above leaves
            // m_context null.
            m_context = context;
        }
        pa_context* context = m_context;
        if (pa_context_get_state(context) == PA_CONTEXT_READY)
            return 0;
        const bool settled = waitLocked([&] {
            if (m_context != context)
                return true;
            const pa_context_state_t state = pa_context_get_state(context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (m_context != context)
            continue;
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            // A subscription belongs to its context, so each new connection needs its own.
            if (m_notificationsWanted)
                subscribeLocked();
            return 0;
        }
        if (!settled)
            return PA_ERR_TIMEOUT;
        const int error = pa_context_errno(context);
        return error != 0 ? error : PA_ERR_CONNECTIONREFUSED;
    }
    return PA_ERR_CONNECTIONREFUSED;
}

void PulseAudioHardware::subscribeLocked() {
    pa_context_set_subscribe_callback(m_context, onSubscription, this);
    const auto mask =
        pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    // The request is not waited for; giving up the reference does not cancel it.
    if (pa_operation* op = pa_context_subscribe(m_context, mask, nullptr, nullptr))
        pa_operation_unref(op);
}

void PulseAudioHardware::announceDeviceChange() {
    // Runs on the main loop's thread. Changes that arrive before the main thread has
    // posted the previous one are folded into it.
    if (!QCoreApplication::instance())
        return;
    // Only the call that turns the flag from false to true posts.
    if (m_changePending->exchange(true))
        return;
    // The weak pointer lets the task outlive this object: it then finds no flag and does nothing.
    MainThread::post([pending = std::weak_ptr<std::atomic<bool>>(m_changePending)] {
        const std::shared_ptr<std::atomic<bool>> alive = pending.lock();
        if (!alive)
            return;
        // Cleared before the notice goes out, so a change that arrives while observers react posts
        // another notice instead of being lost.
        alive->store(false);
        NotificationCenter::defaultCenter().post(QStringLiteral("AudioDevicesChanged"));
    });
}

void PulseAudioHardware::startDeviceNotifications() {
    if (!m_mainloop)
        return;
    LoopLock lock(m_mainloop);
    if (m_notificationsWanted)
        return;
    // Set before connecting, so that if the server is away now, a later successful connection
    // still subscribes.
    m_notificationsWanted = true;
    // connectLocked() subscribes only on connections it sees become ready; this covers one that
    // was ready before.
    if (ensureConnectedLocked() == 0)
        subscribeLocked();
}

// Looks up by `uid` if given, else by `index`, else lists all sources. An empty list is a success,
// but an empty lookup becomes PA_ERR_NOENTITY, so source() and sourceByIndex() can take the first
// entry when the status is good.
AudioHardwareResult<QList<AudioSourceInfo>> PulseAudioHardware::querySources(
    const QString* uid, const std::uint32_t* index) {
    AudioHardwareResult<QList<AudioSourceInfo>> result;
    if (!m_mainloop) {
        result.status = PA_ERR_INTERNAL;
        return result;
    }
    LoopLock lock(m_mainloop);
    if (const int status = ensureConnectedLocked(); status != 0) {
        result.status = status;
        return result;
    }
    SourceQuery query;
    query.hardware = this;
    const QByteArray name = uid ? uid->toUtf8() : QByteArray();
    ThreadSanitizer::release(&query);
    pa_operation* op =
        uid ? pa_context_get_source_info_by_name(m_context, name.constData(), onSourceInfo, &query)
        : index ? pa_context_get_source_info_by_index(m_context, *index, onSourceInfo, &query)
                : pa_context_get_source_info_list(m_context, onSourceInfo, &query);
    result.status = awaitQueryLocked(op, query.done);
    if (result.status != 0)
        return result;
    if (query.error != 0)
        result.status = query.error;
    else if ((uid || index) && query.sources.isEmpty())
        result.status = PA_ERR_NOENTITY;
    result.value = std::move(query.sources);
    return result;
}

AudioHardwareResult<QList<AudioSourceInfo>> PulseAudioHardware::sources() {
    return querySources(nullptr, nullptr);
}

AudioHardwareResult<AudioSourceInfo> PulseAudioHardware::source(const QString& uid) {
    AudioHardwareResult<AudioSourceInfo> result;
    // An empty name is answered like an unknown one, without asking the server.
    if (uid.isEmpty()) {
        result.status = PA_ERR_NOENTITY;
        return result;
    }
    auto found = querySources(&uid, nullptr);
    result.status = found.status;
    if (found.ok())
        result.value = found.value.first();
    return result;
}

AudioHardwareResult<AudioSourceInfo> PulseAudioHardware::sourceByIndex(std::uint32_t index) {
    AudioHardwareResult<AudioSourceInfo> result;
    auto found = querySources(nullptr, &index);
    result.status = found.status;
    if (found.ok())
        result.value = found.value.first();
    return result;
}

AudioHardwareResult<QString> PulseAudioHardware::defaultSourceUid() {
    AudioHardwareResult<QString> result;
    if (!m_mainloop) {
        result.status = PA_ERR_INTERNAL;
        return result;
    }
    LoopLock lock(m_mainloop);
    if (const int status = ensureConnectedLocked(); status != 0) {
        result.status = status;
        return result;
    }
    ServerQuery query;
    query.hardware = this;
    ThreadSanitizer::release(&query);
    pa_operation* op = pa_context_get_server_info(m_context, onServerInfo, &query);
    result.status = awaitQueryLocked(op, query.done);
    if (result.status == 0)
        result.value = query.defaultSource;
    return result;
}

// Checks the request, looks up the source, then connects a record stream and waits until it is
// ready. Faults in the request, the connection or the making of the stream give cannotCreate; a
// failed lookup or start gives cannotStart.
AudioInputOpenResult PulseAudioHardware::openInput(const AudioInputRequest& request) {
    AudioInputOpenResult result;
    auto fail = [&result](AudioInputFailure failure, int status) {
        result.failure = failure;
        // A failure never carries status 0, which would read as success.
        result.status = status != 0 ? status : PA_ERR_UNKNOWN;
        return std::move(result);
    };
    // Checked before the casts below: NaN and infinity have no integer rate, and a channel count
    // beyond PA_CHANNELS_MAX is not allowed in a sample spec.
    const bool validRate = std::isfinite(request.sampleRate) && request.sampleRate >= 1.0 &&
                           request.sampleRate <= double(PA_RATE_MAX);
    if (!m_mainloop || !request.receiver || request.channels < 1 ||
        request.channels > int(PA_CHANNELS_MAX) || !validRate)
        return fail(AudioInputFailure::cannotCreate, PA_ERR_INVALID);

    LoopLock lock(m_mainloop);
    if (const int status = ensureConnectedLocked(); status != 0)
        return fail(AudioInputFailure::cannotCreate, status);

    // The source's own channel map, so the server neither remaps nor remixes.
    SourceQuery query;
    query.hardware = this;
    const QByteArray uid = request.uid.toUtf8();
    ThreadSanitizer::release(&query);
    pa_operation* op =
        pa_context_get_source_info_by_name(m_context, uid.constData(), onSourceInfo, &query);
    if (!op)
        return fail(AudioInputFailure::cannotStart, pa_context_errno(m_context));
    const bool found = waitLocked([&] { return query.done.load(std::memory_order_acquire); });
    if (!found)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (!found)
        return fail(AudioInputFailure::cannotStart, PA_ERR_TIMEOUT);
    if (query.error != 0 || query.sources.isEmpty())
        return fail(AudioInputFailure::cannotStart,
                    query.error != 0 ? query.error : PA_ERR_NOENTITY);

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    // Rounded rather than cut: 44099.6 becomes 44100.
    spec.rate = std::uint32_t(std::lround(request.sampleRate));
    spec.channels = std::uint8_t(request.channels);
    pa_channel_map map = query.channelMap;
    // The map must have as many channels as the spec, so a request for another count than the
    // source's gets a map built for that count.
    if (map.channels != spec.channels)
        pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_AUX);

    pa_stream* stream = pa_stream_new(m_context, "Murmelot input", &spec, &map);
    if (!stream)
        return fail(AudioInputFailure::cannotCreate, pa_context_errno(m_context));
    // From here `input` owns the stream, so the exits below close it by destroying `input`, still
    // under the lock.
    auto input = std::make_unique<PulseInputStream>(this, stream, request.receiver,
                                                    std::uint32_t(request.channels));
    pa_stream_set_state_callback(stream, &PulseInputStream::onState, input.get());
    pa_stream_set_read_callback(stream, &PulseInputStream::onRead, input.get());

    pa_buffer_attr attributes;
    attributes.maxlength = std::uint32_t(-1);
    attributes.tlength = std::uint32_t(-1);
    attributes.prebuf = std::uint32_t(-1);
    attributes.minreq = std::uint32_t(-1);
    // One fragment in bytes: 480 frames of 2 channels make 480 * 2 * 4 = 3840. The fields set to
    // -1 leave the choice to the server.
    attributes.fragsize =
        request.fragmentFrames * std::uint32_t(request.channels) * std::uint32_t(sizeof(float));
    // DONT_MOVE ties the stream to the requested source, so it is not shifted to another device
    // while recording.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                         PA_STREAM_NO_REMAP_CHANNELS | PA_STREAM_NO_REMIX_CHANNELS);
    if (pa_stream_connect_record(stream, uid.constData(), &attributes, flags) < 0) {
        // Read before the stream is destroyed, since closing it calls into the same context and
        // may change its error.
        const int status = pa_context_errno(m_context);
        input.reset();  // the main loop's lock is recursive
        return fail(AudioInputFailure::cannotStart, status);
    }
    const bool settled = waitLocked([&] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    if (!settled || pa_stream_get_state(stream) != PA_STREAM_READY) {
        const int status = settled ? pa_context_errno(m_context) : PA_ERR_TIMEOUT;
        input.reset();
        return fail(AudioInputFailure::cannotStart, status);
    }
    // The lock has been held since the state was checked, so no failure can slip in between
    // unreported.
    input->setOpened();
    // The format is taken from the stream itself rather than from the request, so the caller sees
    // what will be delivered.
    const pa_sample_spec* actual = pa_stream_get_sample_spec(stream);
    result.format.sampleRate = actual->rate;
    result.format.channels = actual->channels;
    result.format.isFloat = actual->format == PA_SAMPLE_FLOAT32NE;
    result.format.isInterleaved = true;
    result.format.formatFlags = std::uint32_t(actual->format);
    result.stream = std::move(input);
    return result;
}
