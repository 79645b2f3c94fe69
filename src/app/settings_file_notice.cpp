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

// "3, 7 and 9" / "3、7、9": the positions counted from 1 ("1, …, 10 and 5 more" /
// "1、…、10 等 15").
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
            text += QStringLiteral(" 等 %1").arg(records.size());  // "条" follows
    }
    return text;
}

// The records of `entry` as the alert names them, for "Record …" / "the data of …": "record 3",
// "records 3, 7 and 9", "records 10001 to 10005" / "第 3 条", "第 3、7、9 条",
// "第 10001 至 10005 条".
QString recordsNamed(const SettingsStore::SetAsideEntry& entry, bool english) {
    if (entry.reason == SettingsStore::SetAsideEntry::Reason::overCount) {
        const qsizetype first = entry.bound + 1;
        const qsizetype last = entry.bound + entry.excess;
        if (first == last)
            return english ? QStringLiteral("record %1").arg(first)
                           : QStringLiteral("第 %1 条").arg(first);
        if (first + 1 == last)
            return english ? QStringLiteral("records %1 and %2").arg(first).arg(last)
                           : QStringLiteral("第 %1、%2 条").arg(first).arg(last);
        return english ? QStringLiteral("records %1 to %2").arg(first).arg(last)
                       : QStringLiteral("第 %1 至 %2 条").arg(first).arg(last);
    }
    if (english)
        return (entry.records.size() == 1 ? QStringLiteral("record %1")
                                          : QStringLiteral("records %1"))
            .arg(positions(entry.records, true));
    return QStringLiteral("第 %1 条").arg(positions(entry.records, false));
}

// One paragraph per entry: what was not loaded and why, then where the data of exactly those
// records (or of the list) is now.
QString setAsideParagraph(const SettingsStore::SetAsideEntry& entry, bool english) {
    using Reason = SettingsStore::SetAsideEntry::Reason;
    const QString list = listName(entry.key, english);
    const bool overCount = entry.reason == Reason::overCount && entry.excess > 0;
    const bool someRecords = overCount || !entry.records.isEmpty();
    const QString named = someRecords ? recordsNamed(entry, english) : QString();
    QString what;
    if (english) {
        QString whose = QStringLiteral("Their data");
        if (overCount) {
            what =
                QStringLiteral(
                    "The stored %1 are more than the %2 Murmelot accepts: the first "
                    "%2 were loaded, %3 %4 not.")
                    .arg(list)
                    .arg(entry.bound)
                    .arg(named, entry.excess == 1 ? QStringLiteral("was") : QStringLiteral("were"));
        } else if (someRecords) {
            QString capital = named;
            capital[0] = capital[0].toUpper();
            what = (entry.records.size() == 1
                        ? QStringLiteral("%1 of the stored %2 is larger than Murmelot accepts "
                                         "and was not loaded; the other %2 were loaded.")
                        : QStringLiteral("%1 of the stored %2 are larger than Murmelot accepts "
                                         "and were not loaded; the other %2 were loaded."))
                       .arg(capital, list);
        } else if (entry.reason == Reason::unreadable) {
            what = QStringLiteral("The stored %1 could not be read and were not loaded.").arg(list);
        } else {
            what = QStringLiteral(
                       "The stored %1 are more than Murmelot accepts and were not "
                       "loaded.")
                       .arg(list);
        }
        if (someRecords)
            whose = QStringLiteral("The data of ") + named;
        if (!entry.file.isEmpty())
            what += QStringLiteral(" %1 was set aside as:\n%2")
                        .arg(whose, QDir::toNativeSeparators(entry.file));
        else if (!entry.storeKey.isEmpty())
            what += QStringLiteral(" %1 is kept in the settings file under “%2”.")
                        .arg(whose, entry.storeKey);
        else
            what += QStringLiteral(" %1 stays in the settings file, untouched.").arg(whose);
        return what;
    }
    if (overCount)
        what = QStringLiteral("已保存的%1超过上限 %2 条：前 %2 条已载入，%3未载入。")
                   .arg(list)
                   .arg(entry.bound)
                   .arg(named);
    else if (someRecords)
        what =
            QStringLiteral("已保存的%1中%2记录超出上限，未载入；其余%1已载入。").arg(list, named);
    else if (entry.reason == Reason::unreadable)
        what = QStringLiteral("已保存的%1无法读取，未载入。").arg(list);
    else
        what = QStringLiteral("已保存的%1超出上限，未载入。").arg(list);
    const QString whose =
        someRecords ? named + QStringLiteral("记录的数据") : QStringLiteral("数据");
    if (!entry.file.isEmpty())
        what += QStringLiteral("%1已另存为：\n%2").arg(whose, QDir::toNativeSeparators(entry.file));
    else if (!entry.storeKey.isEmpty())
        what += QStringLiteral("%1保留在设置文件的“%2”项下。").arg(whose, entry.storeKey);
    else
        what += QStringLiteral("%1仍原样留在设置文件中。").arg(whose);
    return what;
}

}  // namespace

SettingsFileNotice::Findings SettingsFileNotice::Findings::of(const SettingsStore& store) {
    Findings findings;
    findings.filePath = store.filePath();
    findings.setAsideFile = store.setAsideFile();
    findings.refusedInPlace = store.refusedInPlace();
    findings.unreadable = store.isReadOnly() && !findings.refusedInPlace;
    // A file left as it is for either reason is not written: its paragraph says so already.
    findings.unwritable = !store.isReadOnly() && store.fileWriteProblem().has_value();
    findings.setAside = store.setAsideEntries();
    return findings;
}

std::optional<AlertPresenter::Alert> SettingsFileNotice::alert(const Findings& findings,
                                                               bool english) {
    QStringList paragraphs;
    const QString filePath = QDir::toNativeSeparators(findings.filePath);
    // Why a file that was read was refused whole.
    const auto refusedBecause = [english](SettingsStore::SetAsideFile::Reason reason) {
        if (reason == SettingsStore::SetAsideFile::Reason::tooLarge) {
            const QString limit = QString::number(SettingsStore::kMaxFileBytes >> 20);
            return english ? QStringLiteral("The settings file is larger than %1 MiB.").arg(limit)
                           : QStringLiteral("设置文件超过 %1 MiB 上限。").arg(limit);
        }
        return english ? QStringLiteral(
                             "The settings file is damaged or not a Murmelot settings "
                             "file.")
                       : QStringLiteral("设置文件已损坏，或不是 Murmelot 的设置文件。");
    };
    if (const auto& setAside = findings.setAsideFile) {
        const QString path = QDir::toNativeSeparators(setAside->path);
        if (english)
            paragraphs.append(
                refusedBecause(setAside->reason) +
                QStringLiteral(" It was set aside as:\n%1\n\nMurmelot is running with its "
                               "default settings. Nothing was deleted: your previous settings "
                               "are still in that file.")
                    .arg(path));
        else
            paragraphs.append(refusedBecause(setAside->reason) +
                              QStringLiteral("该文件已另存为：\n%1\n\nMurmelot 正以默认设置运行。"
                                             "没有删除任何内容：原来的设置仍在该文件中。")
                                  .arg(path));
    }
    if (const auto& reason = findings.refusedInPlace) {
        if (english)
            paragraphs.append(refusedBecause(*reason) +
                              QStringLiteral(" It could not be set aside, so it was left as it "
                                             "is:\n%1\n\nMurmelot is running with its default "
                                             "settings; changes made in this run will not be kept.")
                                  .arg(filePath));
        else
            paragraphs.append(refusedBecause(*reason) +
                              QStringLiteral("该文件无法另存，已保持原样：\n%1\n\nMurmelot "
                                             "正以默认设置运行；本次运行中的更改不会保存。")
                                  .arg(filePath));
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
    if (findings.setAsideFile || findings.refusedInPlace || findings.unreadable)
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
