#include "automation/rule_texts.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "automation/automation_manager.h"
#include "model/channel_manager.h"
#include "platform/stored_record_list.h"
#include "platform/uuid_text.h"

namespace RuleTexts {
namespace {

QString pick(bool english, const QString& en, const QString& zh) {
    return english ? en : zh;
}

QString number(qint64 value) {
    return QString::number(value);
}

qint64 clamped(qint64 value, qint64 low, qint64 high) {
    return std::clamp(value, low, high);
}

QString trimmed(const QString& text) {
    return text.trimmed();
}

// A channel's display name, or nullopt when the store is absent or has no such channel.
std::optional<QString> channelName(const QUuid& id, const Context& context) {
    if (context.channels == nullptr)
        return std::nullopt;
    const std::optional<Channel> channel = context.channels->channel(id);
    if (!channel)
        return std::nullopt;
    return channel->displayName();
}

QString channelNameOrId(const QUuid& id, const Context& context) {
    return channelName(id, context).value_or(uuidString(id));
}

qint64 colourByte(double component) {
    if (!(component >= 0))
        return 0;
    return static_cast<qint64>(std::round(std::min(component, 1.0) * 255.0));
}

// A size stored by hand may be anything a JSON number holds; the card shows it as a whole
// number without failing.
qint64 fontPoints(double size) {
    if (!std::isfinite(size))
        return 64;
    const double rounded = std::round(size);
    return static_cast<qint64>(std::clamp(rounded,
                                          static_cast<double>(std::numeric_limits<qint32>::min()),
                                          static_cast<double>(std::numeric_limits<qint32>::max())));
}

QString oscText(const AutomationActionStep& step, bool english) {
    const QString address =
        step.oscAddress.isEmpty()
            ? pick(english, QStringLiteral("(empty address)"), QStringLiteral("（空地址）"))
            : step.oscAddress;
    const QString host = step.oscHost.isEmpty() ? QStringLiteral("localhost") : step.oscHost;
    if (english)
        return QStringLiteral("OSC → ") + address + QStringLiteral(" @ ") + host +
               QStringLiteral(":") + number(step.oscPort);
    return QStringLiteral("OSC → 地址 ") + address + QStringLiteral("，主机 ") + host +
           QStringLiteral("，端口 ") + number(step.oscPort);
}

QString midiText(const AutomationActionStep& step, const Context& context) {
    const bool en = context.english;
    const QString ch = number(clamped(step.midiChannel, 1, 16));
    const QString note = number(clamped(step.midiNote, 0, 127));
    const QString velocity = number(clamped(step.midiVelocity, 0, 127));
    const QString sep = pick(en, QStringLiteral(", "), QStringLiteral("，"));
    QString message = midiEventName(step.midiEventType) + sep +
                      pick(en, QStringLiteral("ch "), QStringLiteral("通道 ")) + ch;
    switch (step.midiEventType) {
        case AutomationMIDIEventType::noteOn:
            message += sep + pick(en, QStringLiteral("note "), QStringLiteral("音符 ")) + note +
                       sep + pick(en, QStringLiteral("velocity "), QStringLiteral("力度 ")) +
                       velocity;
            break;
        case AutomationMIDIEventType::noteOff:
            message += sep + pick(en, QStringLiteral("note "), QStringLiteral("音符 ")) + note;
            break;
        case AutomationMIDIEventType::controlChange:
            message +=
                sep + QStringLiteral("CC ") +
                (step.midiControlChange ? number(clamped(*step.midiControlChange, 0, 127)) : note) +
                sep + pick(en, QStringLiteral("value "), QStringLiteral("值 ")) +
                (step.midiControlValue ? number(clamped(*step.midiControlValue, 0, 127))
                                       : velocity);
            break;
        case AutomationMIDIEventType::programChange:
            message +=
                sep + pick(en, QStringLiteral("program "), QStringLiteral("Program ")) +
                (step.midiProgramChange ? number(clamped(*step.midiProgramChange, 0, 127)) : note);
            break;
    }

    std::optional<QString> source;
    if (step.midiInputDeviceID && !step.midiInputDeviceID->isEmpty())
        source = midiSourceName(*step.midiInputDeviceID, context.midiSources);
    const QString destination =
        source ? pick(en, QStringLiteral("device "), QStringLiteral("设备 ")) + *source
               : pick(en, QStringLiteral("default MIDI destination"),
                      QStringLiteral("默认 MIDI 输出目标"));
    if (en)
        return QStringLiteral("MIDI → ") + message + QStringLiteral(" (") + destination +
               QStringLiteral(")");
    return QStringLiteral("MIDI → ") + message + QStringLiteral("（") + destination +
           QStringLiteral("）");
}

QString flashText(const AutomationActionStep& step, const AutomationRule& rule, bool en) {
    const QString percent = number(opacityPercent(step.flashOpacity)) + QStringLiteral("%");
    QString look;
    if (rule.flashColorRed && rule.flashColorGreen && rule.flashColorBlue) {
        look = QStringLiteral("RGB(") + number(colourByte(*rule.flashColorRed)) +
               QStringLiteral(",") + number(colourByte(*rule.flashColorGreen)) +
               QStringLiteral(",") + number(colourByte(*rule.flashColorBlue)) +
               pick(en, QStringLiteral("), opacity "), QStringLiteral(")，不透明度 ")) + percent;
    } else {
        look = pick(en, QStringLiteral("white overlay, opacity "),
                    QStringLiteral("白色叠层，不透明度 ")) +
               percent;
    }
    const QString overlay = rule.flashText ? trimmed(*rule.flashText) : QString();
    QString textPart;
    if (overlay.isEmpty()) {
        textPart = pick(en, QStringLiteral("no overlay text"), QStringLiteral("无叠字"));
    } else {
        const QString size = number(fontPoints(rule.flashTextFontSize));
        textPart = en ? QStringLiteral("text \"") + overlay + QStringLiteral("\", font ") + size +
                            QStringLiteral(" pt")
                      : QStringLiteral("叠字「") + overlay + QStringLiteral("」，字号 ") + size +
                            QStringLiteral(" pt");
    }
    const QString duration = formatSeconds(step.flashDuration);
    const QString count = number(step.flashCount < 1 ? 1 : step.flashCount);
    if (en)
        return QStringLiteral("Flash window → ") + look + QStringLiteral(", ") + textPart +
               QStringLiteral(", duration ") + duration + QStringLiteral(" s × ") + count;
    return QStringLiteral("闪烁窗口 → ") + look + QStringLiteral("，") + textPart +
           QStringLiteral("，单次 ") + duration + QStringLiteral(" 秒 × ") + count +
           QStringLiteral(" 次");
}

QString targetScopeSuffix(const AutomationActionStep& step, const Context& context) {
    const bool en = context.english;
    if (step.markReadUseCurrentSelection)
        return pick(en, QStringLiteral(" (currently selected channel)"),
                    QStringLiteral("（当前所选频道）"));
    if (step.markReadChannelId) {
        const QString channel = channelNameOrId(*step.markReadChannelId, context);
        return en ? QStringLiteral(" (channel: ") + channel + QStringLiteral(")")
                  : QStringLiteral("（频道：") + channel + QStringLiteral("）");
    }
    return pick(en, QStringLiteral(" (no channel selected)"), QStringLiteral("（未指定频道）"));
}

}  // namespace

QString untitledRuleName(bool english) {
    return pick(english, QStringLiteral("Untitled Rule"), QStringLiteral("未命名规则"));
}

QString testRuleName(bool english) {
    return pick(english, QStringLiteral("Test Rule"), QStringLiteral("测试规则"));
}

QString displayName(const QString& storedName, bool english) {
    if (storedName == QStringLiteral("未命名规则"))
        return untitledRuleName(english);
    if (storedName == QStringLiteral("测试规则"))
        return testRuleName(english);
    return storedName;
}

QString messageTriggerSummary(const AutomationRule& rule, bool english) {
    const QString phrase =
        trimmed(rule.triggerPhrase).isEmpty()
            ? pick(english, QStringLiteral("(no keyword)"), QStringLiteral("（未填写关键词）"))
            : QStringLiteral("「") + rule.triggerPhrase + QStringLiteral("」");
    return pick(english, QStringLiteral("Message trigger"), QStringLiteral("消息触发")) +
           QStringLiteral(": ") + phrase;
}

QString channelFilterText(const AutomationRule& rule, const Context& context) {
    if (!rule.filterChannelId)
        return pick(context.english, QStringLiteral("Any Channel"), QStringLiteral("任意频道"));
    return channelName(*rule.filterChannelId, context)
        .value_or(
            pick(context.english, QStringLiteral("Deleted Channel"), QStringLiteral("已删除通道")));
}

QString messageTriggerDetails(const AutomationRule& rule, const Context& context) {
    const bool en = context.english;
    const QString quick = rule.quickMatch ? pick(en, QStringLiteral("On"), QStringLiteral("开"))
                                          : pick(en, QStringLiteral("Off"), QStringLiteral("关"));
    const QString execution =
        rule.executionLogic == AutomationExecutionLogic::ignoreWhileRunning
            ? pick(en, QStringLiteral("Ignore while running"), QStringLiteral("正在执行中则忽略"))
            : pick(en, QStringLiteral("Cancel and restart"), QStringLiteral("取消并重新执行"));
    const QString sep = QStringLiteral(" · ");
    return pick(en, QStringLiteral("Channel filter"), QStringLiteral("限定频道")) +
           QStringLiteral(": ") + channelFilterText(rule, context) + sep +
           pick(en, QStringLiteral("Quick match"), QStringLiteral("快速识别")) +
           QStringLiteral(": ") + quick + sep +
           pick(en, QStringLiteral("Execution"), QStringLiteral("执行逻辑")) +
           QStringLiteral(": ") + execution;
}

QString midiTriggerSummary(const AutomationRule& rule, bool english) {
    const QString sep = QStringLiteral(" • ");
    return midiEventName(rule.midiTriggerEventType) + sep +
           pick(english, QStringLiteral("Channel"), QStringLiteral("通道")) + QStringLiteral(" ") +
           number(rule.midiTriggerChannel) + sep +
           pick(english, QStringLiteral("Note"), QStringLiteral("音符")) + QStringLiteral(" ") +
           number(rule.midiTriggerNote) + sep +
           pick(english, QStringLiteral("Velocity"), QStringLiteral("力度")) + QStringLiteral(" ") +
           number(rule.midiTriggerVelocity);
}

std::optional<QString> midiListenDeviceText(const AutomationRule& rule, const Context& context) {
    if (!rule.midiInputDeviceID || trimmed(*rule.midiInputDeviceID).isEmpty())
        return std::nullopt;
    const QString name = midiSourceName(*rule.midiInputDeviceID, context.midiSources)
                             .value_or(*rule.midiInputDeviceID);
    return pick(context.english, QStringLiteral("Listen on"), QStringLiteral("监听设备")) +
           QStringLiteral(": ") + name;
}

std::optional<QString> midiSourceName(const QString& id,
                                      const QList<MIDIInputSourceInfo>& sources) {
    for (const MIDIInputSourceInfo& source : sources) {
        if (source.id == id)
            return source.name;
    }
    return std::nullopt;
}

QString actionSequenceSummary(const AutomationRule& rule, const Context& context) {
    if (rule.actionSequence.isEmpty())
        return pick(context.english, QStringLiteral("No action steps"),
                    QStringLiteral("无动作步骤"));
    QStringList lines{
        pick(context.english, QStringLiteral("Action sequence"), QStringLiteral("动作序列"))};
    bool flashes = false;
    for (int i = 0; i < rule.actionSequence.size(); ++i) {
        const AutomationActionStep& step = rule.actionSequence.at(i);
        lines.append(stepLine(i, step, rule, context));
        flashes = flashes || step.operation == AutomationActionType::flashScreen;
    }
    if (flashes)
        lines.append(*flashCooldownLine(rule, context.english));
    return lines.join(QLatin1Char('\n'));
}

QString stepLine(int index, const AutomationActionStep& step, const AutomationRule& rule,
                 const Context& context) {
    const bool en = context.english;
    QString delay;
    if (step.delayMs >= 1) {
        delay = en ? QStringLiteral("wait ") + number(step.delayMs) + QStringLiteral(" ms, then ")
                   : QStringLiteral("执行前等待 ") + number(step.delayMs) +
                         QStringLiteral(" ms，随后 ");
    }
    return pick(en, QStringLiteral("Step "), QStringLiteral("步骤 ")) + number(index + 1) +
           QStringLiteral(": ") + delay + stepOperationText(step, rule, context);
}

QString stepOperationText(const AutomationActionStep& step, const AutomationRule& rule,
                          const Context& context) {
    const bool en = context.english;
    switch (step.operation) {
        case AutomationActionType::osc:
            return oscText(step, en);
        case AutomationActionType::midi:
            return midiText(step, context);
        case AutomationActionType::flashScreen:
            return flashText(step, rule, en);
        case AutomationActionType::increaseFontSize:
            return pick(en, QStringLiteral("Increase chat font size"),
                        QStringLiteral("增大聊天字号"));
        case AutomationActionType::decreaseFontSize:
            return pick(en, QStringLiteral("Decrease chat font size"),
                        QStringLiteral("减小聊天字号"));
        case AutomationActionType::markMessagesRead:
            return pick(en, QStringLiteral("Mark messages read"), QStringLiteral("标记消息已读")) +
                   targetScopeSuffix(step, context);
        case AutomationActionType::clearMessages:
            return pick(en, QStringLiteral("Clear messages"), QStringLiteral("清空消息")) +
                   targetScopeSuffix(step, context);
        case AutomationActionType::selectChannel: {
            const QString channel =
                step.targetChannelId
                    ? channelNameOrId(*step.targetChannelId, context)
                    : pick(en, QStringLiteral("(no channel)"), QStringLiteral("（未指定频道）"));
            return pick(en, QStringLiteral("Select channel → "), QStringLiteral("选择频道 → ")) +
                   channel;
        }
        case AutomationActionType::selectPreviousChannel:
            return pick(en, QStringLiteral("Select previous channel"),
                        QStringLiteral("选择上一个频道"));
        case AutomationActionType::selectNextChannel:
            return pick(en, QStringLiteral("Select next channel"),
                        QStringLiteral("选择下一个频道"));
        case AutomationActionType::scrollMessagesUp:
            return pick(en, QStringLiteral("Scroll messages up"),
                        QStringLiteral("消息列表向上滚动"));
        case AutomationActionType::scrollMessagesDown:
            return pick(en, QStringLiteral("Scroll messages down"),
                        QStringLiteral("消息列表向下滚动"));
        case AutomationActionType::scrollToCurrentMessage:
            return pick(en, QStringLiteral("Scroll to current message"),
                        QStringLiteral("滚动至当前消息位置"));
        case AutomationActionType::showWindow:
            return pick(en, QStringLiteral("Show main window"), QStringLiteral("显示主窗口"));
        case AutomationActionType::hideWindow:
            return pick(en, QStringLiteral("Hide main window"), QStringLiteral("隐藏主窗口"));
    }
    return {};
}

std::optional<QString> flashCooldownLine(const AutomationRule& rule, bool english) {
    const QString seconds = formatSeconds(rule.flashCooldownSeconds);
    if (english)
        return QStringLiteral("Flash cooldown (rule): ") + seconds + QStringLiteral(" s");
    return QStringLiteral("闪烁冷静期（整条规则）: ") + seconds + QStringLiteral(" 秒");
}

QString formatSeconds(double seconds) {
    const double a = std::fabs(seconds);
    const bool whole = a - std::floor(a) < 0.001 || a >= 10;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, whole ? "%.0f" : "%.1f", seconds);
    return QString::fromLatin1(buffer);
}

qint64 opacityPercent(double opacity) {
    if (!(opacity >= 0.01))
        return 1;
    return static_cast<qint64>(std::round(std::min(opacity, 1.0) * 100.0));
}

QString operationLabel(AutomationActionType operation, bool english) {
    switch (operation) {
        case AutomationActionType::osc:
            return pick(english, QStringLiteral("Send OSC Command"), QStringLiteral("发送OSC命令"));
        case AutomationActionType::midi:
            return pick(english, QStringLiteral("Send MIDI Command"),
                        QStringLiteral("发送MIDI命令"));
        case AutomationActionType::flashScreen:
            return pick(english, QStringLiteral("Flash Window"), QStringLiteral("闪烁窗口"));
        case AutomationActionType::increaseFontSize:
            return pick(english, QStringLiteral("Increase Font Size"), QStringLiteral("增大字号"));
        case AutomationActionType::decreaseFontSize:
            return pick(english, QStringLiteral("Decrease Font Size"), QStringLiteral("减小字号"));
        case AutomationActionType::markMessagesRead:
            return pick(english, QStringLiteral("Mark Messages Read"),
                        QStringLiteral("标记消息已读"));
        case AutomationActionType::clearMessages:
            return pick(english, QStringLiteral("Clear Messages"), QStringLiteral("清空消息"));
        case AutomationActionType::selectChannel:
            return pick(english, QStringLiteral("Select Channel"), QStringLiteral("选择频道"));
        case AutomationActionType::selectPreviousChannel:
            return pick(english, QStringLiteral("Select Previous Channel"),
                        QStringLiteral("选择上一个频道"));
        case AutomationActionType::selectNextChannel:
            return pick(english, QStringLiteral("Select Next Channel"),
                        QStringLiteral("选择下一个频道"));
        case AutomationActionType::scrollMessagesUp:
            return pick(english, QStringLiteral("Scroll Messages Up"),
                        QStringLiteral("向上滚动消息"));
        case AutomationActionType::scrollMessagesDown:
            return pick(english, QStringLiteral("Scroll Messages Down"),
                        QStringLiteral("向下滚动消息"));
        case AutomationActionType::scrollToCurrentMessage:
            return pick(english, QStringLiteral("Scroll to Current Message"),
                        QStringLiteral("滚动至当前消息"));
        case AutomationActionType::showWindow:
            return pick(english, QStringLiteral("Show Window"), QStringLiteral("显示窗口"));
        case AutomationActionType::hideWindow:
            return pick(english, QStringLiteral("Hide Window"), QStringLiteral("隐藏窗口"));
    }
    return {};
}

QString midiEventName(AutomationMIDIEventType type) {
    switch (type) {
        case AutomationMIDIEventType::noteOn:
            return QStringLiteral("NOTE ON");
        case AutomationMIDIEventType::noteOff:
            return QStringLiteral("NOTE OFF");
        case AutomationMIDIEventType::controlChange:
            return QStringLiteral("CONTROL CHANGE");
        case AutomationMIDIEventType::programChange:
            return QStringLiteral("PROGRAM CHANGE");
    }
    return {};
}

AutomationRule duplicatedRule(const AutomationRule& rule, bool english) {
    AutomationRule copy = rule;
    copy.id = QUuid::createUuid();
    copy.name = rule.name + pick(english, QStringLiteral(" Copy"), QStringLiteral(" 副本"));
    return copy;
}

QString deleteAlertTitle(bool english) {
    return pick(english, QStringLiteral("Delete Rule"), QStringLiteral("删除规则"));
}

QString deleteAlertMessage(const AutomationRule& rule, bool english) {
    if (english)
        return QStringLiteral("Delete rule \"") + rule.triggerPhrase +
               QStringLiteral("\"? This action cannot be undone.");
    return QStringLiteral("确定要删除规则「") + rule.triggerPhrase +
           QStringLiteral("」吗？此操作无法撤销。");
}

QString listFullTitle(bool english) {
    return pick(english, QStringLiteral("Rule Not Added"), QStringLiteral("未添加规则"));
}

QString listFullMessage(bool english) {
    return pick(english,
                QStringLiteral("There are already %1 rules, the most that can be kept. Delete a "
                               "rule to add another."),
                QStringLiteral("规则已达 %1 条，不能再添加。请先删除一条规则。"))
        .arg(AutomationManager::kMaxRules);
}

QString refusalTitle(AutomationManager::Refusal refusal, bool english) {
    if (refusal == AutomationManager::Refusal::listFull)
        return listFullTitle(english);
    return pick(english, QStringLiteral("Change Not Saved"), QStringLiteral("未保存更改"));
}

QString refusalMessage(AutomationManager::Refusal refusal, bool english) {
    if (refusal == AutomationManager::Refusal::listFull)
        return listFullMessage(english);
    return StoredRecordList::fileFullMessage(english);
}

}  // namespace RuleTexts
