/*
 * Turns what the settings store found at a start into one alert text, in English or Chinese, or
 * into nothing. Findings::of() takes a snapshot of the store, and alert() works from that
 * snapshot, so the wording can be built without a live store. Whole-file findings come first, then
 * the set-aside entries, then a file that cannot be written. listName() splits the entries: those
 * of a known list get a paragraph each that also accounts for other entries of the same list, the
 * rest are grouped by where their data went. Positions are held from 0 and shown from 1.
 */
#include "app/settings_file_notice.h"

#include <QDir>
#include <QStringList>
#include <algorithm>

#include "automation/automation_manager.h"
#include "gesture/gesture_message_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "recognition/recognition_hotwords.h"

namespace {

// The positions named in one paragraph; more are summed up.
constexpr qsizetype kMaxNamedRecords = 10;
// What of a key from the file a paragraph shows: a key can be of any length.
constexpr qsizetype kMaxShownKeyChars = 80;

// What the operator calls the list stored under `key`; nullopt for a key that holds no list
// (a setting of its own, which the store set aside as an entry it could not read).
std::optional<QString> listName(const QString& key, bool english) {
    // A list missing here is worded and grouped by alert() as a plain setting, so a new stored
    // list needs its key added.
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
    if (key == kUserHotwords.key())
        return english ? QStringLiteral("user hotwords") : QStringLiteral("自定义热词");
    return std::nullopt;
}

// "3, 7 and 9" / "3、7、9": the positions counted from 1 ("1, …, 10 and 5 more" /
// "1、…、10 等 15").
QString positions(const QList<qsizetype>& records, bool english) {
    // Records {2, 6, 8} give "3, 7 and 9". With 12 records the first ten are named; English then
    // adds how many are left ("and 2 more"), while Chinese gives the total ("等 12").
    QStringList named;
    for (qsizetype i = 0; i < records.size() && i < kMaxNamedRecords; ++i)
        named.append(QString::number(records.at(i) + 1));
    QString text;
    if (english) {
        // The last name is taken off only when every record is named, because otherwise "and N
        // more" ends the phrase. It has to leave the list before the join below, or it would
        // appear twice.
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

// Records by their positions: "record 3", "records 3, 7 and 9" / "第 3 条", "第 3、7、9 条".
QString recordsAt(const QList<qsizetype>& records, bool english) {
    if (english)
        return (records.size() == 1 ? QStringLiteral("record %1") : QStringLiteral("records %1"))
            .arg(positions(records, true));
    return QStringLiteral("第 %1 条").arg(positions(records, false));
}

// The records of `entry` as the alert names them, for "Record …" / "the data of …": "record 3",
// "records 3, 7 and 9", "records 10001 to 10005" / "第 3 条", "第 3、7、9 条",
// "第 10001 至 10005 条".
QString recordsNamed(const SettingsStore::SetAsideEntry& entry, bool english) {
    // Records past the count bound are worked out from the bound and the excess as one unbroken
    // run: a bound of 10000 with an excess of 5 gives 10001 to 10005.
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
    return recordsAt(entry.records, english);
}

// What else one start set aside of the list of `entry`, so that each paragraph says what of
// the list was loaded: the records other entries named (over their bounds, unreadable), the
// count bound when the records past it went, and whether the rest went whole.
struct Siblings {
    QList<qsizetype> records;
    // Set only by an entry that is over the count with an excess above zero; the loaded records
    // then lie among this many first ones.
    std::optional<qsizetype> countBound;
    // True when another entry of the list names no records and has no excess; the paragraphs then
    // say nothing of loaded records.
    bool whole = false;
};
// Finds the entries with the same key and sorts each into one of the three fields. The entry
// itself is left out by comparing values, so `all` may hold a copy of it.
Siblings siblingsOf(const SettingsStore::SetAsideEntry& entry,
                    const QList<SettingsStore::SetAsideEntry>& all) {
    using Reason = SettingsStore::SetAsideEntry::Reason;
    Siblings siblings;
    for (const SettingsStore::SetAsideEntry& other : all) {
        if (other.key != entry.key || other == entry)
            continue;
        if (other.reason == Reason::overCount && other.excess > 0)
            siblings.countBound = other.bound;
        else if (other.records.isEmpty())
            siblings.whole = true;
        else
            siblings.records += other.records;
    }
    // Several entries may have added their positions in turn; sorting makes the exception read in
    // rising order and makes the ten that positions() names the lowest ones.
    std::sort(siblings.records.begin(), siblings.records.end());
    return siblings;
}

// One paragraph per entry: what was not loaded and why, what of the list was loaded, then where
// the data of exactly those records (or of the list, or of the setting) is now.
QString setAsideParagraph(const SettingsStore::SetAsideEntry& entry,
                          const QList<SettingsStore::SetAsideEntry>& all, bool english) {
    using Reason = SettingsStore::SetAsideEntry::Reason;
    const std::optional<QString> listed = listName(entry.key, english);
    const QString list = listed.value_or(QString());
    // Without an excess there is no run of records to name, so an over-count entry that names no
    // records either gets the wording for a whole list.
    const bool overCount = entry.reason == Reason::overCount && entry.excess > 0;
    const bool someRecords = overCount || !entry.records.isEmpty();
    const QString named = someRecords ? recordsNamed(entry, english) : QString();
    const Siblings siblings = siblingsOf(entry, all);
    // The records that the loaded part of the list must not claim: they belong to other entries,
    // which have paragraphs of their own.
    const QString except =
        siblings.records.isEmpty() ? QString() : recordsAt(siblings.records, english);
    QString what;
    if (english) {
        QString whose = QStringLiteral("Their data");
        // The order of the tests matters: a setting has no list name to show, and an over-count
        // entry also has someRecords set, so both are handled before the general case for records.
        if (!listed) {
            what = QStringLiteral(
                       "The stored setting “%1” could not be read and was not loaded; the other "
                       "settings were loaded.")
                       .arg(entry.key.left(kMaxShownKeyChars));
            whose = QStringLiteral("Its data");
        } else if (overCount) {
            // What was loaded is said only when the rest of the list did not go whole. With a
            // bound of 10000 and record 3 set aside by another entry this becomes "the first 10000
            // except record 3 were loaded, ".
            QString loaded;
            if (siblings.whole)
                loaded = QString();
            else if (except.isEmpty())
                loaded = QStringLiteral("the first %1 were loaded, ").arg(entry.bound);
            else
                loaded = QStringLiteral("the first %1 except %2 were loaded, ")
                             .arg(entry.bound)
                             .arg(except);
            // The texts for %3 to %6 go in together after the two single ones. A bound of 10000
            // and an excess of 5 end in "the first 10000 were loaded, records 10001 to 10005 were
            // not."; if the rest went whole, %3 is empty and %6 completes the sentence with "
            // loaded".
            what = QStringLiteral(
                       "The stored %1 are more than the %2 Murmelot accepts: %3%4 %5 not%6.")
                       .arg(list)
                       .arg(entry.bound)
                       .arg(loaded, named,
                            entry.excess == 1 ? QStringLiteral("was") : QStringLiteral("were"),
                            siblings.whole ? QStringLiteral(" loaded") : QString());
        } else if (someRecords) {
            // The phrase opens the sentence here, so it takes a capital. Index 0 exists because
            // someRecords gives a non-empty phrase; `named` itself stays in lower case for "The
            // data of …" further down.
            QString capital = named;
            capital[0] = capital[0].toUpper();
            const bool one = entry.records.size() == 1;
            const QString why =
                entry.reason == Reason::unreadable
                    ? (one ? QStringLiteral("could not be read and was not loaded")
                           : QStringLiteral("could not be read and were not loaded"))
                    : (one ? QStringLiteral("is larger than Murmelot accepts and was not loaded")
                           : QStringLiteral(
                                 "are larger than Murmelot accepts and were not loaded"));
            QString loaded;
            // For record 3 of the channels, with record 7 set aside by another entry and a count
            // bound of 100, the ending becomes "; the other channels among the first 100, except
            // record 7, were loaded". The comma after the exception closes the insertion and is
            // dropped with it.
            if (!siblings.whole) {
                loaded = QStringLiteral("; the other ") + list;
                if (siblings.countBound)
                    loaded += QStringLiteral(" among the first %1").arg(*siblings.countBound);
                if (!except.isEmpty())
                    loaded += QStringLiteral(", except %1,").arg(except);
                loaded += QStringLiteral(" were loaded");
            }
            what = QStringLiteral("%1 of the stored %2 %3%4.").arg(capital, list, why, loaded);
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
        // A file of its own is named first, else a key in the settings file, else the data is
        // where it was. One call fills in both texts, so a path or key that contains something
        // like "%1" is not taken for a place marker; appending with += likewise keeps the stored
        // key already in `what` out of this arg().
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
    // The Chinese text takes the same branches in the same order as the English one above, so a
    // new case has to be added to both. There is no singular or plural to choose.
    if (!listed) {
        what = QStringLiteral("已保存的设置“%1”无法读取，未载入；其余设置已载入。")
                   .arg(entry.key.left(kMaxShownKeyChars));
    } else if (overCount) {
        QString loaded;
        if (!siblings.whole)
            loaded =
                except.isEmpty()
                    ? QStringLiteral("前 %1 条已载入，").arg(entry.bound)
                    : QStringLiteral("前 %1 条中除%2外均已载入，").arg(entry.bound).arg(except);
        what = QStringLiteral("已保存的%1超过上限 %2 条：%3%4未载入。")
                   .arg(list)
                   .arg(entry.bound)
                   .arg(loaded, named);
    } else if (someRecords) {
        QString loaded;
        // The parts follow Chinese word order: the bound, the exception, then what was loaded.
        // With a bound of 100 and record 7 set aside by another entry: "；前 100 条中除第 7 条外，其余频道已载入".
        if (!siblings.whole) {
            loaded = QStringLiteral("；");
            if (siblings.countBound)
                loaded += QStringLiteral("前 %1 条中").arg(*siblings.countBound);
            if (!except.isEmpty())
                loaded += QStringLiteral("除%1外，").arg(except);
            loaded += QStringLiteral("其余%1已载入").arg(list);
        }
        what = QStringLiteral("已保存的%1中%2记录%3，未载入%4。")
                   .arg(list, named,
                        entry.reason == Reason::unreadable ? QStringLiteral("无法读取")
                                                           : QStringLiteral("超出上限"),
                        loaded);
    } else if (entry.reason == Reason::unreadable) {
        what = QStringLiteral("已保存的%1无法读取，未载入。").arg(list);
    } else {
        what = QStringLiteral("已保存的%1超出上限，未载入。").arg(list);
    }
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

// One paragraph for settings of their own that one start could not read, whose data went to
// one place: a few keys named, the others counted.
QString settingsSetAsideParagraph(const QList<SettingsStore::SetAsideEntry>& group, bool english) {
    // The group must not be empty, as its first entry is read below; alert() passes groups of two
    // or more. Of 12 keys, ten are quoted and `more` is 2.
    QStringList named;
    for (qsizetype i = 0; i < group.size() && i < kMaxNamedRecords; ++i)
        named.append(QStringLiteral("“%1”").arg(group.at(i).key.left(kMaxShownKeyChars)));
    const qsizetype more = group.size() - named.size();
    const SettingsStore::SetAsideEntry& first = group.first();
    QString what;
    if (english) {
        // The count goes in first by itself; the quoted keys follow in one pass with the ending,
        // because a key from the file may contain a percent sign and digits that a later arg()
        // would replace.
        what = QStringLiteral(
                   "%1 stored settings could not be read and were not loaded (%2%3); the other "
                   "settings were loaded.")
                   .arg(group.size())
                   .arg(named.join(QStringLiteral(", ")),
                        more > 0 ? QStringLiteral(" and %1 more").arg(more) : QString());
        if (!first.file.isEmpty())
            what += QStringLiteral(" Their data was set aside as:\n%1")
                        .arg(QDir::toNativeSeparators(first.file));
        else
            what += QStringLiteral(" Their data stays in the settings file, untouched.");
        return what;
    }
    what = QStringLiteral("已保存的设置%1%2无法读取，未载入；其余设置已载入。")
               .arg(named.join(QStringLiteral("、")),
                    more > 0 ? QStringLiteral(" 等 %1 项").arg(group.size()) : QString());
    if (!first.file.isEmpty())
        what += QStringLiteral("数据已另存为：\n%1").arg(QDir::toNativeSeparators(first.file));
    else
        what += QStringLiteral("数据仍原样留在设置文件中。");
    return what;
}

}  // namespace

SettingsFileNotice::Findings SettingsFileNotice::Findings::of(const SettingsStore& store) {
    Findings findings;
    findings.filePath = store.filePath();
    findings.setAsideFile = store.setAsideFile();
    findings.refusedInPlace = store.refusedInPlace();
    // A file refused in place has a paragraph of its own, so a read-only store counts as
    // unreadable only without that finding. refusedInPlace has to be filled in before this line;
    // the two are never set together.
    findings.unreadable = store.isReadOnly() && !findings.refusedInPlace;
    // A file left as it is for either reason is not written: its paragraph says so already.
    findings.unwritable = !store.isReadOnly() && store.fileWriteProblem().has_value();
    findings.setAside = store.setAsideEntries();
    return findings;
}

// Collects the paragraphs first and picks the title afterwards, by the gravest finding. Several
// findings can share one alert, and an empty collection means no alert.
std::optional<AlertPresenter::Alert> SettingsFileNotice::alert(const Findings& findings,
                                                               bool english) {
    QStringList paragraphs;
    const QString filePath = QDir::toNativeSeparators(findings.filePath);
    // Why a file that was read was refused whole.
    const auto refusedBecause = [english](SettingsStore::SetAsideFile::Reason reason) {
        if (reason == SettingsStore::SetAsideFile::Reason::tooLarge) {
            // A shift by 20 turns bytes into whole MiB, rounding down: 16777216 bytes read as 16.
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
    // Lists get a paragraph per finding; settings of their own (a damaged file can hold any
    // number) one per place their data went, naming a few keys.
    QList<SettingsStore::SetAsideEntry> lists;
    // Each inner list holds at least one entry, which samePlace relies on when it calls first().
    QList<QList<SettingsStore::SetAsideEntry>> settings;
    for (const SettingsStore::SetAsideEntry& entry : findings.setAside) {
        if (listName(entry.key, english)) {
            lists.append(entry);
            continue;
        }
        const auto samePlace = [&](const QList<SettingsStore::SetAsideEntry>& group) {
            return group.first().file == entry.file && group.first().storeKey == entry.storeKey;
        };
        // Only the last group is compared, so entries join when they follow one another: places A,
        // A, B give two groups, of two and one.
        if (!settings.isEmpty() && samePlace(settings.last()))
            settings.last().append(entry);
        else
            settings.append({entry});
    }
    // All list entries are passed along so that siblingsOf() can find the others with the same
    // key.
    for (const SettingsStore::SetAsideEntry& entry : std::as_const(lists))
        paragraphs.append(setAsideParagraph(entry, lists, english));
    for (const QList<SettingsStore::SetAsideEntry>& group : std::as_const(settings))
        paragraphs.append(group.size() == 1 ? setAsideParagraph(group.first(), {}, english)
                                            : settingsSetAsideParagraph(group, english));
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
    // Whole-file findings outrank set-aside entries, and these outrank a file that cannot be
    // written. The last title needs no test: with paragraphs present and the first two cases ruled
    // out, only `unwritable` is left.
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
