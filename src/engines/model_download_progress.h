#pragma once

#include <QString>

// Where a sherpa-onnx model installation stands, as the transcript window shows it.
// Equal when all four fields are equal (the fraction compared exactly).
struct ModelDownloadProgress {
    enum class Phase { downloading, extracting, completed };

    QString engineName;  // the family's display name: "FunASR", "SenseVoice", "Qwen"
    Phase phase = Phase::downloading;
    double fraction = 0;  // overall progress, 0...1
    QString message;      // the text shown to the operator

    bool operator==(const ModelDownloadProgress&) const = default;
};
