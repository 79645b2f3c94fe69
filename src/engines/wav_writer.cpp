#include "engines/wav_writer.h"

#include <QFile>
#include <QFileDevice>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr qint64 kHeaderBytes = 44;
constexpr qint64 kMaxDataBytes = qint64(std::numeric_limits<quint32>::max()) - 36;

void putU32(char* at, quint32 value) {
    at[0] = char(value & 0xff);
    at[1] = char((value >> 8) & 0xff);
    at[2] = char((value >> 16) & 0xff);
    at[3] = char((value >> 24) & 0xff);
}

void putU16(char* at, quint16 value) {
    at[0] = char(value & 0xff);
    at[1] = char((value >> 8) & 0xff);
}

// Clamped to -1...1, scaled and truncated toward zero; NaN is silence (NaN passes both
// bounds unchanged and is caught by comparing the sample with itself).
qint16 toPCM16(float sample) {
    float clamped = sample >= 1.0f ? 1.0f : (sample < -1.0f ? -1.0f : sample);
    clamped = sample == sample ? clamped : 0.0f;
    return qint16(clamped * 32767.0f);
}

// The samples as little-endian 16-bit PCM at `out` (2 bytes each).
void encodeSamples(std::span<const float> samples, char* out) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight at a time, with the same rule as toPCM16: the minimum and maximum pass the
    // bound when the sample is NaN, and the ordered-compare mask then zeroes it. SSE2
    // machines are little-endian, so the packed values are stored as the file wants them.
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 minusOne = _mm_set1_ps(-1.0f);
    const __m128 scale = _mm_set1_ps(32767.0f);
    const auto convert = [&](const float* at) {
        const __m128 sample = _mm_loadu_ps(at);
        __m128 clamped = _mm_max_ps(_mm_min_ps(sample, one), minusOne);
        clamped = _mm_and_ps(clamped, _mm_cmpord_ps(sample, sample));
        return _mm_cvttps_epi32(_mm_mul_ps(clamped, scale));
    };
    for (; i + 8 <= samples.size(); i += 8) {
        const float* at = samples.data() + i;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                         _mm_packs_epi32(convert(at), convert(at + 4)));
    }
#endif
    for (; i < samples.size(); ++i)
        putU16(out + 2 * i, quint16(toPCM16(samples[i])));
}

// The data size of a valid file of `samples` at `sampleRate`, or nullopt with `error` set.
std::optional<qint64> dataBytesFor(std::span<const float> samples, qint64 sampleRate,
                                   WAVWriteError* error) {
    if (sampleRate < 1 || sampleRate > qint64(std::numeric_limits<qint32>::max())) {
        if (error) {
            *error = {WAVWriteError::invalidSampleRate,
                      QStringLiteral("采样率无效: %1").arg(sampleRate)};
        }
        return std::nullopt;
    }
    const qint64 dataBytes = qint64(samples.size()) * 2;
    if (dataBytes >= kMaxDataBytes) {
        if (error) {
            *error = {WAVWriteError::tooLarge,
                      QStringLiteral("音频过长，无法写入 WAV: %1 样本").arg(samples.size())};
        }
        return std::nullopt;
    }
    return dataBytes;
}

void putHeader(char* h, qint64 dataBytes, qint64 sampleRate) {
    std::memcpy(h, "RIFF", 4);
    putU32(h + 4, quint32(36 + dataBytes));
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    putU32(h + 16, 16);
    putU16(h + 20, 1);
    putU16(h + 22, 1);
    putU32(h + 24, quint32(sampleRate));
    putU32(h + 28, quint32(sampleRate * 2));
    putU16(h + 32, 2);
    putU16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    putU32(h + 40, quint32(dataBytes));
}

}  // namespace

std::optional<QByteArray> encodeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                             WAVWriteError* error) {
    const std::optional<qint64> dataBytes = dataBytesFor(samples, sampleRate, error);
    if (!dataBytes)
        return std::nullopt;
    QByteArray bytes(kHeaderBytes + *dataBytes, Qt::Uninitialized);
    putHeader(bytes.data(), *dataBytes, sampleRate);
    encodeSamples(samples, bytes.data() + kHeaderBytes);
    return bytes;
}

namespace {

// Writes the file into `file` through a small buffer and closes it; the caller removes the
// file on failure. No copy of the whole file is made: a segment's worth of fresh memory
// would be faulted in page by page on every write, and that took longer than the encoding.
std::optional<WAVWriteError> writeStreamed(std::span<const float> samples, qint64 dataBytes,
                                           qint64 sampleRate, QFileDevice& file) {
    constexpr std::size_t kSamplesPerWrite = 8192;
    char buffer[kHeaderBytes + 2 * kSamplesPerWrite];
    putHeader(buffer, dataBytes, sampleRate);
    qint64 pending = kHeaderBytes;
    bool written = file.isOpen();
    for (std::size_t done = 0; written && done < samples.size();) {
        const std::size_t n = std::min(samples.size() - done, kSamplesPerWrite);
        encodeSamples(samples.subspan(done, n), buffer + pending);
        pending += qint64(2 * n);
        written = file.write(buffer, pending) == pending;
        pending = 0;
        done += n;
    }
    if (written && pending > 0)
        written = file.write(buffer, pending) == pending;
    if (!written || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        return WAVWriteError{WAVWriteError::writeFailed, why};
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return WAVWriteError{WAVWriteError::writeFailed, file.errorString()};
    }
    return std::nullopt;
}

}  // namespace

std::optional<WAVWriteError> writeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                               QFileDevice& file) {
    WAVWriteError error;
    const std::optional<qint64> dataBytes = dataBytesFor(samples, sampleRate, &error);
    if (!dataBytes) {
        file.close();
        return error;
    }
    return writeStreamed(samples, *dataBytes, sampleRate, file);
}

std::optional<WAVWriteError> writeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                               const QString& path) {
    WAVWriteError error;
    const std::optional<qint64> dataBytes = dataBytesFor(samples, sampleRate, &error);
    if (!dataBytes)
        return error;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return WAVWriteError{WAVWriteError::writeFailed, file.errorString()};
    }
    std::optional<WAVWriteError> failed = writeStreamed(samples, *dataBytes, sampleRate, file);
    if (failed)
        QFile::remove(path);
    return failed;
}
