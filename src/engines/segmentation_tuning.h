#pragma once

#include <QString>

// One family's segmentation values, read once from the environment when a transcriber is
// made (the environment does not change while the application runs, and reading it per
// audio chunk would allocate on the audio path).
struct SegmentationTuning {
    bool stream = true;
    bool useVAD = true;
    double minSegmentSec = 2;
    double streamStepSec = 0.35;
    double streamWindowSec = 10;
    double streamMinSec = 0.32;
    float vadRMSScale = 0.58f;
    float vadPeak = 0.02f;
    double vadHangoverSec = 0.55;
    double vadMinUtteranceSec = 0.5;
    double vadMaxSec = 20;
    double vadOverlapSec = 0.06;
    double idleTailSec = 1;
    bool impulsiveReject = true;
    int vadOnsetFrames = 4;

    // Defaults and ranges of the Whisper family, read under "MURMELOT_WHISPER".
    static SegmentationTuning whisperFromEnvironment();
    // Defaults and ranges shared by the three sherpa-onnx families, read under
    // `familyPrefix` ("MURMELOT_FUNASR", "MURMELOT_SENSEVOICE" or "MURMELOT_QWEN").
    static SegmentationTuning sherpaFromEnvironment(const QString& familyPrefix);
};
