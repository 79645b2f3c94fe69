/*
 * Turns the gesture manager's state into what the settings page shows: status and label texts in
 * the interface language, the record button's state, the cooldown figure and the preview crop. The
 * functions are independent and keep no state, so they can be called in any order. Status and
 * label texts are translated by comparing them with the Chinese wording the manager publishes.
 */
#include "gesture/gesture_page_text.h"

namespace GesturePageText {

QString displayStatus(const QString& statusText, bool english) {
    static const struct {
        const char* zh;
        const char* en;
    } known[] = {{"未启用", "Disabled"},
                 {"已停止", "Stopped"},
                 {"等待摄像头权限", "Waiting for camera permission"},
                 {"摄像头权限被拒绝", "Camera permission denied"},
                 {"摄像头权限异常", "Camera permission error"},
                 {"无法打开摄像头", "Unable to open camera"},
                 {"无法读取视频帧", "Unable to read video frames"},
                 {"未找到手势模型", "Hand-pose model not found"}};
    // The match is on the whole text, so a status reworded in the manager but not in this table
    // reaches an English page in Chinese.
    for (const auto& entry : known)
        if (statusText == QString::fromUtf8(entry.zh))
            return english ? QString::fromUtf8(entry.en) : statusText;
    const QString open = QStringLiteral("运行中（");
    const QString close = QStringLiteral("）");
    if (statusText.startsWith(open) && statusText.endsWith(close)) {
        QString name = statusText;
        name.remove(open);
        // The full-width closing bracket is one QChar, so this removes just the bracket.
        name.chop(1);
        return (english ? QStringLiteral("Running") : QStringLiteral("运行中")) +
               QStringLiteral(" (") + name + QStringLiteral(")");
    }
    return statusText;
}

QString displayLastGesture(const QString& label, bool english) {
    if (english && label == QStringLiteral("无"))
        return QStringLiteral("None");
    return label;
}

bool recordButtonEnabled(bool recording, const QString& name, const QString& phrase) {
    // Trims as startRecordingCustomGesture does, so blank input cannot enable a start that would
    // do nothing.
    return recording || (!name.trimmed().isEmpty() && !phrase.trimmed().isEmpty());
}

QString cooldownText(double seconds) {
    return QString::asprintf("%.1f", seconds);
}

QString handInViewText(bool seen, bool english) {
    if (seen)
        return english ? QStringLiteral("Hand in view") : QStringLiteral("已看到手");
    return english ? QStringLiteral("No hand in view") : QStringLiteral("未看到手");
}

QRect aspectFillSource(QSize source, QSize target) {
    // Also keeps the divisions below from dividing by zero.
    if (source.isEmpty() || target.isEmpty())
        return {};
    // Compare source.width/source.height with target.width/target.height without rounding.
    const qint64 sourceWide = qint64(source.width()) * target.height();
    const qint64 targetWide = qint64(target.width()) * source.height();
    if (sourceWide > targetWide) {
        // For example, 1920x1080 into 400x400 gives width 432000 / 400 = 1080 and left edge 420.
        const int width = int(targetWide / target.height());
        return {(source.width() - width) / 2, 0, width, source.height()};
    }
    const int height = int(qint64(target.height()) * source.width() / target.width());
    return {0, (source.height() - height) / 2, source.width(), height};
}

}  // namespace GesturePageText
