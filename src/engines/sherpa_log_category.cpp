/*
 * Maps a model family to its logging category; a value outside the enum falls through the switch
 * and gets lcSherpaOnnx().
 */
#include "engines/sherpa_log_category.h"

#include "platform/log_categories.h"

const QLoggingCategory& sherpaLogCategory(SherpaOnnxBackend backend) {
    switch (backend.family()) {
        case SherpaOnnxBackend::funasr:
            return lcFunASR();
        case SherpaOnnxBackend::senseVoice:
            return lcSenseVoice();
        case SherpaOnnxBackend::qwen:
            return lcQwen();
    }
    return lcSherpaOnnx();
}
