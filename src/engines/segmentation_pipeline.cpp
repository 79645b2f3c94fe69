/*
 * Turns a stream of chunks into segments for the sink. Each chunk is filtered, measured and
 * buffered before the detector sees it; the detector then ends an utterance, cuts an overlong one
 * or trims the idle buffer. With the detector off, segmentTimerTick() does the cutting.
 * m_transcribing admits one segment at a time: a cut sets it, and no further cut happens until
 * finishRecognition() or reset() clears it, while new samples keep collecting in the buffer.
 */
#include "engines/segmentation_pipeline.h"

#include <algorithm>
#include <cmath>

#include "engines/audio_block_ring.h"
#include "engines/impulsive_noise.h"
#include "engines/intercom_voice_filter.h"

namespace {
constexpr double kBufferSeconds = 30;
constexpr double kHighestSampleRate = 1'000'000;
}  // namespace

SegmentationPipeline::SegmentationPipeline(const SegmentationTuning& tuning, float speechThreshold,
                                           bool intercomFilter)
    : m_tuning(tuning), m_speechThreshold(speechThreshold), m_intercomFilter(intercomFilter) {}

std::int64_t SegmentationPipeline::samplesFor(double seconds) const {
    return std::int64_t(m_sampleRate * seconds);
}

void SegmentationPipeline::applyRate(double sampleRate) {
    m_sampleRate = sampleRate;
    m_rateApplied = true;
    const auto capacity = std::size_t(std::max<std::int64_t>(samplesFor(kBufferSeconds), 1));
    // Nothing of the 30 s is allocated or touched here: the buffer and the segment scratch
    // grow with what an utterance actually holds.
    m_buffer.reset(capacity);
    // With the detector on, a silent channel holds its idle tail plus the chunk being
    // appended: made once, in the size it needs, rather than grown there by doubling,
    // which would leave the smaller stores behind in the queue thread's heap.
    if (m_tuning.useVAD)
        m_buffer.reserve(std::size_t(std::max<std::int64_t>(samplesFor(m_tuning.idleTailSec), 0)) +
                         AudioBlockRing::kBlockFrames);
    // Swapping with an empty vector releases the memory, which clear() would not do.
    std::vector<float>().swap(m_segment);
    // m_transcribing is left as it is, so a recognition still running across a rate change goes on
    // blocking cuts until it is finished.
    m_speechActive = false;
    m_trailingSilence = 0;
    m_loudStreak = 0;
}

std::optional<float> SegmentationPipeline::appendSamples(std::span<float> chunk,
                                                         double sampleRate) {
    if (chunk.empty() || !std::isfinite(sampleRate) || sampleRate < 1 ||
        sampleRate > kHighestSampleRate) {
        return std::nullopt;
    }
    if (!m_rateApplied || sampleRate != m_sampleRate)
        applyRate(sampleRate);
    // Must come before measuring and buffering, so that the detector, the stored audio and the
    // returned RMS all reflect the filtered samples.
    if (m_intercomFilter)
        applyIntercomVoiceFilter(chunk, sampleRate);

    const LevelMeasure level = rmsAndPeak(chunk);
    m_droppedSamples += std::int64_t(m_buffer.pushBack(chunk));
    if (!m_tuning.useVAD)
        return level.rms;

    // A click before speech neither counts toward the onset nor breaks a loud run.
    if (!m_speechActive && !m_transcribing && m_tuning.impulsiveReject &&
        isImpulsiveChunk(level.rms, level.peak, m_speechThreshold)) {
        // The click is already in the buffer; only the detector update and the idle trim are
        // skipped.
        return level.rms;
    }
    updateVoiceActivity(level.rms, level.peak, chunk.size());
    if (m_speechActive) {
        cutAtMaxLength();
        if (m_speechActive)
            return level.rms;
    }
    // The idle tail gives the next utterance the audio from just before its onset. During a
    // recognition nothing is trimmed, so speech arriving meanwhile stays available for the next
    // cut.
    if (!m_transcribing)
        m_buffer.keepNewest(
            std::size_t(std::max<std::int64_t>(samplesFor(m_tuning.idleTailSec), 0)));
    return level.rms;
}

void SegmentationPipeline::updateVoiceActivity(float rms, float peak, std::size_t count) {
    // A sharp peak lowers the RMS needed: with a threshold of 0.01 and vadPeak at 0.02, an RMS of
    // 0.006 is loud if the peak reaches 0.02.
    const bool loud =
        rms >= m_speechThreshold || (peak >= m_tuning.vadPeak && rms >= 0.52f * m_speechThreshold);
    if (loud) {
        ++m_loudStreak;
        // A loud run shorter than the onset leaves m_trailingSilence unchanged, so a brief noise
        // during the hangover neither adds to the silence nor restarts it.
        if (m_loudStreak >= m_tuning.vadOnsetFrames) {
            m_speechActive = true;
            m_trailingSilence = 0;
        }
        return;
    }
    m_loudStreak = 0;
    if (!m_speechActive)
        return;
    m_trailingSilence += std::int64_t(count);
    if (m_trailingSilence >= std::max<std::int64_t>(samplesFor(m_tuning.vadHangoverSec), 1)) {
        endUtteranceAfterHangover();
    }
}

void SegmentationPipeline::endUtteranceAfterHangover() {
    if (m_transcribing) {
        // The utterance cannot end while its previous segment is being recognised; the
        // next quiet chunk tries again.
        const std::int64_t hangover = samplesFor(m_tuning.vadHangoverSec);
        // One sample short of the limit, so any further quiet chunk reaches it again: a hangover
        // of 8000 samples leaves 7999.
        m_trailingSilence = hangover < 2 ? 0 : hangover - 1;
        return;
    }
    m_speechActive = false;
    m_trailingSilence = 0;
    // The length tested is the whole buffer, including the audio kept from before the onset and
    // the closing silence. Anything shorter is discarded without reaching the sink.
    if (std::int64_t(m_buffer.size()) >= samplesFor(m_tuning.vadMinUtteranceSec)) {
        flush(CutKind::utteranceEnd);
    } else {
        m_buffer.clear();
    }
}

void SegmentationPipeline::cutAtMaxLength() {
    if (m_transcribing)
        return;
    const std::int64_t m = samplesFor(m_tuning.vadMaxSec);
    if (m >= 1 && std::int64_t(m_buffer.size()) >= m &&
        m >= samplesFor(m_tuning.vadMinUtteranceSec)) {
        cutSegment(std::size_t(m), CutKind::maxLength);
    }
}

void SegmentationPipeline::cutSegment(std::size_t count, CutKind kind) {
    if (m_transcribing || std::int64_t(count) < samplesFor(m_tuning.vadMinUtteranceSec) ||
        m_buffer.size() < count) {
        return;
    }
    // Set before the sink runs, because the sink may call finishRecognition() at once; setting it
    // afterwards would leave cuts blocked.
    m_transcribing = true;
    m_segment.resize(count);
    m_buffer.copyOut(0, m_segment);
    m_buffer.dropFront(count);
    m_trailingSilence = 0;
    // Runs after the cut samples have left the buffer, so the overlap lands directly ahead of the
    // samples that followed them.
    carryOverlapTail(count);
    if (m_sink)
        m_sink(std::span<const float>(m_segment.data(), count), m_sampleRate, kind);
}

// Hands over everything buffered without a length check of its own; the callers test the minimum
// first.
void SegmentationPipeline::flush(CutKind kind) {
    if (m_transcribing)
        return;
    m_transcribing = true;
    const std::size_t count = m_buffer.size();
    m_segment.resize(count);
    m_buffer.copyOut(0, m_segment);
    m_buffer.clear();
    carryOverlapTail(count);
    if (m_sink)
        m_sink(std::span<const float>(m_segment.data(), count), m_sampleRate, kind);
}

// Skips a hangover's length at the end of the segment and puts back the samples just before it.
// With 32000 samples, a hangover of 8000 and an overlap of 1000, samples 23000 to 23999 return to
// the buffer. They always fit, being fewer than those just removed.
void SegmentationPipeline::carryOverlapTail(std::size_t segmentLength) {
    if (!m_tuning.useVAD || !(m_tuning.vadOverlapSec > 0) || segmentLength == 0)
        return;
    const std::int64_t end = std::int64_t(segmentLength) -
                             std::max<std::int64_t>(samplesFor(m_tuning.vadHangoverSec), 1);
    if (end <= 0)
        return;
    const std::int64_t k = std::max<std::int64_t>(samplesFor(m_tuning.vadOverlapSec), 1);
    const std::int64_t from = std::max<std::int64_t>(end - k, 0);
    m_buffer.pushFront(std::span<const float>(m_segment.data() + from, std::size_t(end - from)));
}

SegmentationPipeline::TimerOutcome SegmentationPipeline::segmentTimerTick() {
    if (m_tuning.useVAD || m_transcribing)
        return TimerOutcome::idle;
    // Too little audio stays buffered and counts toward a later tick.
    if (std::int64_t(m_buffer.size()) < samplesFor(m_tuning.minSegmentSec)) {
        return TimerOutcome::underfull;
    }
    flush(CutKind::timer);
    return TimerOutcome::flushed;
}

bool SegmentationPipeline::copyStreamWindow(std::vector<float>& window) const {
    if (!m_speechActive || m_transcribing)
        return false;
    const std::int64_t minimum = std::max<std::int64_t>(samplesFor(m_tuning.streamMinSec), 1);
    const auto buffered = std::int64_t(m_buffer.size());
    if (buffered < minimum)
        return false;
    // At 16 kHz with a 4 s window, 20000 buffered samples are copied whole, while of 100000 only
    // the last 64000 are.
    const std::int64_t length =
        std::min(std::max(samplesFor(m_tuning.streamWindowSec), minimum), buffered);
    window.resize(std::size_t(length));
    m_buffer.copyOut(std::size_t(buffered - length), window);
    return true;
}

// The rate and the allocated storage stay, so a restart at the same rate reuses the memory.
void SegmentationPipeline::reset() {
    m_buffer.clear();
    m_transcribing = false;
    m_speechActive = false;
    m_trailingSilence = 0;
    m_loudStreak = 0;
    m_droppedSamples = 0;
}

std::int64_t SegmentationPipeline::takeDroppedSamples() {
    const std::int64_t dropped = m_droppedSamples;
    m_droppedSamples = 0;
    return dropped;
}
