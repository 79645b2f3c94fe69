// The plug-in link's audio road. Decoding plus the mix to mono beside a bare libopus decode
// loop (20 ms packets, 48 kHz, 32 kbit/s, mono and stereo): the ratio of their times and
// the allocations per packet in the decoder; the allocations per handlePacket into the real
// multi-channel recogniser; frame reading in MB/s from 64 KiB chunks; and 8 plug-ins each
// sending 50 packets a second over loopback: the share of the main thread's time spent busy
// (the link reads, decodes and hands on the packets on its own queue); and the process's
// resident memory before, during and after 64 plug-ins each start a largest frame (8 MiB)
// and never finish it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <opus.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QtEndian>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "event_wait.h"
#include "fake_service_registry.h"
#include "network/network_defaults.h"
#include "network/wendrel_audio_ingress.h"
#include "network/wendrel_frame_reader.h"
#include "network/wendrel_messages.h"
#include "network/wendrel_share_service.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "platform/uuid_text.h"
#include "recognition/multi_channel_speech_recognizer.h"
#include "settings_test_folder.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;  // 20 ms
constexpr int kPackets = 100;
const QUuid kChannel = QUuid::fromString(QStringLiteral("6F1C2B7E-9A43-4D0B-8E25-3C1F7A9D0B11"));

// 2 s of a voice-like signal (a gliding harmonic tone with a slow envelope), as 20 ms
// packets at 32 kbit/s per channel.
std::vector<QByteArray> encodedPackets(int channels) {
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(kRate, channels, OPUS_APPLICATION_VOIP, &error);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    std::vector<QByteArray> packets;
    std::vector<float> pcm(std::size_t(kFrame) * channels);
    for (int p = 0; p < kPackets; ++p) {
        for (int i = 0; i < kFrame; ++i) {
            const double t = double(p * kFrame + i) / kRate;
            const double f0 = 140 + 40 * std::sin(2 * M_PI * 0.7 * t);
            const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 2.5 * t);
            double v = 0;
            for (int h = 1; h <= 6; ++h)
                v += std::sin(2 * M_PI * f0 * h * t) / h;
            for (int c = 0; c < channels; ++c)
                pcm[std::size_t(i) * channels + c] = float(0.2 * envelope * v * (c ? 0.9 : 1.0));
        }
        QByteArray packet(1500, Qt::Uninitialized);
        const int n = opus_encode_float(encoder, pcm.data(), kFrame,
                                        reinterpret_cast<unsigned char*>(packet.data()), 1500);
        packet.resize(n);
        packets.push_back(packet);
    }
    opus_encoder_destroy(encoder);
    return packets;
}

// The calling thread's processor time so far: user and system.
std::pair<double, double> threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto seconds = [](const timeval& tv) {
        return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Our decoder with the mix to mono beside libopus alone, on the same packets, alternating
// rounds so that both meet the same machine state.
void BM_DecodeAgainstBareOpus(benchmark::State& state) {
    const int channels = int(state.range(0));
    const std::vector<QByteArray> packets = encodedPackets(channels);
    auto created = OpusPCMDecoder::create(kRate, channels);
    auto& decoder = *std::get<std::unique_ptr<OpusPCMDecoder>>(created);
    int error = OPUS_OK;
    OpusDecoder* bare = opus_decoder_create(kRate, channels, &error);
    std::vector<float> out(std::size_t(kFrame) * channels);
    double oursSeconds = 0;
    double bareSeconds = 0;
    std::uint64_t allocations = 0;
    std::int64_t decoded = 0;
    using Steady = std::chrono::steady_clock;
    for (auto _ : state) {
        auto start = Steady::now();
        {
            AllocationCounter::Scope scope;
            for (const QByteArray& packet : packets) {
                auto result = decoder.decodeMono(packet, kFrame);
                benchmark::DoNotOptimize(result);
            }
            allocations += scope.count();
        }
        oursSeconds += std::chrono::duration<double>(Steady::now() - start).count();
        start = Steady::now();
        for (const QByteArray& packet : packets) {
            const int n =
                opus_decode_float(bare, reinterpret_cast<const unsigned char*>(packet.constData()),
                                  opus_int32(packet.size()), out.data(), kFrame, 0);
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(out.data());
        }
        bareSeconds += std::chrono::duration<double>(Steady::now() - start).count();
        decoded += kPackets;
    }
    opus_decoder_destroy(bare);
    state.counters["ours_us_per_packet"] = oursSeconds / double(decoded) * 1e6;
    state.counters["bare_us_per_packet"] = bareSeconds / double(decoded) * 1e6;
    state.counters["ratio"] = oursSeconds / bareSeconds;
    state.counters["allocations_per_packet"] = double(allocations) / double(decoded);
    std::printf(
        "decode + mono mix, %s: %.2f us vs bare %.2f us per packet, ratio %.3f, %.2f "
        "allocations per packet\n",
        channels == 1 ? "mono" : "stereo", oursSeconds / double(decoded) * 1e6,
        bareSeconds / double(decoded) * 1e6, oursSeconds / bareSeconds,
        double(allocations) / double(decoded));
}
BENCHMARK(BM_DecodeAgainstBareOpus)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("channels")
    ->Unit(benchmark::kMicrosecond);

// handlePacket into the real multi-channel recogniser: the allocations on the calling
// thread (the block of samples handed on, the task that carries it to the recogniser's
// queue).
void BM_HandlePacketIntoRecognizer(benchmark::State& state) {
    const std::vector<QByteArray> packets = encodedPackets(1);
    MultiChannelSpeechRecognizer multi;
    WendrelAudioIngress ingress;
    ingress.setSpeechRecognizer(
        {&multi, [] {},
         [&multi](const QUuid& channelId, std::vector<float> samples, double rate) {
             multi.appendExternalPCM(channelId, std::move(samples), rate);
         }});
    WendrelOpusPacket packet;
    packet.channelId = kChannel;
    packet.connectionId = 1;
    std::uint64_t allocations = 0;
    std::int64_t handled = 0;
    for (auto _ : state) {
        AllocationCounter::Scope scope;
        for (const QByteArray& data : packets) {
            packet.opusData = data;
            ingress.handlePacket(packet);
        }
        allocations += scope.count();
        handled += kPackets;
        state.PauseTiming();
        multi.waitForRegistry();
        state.ResumeTiming();
    }
    state.counters["allocations_per_packet"] = double(allocations) / double(handled);
    std::printf("handlePacket into the recogniser: %.2f allocations per packet\n",
                double(allocations) / double(handled));
}
BENCHMARK(BM_HandlePacketIntoRecognizer)->Unit(benchmark::kMicrosecond);

// A stream of 20 ms Opus frames cut from 64 KiB chunks.
void BM_FrameReading(benchmark::State& state) {
    const std::vector<QByteArray> packets = encodedPackets(1);
    QByteArray stream;
    for (int round = 0; stream.size() < 8 * 1024 * 1024; ++round) {
        for (const QByteArray& packet : packets) {
            WendrelOpusHeader header;
            header.sequence = quint32(round);
            stream += writeWendrelFrame(WendrelFrameType::opus, header.toBytes(packet));
        }
    }
    std::int64_t frames = 0;
    for (auto _ : state) {
        WendrelFrameReader reader;
        for (qsizetype at = 0; at < stream.size(); at += 65536) {
            reader.append(
                QByteArrayView(stream).sliced(at, qMin<qsizetype>(65536, stream.size() - at)));
            for (;;) {
                const auto result = reader.next();
                if (result.status != WendrelFrameReader::Status::frame)
                    break;
                benchmark::DoNotOptimize(result.frame.payload.data());
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames"] = double(frames);
}
BENCHMARK(BM_FrameReading)->Unit(benchmark::kMillisecond);

// One plug-in on a thread of its own: connects, selects the channel and sends a 20 ms
// packet every 20 ms for `seconds`.
void runPlugIn(quint16 port, const std::vector<QByteArray>& packets, double seconds,
               std::atomic<int>& failures) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ++failures;
        ::close(fd);
        return;
    }
    const auto send = [fd](const QByteArray& bytes) {
        return ::send(fd, bytes.constData(), std::size_t(bytes.size()), MSG_NOSIGNAL) ==
               bytes.size();
    };
    bool ok = send(writeWendrelFrame(WendrelFrameType::selectChannel,
                                     WendrelSelectChannel{uuidString(kChannel)}.toJson()));
    const auto start = std::chrono::steady_clock::now();
    const int count = int(seconds * 50);
    for (int i = 0; i < count && ok; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * i));
        WendrelOpusHeader header;
        header.sequence = quint32(i);
        ok = send(writeWendrelFrame(WendrelFrameType::opus,
                                    header.toBytes(packets[std::size_t(i) % packets.size()])));
    }
    if (!ok)
        ++failures;
    ::close(fd);
}

void BM_EightPlugInsMainThreadShare(benchmark::State& state) {
    constexpr int kPlugIns = 8;
    constexpr double kSeconds = 5;
    const std::vector<QByteArray> packets = encodedPackets(1);
    SettingsTestFolder folder;
    SettingsStore store(folder.freshPath());
    registerNetworkDefaults(store);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    store.setValue(QStringLiteral("Murmelot.wendrel.enabled"), true);
    store.setValue(QStringLiteral("Murmelot.wendrel.port"), qint64(port));
    // Advertised in an in-process registry only: nothing goes out on the real network.
    FakeServiceRegistry registry;
    WendrelShareService service(
        {&store, &registry, &registry, nullptr, nullptr, QHostAddress::LocalHost});
    Channel channel;
    channel.id = kChannel;
    channel.name = QStringLiteral("Plug-in");
    channel.wendrelEnabled = true;
    service.updateChannels({channel});
    service.applySettings();
    MultiChannelSpeechRecognizer multi;
    WendrelAudioIngress ingress;
    std::atomic<std::int64_t> samples{0};
    ingress.setSpeechRecognizer({&multi, [] {},
                                 [&samples](const QUuid&, std::vector<float> block, double) {
                                     samples += std::int64_t(block.size());
                                 }});
    // The packets are read, decoded and handed on on the link's queue, as in the application.
    std::atomic<std::int64_t> packetsHandled{0};
    service.setOnOpusPacket([&](const WendrelOpusPacket& packet) {
        ++packetsHandled;
        ingress.handlePacket(packet);
    });
    service.onConnectionClosed = [&ingress, &service](WendrelConnectionId id) {
        service.queue().async([&ingress, id] { ingress.connectionClosed(id); });
    };
    for (auto _ : state) {
        std::atomic<int> failures{0};
        std::atomic<int> finished{0};
        std::vector<std::thread> plugIns;
        const auto cpuStart = threadCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kPlugIns; ++i)
            plugIns.emplace_back([&] {
                runPlugIn(port, packets, kSeconds, failures);
                ++finished;
                wakeMainThread();
            });
        waitForEvents([&] { return finished == kPlugIns && service.connectedClientCount() == 0; },
                      int(kSeconds * 1000) + 20000);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const auto cpuEnd = threadCpuSeconds();
        const double user = cpuEnd.first - cpuStart.first;
        const double system = cpuEnd.second - cpuStart.second;
        const double busy = user + system;
        for (std::thread& plugIn : plugIns)
            plugIn.join();
        state.counters["busy_share_pct"] = busy / wall * 100;
        state.counters["user_share_pct"] = user / wall * 100;
        state.counters["system_share_pct"] = system / wall * 100;
        state.counters["packets"] = double(packetsHandled.load());
        state.counters["failures"] = double(failures);
        std::printf(
            "8 plug-ins at 50 packets/s: main thread busy %.2f %% of %.1f s (user %.2f %%, system "
            "%.2f %%), %lld packets, %lld samples, %d failures\n",
            busy / wall * 100, wall, user / wall * 100, system / wall * 100,
            static_cast<long long>(packetsHandled.load()), static_cast<long long>(samples.load()),
            failures.load());
    }
    service.stop();
}
BENCHMARK(BM_EightPlugInsMainThreadShare)->Iterations(1)->Unit(benchmark::kMillisecond);

// The process's resident memory in MiB.
double residentMiB() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 64 plug-ins, each from a loopback address of its own, announce a largest frame and send
// all of it but its last bytes, then hold the connection; then they all close.
void BM_UnfinishedFramesResidentMemory(benchmark::State& state) {
    constexpr int kPlugIns = 64;
    SettingsTestFolder folder;
    SettingsStore store(folder.freshPath());
    registerNetworkDefaults(store);
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    store.setValue(QStringLiteral("Murmelot.wendrel.enabled"), true);
    store.setValue(QStringLiteral("Murmelot.wendrel.port"), qint64(port));
    FakeServiceRegistry registry;
    WendrelShareService service(
        {&store, &registry, &registry, nullptr, nullptr, QHostAddress::LocalHost});
    service.applySettings();
    // One buffer that every plug-in sends from, made before the first measurement.
    const quint32 length = WendrelFrameReader::kMaxFrameLength;
    QByteArray frameStart(4 + qsizetype(length) - 16, '\x10');
    qToBigEndian(length, frameStart.data());
    for (auto _ : state) {
        const double before = residentMiB();
        std::vector<int> fds(kPlugIns, -1);
        std::atomic<int> sent{0};
        std::atomic<int> refused{0};
        std::vector<std::thread> plugIns;
        for (int i = 0; i < kPlugIns; ++i)
            plugIns.emplace_back([&, i] {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                fds[std::size_t(i)] = fd;
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 0x100 + quint32(i));
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(port);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                qsizetype done = 0;
                if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
                    while (done < frameStart.size()) {
                        const ssize_t n =
                            ::send(fd, frameStart.constData() + done,
                                   std::size_t(frameStart.size() - done), MSG_NOSIGNAL);
                        if (n <= 0)
                            break;
                        done += n;
                    }
                }
                ++(done == frameStart.size() ? sent : refused);
                wakeMainThread();
            });
        waitForEvents([&] { return sent + refused == kPlugIns; }, 120000);
        for (std::thread& plugIn : plugIns)
            plugIn.join();
        // The kernel may still hold bytes the link has not read yet: the highest of two
        // seconds of samples.
        double held = residentMiB();
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            service.queue().sync([] {});
            held = std::max(held, residentMiB());
        }
        for (int fd : fds)
            ::close(fd);
        waitForEvents([&] { return service.connectedClientCount() == 0; }, 60000);
        // Every close has been handled on the link's queue.
        service.queue().sync([] {});
        const double after = residentMiB();
        state.counters["rss_before_mib"] = before;
        state.counters["rss_held_mib"] = held;
        state.counters["rss_after_mib"] = after;
        std::printf(
            "64 plug-ins each holding an unfinished 8 MiB frame: resident memory %.1f MiB "
            "before, %.1f MiB while held, %.1f MiB after they closed (%+.1f %% of before); "
            "%d sent their whole frame start, %d were closed on the way\n",
            before, held, after, (after - before) / before * 100, sent.load(), refused.load());
    }
    service.stop();
}
BENCHMARK(BM_UnfinishedFramesResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
