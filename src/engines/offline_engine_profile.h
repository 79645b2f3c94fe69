#pragma once

#include <QLoggingCategory>
#include <QString>

#include "engines/segmentation_tuning.h"

// What sets one offline engine's transcribers apart: labels, file names, log lines and
// tuning. The Whisper and sherpa-onnx transcribers each build one and share the rest.
struct OfflineEngineProfile {
    QString engineLabel;        // "Whisper", "FunASR", "SenseVoice", "Qwen"
    QString familyPrefix;       // "MURMELOT_WHISPER", …
    QString queueLabelPrefix;   // + a new UUID: the queue of a transcriber given none
    QString segmentFilePrefix;  // followed by the channel id, "-", a UUID, ".wav"
    QString streamFilePrefix;
    QString toolName;                   // in the run log line "调用 <tool> 通道 …"
    QString timerStatusTail;            // ends the segment timer's buffer notice
    bool storesRawTextAsFinal = false;  // the de-duplication base: raw text or cleaned text
    const QLoggingCategory& (*logCategory)() = nullptr;
    SegmentationTuning tuning;

    static OfflineEngineProfile whisper();
    // `rawValue` "funasr", "senseVoice" or "qwen"; `displayName` "FunASR", …
    static OfflineEngineProfile sherpa(const QString& rawValue, const QString& displayName,
                                       const QString& familyPrefix,
                                       const QLoggingCategory& (*logCategory)());
};
