#include "transcript/toolbar_state.h"

#include "transcript/transcript_scope.h"

ToolbarState ToolbarState::compute(const TranscriptScope& scope, const Inputs& inputs) {
    ToolbarState state;
    state.title = scope.headerTitle();
    if (state.title.isEmpty())
        state.title = QStringLiteral("Murmelot");
    state.previousEnabled = scope.canStepToPrevious();
    state.nextEnabled = scope.canStepToNext();
    state.missedKeywordCount = inputs.missedKeywordCount;
    state.missedKeywordsVisible = inputs.missedKeywordCount > 0;
    state.listening = inputs.isListening;
    state.autoScrollOn = inputs.autoScrollEnabled;
    state.smallerFontEnabled = scope.fontSize() > TranscriptScope::kMinimumFontSize;
    state.largerFontEnabled = scope.fontSize() < TranscriptScope::kMaximumFontSize;
    state.markReadEnabled = scope.unreadCountOfCurrentScope() != 0;
    state.newWindowEnabled = scope.selectedGroupId() || scope.selectedChannelId();
    state.iconEditorEnabled = scope.iconTarget().has_value();
    state.settingsVisible = inputs.hasSettings;
    state.pinned = inputs.pinned;
    return state;
}

QList<ToolbarState::Button> ToolbarState::rowButtons() const {
    QList<Button> buttons;
    if (missedKeywordsVisible)
        buttons << Button::missedKeywords;
    buttons << Button::startStop << Button::autoScroll << Button::smallerFont << Button::largerFont
            << Button::clear << Button::markRead << Button::newWindow << Button::iconEditor;
    if (settingsVisible)
        buttons << Button::settings;
    buttons << Button::pin;
    return buttons;
}

QString ToolbarState::symbol(Button button) const {
    switch (button) {
        case Button::previousChannel:
            return QStringLiteral("chevron.left");
        case Button::nextChannel:
            return QStringLiteral("chevron.right");
        case Button::missedKeywords:
            return QStringLiteral("exclamationmark.triangle.fill");
        case Button::startStop:
            return listening ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
        case Button::autoScroll:
            return QStringLiteral("arrow.down.to.line.compact");
        case Button::smallerFont:
            return QStringLiteral("textformat.size.smaller");
        case Button::largerFont:
            return QStringLiteral("textformat.size.larger");
        case Button::clear:
            return QStringLiteral("trash");
        case Button::markRead:
            return QStringLiteral("checkmark");
        case Button::newWindow:
            return QStringLiteral("macwindow.badge.plus");
        case Button::iconEditor:
            return QStringLiteral("hammer");
        case Button::settings:
            return QStringLiteral("gearshape");
        case Button::pin:
            return QStringLiteral("pin");
    }
    return {};
}

QString ToolbarState::help(Button button, bool english) const {
    const auto pick = [english](const char* en, const char* zh) {
        return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
    };
    switch (button) {
        case Button::previousChannel:
            return pick("Previous channel", "上一个频道");
        case Button::nextChannel:
            return pick("Next channel", "下一个频道");
        case Button::missedKeywords:
            return pick("View missed keywords", "查看错过的关键词");
        case Button::startStop:
            return listening ? pick("Stop recognition", "停止识别")
                             : pick("Start recognition", "开始识别");
        case Button::autoScroll:
            return autoScrollOn ? pick("Auto-scroll: on", "自动滚动：开")
                                : pick("Auto-scroll: off", "自动滚动：关");
        case Button::smallerFont:
            return pick("Decrease font size", "减小字号");
        case Button::largerFont:
            return pick("Increase font size", "增大字号");
        case Button::clear:
            return pick("Clear messages", "清空消息");
        case Button::markRead:
            return pick("Mark current scope as read", "已读当前频道");
        case Button::newWindow:
            return pick("Open New Window", "新窗口打开");
        case Button::iconEditor:
            return pick("Edit Channel/Group Icons", "编辑频道与分组图标");
        case Button::settings:
            return pick("Settings", "设置");
        case Button::pin:
            return pinned ? pick("Unpin Window", "取消置顶") : pick("Pin Window", "置顶当前窗口");
    }
    return {};
}
