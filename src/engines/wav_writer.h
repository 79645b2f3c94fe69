#pragma once

#include <QByteArray>
#include <QString>
#include <optional>
#include <span>

class QFileDevice;

// Why a WAV file was not written. Domain "Murmelot.WavWriter".
struct WAVWriteError {
    enum Code {
        invalidSampleRate = 1,  // 0, negative, or too large for the 32-bit header field
        tooLarge = 2,           // the sample data would not fit the 32-bit size fields
        writeFailed = 3,        // the file system refused (missing folder, permissions, full)
    };
    static constexpr const char* kDomain = "Murmelot.WavWriter";

    Code code = writeFailed;
    QString description;
};

// A complete 16-bit mono PCM RIFF/WAVE file: the 44-byte header, then one little-endian
// sample per input sample. Samples are clamped to -1...1 and scaled by 32767 with
// truncation toward zero; NaN is written as 0 (silence), never as full scale.
// Refuses a rate outside 1...2^31-1 and data of 4 GiB - 36 bytes or more.
// Pure; callable from any thread.
std::optional<QByteArray> encodeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                             WAVWriteError* error = nullptr);

// Writes the file at `path`, creating it or replacing an existing one (plain write, not
// atomic). On failure nothing is left at `path`: a partial file is removed.
// Returns nullopt on success. Callable from any thread.
std::optional<WAVWriteError> writeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                               const QString& path);

// The same into a file the caller has already opened for writing (for example one made
// exclusively in the private temporary folder). The file is closed afterwards; on failure
// the caller removes it (a file opened from a descriptor does not know its own name).
std::optional<WAVWriteError> writeMonoPCM16WAV(std::span<const float> samples, qint64 sampleRate,
                                               QFileDevice& file);
