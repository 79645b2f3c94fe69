#pragma once

#include <QString>

// An error of a sherpa-onnx recognition engine: the resident server, its websocket
// requests and the WAV reading behind them. Never thrown across an engine's interface.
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

    // kDomain for the codes above; errors passed on from elsewhere keep their own.
    QString domain = QString::fromLatin1(kDomain);
    int code = 0;
    QString description;
};
