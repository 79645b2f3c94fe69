/*
 * Answers every device query with the same fixed device, whatever uid or index is asked for, and
 * opens a stream that has no audio source of its own. Sound flows only once the benchmark takes
 * the stored receiver and feeds it.
 */
#include "bench_audio_hardware.h"

AudioHardwareResult<QList<AudioSourceInfo>> BenchAudioHardware::sources() {
    return {0, {device()}};
}

AudioHardwareResult<AudioSourceInfo> BenchAudioHardware::source(const QString&) {
    return {0, device()};
}

AudioHardwareResult<AudioSourceInfo> BenchAudioHardware::sourceByIndex(std::uint32_t) {
    return {0, device()};
}

AudioHardwareResult<QString> BenchAudioHardware::defaultSourceUid() {
    return {0, device().uid};
}

// The reported format echoes the requested rate and channel count, so the caller gets what it
// asked for even where that differs from device().
AudioInputOpenResult BenchAudioHardware::openInput(const AudioInputRequest& request) {
    receiver = request.receiver;
    AudioInputOpenResult result;
    result.stream = std::make_unique<AudioInputStream>();
    result.format = {request.sampleRate, request.channels, true, true, 0};
    return result;
}

AudioSourceInfo BenchAudioHardware::device() const {
    AudioSourceInfo info;
    info.index = 1;
    info.uid = QStringLiteral("bench");
    info.name = QStringLiteral("Bench");
    info.inputStreamCount = 1;
    info.inputBufferChannels = {int(m_channels)};
    info.sampleRate = 48000;
    return info;
}
