#pragma once

#include <QHash>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/uuid_key.h"
#include "recognition/backlog_queue.h"
#include "recognition/vad_state.h"

class Clock;
class SpeechServiceBufferRequest;

// The backlog of the multi-channel coordinator: per channel, a voice-activity detection
// that cuts the audio the live task does not hear into speech segments, and the queue that
// keeps them until they are injected into a new live request of that channel or drained
// from files.
//
// Thread rules: every function may be called from any thread; the tables are guarded by
// one lock of their own, a leaf lock (nothing is called while it is held), so the caller
// may hold its own state lock around a call. append() allocates nothing for a channel
// that prepareChannel() has set up; a channel that is not prepared gets its storage on its
// first chunk, so only a non-real-time thread may append for it.
class CoordinatorBacklog {
public:
    static constexpr std::size_t kInjectionPiece = 4096;

    // A whole channel backlog taken for injection.
    struct Taken {
        std::vector<float> samples;
        double sampleRate = 0;
    };
    // A segment chosen for the drain.
    struct QueuedSegment {
        QUuid channelId;
        double startedAtUptime = 0;
        std::vector<float> samples;
        double sampleRate = 0;
    };

    // `clock` gives the uptime a segment is stamped with; it must outlive the backlog.
    explicit CoordinatorBacklog(Clock& clock);
    ~CoordinatorBacklog();
    CoordinatorBacklog(const CoordinatorBacklog&) = delete;
    CoordinatorBacklog& operator=(const CoordinatorBacklog&) = delete;

    // Reserves the storage of a channel's queue (no rate yet: the first chunk sets it).
    void prepareChannel(const QUuid& channelId);

    // One chunk of a channel that does not go to a live request. `rawLevel` is the chunk's
    // RMS and `gate` the channel's level gate: at or above it the chunk is speech.
    void append(const QUuid& channelId, std::span<const float> samples, double sampleRate,
                float rawLevel, float gate);

    // Closes the open segment of every channel except `liveChannelId`, discarding those
    // shorter than the queue's minimum; a channel still speaking starts a new open segment
    // at once, so its continuing speech is kept. (Drain start.)
    void closeOpenSegmentsExcept(const std::optional<QUuid>& liveChannelId);

    // The channel's whole backlog, open segment included, oldest first; nullopt when there
    // is none. A channel still speaking starts a new open segment at once.
    std::optional<Taken> take(const QUuid& channelId);

    // The channels holding at least one closed segment, each with the start of its oldest,
    // oldest first.
    std::vector<std::pair<QUuid, double>> queuedSpeech() const;

    // Removes and returns the oldest closed segment among the channels other than
    // `excludedChannelId`, when it holds at least its queue's minimum length.
    std::optional<QueuedSegment> nextSegment(const std::optional<QUuid>& excludedChannelId);

    // Takes the channel's backlog and hands it to `append` in pieces of 4,096 samples, in
    // order. Returns the seconds of audio handed over, or nullopt when there was none.
    std::optional<double> inject(
        const QUuid& channelId,
        const std::function<void(std::span<const float> piece, double sampleRate)>& append);
    // The same into a live request.
    std::optional<double> inject(const QUuid& channelId, SpeechServiceBufferRequest& request);
    // The status line of an injection of `seconds` of audio.
    static QString injectionStatusLine(double seconds);

    // Forgets every channel: queued audio is discarded.
    void clear();

    // What a channel holds now (for the coordinator's tests and diagnostics).
    VADState vadState(const QUuid& channelId) const;
    std::optional<double> sampleRate(const QUuid& channelId) const;
    std::size_t segmentCount(const QUuid& channelId) const;
    std::size_t openSegmentLength(const QUuid& channelId) const;
    std::size_t totalSamples(const QUuid& channelId) const;

private:
    struct Channel {
        std::shared_ptr<BacklogQueue> queue;  // shared only so the table is copyable
        bool hasRate = false;
        VADState vad;
    };

    Channel& channelLocked(const QUuid& channelId);
    void reopenIfSpeakingLocked(Channel& channel);

    Clock& m_clock;
    mutable std::mutex m_mutex;
    UuidHash<Channel> m_channels;
};
