/*
 * Turns a WAV file into the first channel's samples as 32-bit floats, in one forward pass over the
 * file. The reader checks the RIFF/WAVE header, then walks the chunks, keeping the last format
 * chunk seen, until the first data chunk ends the walk with a result or an error. The format
 * decides how each frame is decoded and how far apart frames lie, so it has to come before the
 * data. Each failure fills the caller's error, if one was given, and returns nullopt.
 */
#include "engines/wav_reader.h"

#include <QFile>
#include <QtEndian>
#include <cstring>
#include <limits>

namespace {

constexpr char kReaderDomain[] = "Murmelot.WavReader";
constexpr quint16 kFormatPCM = 1;
constexpr quint16 kFormatFloat = 3;
constexpr quint16 kFormatExtensible = 0xFFFE;

void fail(MurmelotError* error, const QString& domain, int code, const QString& description) {
    if (!error)
        return;
    error->domain = domain;
    error->code = code;
    error->description = description;
}

void notWAV(MurmelotError* error, const QString& path) {
    fail(error, QString::fromLatin1(kReaderDomain), 2,
         QStringLiteral("不是有效的 WAV 文件: ") + path);
}

struct Format {
    quint16 tag = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint16 bitsPerSample = 0;
    quint16 blockAlign = 0;
};

// The sample kind the data chunk holds, from the format tag (and the sub-format of an
// extensible header).
std::optional<Format> parseFormat(const QByteArray& chunk) {
    // The fixed fields take 16 bytes; anything shorter would be read past its end.
    if (chunk.size() < 16)
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(chunk.constData());
    Format format;
    format.tag = qFromLittleEndian<quint16>(bytes);
    format.channels = qFromLittleEndian<quint16>(bytes + 2);
    format.sampleRate = qFromLittleEndian<quint32>(bytes + 4);
    format.blockAlign = qFromLittleEndian<quint16>(bytes + 12);
    format.bitsPerSample = qFromLittleEndian<quint16>(bytes + 14);
    // An extensible header too short to hold the sub-format keeps its own tag, which the reader
    // then refuses as an unsupported format.
    if (format.tag == kFormatExtensible && chunk.size() >= 26)
        format.tag = qFromLittleEndian<quint16>(bytes + 24);  // first two bytes of the GUID
    return format;
}

}  // namespace

std::optional<WAVSamples> readWAVSamples(const QString& path, MurmelotError* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(error, QString::fromLatin1(kReaderDomain), 1,
             QStringLiteral("无法打开音频文件: ") + file.errorString());
        return std::nullopt;
    }
    const QByteArray header = file.read(12);
    if (header.size() != 12 || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE") {
        notWAV(error, path);
        return std::nullopt;
    }

    std::optional<Format> format;
    while (true) {
        const QByteArray chunkHeader = file.read(8);
        // Running out of chunks before any data chunk ends here. Every pass consumes at least
        // these 8 bytes, so the loop terminates.
        if (chunkHeader.size() != 8) {
            notWAV(error, path);
            return std::nullopt;
        }
        const QByteArray id = chunkHeader.left(4);
        const quint32 size =
            qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(chunkHeader.constData()) + 4);
        if (id == "fmt ") {
            // The bound keeps a corrupt size from causing a huge read; an oversized chunk becomes
            // empty and fails the length check below. An odd size of 17 reads 18 bytes to stay
            // aligned, but a pad byte missing at the end of the file is tolerated.
            const QByteArray chunk = size <= 4096 ? file.read(size + (size & 1)) : QByteArray();
            format = chunk.size() >= qint64(size) ? parseFormat(chunk.left(size)) : std::nullopt;
            // The block size is a divisor further down, so zero has to be refused here.
            if (!format || format->channels == 0 || format->blockAlign == 0) {
                notWAV(error, path);
                return std::nullopt;
            }
            continue;
        }
        if (id != "data") {
            // Chunks are padded to an even size.
            if (!file.seek(file.pos() + qint64(size) + (size & 1))) {
                notWAV(error, path);
                return std::nullopt;
            }
            continue;
        }
        if (!format) {
            notWAV(error, path);
            return std::nullopt;
        }

        const bool isFloat = format->tag == kFormatFloat && format->bitsPerSample == 32;
        const bool isInt16 = format->tag == kFormatPCM && format->bitsPerSample == 16;
        if (!isFloat && !isInt16) {
            fail(error, QString::fromLatin1(SherpaOnnxEngineError::kDomain),
                 SherpaOnnxEngineError::unsupportedWAVFormat, QStringLiteral("不支持的 WAV 格式"));
            return std::nullopt;
        }
        const int bytesPerSample = isFloat ? 4 : 2;
        // A frame must hold one sample for each channel: 16-bit stereo needs at least 4 bytes. A
        // larger block is accepted, and its extra bytes are skipped.
        if (format->blockAlign < bytesPerSample * format->channels) {
            notWAV(error, path);
            return std::nullopt;
        }
        // A writer that could not seek back leaves the size unset (0 or all ones): the data
        // then runs to the end of the file.
        const qint64 available = file.size() - file.pos();
        const qint64 dataBytes =
            (size == 0 || size == 0xFFFFFFFFu) ? available : std::min<qint64>(size, available);
        // A trailing partial frame is dropped: 10 bytes in blocks of 4 give 2 frames.
        const qint64 frames = dataBytes / format->blockAlign;
        // The floats returned take 4 bytes per frame whatever the input's width, so 536870911
        // frames pass and one more is refused.
        if (frames > qint64(std::numeric_limits<quint32>::max()) ||
            frames * 4 > qint64(std::numeric_limits<qint32>::max())) {
            fail(error, QString::fromLatin1(SherpaOnnxEngineError::kDomain),
                 SherpaOnnxEngineError::noAudioBuffer, QStringLiteral("无法分配音频缓冲"));
            return std::nullopt;
        }
        const QByteArray data = file.read(frames * format->blockAlign);
        if (data.size() != frames * format->blockAlign) {
            notWAV(error, path);
            return std::nullopt;
        }

        WAVSamples result;
        result.sampleRate = format->sampleRate > quint32(std::numeric_limits<qint32>::max())
                                ? std::numeric_limits<qint32>::max()
                                : qint32(format->sampleRate);
        result.samples.resize(std::size_t(frames));
        const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
        // The first channel's sample starts each frame, so stepping by the block size skips the
        // other channels.
        for (qint64 i = 0; i < frames; ++i) {
            const uchar* frame = bytes + i * format->blockAlign;
            if (isFloat) {
                const quint32 bits = qFromLittleEndian<quint32>(frame);
                float value;
                // Copying the bits keeps the float exactly as stored, including NaN and values
                // beyond -1...1.
                std::memcpy(&value, &bits, sizeof value);
                result.samples[std::size_t(i)] = value;
            } else {
                result.samples[std::size_t(i)] = float(qFromLittleEndian<qint16>(frame)) / 32767.0f;
            }
        }
        return result;
    }
}
