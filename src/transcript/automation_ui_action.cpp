/*
 * Turns a loosely typed notification map into a checked action, then carries it out on one
 * window's scope. read() comes first and settles types and defaults, so apply() can rely on a
 * known action and only has to choose the scope call. Effects on the window itself are returned to
 * the caller.
 */
#include "transcript/automation_ui_action.h"

#include "transcript/transcript_scope.h"

namespace {

// No conversion is tried: the string "false" or the number 0 yields the fallback. A missing key
// gives an invalid variant and ends the same way.
bool boolOr(const QVariantMap& info, const QString& key, bool fallback) {
    const QVariant value = info.value(key);
    return value.typeId() == QMetaType::Bool ? value.toBool() : fallback;
}

std::optional<QUuid> uuidOf(const QVariantMap& info, const QString& key) {
    const QVariant value = info.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QUuid id = QUuid::fromString(value.toString());
    // fromString() returns a null id for text it cannot parse; as nullopt it looks the same to
    // apply() as a missing key.
    return id.isNull() ? std::nullopt : std::optional<QUuid>(id);
}

}  // namespace

std::optional<AutomationUIAction> AutomationUIAction::read(const QVariantMap& userInfo) {
    const QVariant action = userInfo.value(QStringLiteral("action"));
    if (action.typeId() != QMetaType::QString)
        return std::nullopt;
    const std::optional<AutomationActionType> type =
        fromRawValue<AutomationActionType>(action.toString());
    if (!type)
        return std::nullopt;
    AutomationUIAction result;
    result.action = *type;
    result.markReadUseCurrentSelection =
        boolOr(userInfo, QStringLiteral("markReadUseCurrentSelection"), true);
    result.markReadChannelId = uuidOf(userInfo, QStringLiteral("markReadChannelId"));
    result.clearUseCurrentSelection =
        boolOr(userInfo, QStringLiteral("clearUseCurrentSelection"), true);
    result.targetChannelId = uuidOf(userInfo, QStringLiteral("targetChannelId"));
    return result;
}

AutomationUIAction::WindowEffect AutomationUIAction::apply(TranscriptScope& scope,
                                                           bool isMainWindow) const {
    // There is no default label, so a compiler can warn when a new action type is not handled
    // here.
    switch (action) {
        case AutomationActionType::increaseFontSize:
            scope.increaseFontSize();
            break;
        case AutomationActionType::decreaseFontSize:
            scope.decreaseFontSize();
            break;
        // The current selection wins over a channel id. With the flag off and an id that is
        // missing or unreadable, all messages are marked read.
        case AutomationActionType::markMessagesRead:
            if (markReadUseCurrentSelection)
                scope.markCurrentScopeRead();
            else if (markReadChannelId)
                scope.markChannelRead(*markReadChannelId);
            else
                scope.markAllRead();
            break;
        // There is no single-channel form here: with the flag off everything is cleared, and
        // targetChannelId is not consulted.
        case AutomationActionType::clearMessages:
            if (clearUseCurrentSelection)
                scope.clearMessagesInCurrentScope();
            else
                scope.clearAllMessages();
            break;
        case AutomationActionType::selectChannel:
            // The optional is passed on as it is, so the scope also receives the case of no
            // channel.
            scope.selectChannel(targetChannelId);
            break;
        case AutomationActionType::selectPreviousChannel:
            scope.stepChannel(-1);
            break;
        case AutomationActionType::selectNextChannel:
            scope.stepChannel(1);
            break;
        case AutomationActionType::showWindow:
            return isMainWindow ? WindowEffect::showMainWindow : WindowEffect::none;
        case AutomationActionType::hideWindow:
            return isMainWindow ? WindowEffect::hideMainWindow : WindowEffect::none;
        // These do nothing in the scope and fall through to the result none.
        case AutomationActionType::scrollMessagesUp:
        case AutomationActionType::scrollMessagesDown:
        case AutomationActionType::scrollToCurrentMessage:
        case AutomationActionType::osc:
        case AutomationActionType::midi:
        case AutomationActionType::flashScreen:
            break;
    }
    return WindowEffect::none;
}
