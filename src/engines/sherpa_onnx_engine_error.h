#pragma once

#include <QString>

#include "platform/murmelot_error.h"

// The domain and codes of a sherpa-onnx recognition engine's errors: the resident server,
// its websocket requests and the WAV reading behind them. The errors themselves travel as
// MurmelotError; errors passed on from elsewhere keep their own domain. Never thrown across
// an engine's interface.
struct SherpaOnnxEngineError {
    static constexpr const char* kDomain = "SherpaOnnxWebSocketEngine";
    enum Code {
        noServerTool = 1,            // "未找到 sherpa-onnx-offline-websocket-server"
        serverEndedDuringStart = 2,  // display name + " 识别服务启动失败。" + server stderr
        serverUnreachable = 3,  // display name + " 识别服务连接失败（…）。" + server stderr
        invalidAddress = 4,         // no description
        notConnected = 5,           // "WebSocket 未连接"
        noAudioBuffer = 10,         // "无法分配音频缓冲"
        unsupportedWAVFormat = 11,  // "不支持的 WAV 格式"
    };

    // An error of this domain. `code` is one of Code or of the websocket engine's own codes.
    static MurmelotError make(int code, const QString& description = QString());
    // Whether `error` is `code` of this domain.
    static bool is(const MurmelotError& error, int code);
};
