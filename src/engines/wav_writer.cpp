#include "engines/wav_writer.h"

#include <QFile>
#include <QFileDevice>
#include <cmath>
#include <cstring>
#include <limits>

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

qint16 toPCM16(float sample) {
    if (std::isnan(sample))
        return 0;
    if (sample >= 1.0f)
        return 32767;
    const float clamped = std::max(sample, -1.0f);
    return qint16(clamped * 32767.0f);  // truncation toward zero
}

}  // namespace

std::optional<QByteArray> encodeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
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

    QByteArray bytes(kHeaderBytes + dataBytes, Qt::Uninitialized);
    char* h = bytes.data();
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

    char* out = h + kHeaderBytes;
    for (float sample : samples) {
        putU16(out, quint16(toPCM16(sample)));
        out += 2;
    }
    return bytes;
}

// Writes `bytes` and closes the file; the caller removes the file on failure.
static std::optional<WAVWriteError> writeBytes(QFileDevice& file, const QByteArray& bytes) {
    if (!file.isOpen() || file.write(bytes) != bytes.size() || !file.flush()) {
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

std::optional<WAVWriteError> writeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                               QFileDevice& file) {
    WAVWriteError error;
    const std::optional<QByteArray> bytes = encodeMonoPCM16WAV(samples, sampleRate, &error);
    if (!bytes) {
        file.close();
        return error;
    }
    return writeBytes(file, *bytes);
}

std::optional<WAVWriteError> writeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                               const QString& path) {
    WAVWriteError error;
    const std::optional<QByteArray> bytes = encodeMonoPCM16WAV(samples, sampleRate, &error);
    if (!bytes)
        return error;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return WAVWriteError{WAVWriteError::writeFailed, file.errorString()};
    }
    std::optional<WAVWriteError> failed = writeBytes(file, *bytes);
    if (failed)
        QFile::remove(path);
    return failed;
}
