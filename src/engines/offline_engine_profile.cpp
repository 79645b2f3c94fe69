/*
 * Builds the value that tells the shared transcriber how to name its queue and files, word its
 * notices and cut audio: one factory uses fixed strings, the other derives them from its
 * arguments.
 */
#include "engines/offline_engine_profile.h"

#include "platform/log_categories.h"

OfflineEngineProfile OfflineEngineProfile::whisper() {
    OfflineEngineProfile p;
    p.engineLabel = QStringLiteral("Whisper");
    p.familyPrefix = QStringLiteral("MURMELOT_WHISPER");
    p.queueLabelPrefix = QStringLiteral("com.murmelot.whisper.channel.");
    p.segmentFilePrefix = QStringLiteral("murmelot-");
    p.streamFilePrefix = QStringLiteral("murmelot-stream-");
    p.toolName = QStringLiteral("whisper-cli");
    // Completes a notice whose bracket segmentTimerTick() opens just before a number of seconds,
    // so it must start with the unit and close that bracket.
    p.timerStatusTail = QStringLiteral("s 音频才调用 whisper-cli；长期为 0 则麦克风未进数据）");
    p.storesRawTextAsFinal = true;
    p.logCategory = &lcWhisper;
    p.tuning = SegmentationTuning::whisperFromEnvironment();
    return p;
}

OfflineEngineProfile OfflineEngineProfile::sherpa(const QString& rawValue,
                                                  const QString& displayName,
                                                  const QString& familyPrefix,
                                                  const QLoggingCategory& (*logCategory)()) {
    OfflineEngineProfile p;
    p.engineLabel = displayName;
    p.familyPrefix = familyPrefix;
    // With `rawValue` "qwen" this gives "com.murmelot.qwen.channel.", and the file prefixes below
    // become "murmelot-qwen-" and "murmelot-qwen-stream-".
    p.queueLabelPrefix = QStringLiteral("com.murmelot.") + rawValue + QStringLiteral(".channel.");
    p.segmentFilePrefix = QStringLiteral("murmelot-") + rawValue + QLatin1Char('-');
    p.streamFilePrefix = QStringLiteral("murmelot-") + rawValue + QStringLiteral("-stream-");
    p.toolName = QStringLiteral("sherpa-onnx-offline");
    p.timerStatusTail = QStringLiteral("s 音频才调用识别；长期为 0 则麦克风未进数据）");
    p.storesRawTextAsFinal = false;
    // Stored uncalled; log() calls it for each use and falls back to lcWhisper when it is null.
    p.logCategory = logCategory;
    p.tuning = SegmentationTuning::sherpaFromEnvironment(familyPrefix);
    return p;
}
