#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "engines/sherpa_onnx_engine_error.h"

// The samples of a WAV file as the recognition server takes them: the rate and the first
// channel as 32-bit floats.
struct WAVSamples {
    qint32 sampleRate = 0;
    std::vector<float> samples;
};

// Reads a RIFF/WAVE file of 16-bit integer or 32-bit float PCM, any channel count, and
// returns its first channel. 16-bit samples are divided by 32767 (the writer's scale), so
// -32768 reads slightly below -1. Errors: a file that cannot be opened or is not a WAV
// file (domain "Murmelot.WavReader", codes 1 and 2); another sample format (code 11);
// more frames than 32 bits count or sample bytes beyond a signed 32-bit size (code 10).
// Stateless; any thread.
std::optional<WAVSamples> readWAVSamples(const QString& path, MurmelotError* error = nullptr);
