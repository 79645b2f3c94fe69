/*
 * Lets several captures share one open input stream per device uid, sample rate and channel count.
 * subscribe() either adds the caller to a matching live stream or opens a new one, and hands back
 * a Subscription that owns the slot. Resetting or destroying that Subscription leads to release(),
 * which frees the slot and drops the entry once its last subscriber has gone. One mutex guards the
 * entry list and serialises the calls that add and remove subscribers.
 */
#include "platform/shared_audio_input_registry.h"

#include <algorithm>
#include <utility>

// The source is left without an input, so its own reset() returns at once and the slot is released
// a single time.
SharedAudioInputRegistry::Subscription::Subscription(Subscription&& other) noexcept
    : m_registry(std::exchange(other.m_registry, nullptr)),
      m_input(std::move(other.m_input)),
      m_slot(std::exchange(other.m_slot, -1)) {}

SharedAudioInputRegistry::Subscription& SharedAudioInputRegistry::Subscription::operator=(
    Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        m_registry = std::exchange(other.m_registry, nullptr);
        m_input = std::move(other.m_input);
        m_slot = std::exchange(other.m_slot, -1);
    }
    return *this;
}

void SharedAudioInputRegistry::Subscription::reset() {
    if (!m_input)
        return;
    // Holds a reference across release(), so a stream losing its last subscriber is destroyed only
    // after the registry's lock has been dropped.
    std::shared_ptr<SharedAudioInput> input = std::move(m_input);
    m_registry->release(input, std::exchange(m_slot, -1));
    m_registry = nullptr;
}

SharedAudioInputRegistry::SharedAudioInputRegistry(AudioHardware& hardware)
    : m_hardware(hardware) {}

SharedAudioInputRegistry::~SharedAudioInputRegistry() = default;

SharedAudioInputRegistry::SubscribeResult SharedAudioInputRegistry::subscribe(
    const AudioInputRequest& request, const AudioChannelSubscriber& subscriber) {
    SubscribeResult result;
    // Held through the open as well, so two simultaneous requests for the same device cannot both
    // miss the list and open it twice.
    std::lock_guard lock(m_mutex);
    for (const Entry& entry : m_entries) {
        if (entry.uid != request.uid || entry.sampleRate != request.sampleRate ||
            entry.channels != request.channels || entry.input->hasEnded())
            continue;
        const int slot = entry.input->add(subscriber);
        if (slot < 0) {
            result.failure = AudioInputFailure::cannotCreate;
            result.status = -1;
            return result;
        }
        // The stream may have ended between the check and the publication; then this
        // subscriber would never hear of it, so it goes to a fresh stream instead.
        if (entry.input->hasEnded()) {
            entry.input->remove(slot);
            break;
        }
        result.subscription.m_registry = this;
        result.subscription.m_input = entry.input;
        result.subscription.m_slot = slot;
        result.format = entry.input->format();
        return result;
    }

    auto input = std::make_shared<SharedAudioInput>();
    // Published before the stream opens, so the subscriber hears the first cycle.
    const int slot = input->add(subscriber);
    // A new input has all its slots free, so only an incomplete subscriber is refused here.
    if (slot < 0) {
        result.failure = AudioInputFailure::cannotCreate;
        result.status = -1;
        return result;
    }
    const AudioInputOpenResult opened = input->open(m_hardware, request);
    if (!input->isOpen()) {
        // An open that yields no stream yet names no failure is still reported as one.
        result.failure = opened.failure == AudioInputFailure::none ? AudioInputFailure::cannotCreate
                                                                   : opened.failure;
        result.status = opened.status;
        return result;
    }
    m_entries.push_back({request.uid, request.sampleRate, request.channels, input});
    result.subscription.m_registry = this;
    result.subscription.m_input = input;
    result.subscription.m_slot = slot;
    result.format = input->format();
    result.opened = true;
    return result;
}

void SharedAudioInputRegistry::release(const std::shared_ptr<SharedAudioInput>& input, int slot) {
    std::shared_ptr<SharedAudioInput> closing;
    {
        std::lock_guard lock(m_mutex);
        input->remove(slot);
        if (input->subscriberCount() > 0)
            return;
        // Matched by identity, not by uid, rate and channels: an ended stream that still has
        // subscribers can be listed beside its replacement under the same three values.
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const Entry& entry) { return entry.input == input; });
        if (it != m_entries.end()) {
            closing = std::move(it->input);
            m_entries.erase(it);
        }
    }
    // Closed outside the lock: closing waits for the server, and other devices need not.
    closing.reset();
}

int SharedAudioInputRegistry::openStreamCount() const {
    std::lock_guard lock(m_mutex);
    return int(m_entries.size());
}
