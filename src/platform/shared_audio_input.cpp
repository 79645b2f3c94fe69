#include "platform/shared_audio_input.h"

#include <algorithm>

SharedAudioInput::SharedAudioInput() : m_silence(std::make_unique<float[]>(kSilenceFrames)) {}

SharedAudioInput::~SharedAudioInput() {
    // Closing waits for a running cycle, so no cycle sees a slot of a freed subscriber.
    m_stream.reset();
}

AudioInputOpenResult SharedAudioInput::open(AudioHardware& hardware, AudioInputRequest request) {
    request.receiver = this;
    AudioInputOpenResult opened = hardware.openInput(request);
    if (opened.stream) {
        m_format = opened.format;
        m_stream = std::move(opened.stream);
    }
    return opened;
}

int SharedAudioInput::add(const AudioChannelSubscriber& subscriber) {
    if (!subscriber.receiver || !subscriber.destination || subscriber.destinationFrames == 0)
        return -1;
    for (int i = 0; i < kMaxSubscribers; ++i) {
        Slot& slot = m_slots[std::size_t(i)];
        if (slot.taken)
            continue;
        slot.taken = true;
        slot.channelIndex = std::max(subscriber.channelIndex, 0);
        slot.destination = subscriber.destination;
        slot.destinationFrames = subscriber.destinationFrames;
        if (m_slotsInUse.load(std::memory_order_relaxed) <= i)
            m_slotsInUse.store(i + 1, std::memory_order_seq_cst);
        // Publication: the audio thread reads the settings only after it has seen this.
        slot.receiver.store(subscriber.receiver, std::memory_order_seq_cst);
        ++m_subscriberCount;
        return i;
    }
    return -1;
}

void SharedAudioInput::remove(int slotIndex) {
    if (slotIndex < 0 || slotIndex >= kMaxSubscribers)
        return;
    Slot& slot = m_slots[std::size_t(slotIndex)];
    if (!slot.taken)
        return;
    slot.receiver.store(nullptr, std::memory_order_seq_cst);
    waitOutCycle();
    slot.taken = false;
    slot.destination = nullptr;
    --m_subscriberCount;
}

void SharedAudioInput::waitOutCycle() {
    // A cycle that began before the withdrawal may still hold the old receiver; one that
    // begins later sees none. Both sides order with sequential consistency, so reading an
    // even count here means no such cycle is running, and an odd one is waited out.
    const std::uint32_t seen = m_cycle.load(std::memory_order_seq_cst);
    if ((seen & 1u) == 0)
        return;
    std::uint32_t now = seen;
    while (now == seen) {
        m_cycle.wait(seen, std::memory_order_seq_cst);
        now = m_cycle.load(std::memory_order_seq_cst);
    }
}

void SharedAudioInput::beginCycle() noexcept {
    m_cycle.fetch_add(1, std::memory_order_seq_cst);
}

void SharedAudioInput::endCycle() noexcept {
    m_cycle.fetch_add(1, std::memory_order_seq_cst);
    // Makes a system call only while a remover is waiting.
    m_cycle.notify_all();
}

template <typename Visit>
void SharedAudioInput::forEachReceiver(Visit&& visit) noexcept {
    beginCycle();
    const int used = m_slotsInUse.load(std::memory_order_seq_cst);
    for (int i = 0; i < used; ++i) {
        Slot& slot = m_slots[std::size_t(i)];
        if (AudioChannelReceiver* receiver = slot.receiver.load(std::memory_order_seq_cst))
            visit(slot, receiver);
    }
    endCycle();
}

void SharedAudioInput::receiveFrames(const float* interleaved, std::uint32_t frames,
                                     std::uint32_t channels) noexcept {
    if (!interleaved || frames == 0)
        return;
    const std::uint32_t stride = std::max<std::uint32_t>(channels, 1);
    // This cycle's subscribers, gathered once so their channels are copied out together:
    // tile by tile of frames, each tile read from memory once for all of them rather than
    // once per subscriber.
    struct Taker {
        AudioChannelReceiver* receiver;
        float* out;
        std::uint32_t index;
    };
    std::array<Taker, kMaxSubscribers> takers;
    std::size_t count = 0;
    std::uint32_t piece = frames;
    beginCycle();
    const int used = m_slotsInUse.load(std::memory_order_seq_cst);
    for (int i = 0; i < used; ++i) {
        Slot& slot = m_slots[std::size_t(i)];
        if (AudioChannelReceiver* receiver = slot.receiver.load(std::memory_order_seq_cst)) {
            takers[count++] = {
                receiver, slot.destination,
                std::min<std::uint32_t>(stride - 1, std::uint32_t(slot.channelIndex))};
            piece = std::min(piece, slot.destinationFrames);
        }
    }
    for (std::uint32_t done = 0; count > 0 && done < frames;) {
        const std::uint32_t n = std::min(piece, frames - done);
        const float* in = interleaved + std::size_t(done) * stride;
        for (std::uint32_t tile = 0; tile < n; tile += kTileFrames) {
            const std::uint32_t end = std::min(n, tile + kTileFrames);
            for (std::size_t k = 0; k < count; ++k) {
                const float* from = in + takers[k].index;
                float* to = takers[k].out;
                for (std::uint32_t f = tile; f < end; ++f)
                    to[f] = from[std::size_t(f) * stride];
            }
        }
        for (std::size_t k = 0; k < count; ++k)
            takers[k].receiver->receiveChannel(std::span<const float>(takers[k].out, n));
        done += n;
    }
    endCycle();
}

void SharedAudioInput::receiveGap(std::uint32_t frames) noexcept {
    forEachReceiver([&](Slot& slot, AudioChannelReceiver* receiver) {
        const std::uint32_t piece = std::min(slot.destinationFrames, kSilenceFrames);
        for (std::uint32_t left = frames; left > 0;) {
            const std::uint32_t count = std::min(left, piece);
            receiver->receiveChannel(std::span<const float>(m_silence.get(), count));
            left -= count;
        }
    });
}

void SharedAudioInput::receiveFailure(int status) noexcept {
    forEachReceiver(
        [status](Slot&, AudioChannelReceiver* receiver) { receiver->receiveFailure(status); });
}

void SharedAudioInput::receiveStreamEnd(int status) noexcept {
    // Marked first: a subscriber added from now on learns it from hasEnded(), every one
    // published before is told here.
    if (m_ended.exchange(true, std::memory_order_seq_cst))
        return;
    forEachReceiver(
        [status](Slot&, AudioChannelReceiver* receiver) { receiver->receiveStreamEnd(status); });
}
