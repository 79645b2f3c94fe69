#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "engines/sherpa_onnx_backend.h"

// One run of the one-shot tool `sherpa-onnx-offline` on one WAV file: the family's
// one-shot arguments (threads from the family's THREADS), the WAV path last, both pipes
// drained while it runs, a time limit of ten times the file's audio (at least 30 s).
//
// Returns parseRecognitionReply() of standard output + "\n" + standard error after exit
// status 0, otherwise "" with `onError` posted to the main thread:
//   no tool            "未找到 sherpa-onnx-offline"
//   launch failure     "启动 sherpa-onnx-offline 失败: " + the reason
//   exit status N      "sherpa-onnx-offline 退出码 N。" + standard error, untrimmed
//   time limit, signal see toolFailureMessage()
//
// Thread rules: blocks while the tool runs; call it on the tool queue, never the main
// thread. `onError` runs on the main thread, never inside this call.
QString runSherpaOnnxOffline(SherpaOnnxBackend backend, const std::optional<QString>& toolPath,
                             const SherpaOnnxBackend::ModelPaths& paths, const QString& wavPath,
                             const QString& localeIdentifier,
                             std::function<void(const QString&)> onError);
