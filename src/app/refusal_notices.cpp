/*
 * Gathers refusals from three signals in three waiting members and turns them into alerts in
 * English or Chinese, one at a time. A signal handler only records what happened and calls
 * schedule(), which queues presentNext() for a later turn of the event loop. presentNext() takes
 * one kind of notice and hands its alert to the presenter; the dismissal calls schedule() again,
 * so the kinds still waiting follow in turn. The functions that build the texts are static and use
 * nothing of the object, so the texts for a failed write at the quit need no instance.
 */
#include "app/refusal_notices.h"

#include <QDir>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "app/application_handlers.h"
#include "app/settings_file_notice.h"
#include "automation/automation_manager.h"
#include "gesture/gesture_message_manager.h"
#include "model/appearance_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "model/notification_manager.h"
#include "platform/interface_text.h"
#include "platform/stored_record_list.h"
#include "recognition/recognition_settings.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/bubble_content.h"
#include "transcript/sidebar_model.h"
#include "transcript/transcript_settings.h"

namespace {

// The stored record lists: every change of them is answered to whoever made it, and their
// editors tell a refusal themselves.
bool isRecordList(const QString& key) {
    // A list added to the settings whose editor reports refusals itself belongs here too;
    // otherwise its refusal is told a second time, as that of an ordinary setting.
    return key == ChannelManager::kChannels.key() || key == ChannelManager::kGroups.key() ||
           key == KeywordManager::kKeywords.key() || key == AutomationManager::kRules.key() ||
           key == GestureMessageManager::kCustomGestures.key();
}

// The setting under `key` as the operator knows it: the label the settings show it under, in
// quotes; nullopt for a setting the operator does not set by name.
std::optional<QString> settingName(const QString& key, bool english) {
    struct Named {
        QString key;
        const char* en;
        const char* zh;
    };
    // Built once, at the first call. The labels are copies of those in the settings, so a label
    // renamed there has to be renamed here, or the alert names something the operator cannot find.
    // A setting without an entry still gets told, but only as part of a count.
    static const QList<Named> kNamed = [] {
        QList<Named> named{
            {InterfaceText::kLanguage.key(), "Interface Language", "界面语言"},
            {AppearanceManager::kColorScheme.key(), "Theme", "外观模式"},
            {TranscriptSettings::kSidebarWidth.key(), "Sidebar Width", "侧边栏宽度"},
            {TranscriptSettings::kAutoScrollChat.key(), "Auto-scroll", "自动滚动"},
            {SidebarModel::kInputLevelMeter.key(), "Show Sidebar Input Level Meter",
             "侧栏显示输入电平表"},
            {BubbleContent::kMaskProfanity.key(), "Mask Offensive Language", "屏蔽不文明词汇"},
            {RecognitionSettings::kEngine.key(), "Recognition Engine", "识别引擎"},
            {NotificationManager::kEnabled.key(), "Enable Notifications", "启用通知"},
            {NotificationManager::kFlashSidebar.key(), "Flash Sidebar Icon on New Message",
             "新消息闪烁图标"},
            {AutoClearPolicy::kEnabled.key(), "Auto-Clear Messages", "自动清空消息"},
            {AutoClearPolicy::kIntervalSeconds.key(), "Auto-Clear Interval", "自动清空时间"},
            {AutoClearPolicy::kReadOnly.key(), "Clear Read Messages Only", "仅清空已读消息"},
            {GestureMessageManager::kEnabled.key(), "Gesture Input", "手势输入"},
            {GestureMessageManager::kStableFrames.key(), "Stable Frames", "稳定帧"},
            {GestureMessageManager::kCooldown.key(), "Cooldown Seconds", "冷却秒数"},
            {GestureMessageManager::kSelectedCamera.key(), "Gesture Input Source", "手势输入源"},
        };
        return named;
    }();
    for (const Named& named : kNamed)
        if (named.key == key)
            return english ? QStringLiteral("“%1”").arg(QString::fromUtf8(named.en))
                           : QStringLiteral("“%1”").arg(QString::fromUtf8(named.zh));
    // The phrases, by the gesture each is sent for.
    const struct {
        GestureKind kind;
        const char* en;
        const char* zh;
    } kPhrases[] = {{GestureKind::openPalm, "Open Palm", "张开手掌"},
                    {GestureKind::thumbsUp, "Thumbs Up", "点赞"},
                    {GestureKind::ok, "OK", "OK"}};
    // The key of a phrase is made from its gesture, so it is worked out for each kind and
    // compared. A gesture without a row here falls through to nullopt and is counted as unnamed.
    for (const auto& phrase : kPhrases)
        if (GestureMessageManager::phraseKey(phrase.kind).key() == key)
            return english ? QStringLiteral("the phrase of the gesture “%1”")
                                 .arg(QString::fromUtf8(phrase.en))
                           : QStringLiteral("手势“%1”的短语").arg(QString::fromUtf8(phrase.zh));
    return std::nullopt;
}

// "a", "a and b", "a, b and c" / "a、b、c".
QString joined(const QStringList& items, bool english) {
    // Lists of no or one item take this way too, so last() below is never called on an empty list.
    // For three items, the first two are joined to "a, b" and " and c" follows.
    if (!english || items.size() < 2)
        return items.join(english ? QStringLiteral(", ") : QStringLiteral("、"));
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.last();
}

QString mebibytes(qint64 bytes) {
    // The shift divides by 1048576 and rounds down: 4194304 gives "4", and 1572864, one and a half
    // MiB, gives "1". A limit that is not a whole number of MiB would therefore be shown too
    // small.
    return QString::number(bytes >> 20);
}

// What makes room in the settings file.
QString makeRoom(bool english) {
    return english ? QStringLiteral(
                         "Delete some channels, groups, keywords, rules or gestures to make room.")
                   : QStringLiteral("请先删除一些频道、组、关键词、规则或手势以腾出空间。");
}

}  // namespace

RefusalNotices::RefusalNotices(SettingsStore& store, ApplicationHandlers& handlers,
                               const LanguageManager& language, QObject* parent)
    : QObject(parent), m_store(store), m_language(language) {
    // Serves both the signal and the keys refused earlier. A key is passed over while it waits in
    // m_refusedKeys or is named in the open alert through m_shownKeys; after the dismissal both
    // lists let it in again.
    const auto refused = [this](const QString& key) {
        if (isRecordList(key) || m_refusedKeys.contains(key) || m_shownKeys.contains(key))
            return;
        m_refusedKeys.append(key);
        schedule();
    };
    connect(&store, &SettingsStore::changeRefused, this, refused);
    // What the store refused before (the start stores what it resolved before any window
    // exists) waits for the presenter like the rest; the signal brings everything after.
    for (const QString& key : store.takeRefusedKeys())
        refused(key);
    connect(&store, &SettingsStore::fileNotWritten, this,
            [this](SettingsStore::WriteFailure failure) {
                // Only the latest failure is kept. If the cause changes before the alert is made,
                // the new cause replaces the old and one alert is shown.
                m_fileNotWritten = failure;
                schedule();
            });
    connect(&handlers, &ApplicationHandlers::lanSenderRefused, this,
            [this](const QUuid&, const QString& groupName, ChannelManager::Refusal refusal) {
                // Nothing is filtered here: each announcement becomes a paragraph or part of the
                // closing count, so the handlers must keep announcing a group and cause once. The
                // name is stored as text, so the notice does not depend on the group still
                // existing when it is shown.
                m_lanRefusals.append(LANRefusal{groupName, refusal});
                schedule();
            });
}

RefusalNotices::~RefusalNotices() = default;

void RefusalNotices::setPresenter(AlertPresenter* presenter) {
    // Only the step from no presenter to one drops a waiting notice, and only that of an
    // unwritable file. Other write failures, refused settings and LAN refusals stay and are
    // scheduled below. This has to come before schedule(), which would otherwise queue an alert
    // for the dropped notice.
    if (m_presenter == nullptr && presenter != nullptr &&
        m_fileNotWritten == SettingsStore::WriteFailure::unwritable)
        m_fileNotWritten.reset();
    m_presenter = presenter;
    schedule();
}

// May be called at any time, as it does nothing when there is nothing to do. Each early return has
// a later call that makes up for it: the queued turn presents what has been added meanwhile, the
// dismissal of the open alert schedules again, setPresenter() does so for a missing presenter, and
// the next signal does when nothing waits.
void RefusalNotices::schedule() {
    if (m_scheduled || m_open || m_presenter == nullptr)
        return;
    if (!m_fileNotWritten && m_refusedKeys.isEmpty() && m_lanRefusals.isEmpty())
        return;
    // A turn later: what the same turn refuses (a language switch rewrites several settings)
    // goes in the same alert, and no alert opens inside the caller's change.
    m_scheduled = true;
    // With this object as the context, Qt drops the queued call if the object is destroyed first,
    // so the lambda may use it directly.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Reset before presenting, so that schedule() can queue a further turn from here on.
            m_scheduled = false;
            presentNext();
        },
        Qt::QueuedConnection);
}

void RefusalNotices::presentNext() {
    // Checked again because a turn has passed since schedule(): the presenter may have been set to
    // null meanwhile. The notices then stay in their members until a presenter is set.
    if (m_open || m_presenter == nullptr)
        return;
    const bool english = m_language.interfaceLanguage() == LanguageManager::InterfaceLanguage::en;
    AlertPresenter::Alert alert;
    // One kind is taken per call and its member emptied; the other kinds are left for the turn
    // after the dismissal. With a failed write and two refused settings waiting, the first alert
    // tells of the file and the second names both settings.
    if (m_fileNotWritten) {
        alert = fileNotWrittenAlert(*m_fileNotWritten, m_store.filePath(), english);
        m_fileNotWritten.reset();
    } else if (!m_refusedKeys.isEmpty()) {
        alert = settingsRefusedAlert(m_refusedKeys, english);
        // The keys move from the waiting list to the shown list in one step, so the check in the
        // constructor goes on catching repeats while the alert is open.
        m_shownKeys = std::exchange(m_refusedKeys, {});
    } else if (!m_lanRefusals.isEmpty()) {
        alert = lanSendersAlert(m_lanRefusals, english);
        m_lanRefusals.clear();
    } else {
        // Leaves before m_open is set, since without an alert there would be no dismissal to clear
        // it.
        return;
    }
    // Must be set before present(): if the callback ran inside that call, setting the flag
    // afterwards would leave it true and hold back every later notice.
    m_open = true;
    // The presenter holds the callback and may run it after this object is gone; the QPointer is
    // null by then and the callback does nothing.
    QPointer<RefusalNotices> self(this);
    m_presenter->present(alert, [self] {
        if (self == nullptr)
            return;
        // Has to be cleared before schedule(), which returns at once while an alert counts as
        // open. Clearing the shown keys lets a setting refused again after the dismissal be told
        // anew.
        self->m_open = false;
        self->m_shownKeys.clear();
        self->schedule();
    });
}

// Expects at least one key, as presentNext() makes sure; an empty list would leave a gap in the
// sentence.
AlertPresenter::Alert RefusalNotices::settingsRefusedAlert(const QStringList& keys, bool english) {
    QStringList names;
    qsizetype unnamed = 0;
    for (const QString& key : keys) {
        // Named settings keep the order in which they were refused. The others are only counted,
        // because their raw keys would mean nothing to the operator.
        if (const std::optional<QString> name = settingName(key, english))
            names.append(*name);
        else
            ++unnamed;
    }
    const QString limit = mebibytes(SettingsStore::kMaxFileBytes);
    AlertPresenter::Alert alert;
    alert.buttonText = english ? QStringLiteral("OK") : QStringLiteral("确定");
    alert.title = english ? QStringLiteral("Change Not Saved") : QStringLiteral("未保存更改");
    if (english) {
        // The count goes in as one last item. Two named settings and two unnamed ones read
        // "“Theme”, “Cooldown Seconds” and 2 other settings"; a single unnamed one on its own
        // reads "a setting".
        if (unnamed > 0)
            names.append(names.isEmpty()
                             ? (unnamed == 1 ? QStringLiteral("a setting")
                                             : QStringLiteral("%1 settings").arg(unnamed))
                             : (unnamed == 1 ? QStringLiteral("another setting")
                                             : QStringLiteral("%1 other settings").arg(unnamed)));
        // Singular or plural goes by the number of keys, not of items: three unnamed settings make
        // the single item "3 settings" but still need "changes" and "were". Each arg() fills its
        // own literal before the parts are added together.
        alert.message = (keys.size() == 1 ? QStringLiteral("The change to %1 was not saved")
                                          : QStringLiteral("The changes to %1 were not saved"))
                            .arg(joined(names, true)) +
                        QStringLiteral(
                            ": the settings file would be larger than %1 MiB, the most Murmelot "
                            "reads. ")
                            .arg(limit) +
                        makeRoom(true);
        return alert;
    }
    // Chinese has no plural to choose, so one wording covers any number that follows named
    // settings; only a lone unnamed setting has its own.
    if (unnamed > 0)
        names.append(names.isEmpty() ? (unnamed == 1 ? QStringLiteral("一项设置")
                                                     : QStringLiteral("%1 项设置").arg(unnamed))
                                     : QStringLiteral("另外 %1 项设置").arg(unnamed));
    // Both values go into one arg() call, which replaces the placeholders in a single pass, so
    // inserted text is not searched for placeholders again.
    alert.message = QStringLiteral("%1的更改未保存：设置文件将超过 Murmelot 可读取的 %2 MiB 上限。")
                        .arg(joined(names, false), limit) +
                    makeRoom(false);
    return alert;
}

AlertPresenter::Alert RefusalNotices::fileNotWrittenAlert(SettingsStore::WriteFailure failure,
                                                          const QString& filePath, bool english) {
    if (failure == SettingsStore::WriteFailure::unwritable) {
        // As the start tells it.
        SettingsFileNotice::Findings findings;
        findings.filePath = filePath;
        findings.unwritable = true;
        // The result is dereferenced unchecked, which relies on SettingsFileNotice::alert() giving
        // an alert whenever the unwritable finding is set.
        return *SettingsFileNotice::alert(findings, english);
    }
    const QString path = QDir::toNativeSeparators(filePath);
    AlertPresenter::Alert alert;
    alert.buttonText = english ? QStringLiteral("OK") : QStringLiteral("确定");
    alert.title = english ? QStringLiteral("Settings Not Saved") : QStringLiteral("设置未保存");
    // Only this cause can be helped by deleting records, so only this text states the limit and
    // ends with makeRoom().
    if (failure == SettingsStore::WriteFailure::tooLarge) {
        const QString limit = mebibytes(SettingsStore::kMaxFileBytes);
        // The path is inserted together with the limit in one arg() call. With chained calls, a
        // folder named "%2" could be taken for a placeholder.
        alert.message =
            english ? QStringLiteral(
                          "The settings file was not written: it would be larger than %1 MiB, "
                          "the most Murmelot reads. It keeps what was last written:\n%2\n\n"
                          "Changes are kept while Murmelot runs and written once they fit. ")
                              .arg(limit, path) +
                          makeRoom(true)
                    : QStringLiteral(
                          "设置文件未写入：其大小将超过 Murmelot 可读取的 %1 MiB 上限。"
                          "该文件保持上次写入的内容：\n%2\n\n"
                          "更改在本次运行中保留，容得下时再写入。")
                              .arg(limit, path) +
                          makeRoom(false);
        return alert;
    }
    // Any other failure ends up here. The text promises another write at the next change and at
    // the quit, so it has to be kept in line with what the store does.
    alert.message =
        english ? QStringLiteral(
                      "The settings file could not be written:\n%1\n\nIt keeps what was last "
                      "written. Changes are kept while Murmelot runs, and the file is written "
                      "again at the next change and when Murmelot quits; the console says why "
                      "the write failed.")
                      .arg(path)
                : QStringLiteral(
                      "设置文件无法写入：\n%1\n\n该文件保持上次写入的内容。"
                      "更改在本次运行中保留，下次更改时及退出 Murmelot 时再次写入；"
                      "写入失败的原因见控制台。")
                      .arg(path);
    return alert;
}

AlertPresenter::Alert RefusalNotices::lanSendersAlert(const QList<LANRefusal>& refusals,
                                                      bool english) {
    QStringList paragraphs;
    // Keeps the alert to a readable length: twelve refusals give ten paragraphs and a line that
    // counts the other two.
    const qsizetype named = std::min(refusals.size(), kMaxNamedGroups);
    for (qsizetype i = 0; i < named; ++i) {
        const LANRefusal& refused = refusals.at(i);
        // There is no default case, so a compiler that checks enum switches can point out a
        // Refusal value added later; without a case it would get no paragraph. In each case the
        // group name and the number go into one arg() call, so a "%2" within a name stays as it
        // is.
        switch (refused.refusal) {
            case ChannelManager::Refusal::channelListFull:
                paragraphs.append(
                    english
                        ? QStringLiteral(
                              "Group “%1”: no channel was made for a LAN sender, as there "
                              "are already %2 channels, the most that can be kept. Its text "
                              "shows in the group under the sender's name. Delete a channel "
                              "to make room.")
                              .arg(refused.groupName, QString::number(ChannelManager::kMaxChannels))
                        : QStringLiteral("组“%1”：频道已达 %2 个，不能再添加，未为局域网发送者"
                                         "新建频道；其文本以发送者名称显示在该组中。"
                                         "请先删除一个频道。")
                              .arg(refused.groupName,
                                   QString::number(ChannelManager::kMaxChannels)));
                break;
            case ChannelManager::Refusal::groupTooLarge:
            case ChannelManager::Refusal::groupListFull:
                paragraphs.append(
                    english ? QStringLiteral(
                                  "Group “%1”: a LAN sender's channel was not added to it, as it "
                                  "already lists %2 channels, the most a group can list. Its "
                                  "text shows in the group under the sender's name. Remove a "
                                  "channel from the group to make room.")
                                  .arg(refused.groupName,
                                       QString::number(ChannelManager::kMaxGroupMembers))
                            : QStringLiteral("组“%1”：该组已列出 %2 个频道，已达上限，未加入局域网"
                                             "发送者的频道；其文本以发送者名称显示在该组中。"
                                             "请先从该组移除一个频道。")
                                  .arg(refused.groupName,
                                       QString::number(ChannelManager::kMaxGroupMembers)));
                break;
            case ChannelManager::Refusal::settingsFileFull: {
                // This is the bound for the stored record lists, not SettingsStore::kMaxFileBytes,
                // which the alerts on settings and on the file quote. The text therefore speaks of
                // the share that channels, groups, keywords, rules and gestures may take.
                const QString limit = mebibytes(StoredRecordList::kMaxFileBytes);
                paragraphs.append(
                    english ? QStringLiteral(
                                  "Group “%1”: the settings file has no room for a LAN sender's "
                                  "channel, so it was not made, changed or added to the group. "
                                  "Its text still shows in the group. Channels, groups, "
                                  "keywords, rules and gestures may take at most %2 MiB of the "
                                  "settings file; delete some to make room.")
                                  .arg(refused.groupName, limit)
                            : QStringLiteral("组“%1”：设置文件已无空间，未能为局域网发送者新建、"
                                             "更改频道或将其加入该组；其文本仍显示在该组中。"
                                             "频道、组、关键词、规则和手势在设置文件中最多占用 "
                                             "%2 MiB，请先删除一些以腾出空间。")
                                  .arg(refused.groupName, limit));
                break;
            }
        }
    }
    if (refusals.size() > named)
        paragraphs.append(
            english ? QStringLiteral("The same happened in %1 more groups.")
                          .arg(refusals.size() - named)
                    : QStringLiteral("另有 %1 个组也是如此。").arg(refusals.size() - named));
    // Added last, after the count if there is one, so the operator knows that silence later on
    // does not mean the channels are being saved.
    paragraphs.append(english ? QStringLiteral("Each group is told this once while Murmelot runs.")
                              : QStringLiteral("每个组在本次运行中只提示一次。"));
    AlertPresenter::Alert alert;
    alert.title = english ? QStringLiteral("LAN Sender's Channel Not Saved")
                          : QStringLiteral("未保存局域网发送者的频道");
    // An empty line separates the paragraphs, as each stands for a refusal of its own.
    alert.message = paragraphs.join(QStringLiteral("\n\n"));
    alert.buttonText = english ? QStringLiteral("OK") : QStringLiteral("确定");
    return alert;
}

// Shares its title with the alert shown in mid-run, but says that the changes are lost instead of
// kept, since no later write will follow. The button reads "Quit" because dismissing the alert
// ends the application.
AlertPresenter::Alert RefusalNotices::quitNotWrittenAlert(const QString& filePath, bool english) {
    const QString path = QDir::toNativeSeparators(filePath);
    AlertPresenter::Alert alert;
    alert.title = english ? QStringLiteral("Settings Not Saved") : QStringLiteral("设置未保存");
    alert.message =
        english ? QStringLiteral(
                      "The settings file could not be written as Murmelot quits:\n%1\n\nIt keeps "
                      "what was last written; the changes made since are lost. The console says "
                      "why the write failed.")
                      .arg(path)
                : QStringLiteral(
                      "Murmelot 退出时设置文件无法写入：\n%1\n\n该文件保持上次写入的内容，"
                      "此后的更改已丢失。控制台中有写入失败的原因。")
                      .arg(path);
    alert.buttonText = english ? QStringLiteral("Quit") : QStringLiteral("退出");
    return alert;
}

// Says the same as the alert in a single line without breaks, to suit the console; the path
// therefore stands within the sentence and not on a line of its own.
QString RefusalNotices::quitNotWrittenLine(const QString& filePath, bool english) {
    const QString path = QDir::toNativeSeparators(filePath);
    return english
               ? QStringLiteral(
                     "❌ The settings file could not be written as Murmelot quits: %1; the "
                     "changes made since it was last written are lost")
                     .arg(path)
               : QStringLiteral("❌ Murmelot 退出时设置文件无法写入：%1；自上次写入后的更改已丢失")
                     .arg(path);
}
