#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/audio_hardware.h"

// Receives one channel of a shared input stream.
//
// Thread rules: as AudioInputReceiver: the cycle calls run on the hardware layer's audio
// thread, one at a time, and must not allocate, lock, log or block.
class AudioChannelReceiver {
public:
    virtual ~AudioChannelReceiver() = default;
    // Mono samples of the subscribed channel, at most the subscriber's destination size per
    // call (a longer cycle arrives in pieces); frames the server lost arrive as zeros.
    // Valid during the call only.
    virtual void receiveChannel(std::span<const float> samples) noexcept = 0;
    // Reading a cycle failed with `status`; the cycle is lost.
    virtual void receiveFailure(int status) noexcept = 0;
    // The stream ended by itself (its device went away): no sample follows. At most once,
    // outside any audio cycle; unlike the cycle calls it may hand the news to another thread.
    virtual void receiveStreamEnd(int status) noexcept = 0;
};

// What one subscriber takes from a shared stream. The destination and the receiver must
// stay valid until the subscriber has been removed.
struct AudioChannelSubscriber {
    int channelIndex = 0;          // 0-based channel of the stream's frames
    float* destination = nullptr;  // room the audio thread copies the channel into
    std::uint32_t destinationFrames = 0;
    AudioChannelReceiver* receiver = nullptr;
};

// One open input stream of a device (all its channels, at one rate), fanned out to its
// subscribers: each cycle copies every subscriber's channel into that subscriber's own
// destination (in one pass over the cycle's frames for all of them) and hands it over, in
// pieces no longer than the smallest destination.
//
// Subscribers live in fixed slots. A slot's settings are written while it is unpublished
// and published by an atomic store of its receiver; the audio thread brackets each cycle
// with a counter (odd while a cycle runs), so a remover that has withdrawn a receiver waits
// out at most the cycle that may still hold it. The audio thread therefore takes no lock
// and allocates nothing, and a removed subscriber is never called again.
//
// Thread rules: open(), add(), remove() and the destructor from non-audio threads, one
// at a time (the registry that owns the stream serialises them). hasEnded() from any thread.
class SharedAudioInput : private AudioInputReceiver {
public:
    // Room for every channel of the largest devices twice over (a recogniser and a level
    // meter per channel).
    static constexpr int kMaxSubscribers = 128;
    // Frames of silence handed out per call for a gap.
    static constexpr std::uint32_t kSilenceFrames = 8192;
    // Frames copied out for every subscriber before the next ones are read (16 KiB of
    // 64-channel frames: they stay in the first-level cache meanwhile).
    static constexpr std::uint32_t kTileFrames = 64;

    SharedAudioInput();
    // Closes the stream: once it returns no subscriber is called any more.
    ~SharedAudioInput() override;
    SharedAudioInput(const SharedAudioInput&) = delete;
    SharedAudioInput& operator=(const SharedAudioInput&) = delete;

    // Opens the stream `request` describes (its receiver is this object). The stream is
    // kept here (the result's is empty); on failure nothing is open.
    AudioInputOpenResult open(AudioHardware& hardware, AudioInputRequest request);
    bool isOpen() const { return m_stream != nullptr; }
    // The format in force since a successful open().
    const AudioStreamFormat& format() const { return m_format; }

    // Publishes `subscriber` in a free slot; returns the slot, or -1 when every slot is taken
    // or the subscriber is incomplete. It may receive the very next cycle.
    int add(const AudioChannelSubscriber& subscriber);
    // Withdraws the subscriber of `slot`: once it returns its receiver is not running and
    // will not run, and its destination is no longer written. Never from the audio thread.
    void remove(int slot);
    int subscriberCount() const { return m_subscriberCount; }

    // Whether the stream ended by itself; a subscriber added after that hears nothing.
    bool hasEnded() const { return m_ended.load(std::memory_order_seq_cst); }

private:
    struct Slot {
        std::atomic<AudioChannelReceiver*> receiver{nullptr};
        // Written only while `receiver` is null and no cycle can still see the old one.
        int channelIndex = 0;
        float* destination = nullptr;
        std::uint32_t destinationFrames = 0;
        bool taken = false;  // remover's side only
    };

    void receiveFrames(const float* interleaved, std::uint32_t frames,
                       std::uint32_t channels) noexcept override;
    void receiveGap(std::uint32_t frames) noexcept override;
    void receiveFailure(int status) noexcept override;
    void receiveStreamEnd(int status) noexcept override;
    void beginCycle() noexcept;
    void endCycle() noexcept;
    // Calls `visit(slot, receiver)` for every slot that holds a subscriber, inside one
    // cycle. Audio thread only; `visit` must neither allocate nor lock.
    template <typename Visit>
    void forEachReceiver(Visit&& visit) noexcept;
    void waitOutCycle();

    std::array<Slot, kMaxSubscribers> m_slots;
    // Slots beyond this were never published; it only grows.
    std::atomic<int> m_slotsInUse{0};
    int m_subscriberCount = 0;
    // Odd while the audio thread is inside a cycle (or the end report).
    std::atomic<std::uint32_t> m_cycle{0};
    std::atomic<bool> m_ended{false};
    std::unique_ptr<float[]> m_silence;
    AudioStreamFormat m_format;
    // Declared last: closed first, while everything the audio thread touches still exists.
    std::unique_ptr<AudioInputStream> m_stream;
};
