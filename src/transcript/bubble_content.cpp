/*
 * Works out what a message row shows by one of two routes: from a finished message, whose channel
 * is looked up by id and may be gone, or from live text, whose channel is handed in. Both routes
 * fill the channel, metrics and shown text, which textFont() and styledText() read later. A row
 * built earlier does not follow later changes to a channel or group.
 */
#include "transcript/bubble_content.h"

#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/standard_colors.h"
#include "transcript/profanity_mask.h"
#include "transcript/relative_timestamp_text.h"

namespace {

bool isBlank(const std::optional<QString>& text) {
    return !text || text->trimmed().isEmpty();
}

// A group with a blank icon ends the search with none, just as an unknown id does, so no other
// group is tried.
std::optional<QString> groupIcon(const ChannelManager& channels, const std::optional<QUuid>& id) {
    if (!id) {
        return std::nullopt;
    }
    // Searched in the store's list as shared, not a copy of every group.
    const QList<Group> groups = channels.groups();
    for (const Group& group : groups) {
        if (group.id == *id) {
            return isBlank(group.icon) ? std::nullopt : group.icon;
        }
    }
    return std::nullopt;
}

}  // namespace

BubbleContent BubbleContent::forMessage(const Message& message, const ChannelManager& channels,
                                        const std::optional<QUuid>& selectedGroupId,
                                        double viewFontSize) {
    BubbleContent content;
    if (message.channelId) {
        content.channel = channels.channel(*message.channelId);
    }
    // Needs the channel looked up first, since its own usable font size wins over the window's: a
    // channel size of 28 in a window of 14 gives an avatar of 64.
    content.metrics =
        BubbleMetrics::forBaseSize(BubbleMetrics::baseSizeFor(content.channel, viewFontSize));

    // An override wins even while the channel exists. Only an empty one is passed over; spaces
    // count as a name.
    if (message.channelDisplayNameOverride && !message.channelDisplayNameOverride->isEmpty()) {
        content.senderName = *message.channelDisplayNameOverride;
    } else if (content.channel) {
        content.senderName = content.channel->displayName();
    } else {
        content.senderName = kUnknownChannel;
    }
    content.senderColor =
        content.channel ? content.channel->displayColor() : standardColor(StandardColor::blue);

    if (content.channel && !isBlank(content.channel->icon)) {
        content.avatarIcon = content.channel->icon;
    } else {
        // The selected group is used only when the message names none. A named group that is gone
        // or has no icon leaves the avatar on its fallback.
        content.avatarIcon =
            groupIcon(channels, message.groupId ? message.groupId : selectedGroupId);
    }

    // An empty translation counts as none, so the original text stays and no badge is added.
    content.translated = message.translatedText && !message.translatedText->isEmpty();
    content.shownText = content.translated ? *message.translatedText : message.text;
    if (content.translated) {
        content.badgeSymbols << kTranslatedSymbol;
    }
    // Gesture wins when both flags are set, so a row carries at most one input symbol.
    if (message.isGestureInput) {
        content.badgeSymbols << kGestureSymbol;
    } else if (message.isKeyboardInput) {
        content.badgeSymbols << kKeyboardSymbol;
    }
    content.showsAutomationBadge = message.triggeredAutomation;
    content.timestamp = message.timestamp;
    return content;
}

BubbleContent BubbleContent::forLiveText(const Channel& channel, const QString& text,
                                         double viewFontSize) {
    BubbleContent content;
    content.channel = channel;
    content.isLiveRow = true;
    content.metrics = BubbleMetrics::forBaseSize(BubbleMetrics::baseSizeFor(channel, viewFontSize));
    content.senderName = channel.displayName();
    content.senderColor = channel.displayColor();
    // No group is consulted here: a blank channel icon leaves avatarIcon unset.
    const QString icon = channel.icon.value_or(QString()).trimmed();
    if (!icon.isEmpty()) {
        content.avatarIcon = icon;
    }
    content.shownText = text;
    return content;
}

std::optional<FontDescriptor> BubbleContent::textFont() const {
    if (!channel) {
        return std::nullopt;
    }
    FontDescriptor font = channel->displayFont(metrics.baseSize);
    // Set again so that the size is the row's base size whatever displayFont() returned.
    font.pointSize = metrics.baseSize;
    return font;
}

StyledText BubbleContent::styledText(const KeywordManager& keywords, bool maskProfanity) const {
    const QString masked = applyProfanityMask(shownText, maskProfanity);
    const std::optional<FontDescriptor> font = textFont();
    return keywords.highlightKeywordsForDisplay(masked, font, metrics.baseSize).styledText;
}

QString BubbleContent::timeText(const QDateTime& now, bool relative, bool english) const {
    // forLiveText() sets no timestamp, so this must return before one is read.
    if (isLiveRow) {
        return {};
    }
    return relative ? relativeTimestampText(timestamp, now, english) : clockTimeText(timestamp);
}
