#pragma once

#include <memory>

#include "engines/sherpa_onnx_backend.h"
#include "engines/sherpa_onnx_websocket_engine.h"

// A transcriber's handle on its family's shared recognition engine. Every transcriber
// has its own handle; all transcribers of one family reach the same engine, which the
// handle keeps alive.
struct SherpaOnnxInferenceEngine {
    SherpaOnnxBackend backend;
    std::shared_ptr<SherpaOnnxWebSocketEngine> wsEngine;
};
