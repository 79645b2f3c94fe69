/*
 * Decodes a tool's output strictly as UTF-8 and words the message for a run that failed, adding
 * the decoded standard error unless the tool never started.
 */
#include "engines/tool_output_text.h"

#include <QStringDecoder>

#include "platform/process_runner.h"

QString decodeToolOutput(const QByteArray& bytes) {
    // Stateless makes a multi-byte character cut off at the end an error instead of holding it
    // back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The decoding happens when the result is converted to a QString, so this test has to follow
    // that line.
    if (decoder.hasError())
        return {};
    return text;
}

std::optional<QString> toolFailureMessage(const QString& tool, const ProcessResult& result,
                                          double timeLimitSeconds) {
    const QString standardError = decodeToolOutput(result.standardError);
    switch (result.outcome) {
        case ProcessResult::Outcome::finished:
            if (result.exitCode == 0)
                return std::nullopt;
            return tool + QStringLiteral(" 退出码 ") + QString::number(result.exitCode) +
                   QStringLiteral("。") + standardError;
        case ProcessResult::Outcome::failedToStart:
            return QStringLiteral("启动 ") + tool + QStringLiteral(" 失败: ") + result.errorText;
        case ProcessResult::Outcome::timedOut:
            // arg() applies to this literal alone, so a %1 in the tool's name or in standard error
            // stays as it is.
            return tool +
                   QStringLiteral(" 运行超时（%1 秒），已终止。").arg(timeLimitSeconds, 0, 'f', 0) +
                   standardError;
        case ProcessResult::Outcome::crashed:
        case ProcessResult::Outcome::cancelled:
            return tool + QStringLiteral(" 异常终止: ") + result.errorText + QStringLiteral("。") +
                   standardError;
    }
    return std::nullopt;
}
