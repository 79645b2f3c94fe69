/*
 * Builds and tests MurmelotError values under the one domain that the engine's codes share.
 */
#include "engines/sherpa_onnx_engine_error.h"

MurmelotError SherpaOnnxEngineError::make(int code, const QString& description) {
    return MurmelotError(QString::fromLatin1(kDomain), code, description);
}

bool SherpaOnnxEngineError::is(const MurmelotError& error, int code) {
    return error.is(kDomain, code);
}
