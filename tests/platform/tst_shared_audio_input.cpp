/*
 * Drives a shared audio input on fake hardware and checks that each subscriber hears its own
 * channel, complete and in order. Every sample's value encodes its channel and its frame number,
 * so a lost, repeated, reordered or misrouted sample shows up as a wrong number. A data row gives
 * the cycle lengths and the subscribers; the test opens the input, adds the subscribers, feeds the
 * cycles to the receiver the hardware holds, then compares what each recorder gathered.
 */
#include <QTest>
#include <memory>
#include <vector>

#include "fake_audio_hardware.h"
#include "platform/shared_audio_input.h"

namespace {

// Interleaved frames whose sample for channel c of frame f is c * 100000 + f.
std::vector<float> numberedFrames(std::uint32_t first, std::uint32_t frames,
                                  std::uint32_t channels) {
    std::vector<float> block(std::size_t(frames) * channels);
    // `first` carries the numbering on from earlier cycles: with first = 512, frame 0 of channel 2
    // holds 200512.
    for (std::uint32_t f = 0; f < frames; ++f)
        for (std::uint32_t c = 0; c < channels; ++c)
            block[std::size_t(f) * channels + c] = float(c * 100000 + first + f);
    return block;
}

// A subscriber that keeps everything it is handed and the largest piece.
struct Recorder : AudioChannelReceiver {
    explicit Recorder(std::uint32_t room) : destination(room) {}
    void receiveChannel(std::span<const float> samples) noexcept override {
        heard.insert(heard.end(), samples.begin(), samples.end());
        largestPiece = std::max(largestPiece, samples.size());
    }
    void receiveFailure(int) noexcept override {}
    void receiveStreamEnd(int) noexcept override {}

    // Its data pointer is handed to the input, so it must not be resized after that.
    std::vector<float> destination;
    std::vector<float> heard;
    std::size_t largestPiece = 0;
};

}  // namespace

class TestSharedAudioInput : public QObject {
    Q_OBJECT

private slots:
    // Every subscriber gets its own channel whole and in order, however the cycles fall
    // against the subscribers' room and against the blocks copied out together.
    void eachSubscriberGetsItsChannelWhole_data() {
        // QTest checks the type of each streamed value against its column, hence the `u` on the
        // channel counts below.
        QTest::addColumn<std::uint32_t>("channels");
        QTest::addColumn<QList<int>>("cycles");   // frames per cycle, in order
        QTest::addColumn<QList<int>>("rooms");    // destination frames per subscriber
        QTest::addColumn<QList<int>>("indices");  // channel index per subscriber
        QTest::newRow("one subscriber, 512-frame cycles")
            << 4u << QList<int>{512, 512, 512} << QList<int>{8192} << QList<int>{2};
        // Rooms and indices are paired by position, so both lists need 32 entries.
        QTest::newRow("32 channels, every one taken")
            << 32u << QList<int>{512, 480, 1} << QList<int>(32, 8192) << [] {
                   QList<int> all;
                   for (int c = 0; c < 32; ++c)
                       all << c;
                   return all;
               }();
        QTest::newRow("cycles on and beside the copy's blocks")
            << 8u << QList<int>{63, 64, 65, 127, 128, 129, 1} << QList<int>{8192, 8192, 8192}
            << QList<int>{0, 7, 3};
        // Channel 5 is taken twice, through rooms of 100 and 64 frames, and the room of 1 forces
        // one piece per frame.
        QTest::newRow("rooms smaller than a cycle")
            << 6u << QList<int>{512, 1000, 7} << QList<int>{100, 8192, 1, 64}
            << QList<int>{5, 0, 2, 5};
        // 20000 frames need at least three pieces for the room of 8192 and seven for that of 3000.
        QTest::newRow("a cycle longer than every room")
            << 2u << QList<int>{20000} << QList<int>{8192, 3000} << QList<int>{1, 0};
        QTest::newRow("an index past the stream's channels takes its last")
            << 4u << QList<int>{300} << QList<int>{8192} << QList<int>{9};
        QTest::newRow("64 channels, two subscribers on one channel")
            << 64u << QList<int>{512, 512} << QList<int>{8192, 8192, 8192} << QList<int>{63, 63, 0};
    }
    void eachSubscriberGetsItsChannelWhole() {
        QFETCH(std::uint32_t, channels);
        QFETCH(QList<int>, cycles);
        QFETCH(QList<int>, rooms);
        QFETCH(QList<int>, indices);
        FakeAudioHardware hardware;
        SharedAudioInput input;
        AudioInputRequest request;
        request.uid = QStringLiteral("device");
        request.sampleRate = 48000;
        request.channels = int(channels);
        request.fragmentFrames = 512;
        QVERIFY(input.open(hardware, request).failure == AudioInputFailure::none);
        // The input is given raw pointers to the recorders, so each has its own allocation:
        // growing the vector moves the owners, not the recorders.
        std::vector<std::unique_ptr<Recorder>> recorders;
        for (int s = 0; s < rooms.size(); ++s) {
            recorders.push_back(std::make_unique<Recorder>(std::uint32_t(rooms[s])));
            AudioChannelSubscriber subscriber;
            subscriber.channelIndex = indices[s];
            subscriber.destination = recorders.back()->destination.data();
            subscriber.destinationFrames = std::uint32_t(rooms[s]);
            subscriber.receiver = recorders.back().get();
            QVERIFY(input.add(subscriber) >= 0);
        }
        AudioInputReceiver* receiver = hardware.receiver();
        QVERIFY(receiver);
        // Counts frames across cycles, so it is both the next block's first frame number and the
        // total expected at the end.
        std::uint32_t sent = 0;
        for (int frames : cycles) {
            const std::vector<float> block = numberedFrames(sent, std::uint32_t(frames), channels);
            receiver->receiveFrames(block.data(), std::uint32_t(frames), channels);
            sent += std::uint32_t(frames);
        }
        for (int s = 0; s < rooms.size(); ++s) {
            const Recorder& r = *recorders[std::size_t(s)];
            // Index 9 of 4 channels gives min(9, 3) = 3, so samples from 300000 on are expected.
            const auto channel = std::uint32_t(std::min(indices[s], int(channels) - 1));
            // Checked first because a mismatch returns here, which keeps the indexing below within
            // `heard`.
            QCOMPARE(r.heard.size(), std::size_t(sent));
            for (std::uint32_t f = 0; f < sent; ++f) {
                // Exact comparison works: the largest value, 6301023, is below 2^24, so a float
                // holds it without rounding.
                if (r.heard[f] != float(channel * 100000 + f))
                    QFAIL(qPrintable(QStringLiteral("subscriber %1, frame %2: %3")
                                         .arg(s)
                                         .arg(f)
                                         .arg(double(r.heard[f]))));
            }
            QVERIFY(r.largestPiece <= std::size_t(rooms[s]));
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedAudioInput)
#include "tst_shared_audio_input.moc"
