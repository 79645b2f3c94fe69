/*
 * Reads a whole WAV file into memory and returns its first channel as floats. read() walks the
 * chunks after the 12-byte header, takes the layout from the format chunk, stops at the data chunk
 * and converts one sample per frame. The format chunk has to come before the data chunk, since
 * nothing after the data is looked at.
 */
#include "platform/speech_service_audio_file.h"

#include <QFile>
#include <cstring>

namespace {

// Builds the value byte by byte, low byte first, so neither the machine's byte order nor the
// pointer's alignment matters: 0x34 0x12 gives 0x1234.
quint16 u16(const char* p) {
    return quint16(quint8(p[0]) | (quint8(p[1]) << 8));
}
quint32 u32(const char* p) {
    return quint32(quint8(p[0])) | (quint32(quint8(p[1])) << 8) | (quint32(quint8(p[2])) << 16) |
           (quint32(quint8(p[3])) << 24);
}

constexpr quint16 kFormatPCM = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xFFFE;

}  // namespace

std::optional<SpeechServiceAudioFile> SpeechServiceAudioFile::read(const QString& path,
                                                                   QString* error) {
    auto fail = [error](const QString& why) -> std::optional<SpeechServiceAudioFile> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.size() > kMaxFileBytes)
        return fail(QStringLiteral("file too large"));
    const QByteArray bytes = file.readAll();
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
        return fail(QStringLiteral("not a WAV file"));

    quint16 format = 0;
    quint16 channels = 0;
    quint32 rate = 0;
    quint16 bits = 0;
    const char* sampleData = nullptr;
    qsizetype sampleBytes = 0;
    qsizetype offset = 12;
    while (offset + 8 <= size) {
        const char* chunk = data + offset;
        const qsizetype chunkSize = u32(chunk + 4);
        const qsizetype bodyStart = offset + 8;
        const qsizetype available = std::min<qsizetype>(chunkSize, size - bodyStart);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (available < 16)
                return fail(QStringLiteral("short format chunk"));
            const char* body = data + bodyStart;
            format = u16(body);
            channels = u16(body + 2);
            rate = u32(body + 4);
            bits = u16(body + 14);
            // The tag sits at bytes 24 and 25 of the body, hence the 26; a shorter chunk keeps the
            // extensible tag and is refused below as unsupported.
            if (format == kFormatExtensible && available >= 26)
                format = u16(body + 24);  // the sub-format GUID starts with the format tag
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            sampleData = data + bodyStart;
            sampleBytes = available;  // a truncated file gives what it holds
            break;
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte: a 5-byte body at
        // 20 puts the next chunk at 26.
        offset = bodyStart + chunkSize + (chunkSize & 1);
    }
    if (!sampleData || channels == 0 || rate == 0)
        return fail(QStringLiteral("no audio data"));
    const bool pcm16 = format == kFormatPCM && bits == 16;
    const bool float32 = format == kFormatFloat && bits == 32;
    if (!pcm16 && !float32)
        return fail(QStringLiteral("unsupported sample format"));

    // Not zero, as channels is at least 1 and bits is 16 or 32 by now. Stereo 16-bit gives 4
    // bytes, so 10 data bytes make 2 frames and the last 2 bytes are left out.
    const qsizetype frameBytes = qsizetype(channels) * (bits / 8);
    const qsizetype frames = sampleBytes / frameBytes;
    SpeechServiceAudioFile audio;
    audio.sampleRate = rate;
    audio.samples.resize(static_cast<std::size_t>(frames));
    for (qsizetype i = 0; i < frames; ++i) {
        const char* frame = sampleData + i * frameBytes;
        if (pcm16) {
            audio.samples[i] = static_cast<qint16>(u16(frame)) / 32768.0f;
        } else {
            const quint32 raw = u32(frame);
            float value;
            std::memcpy(&value, &raw, sizeof value);
            audio.samples[i] = value;
        }
    }
    return audio;
}
