#pragma once

#include <QString>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engines/audio_block_ring.h"
#include "engines/impulsive_noise.h"
#include "engines/offline_engine_profile.h"
#include "engines/segmentation_pipeline.h"
#include "platform/clock.h"

class QSocketNotifier;
class SerialQueue;
class Timer;
class WakeSignal;

// One WAV file handed to an engine's recognise operation.
struct RecognitionRequest {
    QString wavPath;
    qint64 sampleCount = 0;
    double duration = 0;  // seconds
    float rms = 0;
    bool streamWindow = false;
};

// The transcriber of one channel with an offline engine: segmentation on the channel's
// queue, gates, a temporary WAV file per segment or stream window, the engine's recognise
// operation on the process-wide tool queue, cleaning, acceptance and de-duplication.
// The Whisper and sherpa-onnx transcribers are this class with their profile and
// recognise operation.
//
// Captured audio is handed over by event, not by polling: the capture thread pushes into
// a preallocated ring and notifies a WakeSignal whose descriptor the queue's event loop
// watches. While no speech is active the queue is woken only once about 100 ms of audio is
// waiting; while speech is active (an utterance or its hangover in progress) every block
// wakes it, so the end of an utterance is cut as soon as its last block arrives. A silent
// channel (no sample at or above kSoundPeak for kQuietAfterSeconds of audio) sleeps until
// kQuietWakeSeconds of audio wait, and its first block with sound wakes it at once: the
// detector sees the same chunks in the same order either way, only later.
//
// Thread rules: made with create() and held by shared pointer; queued work holds it
// weakly. Set the callbacks before audio flows. handleCapturedAudio() is for one real-time
// capture thread; appendExternalSamples() for any thread; startSegmentation() and
// snapshot() for the owner; stop() on queue() (or through it: it runs there). Callbacks
// are invoked on the main thread. The recognise operation runs on the tool queue. The
// queue may be shared with the owner (Options::queue); it is held until the transcriber
// is gone, so a transcriber that outlives its owner keeps a working queue.
class OfflineTranscriber : public std::enable_shared_from_this<OfflineTranscriber> {
public:
    // Returns the engine's text or "" (reporting its own failures through reportError()
    // and reportStatus()). Runs on the tool queue and may take seconds.
    using RecognizeFunction =
        std::function<QString(OfflineTranscriber&, const RecognitionRequest&)>;

    struct Options {
        QUuid channelId;
        QString locale;                    // recognition locale, e.g. "zh-CN"
        float noiseGateThreshold = 0.01f;  // clamped to 0.001...0.05: the invocation level
        bool intercomOptimizationEnabled = false;
        Clock* clock = nullptr;            // Clock::system() when absent
        SerialQueue* toolQueue = nullptr;  // offlineCLIQueue() when absent
        // The queue segmentation runs on, normally the owning channel's own; a queue of
        // the transcriber's own (labelled with the profile's prefix) when absent.
        std::shared_ptr<SerialQueue> queue;
        // Runs on the queue after each drain of captured audio, right before the queue
        // goes back to sleep: lets tests push audio into that window.
        std::function<void()> beforeSleep;
    };

    // Audio waiting in the capture ring wakes the queue once it reaches this long while no
    // speech is active.
    static constexpr double kIdleWakeSeconds = 0.1;
    // A captured block with a sample at or above this magnitude (-72 dBFS) has sound: even
    // raised by the intercom filter it stays below the level meter's lowest segment.
    static constexpr float kSoundPeak = 0.00025f;
    // After this much audio without sound the channel is silent (long enough for the
    // smoothed sidebar level to have fallen below the meter's lowest segment)...
    static constexpr double kQuietAfterSeconds = 4.0;
    // ...and its queue is woken once this long of audio waits (at most half the capture
    // ring), or by a block with sound. Each wake-up of a silent channel costs its thread a
    // switch and a pass over the audio; with dozens of silent inputs those wake-ups were
    // the larger part of the channels' idle cost.
    static constexpr double kQuietWakeSeconds = 1.0;

    // Fields of the queue's state, read on the queue (for the owner's checks and tests).
    struct Snapshot {
        double sampleRate = 0;
        std::size_t bufferedSamples = 0;
        bool isTranscribing = false;
        bool speechActive = false;
        bool streamInFlight = false;
        QString lastPartialEmitted;
        QString lastFinalizedText;
        bool segmentTimerRunning = false;
        bool streamTimerRunning = false;
        // Samples of memory the segmentation holds now (grows with use).
        std::size_t storageSamples = 0;
        // Samples the capture ring must hold before the capture thread wakes the queue.
        std::size_t wakeThreshold = 0;
        // Samples in the capture ring not yet taken by the queue.
        std::size_t capturedSamplesWaiting = 0;
    };

    // When each step of one segment's road was taken, on the steady clock, for
    // measurements of what the road adds to the engine's own time.
    struct SegmentTimings {
        using TimePoint = std::chrono::steady_clock::time_point;
        // The newest captured block when the cutting drain began (for samples handed in:
        // when the block that cut was handed in).
        TimePoint blockCaptured;
        TimePoint drainStarted;      // the queue woke for that block
        TimePoint cut;               // the segment was cut (end of the utterance)
        TimePoint analysed;          // its gates were passed
        TimePoint wavWritten;        // its WAV file was written
        TimePoint handedOn;          // handed to the tool queue
        TimePoint toolQueueStarted;  // the tool queue took it
        TimePoint toolStarted;       // the tool's exec was done (engines that run a tool)
        TimePoint toolEnded;         // the tool was reaped
        TimePoint recognized;        // the recognise operation returned
        TimePoint finished;          // the result was back on the channel's queue
        TimePoint delivered;         // the main thread, right before onText
    };

    static std::shared_ptr<OfflineTranscriber> create(OfflineEngineProfile profile, Options options,
                                                      RecognizeFunction recognize);
    ~OfflineTranscriber();
    OfflineTranscriber(const OfflineTranscriber&) = delete;
    OfflineTranscriber& operator=(const OfflineTranscriber&) = delete;

    std::function<void(const QString&)> onText;
    std::function<void(const QString&)> onPartialText;
    std::function<void(const QString&)> onError;
    std::function<void(const QString&)> onStatus;
    std::function<void(float)> onChunkRMS;
    // Main thread, right before the onText of the segment they describe. Setting it makes
    // the capture path read the steady clock once per block; set before
    // startSegmentation().
    std::function<void(const SegmentTimings&)> onSegmentTimings;

    // Capture callback: copies into a preallocated ring and returns. Real-time safe.
    void handleCapturedAudio(const float* samples, std::size_t count, double sampleRate);
    void appendExternalSamples(std::vector<float> samples, double sampleRate);
    // Starts the stream timer (STREAM on) and the segment timer (USE_VAD off).
    void startSegmentation();
    // Cancels both timers and returns every field to its initial value. Work already on
    // the tool queue is not withdrawn; its results no longer change this state.
    void stop();
    SerialQueue& queue() const { return *m_queue; }
    Snapshot snapshot() const;

    // For the recognise operation: posts a line to onStatus / onError on the main thread.
    void reportStatus(const QString& line);
    void reportError(const QString& line);
    // For a recognise operation that runs a tool: when its exec was done and when it was
    // reaped, for the segment's timings. Tool queue only.
    void noteToolRun(std::chrono::steady_clock::time_point started,
                     std::chrono::steady_clock::time_point ended);

    const OfflineEngineProfile& profile() const { return m_profile; }
    QUuid channelId() const { return m_channelId; }
    QString channelIdText() const { return m_channelIdText; }
    QString channelTag() const { return m_channelIdText.left(8); }
    QString locale() const { return m_locale; }
    float invocationLevel() const { return m_invocationLevel; }
    float speechThreshold() const { return m_speechThreshold; }

private:
    OfflineTranscriber(OfflineEngineProfile profile, Options options, RecognizeFunction recognize);

    // A WAV file written for a job; removed when the last holder lets go, also when the
    // job is dropped unrun.
    class WrittenWAV {
    public:
        explicit WrittenWAV(QString path) : m_path(std::move(path)) {}
        ~WrittenWAV() { removeNow(); }
        WrittenWAV(const WrittenWAV&) = delete;
        WrittenWAV& operator=(const WrittenWAV&) = delete;
        const QString& path() const { return m_path; }
        void removeNow();

    private:
        QString m_path;
    };

    // A WAV of `samples` at `sampleRate` in the private folder under `fileName`, or the
    // reason it could not be written.
    static std::shared_ptr<WrittenWAV> writeWAV(std::span<const float> samples, double sampleRate,
                                                const QString& fileName, QString* error);

    struct Job {
        std::vector<float> samples;  // stream windows: written on the tool queue
        // Segments: written where they were cut (or the reason that failed).
        std::shared_ptr<WrittenWAV> wav;
        std::optional<QString> writeError;
        qint64 sampleCount = 0;
        double sampleRate = 0;
        SegmentFeatures features;
        QString fileName;
        QString previousFinal;  // snapshot of lastFinalizedText when the job was made
        quint64 generation = 0;
        SegmentTimings timings;
    };

    void watchWakeSignal();
    void drainCapturedAudio();
    // Drains, then sets the wake threshold for the pipeline's state and arms the signal.
    void drainAndSleep();
    std::size_t idleWakeThreshold() const;
    std::size_t quietWakeThreshold() const;
    bool wakeDue(std::size_t threshold) const;
    // Whether a block with sound was pushed that the queue has not drained yet.
    bool soundWaiting() const;
    void appendOnQueue(std::span<float> chunk, double sampleRate);
    void reportDroppedSamples();
    void transcribeSegment(std::span<const float> segment, double sampleRate,
                           SegmentationPipeline::CutKind kind);
    void segmentTimerTick();
    void streamTimerTick();
    void runSegmentTranscription(const Job& job);
    void runStreamWindow(const Job& job);
    struct Outcome {
        SegmentTimings timings;
        QString raw;
        QString cleaned;
        bool writeFailed = false;
        QString writeError;
    };
    // The shared part of both runs: write, recognise, delete, clean, accept, de-duplicate
    // against the job's snapshot of the last final text. Returns the result.
    QString recognizeJob(const Job& job, const SegmentFeatures& features, bool streamWindow,
                         Outcome* outcome);
    void finishSegment(quint64 generation, const QString& result, const QString& finalText,
                       SegmentTimings timings);
    void finishStreamPartial(quint64 generation, const QString& result);
    bool statusThrottleAllows(Clock::Duration interval);
    QString newFileName(bool streamWindow) const;
    // Main-thread hand-over holding the transcriber until it ran.
    void postToMain(std::function<void(OfflineTranscriber&)> task);
    // A status line that is dropped when the transcriber is gone by then.
    void postStatusWeakly(const QString& line);
    const QLoggingCategory& log() const;

    const OfflineEngineProfile m_profile;
    const QUuid m_channelId;
    const QString m_channelIdText;
    const QString m_locale;
    const float m_invocationLevel;
    const float m_speechThreshold;
    Clock& m_clock;
    SerialQueue& m_toolQueue;
    const RecognizeFunction m_recognize;
    std::shared_ptr<SerialQueue> m_queue;

    // Capture thread -> queue. The signal is shared with the notifier watching it, which
    // goes on the queue's thread, possibly after the transcriber.
    AudioBlockRing m_captured;
    std::atomic<std::int64_t> m_capturedDropped{0};
    std::shared_ptr<WakeSignal> m_wake;
    // Written by the queue, read by the capture thread with one load per block.
    std::atomic<std::size_t> m_wakeThreshold{1};
    // Orders the capture's publish-then-check against the queue's arm-then-check.
    std::atomic<unsigned> m_handOverOrder{0};
    // Capture thread only: samples the ring has taken so far.
    std::size_t m_samplesPushed = 0;
    // Written by the capture thread: the count of samples pushed up to the end of the
    // newest block with sound. Read by the queue against the samples it has drained.
    std::atomic<std::size_t> m_soundEndsAt{0};
    // Written by the queue: the channel is silent, so a block with sound wakes it at once.
    std::atomic<bool> m_wakeOnSound{false};
    const std::function<void()> m_beforeSleep;
    // Timings are taken only for an owner that asked for them (onSegmentTimings).
    std::atomic<bool> m_takeTimings{false};
    // Capture thread -> queue: when the newest block was captured (steady clock, ns).
    std::atomic<std::int64_t> m_lastBlockCapturedNs{0};

    // Owned by m_queue.
    SegmentationPipeline m_pipeline;
    std::vector<float> m_chunkScratch;
    std::vector<float> m_windowScratch;
    QSocketNotifier* m_wakeNotifier = nullptr;  // lives on the queue's thread
    std::unique_ptr<Timer> m_drainTimer;        // only without a working wake signal
    std::unique_ptr<Timer> m_segmentTimer;
    std::unique_ptr<Timer> m_streamTimer;
    // Samples taken out of the capture ring so far.
    std::size_t m_samplesDrained = 0;
    bool m_streamInFlight = false;
    QString m_lastPartialEmitted;
    QString m_lastFinalizedText;
    // Tool queue: the run the recognise operation noted last.
    SegmentTimings::TimePoint m_toolStarted;
    SegmentTimings::TimePoint m_toolEnded;
    // The cutting drain's start, for the timings of a segment it cuts.
    SegmentTimings::TimePoint m_drainBlockCaptured;
    SegmentTimings::TimePoint m_drainStarted;
    std::optional<Clock::Duration> m_lastUnderfullStatusAt;
    std::optional<Clock::Duration> m_lastChunkRMSEmitAt;
    std::optional<Clock::Duration> m_lastDropStatusAt;
    std::int64_t m_unreportedDrops = 0;
    quint64 m_generation = 0;  // bumped by stop(): older results leave the state alone
};
