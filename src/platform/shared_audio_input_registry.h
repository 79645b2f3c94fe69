#pragma once

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_hardware.h"
#include "platform/shared_audio_input.h"

// The input streams of one AudioHardware object that captures share: a device is opened
// once per rate (all its channels, its own channel map) however many of its channels are
// captured, every capture subscribes to the open stream, and the last one to leave closes
// it. A stream that ended by itself (its device went away) takes no new subscribers: the
// next capture of that device opens a fresh stream.
//
// Each AudioHardware owns one registry (AudioHardware::sharedInputs()), so captures made
// on the same hardware object share streams and nothing is shared across objects (a test
// that wraps the real layer gets a registry of its own).
//
// Thread rules: subscribe() and releasing a Subscription from any thread except the audio
// thread; a lock of the registry's own serialises them (the audio thread never takes it).
class SharedAudioInputRegistry {
public:
    // A capture's place on a shared stream; releasing it (reset() or destruction) withdraws
    // the subscriber with the guarantee of SharedAudioInput::remove() and closes the stream
    // when it was the last one. Move-only.
    class Subscription {
    public:
        Subscription() = default;
        ~Subscription() { reset(); }
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

        explicit operator bool() const { return m_input != nullptr; }
        void reset();

    private:
        friend class SharedAudioInputRegistry;
        SharedAudioInputRegistry* m_registry = nullptr;
        std::shared_ptr<SharedAudioInput> m_input;
        int m_slot = -1;
    };

    struct SubscribeResult {
        Subscription subscription;  // set on success
        AudioInputFailure failure = AudioInputFailure::none;
        int status = 0;
        AudioStreamFormat format;  // the stream's format, on success
        bool opened = false;       // this subscription opened the stream
    };

    // `hardware` opens the streams; it must outlive the registry's streams.
    explicit SharedAudioInputRegistry(AudioHardware& hardware);
    ~SharedAudioInputRegistry();
    SharedAudioInputRegistry(const SharedAudioInputRegistry&) = delete;
    SharedAudioInputRegistry& operator=(const SharedAudioInputRegistry&) = delete;

    // Subscribes to the stream of `request.uid` at `request.sampleRate` with
    // `request.channels` channels, opening it when none is running (request.receiver is
    // ignored). A stream that has every slot taken fails with cannotCreate and status -1.
    SubscribeResult subscribe(const AudioInputRequest& request,
                              const AudioChannelSubscriber& subscriber);

    // Streams open now (for tests and diagnostics).
    int openStreamCount() const;

private:
    struct Entry {
        QString uid;
        double sampleRate = 0;
        int channels = 0;
        std::shared_ptr<SharedAudioInput> input;
    };

    void release(const std::shared_ptr<SharedAudioInput>& input, int slot);

    AudioHardware& m_hardware;
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;  // guarded by m_mutex
};
