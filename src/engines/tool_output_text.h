#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct ProcessResult;

// A tool's output stream as text: UTF-8, and a stream that is not valid UTF-8 counts as
// empty (never a text of replacement characters). Pure; any thread.
QString decodeToolOutput(const QByteArray& bytes);

// The operator's message for a recognition tool run that did not end with status 0, or
// nullopt when it did. `tool` is the tool's name ("whisper-cli", "sherpa-onnx-offline"):
//   launch failure  "启动 <tool> 失败: " + the reason
//   exit status N   "<tool> 退出码 N。" + standard error, untrimmed
//   time limit      "<tool> 运行超时（S 秒），已终止。" + standard error
//   signal          "<tool> 异常终止: " + the reason + "。" + standard error
// Pure; any thread.
std::optional<QString> toolFailureMessage(const QString& tool, const ProcessResult& result,
                                          double timeLimitSeconds);
