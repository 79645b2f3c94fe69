// Gesture input's cost per camera frame and its behaviour behind a slow model.
//
// BM_FrameWithoutModel: one 640 × 480 frame from the media layer converted to BGRA, its
// hand's features, the match against 50 recorded gestures and the built-in gate (the model
// itself left out); median of the repetitions, per frame.
// BM_BuiltInModel/hand:1 and hand:0: the built-in hand models (converted by the build from
// the npm package) at 30 frames a second, with a hand followed and with none in view: mean
// and 95th percentile per frame (below); xnnpack:1 as the application runs them (XNNPACK
// where its graph files load; the label names the engine of each network), xnnpack:0 on
// OpenCV only.
// BM_MainThreadAt30fps: three seconds of frames at 30 per second delivered from another
// thread, as the media layer does; "main_cpu_%" is the main thread's processor time over
// the wall time.
// BM_SlowModel: the same frames behind a model that takes 50 ms per frame: "dropped" frames
// of those delivered, "frame_to_hand_on_ms" from the delivery of the frame that completed a
// gesture to its phrase on the main thread, "max_in_flight" frames waiting at once.
// Qt Multimedia converts frames only inside a GUI application: the widgets main makes one,
// offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "gesture/backends/onnx_hand_pose_detector.h"
#include "gesture/backends/qt_camera_backend.h"
#include "gesture/gesture_frame_worker.h"
#include "gesture/gesture_message_manager.h"
#include "platform/clock.h"
#include "platform/hand_pose_detector.h"
#include "platform/permission_service.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "support/event_wait.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

QVideoFrame mediaFrame() {
    QVideoFrame frame(QVideoFrameFormat(QSize(640, 480), QVideoFrameFormat::Format_BGRA8888));
    frame.map(QVideoFrame::WriteOnly);
    std::memset(frame.bits(0), 0x80, size_t(frame.mappedBytes(0)));
    frame.unmap();
    return frame;
}

HandObservation openHand() {
    HandObservation hand;
    const double y[] = {0.30, 0.52, 0.46, 0.40, 0.34, 0.64, 0.58, 0.52, 0.45, 0.64, 0.58,
                        0.52, 0.45, 0.64, 0.58, 0.52, 0.45, 0.64, 0.58, 0.52, 0.45};
    const double x[] = {0.50, 0.30, 0.36, 0.38, 0.42, 0.44, 0.44, 0.44, 0.44, 0.50, 0.50,
                        0.50, 0.50, 0.56, 0.56, 0.56, 0.56, 0.62, 0.62, 0.62, 0.62};
    for (int j = 0; j < kHandJointCount; ++j)
        hand.points[size_t(j)] = {x[j], y[j], 0.9f, true};
    return hand;
}

QList<CustomGesture> randomGestures(int count) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    QList<CustomGesture> gestures;
    for (int g = 0; g < count; ++g) {
        CustomGesture gesture{
            QUuid::createUuid(), QStringLiteral("g%1").arg(g), QStringLiteral("p"), {}};
        for (int s = 0; s < GestureFrameWorker::kRecordingSamples; ++s) {
            std::vector<float> sample(42);
            for (float& v : sample)
                v = value(random);
            gesture.samples.push_back(std::move(sample));
        }
        gestures.append(gesture);
    }
    return gestures;
}

void BM_FrameWithoutModel(benchmark::State& state) {
    const std::shared_ptr<const CameraFrame> frame = VideoSinkFrames::wrap(mediaFrame());
    GestureFrameWorker worker;
    worker.setActive(true);
    worker.setCustomGestures(randomGestures(50));
    const HandPoseResult hand{HandPoseResult::Outcome::hand, openHand(), {}};
    Clock::Duration now{0};
    for (auto _ : state) {
        std::optional<BgraImage> image = frame->toBgra();
        benchmark::DoNotOptimize(image);
        now += std::chrono::milliseconds(33);
        benchmark::DoNotOptimize(worker.process(hand, now, 5, 2.0));
    }
}
BENCHMARK(BM_FrameWithoutModel)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// A 640 × 480 frame: a drawn open hand (the emoji font's) half the frame high, left of the
// middle, on grey; or, without `hand`, camera-like noise.
BgraImage benchFrame(bool hand) {
    QImage picture(640, 480, QImage::Format_RGB32);
    std::mt19937 random(3);
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const int v = hand ? 200 : 60 + int(random() % 160);
            line[x] = qRgb(v, v, v);
        }
    }
    if (hand) {
        QPainter painter(&picture);
        QFont font(QStringLiteral("Noto Color Emoji"));
        font.setPixelSize(300);
        painter.setFont(font);
        painter.drawText(picture.rect().translated(-120, 0), Qt::AlignCenter, QStringLiteral("✋"));
    }
    BgraImage image;
    image.width = picture.width();
    image.height = picture.height();
    image.stride = int(picture.bytesPerLine());
    image.bytes =
        QByteArray(reinterpret_cast<const char*>(picture.constBits()), picture.sizeInBytes());
    return image;
}

// The built-in models as the detector runs them (XNNPACK on the calling thread, or OpenCV
// on its two threads), on frames that come at 30 a second: with the hand followed from frame to
// frame (the frames before it was first found are left out), or with no hand in view (the search:
// the palm detector and the scan on one frame of kPalmSearchInterval each, nothing on the others).
// "mean_ms" and "p95_ms" per frame (goals: with a hand 20 and 33 ms, without 10 and 33 ms; run it
// under `taskset -c 0,1` to see two cores).
void BM_BuiltInModel(benchmark::State& state) {
    const bool hand = state.range(0) != 0;
    const auto engines = state.range(1) != 0 ? OnnxHandPoseDetector::Engines::fastest
                                             : OnnxHandPoseDetector::Engines::openCvOnly;
    OnnxHandPoseDetector detector(OnnxHandPoseDetector::builtInFolder(), engines);
    if (!detector.load()) {
        state.SkipWithError("no built-in hand model (scripts/install-deps.sh fetches it)");
        return;
    }
    const auto engine = [](bool xnnpack) { return xnnpack ? "XNNPACK" : "OpenCV DNN"; };
    state.SetLabel(std::string("landmarks: ") + engine(detector.landmarksOnXnnpack()) +
                   ", palm: " + engine(detector.palmOnXnnpack()));
    const BgraImage image = benchFrame(hand);
    constexpr int kFrames = 300;
    const auto period = std::chrono::microseconds(33333);
    std::vector<double> costs;
    for (auto _ : state) {
        costs.clear();
        bool found = false;
        auto next = SteadyClock::now();
        for (int i = 0; i < kFrames; ++i) {
            std::this_thread::sleep_until(next);
            next += period;
            const auto start = SteadyClock::now();
            const HandPoseResult result = detector.detect(image);
            const double ms =
                std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
            const bool seen = result.outcome == HandPoseResult::Outcome::hand;
            if (hand && found && seen)
                costs.push_back(ms);
            else if (!hand)
                costs.push_back(ms);
            found = found || seen;
        }
    }
    if (costs.empty()) {
        state.SkipWithError("the drawn hand was never found");
        return;
    }
    double sum = 0;
    for (double c : costs)
        sum += c;
    std::sort(costs.begin(), costs.end());
    state.counters["frames"] = double(costs.size());
    state.counters["mean_ms"] = sum / double(costs.size());
    state.counters["p95_ms"] = costs[std::min(costs.size() - 1, costs.size() * 95 / 100)];
}
BENCHMARK(BM_BuiltInModel)
    ->ArgNames({"hand", "xnnpack"})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A camera whose frames a benchmark delivers from its own thread.
class BenchCamera : public CameraBackend {
public:
    QList<CameraDevice> devices() override { return {{QStringLiteral("bench"), "Bench"}}; }
    void start(const CameraDevice&, quint64 generation) override {
        QMetaObject::invokeMethod(
            this, [this, generation] { emit started(generation); }, Qt::QueuedConnection);
    }
    void stop() override {}
    void deliver(std::shared_ptr<const CameraFrame> frame) { frameHandler()(std::move(frame)); }
};

// A frame that carries the time it was delivered, read back by the detector.
class TimedFrame : public CameraFrame {
public:
    explicit TimedFrame(std::shared_ptr<const CameraFrame> inner)
        : m_inner(std::move(inner)), m_delivered(SteadyClock::now()) {}
    std::optional<BgraImage> toBgra() const override {
        std::optional<BgraImage> image = m_inner->toBgra();
        if (image) {
            const qint64 ns = m_delivered.time_since_epoch().count();
            std::memcpy(image->bytes.data(), &ns, sizeof ns);
        }
        return image;
    }

private:
    std::shared_ptr<const CameraFrame> m_inner;
    SteadyClock::time_point m_delivered;
};

class TimedDetector : public HandPoseDetector {
public:
    explicit TimedDetector(std::chrono::milliseconds cost) : m_cost(cost) {}
    bool load() override { return true; }
    HandPoseResult detect(const BgraImage& image) override {
        qint64 ns = 0;
        std::memcpy(&ns, image.bytes.constData(), sizeof ns);
        lastDelivered = ns;
        const int inFlight = ++m_inFlight;
        maxInFlight = std::max(maxInFlight.load(), inFlight);
        if (m_cost.count() > 0)
            std::this_thread::sleep_for(m_cost);  // stands for the model's work
        --m_inFlight;
        ++processed;
        return {HandPoseResult::Outcome::hand, openHand(), {}};
    }
    std::atomic<qint64> lastDelivered{0};
    std::atomic<int> processed{0};
    std::atomic<int> maxInFlight{0};

private:
    std::chrono::milliseconds m_cost;
    std::atomic<int> m_inFlight{0};
};

struct Rig {
    explicit Rig(std::chrono::milliseconds cost)
        : store(dir.filePath(QStringLiteral("s.json"))),
          detector(std::make_shared<TimedDetector>(cost)),
          manager(
              {&store, &Clock::system(), PermissionService::standard().get(), &camera, detector}) {
        manager.setCooldownSeconds(0.5);
        manager.setStableFrameThreshold(2);
        manager.setEnabled(true);
        waitForEvents([this] { return manager.isRunning(); }, 10000);
    }
    QTemporaryDir dir;
    SettingsStore store;
    BenchCamera camera;
    std::shared_ptr<TimedDetector> detector;
    GestureMessageManager manager;
};

// Delivers `seconds` of 30 fps frames from a thread of its own.
int runFrames(Rig& rig, double seconds) {
    const std::shared_ptr<const CameraFrame> frame = VideoSinkFrames::wrap(mediaFrame());
    const int count = int(seconds * 30);
    std::atomic<bool> done{false};
    std::thread camera([&] {
        auto next = SteadyClock::now();
        for (int i = 0; i < count; ++i) {
            rig.camera.deliver(std::make_shared<TimedFrame>(frame));
            next += std::chrono::microseconds(33333);
            std::this_thread::sleep_until(next);
        }
        done = true;
        wakeMainThread();
    });
    waitForEvents([&] { return done.load(); }, int(seconds * 1000) + 10000);
    camera.join();
    rig.manager.visionQueue().sync([] {});
    QCoreApplication::processEvents();
    return count;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void BM_MainThreadAt30fps(benchmark::State& state) {
    Rig rig(std::chrono::milliseconds(0));
    for (auto _ : state) {
        const double cpu0 = threadCpuSeconds();
        const auto wall0 = SteadyClock::now();
        runFrames(rig, 3.0);
        const double wall = std::chrono::duration<double>(SteadyClock::now() - wall0).count();
        state.counters["main_cpu_%"] = (threadCpuSeconds() - cpu0) / wall * 100.0;
    }
}
BENCHMARK(BM_MainThreadAt30fps)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SlowModel(benchmark::State& state) {
    Rig rig(std::chrono::milliseconds(50));
    std::vector<double> latencies;
    rig.manager.onPhrase = [&](const QString&) {
        const qint64 delivered = rig.detector->lastDelivered.load();
        latencies.push_back(double(SteadyClock::now().time_since_epoch().count() - delivered) /
                            1e6);
    };
    for (auto _ : state) {
        const quint64 dropped0 = rig.manager.droppedFrameCount();
        const int delivered = runFrames(rig, 3.0);
        state.counters["delivered"] = delivered;
        state.counters["dropped"] = double(rig.manager.droppedFrameCount() - dropped0);
        state.counters["processed"] = rig.detector->processed.load();
        state.counters["max_in_flight"] = rig.detector->maxInFlight.load();
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["hand_ons"] = double(latencies.size());
    state.counters["frame_to_hand_on_ms"] =
        latencies.empty() ? -1 : latencies[latencies.size() / 2];
    state.counters["frame_to_hand_on_max_ms"] = latencies.empty() ? -1 : latencies.back();
}
BENCHMARK(BM_SlowModel)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
