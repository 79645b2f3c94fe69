#pragma once

#include <atomic>
#include <cstdint>

#include "platform/audio_hardware.h"

// A sound server with one device ("bench", 48 kHz, `channels` channels in one stream) whose
// stream the benchmark drives itself: opening it hands over the receiver, which the benchmark
// then feeds blocks as the server's audio thread would.
class BenchAudioHardware : public AudioHardware {
public:
    explicit BenchAudioHardware(std::uint32_t channels) : m_channels(channels) {}

    // Set by the thread that opens the stream (a recogniser's queue), read by the driver.
    std::atomic<AudioInputReceiver*> receiver{nullptr};

    AudioHardwareResult<QList<AudioSourceInfo>> sources() override;
    AudioHardwareResult<AudioSourceInfo> source(const QString&) override;
    AudioHardwareResult<AudioSourceInfo> sourceByIndex(std::uint32_t) override;
    AudioHardwareResult<QString> defaultSourceUid() override;
    AudioInputOpenResult openInput(const AudioInputRequest& request) override;
    void startDeviceNotifications() override {}

private:
    AudioSourceInfo device() const;

    const std::uint32_t m_channels;
};
