#include "app/settings_file_notice.h"

#include <QDir>
#include <QStringList>

#include "automation/automation_manager.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"

namespace {

// The positions named in one paragraph; more are summed up.
constexpr qsizetype kMaxNamedRecords = 10;

// What the operator calls the list stored under `key`.
QString listName(const QString& key, bool english) {
    if (key == ChannelManager::kChannels.key())
        return english ? QStringLiteral("channels") : QStringLiteral("频道");
    if (key == ChannelManager::kGroups.key())
        return english ? QStringLiteral("groups") : QStringLiteral("分组");
    if (key == KeywordManager::kKeywords.key())
        return english ? QStringLiteral("keywords") : QStringLiteral("关键词");
    if (key == AutomationManager::kRules.key())
        return english ? QStringLiteral("automation rules") : QStringLiteral("自动化规则");
    if (key == GestureMessageManager::kCustomGestures.key())
        return english ? QStringLiteral("custom gestures") : QStringLiteral("自定义手势");
    return english ? QStringLiteral("list “%1”").arg(key) : QStringLiteral("列表“%1”").arg(key);
}

// "3, 7 and 9" / "3、7、9": the positions counted from 1.
QString positions(const QList<qsizetype>& records, bool english) {
    QStringList named;
    for (qsizetype i = 0; i < records.size() && i < kMaxNamedRecords; ++i)
        named.append(QString::number(records.at(i) + 1));
    QString text;
    if (english) {
        const QString last =
            named.size() > 1 && records.size() <= kMaxNamedRecords ? named.takeLast() : QString();
        text = named.join(QStringLiteral(", "));
        if (!last.isEmpty())
            text += QStringLiteral(" and ") + last;
        if (records.size() > kMaxNamedRecords)
            text += QStringLiteral(" and %1 more").arg(records.size() - kMaxNamedRecords);
    } else {
        text = named.join(QStringLiteral("、"));
        if (records.size() > kMaxNamedRecords)
            text += QStringLiteral(" 等 %1 条").arg(records.size());
    }
    return text;
}

QString setAsideParagraph(const SettingsStore::SetAsideEntry& entry, bool english) {
    using Reason = SettingsStore::SetAsideEntry::Reason;
    const QString list = listName(entry.key, english);
    QString what;
    if (english) {
        if (!entry.records.isEmpty())
            what = (entry.records.size() == 1
                        ? QStringLiteral("Record %1 of the stored %2 is larger than Murmelot "
                                         "accepts and was not loaded; the other %2 were loaded.")
                        : QStringLiteral("Records %1 of the stored %2 are larger than Murmelot "
                                         "accepts and were not loaded; the other %2 were loaded."))
                       .arg(positions(entry.records, true), list);
        else if (entry.reason == Reason::overBound)
            what = QStringLiteral(
                       "The stored %1 are more than Murmelot accepts and were not "
                       "loaded.")
                       .arg(list);
        else
            what = QStringLiteral("The stored %1 could not be read and were not loaded.").arg(list);
        if (!entry.file.isEmpty())
            what += QStringLiteral(" Their data was set aside as:\n%1")
                        .arg(QDir::toNativeSeparators(entry.file));
        else if (!entry.storeKey.isEmpty())
            what += QStringLiteral(" Their data is kept in the settings file under “%1”.")
                        .arg(entry.storeKey);
        else
            what += QStringLiteral(" Their data stays in the settings file, untouched.");
        return what;
    }
    if (!entry.records.isEmpty())
        what = QStringLiteral("已保存的%1中第 %2 条记录超出上限，未载入；其余%1已载入。")
                   .arg(list, positions(entry.records, false));
    else if (entry.reason == Reason::overBound)
        what = QStringLiteral("已保存的%1超出上限，未载入。").arg(list);
    else
        what = QStringLiteral("已保存的%1无法读取，未载入。").arg(list);
    if (!entry.file.isEmpty())
        what += QStringLiteral("数据已另存为：\n%1").arg(QDir::toNativeSeparators(entry.file));
    else if (!entry.storeKey.isEmpty())
        what += QStringLiteral("数据保留在设置文件的“%1”项下。").arg(entry.storeKey);
    else
        what += QStringLiteral("数据仍原样留在设置文件中。");
    return what;
}

}  // namespace

SettingsFileNotice::Findings SettingsFileNotice::Findings::of(const SettingsStore& store) {
    Findings findings;
    findings.filePath = store.filePath();
    findings.setAsideFile = store.setAsideFile();
    findings.unreadable = store.isReadOnly();
    findings.unwritable = !findings.unreadable && store.fileWriteProblem().has_value();
    findings.setAside = store.setAsideEntries();
    return findings;
}

std::optional<AlertPresenter::Alert> SettingsFileNotice::alert(const Findings& findings,
                                                               bool english) {
    QStringList paragraphs;
    const QString filePath = QDir::toNativeSeparators(findings.filePath);
    if (const auto& setAside = findings.setAsideFile) {
        const bool tooLarge = setAside->reason == SettingsStore::SetAsideFile::Reason::tooLarge;
        const QString path = QDir::toNativeSeparators(setAside->path);
        const QString limit = QString::number(SettingsStore::kMaxFileBytes >> 20);
        if (english)
            paragraphs.append(
                (tooLarge ? QStringLiteral("The settings file is larger than %1 MiB.").arg(limit)
                          : QStringLiteral("The settings file could not be read.")) +
                QStringLiteral(" It was set aside as:\n%1\n\nMurmelot is running with its "
                               "default settings. Nothing was deleted: your previous settings "
                               "are still in that file.")
                    .arg(path));
        else
            paragraphs.append((tooLarge ? QStringLiteral("设置文件超过 %1 MiB 上限。").arg(limit)
                                        : QStringLiteral("设置文件无法读取。")) +
                              QStringLiteral("该文件已另存为：\n%1\n\nMurmelot 正以默认设置运行。"
                                             "没有删除任何内容：原来的设置仍在该文件中。")
                                  .arg(path));
    }
    if (findings.unreadable)
        paragraphs.append(
            english ? QStringLiteral("The settings file exists but could not be read:\n%1\n\n"
                                     "Murmelot is running with its default settings. The file "
                                     "was left as it is; changes made in this run will not be "
                                     "kept.")
                          .arg(filePath)
                    : QStringLiteral("设置文件存在，但无法读取：\n%1\n\nMurmelot "
                                     "正以默认设置运行。该文件保持原样；本次运行中的更改不会保存。")
                          .arg(filePath));
    for (const SettingsStore::SetAsideEntry& entry : findings.setAside)
        paragraphs.append(setAsideParagraph(entry, english));
    if (findings.unwritable)
        paragraphs.append(
            english ? QStringLiteral("The settings file cannot be written:\n%1\n\nChanges made "
                                     "in this run will not be kept.")
                          .arg(filePath)
                    : QStringLiteral("设置文件无法写入：\n%1\n\n本次运行中的更改不会保存。")
                          .arg(filePath));
    if (paragraphs.isEmpty())
        return std::nullopt;

    AlertPresenter::Alert alert;
    if (findings.setAsideFile || findings.unreadable)
        alert.title =
            english ? QStringLiteral("Settings Were Not Loaded") : QStringLiteral("未载入设置");
    else if (!findings.setAside.isEmpty())
        alert.title = english ? QStringLiteral("Some Settings Were Not Loaded")
                              : QStringLiteral("部分设置未载入");
    else
        alert.title =
            english ? QStringLiteral("Settings Cannot Be Saved") : QStringLiteral("无法保存设置");
    alert.message = paragraphs.join(QStringLiteral("\n\n"));
    alert.buttonText = english ? QStringLiteral("OK") : QStringLiteral("确定");
    return alert;
}
