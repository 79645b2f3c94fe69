#include "app/settings_file_notice.h"

#include <QDir>

std::optional<AlertPresenter::Alert> SettingsFileNotice::alert(
    const std::optional<SettingsStore::SetAsideFile>& setAside, bool english) {
    if (!setAside)
        return std::nullopt;
    const bool tooLarge = setAside->reason == SettingsStore::SetAsideFile::Reason::tooLarge;
    const QString path = QDir::toNativeSeparators(setAside->path);
    const QString limit = QString::number(SettingsStore::kMaxFileBytes >> 20);
    AlertPresenter::Alert alert;
    if (english) {
        alert.title = QStringLiteral("Settings Were Not Loaded");
        alert.message =
            (tooLarge ? QStringLiteral("The settings file is larger than %1 MiB.").arg(limit)
                      : QStringLiteral("The settings file could not be read.")) +
            QStringLiteral(
                " It was set aside as:\n%1\n\nMurmelot is running with its default "
                "settings. Nothing was deleted: your previous settings are still in "
                "that file.")
                .arg(path);
        alert.buttonText = QStringLiteral("OK");
    } else {
        alert.title = QStringLiteral("未载入设置");
        alert.message = (tooLarge ? QStringLiteral("设置文件超过 %1 MiB 上限。").arg(limit)
                                  : QStringLiteral("设置文件无法读取。")) +
                        QStringLiteral(
                            "该文件已另存为：\n%1\n\nMurmelot 正以默认设置运行。没有删除任何内容："
                            "原来的设置仍在该文件中。")
                            .arg(path);
        alert.buttonText = QStringLiteral("确定");
    }
    return alert;
}
