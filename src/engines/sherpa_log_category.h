#pragma once

#include <QLoggingCategory>

#include "engines/sherpa_onnx_backend.h"

// The log category named after the family's display name ("com.murmelot.FunASR", …).
const QLoggingCategory& sherpaLogCategory(SherpaOnnxBackend backend);
