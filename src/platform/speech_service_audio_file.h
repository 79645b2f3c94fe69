#pragma once

#include <QString>
#include <optional>
#include <vector>

// The audio of a file request: the first channel of a RIFF/WAVE file of 16-bit integer or
// 32-bit float PCM (plain or extensible format), as floats, with its rate. Files larger
// than kMaxFileBytes are refused.
//
// Thread rules: stateless; any thread.
class SpeechServiceAudioFile {
public:
    static constexpr qint64 kMaxFileBytes = qint64(1) << 30;

    double sampleRate = 0;
    std::vector<float> samples;

    // nullopt with `error` set when the file cannot be opened or is not such a file.
    static std::optional<SpeechServiceAudioFile> read(const QString& path,
                                                      QString* error = nullptr);
};
