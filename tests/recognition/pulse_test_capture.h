#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "platform/audio_hardware.h"
#include "recognition/pulse_audio_input.h"
#include "recognition/spsc_float_ring.h"

// Helpers of the tests that capture from the PulseAudio fixture's daemon
// (tests/fixtures/pulseaudio_fixture.sh). Test thread only.

// Runs pactl against the fixture's server; returns its trimmed output, none when it failed
// or did not finish within `deadlineMs`.
inline std::optional<QString> pactl(const QStringList& arguments, int deadlineMs = 30000) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(deadlineMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Loads a source named `sourceName`: the monitor of 4-channel `sink`, channel for channel.
// Returns the module index, none when pactl failed.
inline std::optional<QString> loadRemappedMonitor(const QString& sourceName, const QString& sink) {
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                  QStringLiteral("source_name=") + sourceName,
                  QStringLiteral("master=") + sink + QStringLiteral(".monitor"),
                  QStringLiteral("channels=4"), QStringLiteral("channel_map=aux0,aux1,aux2,aux3"),
                  QStringLiteral("master_channel_map=aux0,aux1,aux2,aux3"),
                  QStringLiteral("remix=no")});
}

// Plays `frames`, float samples interleaved over 4 channels at `rate`, into 4-channel
// `sink` with pacat, whose input is then closed so that it ends when they have played.
inline void playInterleaved(QProcess& player, const QString& sink, int rate,
                            const std::vector<float>& frames, int deadlineMs = 30000) {
    player.start(
        QStringLiteral("pacat"),
        {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--device=") + sink,
         QStringLiteral("--format=float32le"), QStringLiteral("--rate=%1").arg(rate),
         QStringLiteral("--channels=4"), QStringLiteral("--channel-map=aux0,aux1,aux2,aux3")});
    QVERIFY2(player.waitForStarted(deadlineMs), "pacat did not start");
    player.write(reinterpret_cast<const char*>(frames.data()), qint64(frames.size() * 4));
    player.closeWriteChannel();
}

// A capture whose callback does what an owner's must: copy into a ring and return.
// The ring is declared before the capture so the capture (and its audio thread) is
// stopped before the ring it writes into is destroyed.
struct RingCapture {
    explicit RingCapture(AudioHardware& hardware = AudioHardware::standard(),
                         std::size_t ringSamples = 1 << 21)
        : ring(ringSamples), input(hardware) {
        input.onAudioData = [this](std::span<const float> samples) { ring.write(samples); };
    }
    // Moves what the callback has written so far into `received`.
    void drain() {
        std::vector<float> chunk(ring.readAvailable());
        ring.read(chunk);
        received.insert(received.end(), chunk.begin(), chunk.end());
    }
    std::size_t loudSamples() const {
        std::size_t count = 0;
        for (float x : received)
            count += std::abs(x) > 0.05f ? 1 : 0;
        return count;
    }

    SpscFloatRing ring;
    std::vector<float> received;  // drained on the test thread
    PulseAudioInput input;        // last: stopped before the ring goes
};
