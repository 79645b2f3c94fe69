/*
 * Holds speech in one queue per channel until it is handed to a request or popped segment by
 * segment. Chunks enter through append(), which compares each level with a gate and opens, extends
 * or closes a segment. They leave whole through take() and inject(), or one closed segment at a
 * time through nextSegment(). The channel table is shared and read or changed only under m_mutex;
 * copying out, sorting and calling back happen after the lock is released. Methods that close or
 * empty a queue while its channel is speaking must open a new segment before they let go of the
 * lock.
 */
#include "recognition/coordinator_backlog.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/clock.h"
#include "platform/speech_service_buffer_request.h"
#include "platform/uuid_key.h"

namespace {
double seconds(Clock::Duration duration) {
    return std::chrono::duration<double>(duration).count();
}
}  // namespace

CoordinatorBacklog::CoordinatorBacklog(Clock& clock) : m_clock(clock) {}

CoordinatorBacklog::~CoordinatorBacklog() = default;

// The one place that adds a table entry, so each entry has a queue and the other methods use it
// without a null check. The caller must hold m_mutex for as long as it uses the returned
// reference.
CoordinatorBacklog::Channel& CoordinatorBacklog::channelLocked(const QUuid& channelId) {
    Channel& channel = m_channels[channelId];
    // A new entry starts with a null queue. The minimum rate given here is a placeholder; hasRate
    // stays false until append() brings the real one.
    if (!channel.queue)
        channel.queue = std::make_shared<BacklogQueue>(BacklogQueue::kMinimumRate);
    return channel;
}

// Calling it again for a known channel changes nothing: the queue, its audio and its rate stay as
// they are.
void CoordinatorBacklog::prepareChannel(const QUuid& channelId) {
    std::lock_guard lock(m_mutex);
    channelLocked(channelId);
}

void CoordinatorBacklog::append(const QUuid& channelId, std::span<const float> samples,
                                double sampleRate, float rawLevel, float gate) {
    const double rate = std::max(sampleRate, BacklogQueue::kMinimumRate);
    const double now = seconds(m_clock.uptime());
    std::lock_guard lock(m_mutex);
    Channel& channel = channelLocked(channelId);
    BacklogQueue& queue = *channel.queue;
    if (!channel.hasRate) {
        queue.reset(rate);
        channel.hasRate = true;
    }
    // A different device rate would make the queued audio play at the wrong speed; small
    // drifts of a clock-recovered stream are kept.
    if (std::abs(rate - queue.sampleRate()) > std::max(500.0, queue.sampleRate() * 0.06)) {
        // The tolerance is 6 % of the queue's rate but at least 500 Hz. At 48,000 it is 2,880, so
        // 46,000 is kept and 44,100, which is 3,900 off, resets; at 8,000 the 6 % is only 480, so
        // 500 applies.
        queue.reset(rate);
        // Without this, a channel that was speaking would skip openSegment() below and append to a
        // queue that was just reset.
        channel.vad = VADState{};
    }
    if (rawLevel >= gate) {
        // A segment is opened only on the change from quiet to speaking, so its stamp is the time
        // of the first loud chunk.
        if (!channel.vad.isSpeaking)
            queue.openSegment(now);
        queue.appendToOpen(samples);
        // Each loud chunk sets the trailing silence back to zero, so pauses shorter than the
        // hangover stay inside one segment.
        channel.vad = VADState{true, 0};
        return;
    }
    // Quiet audio outside speech is dropped, so a segment has no lead-in before its first loud
    // chunk.
    if (!channel.vad.isSpeaking)
        return;
    // The silence grows by the chunk's length at the queue's rate: 480 samples at 48,000 add 0.01
    // s. The chunk is appended before the hangover test, so the quiet tail is part of the segment.
    channel.vad.trailingSilenceSec += double(samples.size()) / queue.sampleRate();
    queue.appendToOpen(samples);
    if (channel.vad.trailingSilenceSec >= BacklogQueue::kHangoverSec) {
        queue.closeOpenSegment(queue.minimumSegmentLength());
        channel.vad = VADState{};
    }
}

// Restores the rule append() relies on: a speaking channel has an open segment. Since append()
// opens one only when speech begins, speech going on after a close or a take would otherwise have
// no segment to go to. The new segment is stamped with the present time, not the start of the
// utterance. The caller holds m_mutex.
void CoordinatorBacklog::reopenIfSpeakingLocked(Channel& channel) {
    if (channel.vad.isSpeaking && !channel.queue->hasOpenSegment())
        channel.queue->openSegment(seconds(m_clock.uptime()));
}

// With nullopt no channel is spared.
void CoordinatorBacklog::closeOpenSegmentsExcept(const std::optional<QUuid>& liveChannelId) {
    std::lock_guard lock(m_mutex);
    for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
        if (liveChannelId && it.key() == *liveChannelId)
            continue;
        Channel& channel = it.value();
        channel.queue->closeOpenSegment(channel.queue->minimumSegmentLength());
        reopenIfSpeakingLocked(channel);
    }
}

std::optional<CoordinatorBacklog::Taken> CoordinatorBacklog::take(const QUuid& channelId) {
    Taken taken;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_channels.find(channelId);
        // A channel that was prepared but has had no chunk counts as having no backlog, since its
        // queue's rate is still the placeholder.
        if (it == m_channels.end() || !it->hasRate)
            return std::nullopt;
        const bool any = it->queue->takeAll(taken.samples);
        taken.sampleRate = it->queue->sampleRate();
        // Comes before the empty check so that a speaking channel has an open segment on either
        // way out.
        reopenIfSpeakingLocked(*it);
        if (!any)
            return std::nullopt;
    }
    return taken;
}

std::vector<std::pair<QUuid, double>> CoordinatorBacklog::queuedSpeech() const {
    std::vector<std::pair<QUuid, double>> queued;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it) {
            if (const std::optional<double> started = it->queue->oldestStartedAtUptime())
                queued.emplace_back(it.key(), *started);
        }
    }
    // Sorting works on the copied list after the lock is released, so append() doesn't wait for
    // it. The list is a snapshot: a channel in it may have been emptied by the time the caller
    // reads it.
    std::stable_sort(queued.begin(), queued.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return queued;
}

std::optional<CoordinatorBacklog::QueuedSegment> CoordinatorBacklog::nextSegment(
    const std::optional<QUuid>& excludedChannelId) {
    std::lock_guard lock(m_mutex);
    auto best = m_channels.end();
    for (auto it = m_channels.begin(); it != m_channels.end(); ++it) {
        if (excludedChannelId && it.key() == *excludedChannelId)
            continue;
        const std::optional<double> started = it->queue->oldestStartedAtUptime();
        if (!started)
            continue;
        // The second dereference needs no check: best is set only to a channel that had a start
        // time, and the lock keeps its queue unchanged. On equal times the channel found first
        // stays.
        if (best == m_channels.end() || *started < *best->queue->oldestStartedAtUptime())
            best = it;
    }
    if (best == m_channels.end())
        return std::nullopt;
    BacklogQueue& queue = *best->queue;
    if (queue.oldestSegmentLength() < queue.minimumSegmentLength())
        return std::nullopt;
    QueuedSegment segment;
    segment.channelId = best.key();
    segment.sampleRate = queue.sampleRate();
    BacklogQueue::Segment popped;
    queue.popOldest(popped);
    segment.startedAtUptime = popped.startedAtUptime;
    // The samples are moved out, so a long segment isn't copied while the lock is held.
    segment.samples = std::move(popped.samples);
    return segment;
}

// take() releases the lock before the first piece is handed over, so `append` may call back into
// the backlog. The audio has left the queue by then and isn't put back if `append` throws.
std::optional<double> CoordinatorBacklog::inject(
    const QUuid& channelId,
    const std::function<void(std::span<const float> piece, double sampleRate)>& append) {
    const std::optional<Taken> taken = take(channelId);
    if (!taken)
        return std::nullopt;
    const std::span<const float> all(taken->samples);
    // 10,000 samples go out as 4,096, 4,096 and 1,808. Each piece points into `taken`, so `append`
    // must copy what it wants to keep after it returns.
    for (std::size_t at = 0; at < all.size(); at += kInjectionPiece)
        append(all.subspan(at, std::min(kInjectionPiece, all.size() - at)), taken->sampleRate);
    // The floor of 1.0 keeps the division away from zero. 10,000 samples at 16,000 give 0.625 s.
    return double(all.size()) / std::max(taken->sampleRate, 1.0);
}

std::optional<double> CoordinatorBacklog::inject(const QUuid& channelId,
                                                 SpeechServiceBufferRequest& request) {
    return inject(channelId, [&request](std::span<const float> piece, double rate) {
        request.append(piece, rate);
    });
}

QString CoordinatorBacklog::injectionStatusLine(double seconds) {
    return QStringLiteral("系统识别：已向当前通道注入排队音频约 ") +
           QString::asprintf("%.1f", seconds) + QStringLiteral("s");
}

// The voice-activity states go with the audio, so a channel in mid-speech opens a new segment at
// its next loud chunk. Channels also lose their preparation and need prepareChannel() again before
// a real-time thread appends.
void CoordinatorBacklog::clear() {
    UuidHash<Channel> gone;
    {
        std::lock_guard lock(m_mutex);
        gone.swap(m_channels);
    }
    // The storage is freed here, outside the lock.
}

// Looks the channel up without adding it, as do the getters below; an unknown channel gives the
// default state.
VADState CoordinatorBacklog::vadState(const QUuid& channelId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_channels.constFind(channelId);
    return it == m_channels.cend() ? VADState{} : it->vad;
}

std::optional<double> CoordinatorBacklog::sampleRate(const QUuid& channelId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_channels.constFind(channelId);
    // Hides the placeholder rate of a channel that is prepared but has had no chunk yet.
    if (it == m_channels.cend() || !it->hasRate)
        return std::nullopt;
    return it->queue->sampleRate();
}

std::size_t CoordinatorBacklog::segmentCount(const QUuid& channelId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_channels.constFind(channelId);
    return it == m_channels.cend() ? 0 : it->queue->segmentCount();
}

std::size_t CoordinatorBacklog::openSegmentLength(const QUuid& channelId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_channels.constFind(channelId);
    return it == m_channels.cend() ? 0 : it->queue->openSegmentLength();
}

std::size_t CoordinatorBacklog::totalSamples(const QUuid& channelId) const {
    std::lock_guard lock(m_mutex);
    auto it = m_channels.constFind(channelId);
    return it == m_channels.cend() ? 0 : it->queue->totalSamples();
}
