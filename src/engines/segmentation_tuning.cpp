/*
 * Builds the segmentation values of a family from the environment: Whisper through one accessor
 * per value, the sherpa families through shared readers whose keys start with the family prefix.
 * Both functions set every field, so the initialisers in the struct do not show in their results.
 */
#include "engines/segmentation_tuning.h"

#include "engines/engine_tuning.h"

SegmentationTuning SegmentationTuning::whisperFromEnvironment() {
    SegmentationTuning t;
    t.stream = whisperStreamEnabled();
    t.useVAD = whisperVADEnabled();
    t.minSegmentSec = whisperMinSegmentSec();
    t.streamStepSec = whisperStreamStepSec();
    t.streamWindowSec = whisperStreamWindowSec();
    t.streamMinSec = whisperStreamMinSec();
    t.vadRMSScale = whisperVADRMSScale();
    t.vadPeak = whisperVADPeak();
    t.vadHangoverSec = whisperVADHangoverSec();
    t.vadMinUtteranceSec = whisperVADMinUtteranceSec();
    t.vadMaxSec = whisperVADMaxSec();
    t.vadOverlapSec = whisperVADOverlapSec();
    t.idleTailSec = whisperIdleTailSec();
    t.impulsiveReject = ::impulsiveRejectEnabled(QStringLiteral("MURMELOT_WHISPER"));
    // The leading :: is needed here, since the field of the same name would otherwise hide the
    // function.
    t.vadOnsetFrames = ::vadOnsetFrames(QStringLiteral("MURMELOT_WHISPER"));
    return t;
}

SegmentationTuning SegmentationTuning::sherpaFromEnvironment(const QString& familyPrefix) {
    // Joins prefix and name with an underscore: "MURMELOT_QWEN" and "VAD_PEAK" give
    // "MURMELOT_QWEN_VAD_PEAK".
    auto key = [&familyPrefix](const char* name) {
        return familyPrefix + QLatin1Char('_') + QLatin1String(name);
    };
    SegmentationTuning t;
    t.stream = tuningFlag(key("STREAM"), true);
    t.useVAD = tuningFlag(key("USE_VAD"), true);
    // Each numeric reader gets the key, the default and the two ends of the range. Some defaults
    // differ from the struct's initialisers, such as a hangover of 0.35 instead of 0.55.
    t.minSegmentSec = tuningDouble(key("MIN_SEGMENT_SEC"), 2, 0.8, 5);
    t.streamStepSec = tuningDouble(key("STREAM_STEP_SEC"), 0.5, 0.25, 3);
    t.streamWindowSec = tuningDouble(key("STREAM_WINDOW_SEC"), 4, 1.5, 30);
    t.streamMinSec = tuningDouble(key("STREAM_MIN_SEC"), 0.22, 0.15, 2);
    t.vadRMSScale = tuningFloat(key("VAD_RMS_SCALE"), 0.58f, 0.35f, 0.95f);
    t.vadPeak = tuningFloat(key("VAD_PEAK"), 0.02f, 0.008f, 0.06f);
    t.vadHangoverSec = tuningDouble(key("VAD_HANGOVER_SEC"), 0.35, 0.2, 2);
    t.vadMinUtteranceSec = tuningDouble(key("VAD_MIN_UTTERANCE_SEC"), 0.5, 0.2, 2);
    t.vadMaxSec = tuningDouble(key("VAD_MAX_SEC"), 20, 5, 60);
    t.vadOverlapSec = tuningDouble(key("VAD_OVERLAP_SEC"), 0.06, 0, 0.35);
    t.idleTailSec = tuningDouble(key("IDLE_TAIL_SEC"), 1, 0.5, 3);
    t.impulsiveReject = ::impulsiveRejectEnabled(familyPrefix);
    t.vadOnsetFrames = ::vadOnsetFrames(familyPrefix);
    return t;
}
