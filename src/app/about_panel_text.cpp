/*
 * Builds the texts of the About panel in English or Chinese, keeping no state. Version and build
 * come from two macros set at compile time; an empty one becomes nullopt, which the version line
 * shows as a dash for the version and leaves out for the build.
 */
#include "app/about_panel_text.h"

QString AboutPanelText::versionLine(const std::optional<QString>& version,
                                    const std::optional<QString>& build, bool english) {
    // An empty string counts as no version, just as nullopt does. The optional is tested first, so
    // the arrow is not used on an empty one.
    const QString shortVersion = version && !version->isEmpty() ? *version : QStringLiteral("—");
    const QString buildText = build.value_or(QString());
    if (english) {
        QString line = QStringLiteral("Version ") + shortVersion;
        if (!buildText.isEmpty())
            line += QStringLiteral(" (") + buildText + QLatin1Char(')');
        return line;
    }
    QString line = QStringLiteral("版本 ") + shortVersion;
    // Full-width brackets carry their own spacing, so no space is added: 0.1.0 with build 42 gives
    // "版本 0.1.0（42）", in English "Version 0.1.0 (42)".
    if (!buildText.isEmpty())
        line += QStringLiteral("（") + buildText + QStringLiteral("）");
    return line;
}

QString AboutPanelText::versionLine(bool english) {
    return versionLine(applicationVersion(), buildNumber(), english);
}

QString AboutPanelText::title(bool english) {
    return english ? QStringLiteral("About Murmelot") : QStringLiteral("关于 Murmelot");
}

QString AboutPanelText::productName() {
    return QStringLiteral("Murmelot");
}

QString AboutPanelText::description(bool english) {
    return english ? QStringLiteral(
                         "Murmelot is a Linux app for live speech-to-text, multi-channel "
                         "messaging, and team coordination—suited to shows, intercom, and "
                         "production workflows.")
                   : QStringLiteral(
                         "Murmelot 是 Linux 上的实时语音转文字与多频道协作工具，适用于演出对讲、"
                         "导播与会议记录等场景。");
}

std::optional<QString> AboutPanelText::applicationVersion() {
    // QStringLiteral takes a string literal, so the macro must expand to quoted text.
    const QString version = QStringLiteral(MURMELOT_VERSION);
    return version.isEmpty() ? std::nullopt : std::optional<QString>(version);
}

std::optional<QString> AboutPanelText::buildNumber() {
    const QString build = QStringLiteral(MURMELOT_BUILD_NUMBER);
    return build.isEmpty() ? std::nullopt : std::optional<QString>(build);
}
