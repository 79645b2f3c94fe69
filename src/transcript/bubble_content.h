#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

#include "model/channel.h"
#include "model/font_descriptor.h"
#include "model/message.h"
#include "model/rgba_color.h"
#include "model/styled_text.h"
#include "platform/setting_key.h"
#include "transcript/bubble_metrics.h"

class ChannelManager;
class KeywordManager;

// Everything one row of the message list shows, worked out from the message, the current
// channel and group lists and the window's settings. Rows are drawn from this and nothing
// else, so every rule of a row is checked here without a window.
//
// The row is worked out afresh whenever it is drawn; it keeps no reference to the managers.
// Thread rules: main thread (reads the managers' published lists).
struct BubbleContent {
    // The row settings, shared by every window (the appearance settings page edits them).
    static inline const SettingKey<bool> kTimestampRelative{
        "Murmelot.appearance.messageTimestampRelative", false};
    static inline const SettingKey<bool> kMaskProfanity{"Murmelot.appearance.maskProfanity", false};

    // The text shown for a message whose channel is gone and that names no sender; the same
    // in both interface languages.
    static inline const QString kUnknownChannel = QStringLiteral("未知频道");
    static inline const QString kFallbackSymbol = QStringLiteral("person.fill");
    static inline const QString kTranslatedSymbol = QStringLiteral("translate");
    static inline const QString kGestureSymbol = QStringLiteral("hand.raised.fill");
    static inline const QString kKeyboardSymbol = QStringLiteral("keyboard");
    // The header label of the live row, in both interface languages.
    static inline const QString kTypingLabel = QStringLiteral("正在输入...");
    static inline const QString kAutomationBadge = QStringLiteral("AUTO");

    std::optional<Channel> channel;  // the message channel, when it still exists
    BubbleMetrics metrics;
    QString senderName;
    RgbaColor senderColor;
    // The icon string for the avatar as stored (IconGlyph trims it); none: the fallback.
    std::optional<QString> avatarIcon;
    QString shownText;
    bool translated = false;
    // Symbols after the time, in order: "translate", then "hand.raised.fill" or "keyboard".
    QStringList badgeSymbols;
    bool showsAutomationBadge = false;
    QDateTime timestamp;
    bool isLiveRow = false;

    // The row of a finished message. `selectedGroupId` gives the avatar its icon for
    // messages that name no group themselves.
    static BubbleContent forMessage(const Message& message, const ChannelManager& channels,
                                    const std::optional<QUuid>& selectedGroupId,
                                    double viewFontSize);
    // The live row of `channel` hearing `text`.
    static BubbleContent forLiveText(const Channel& channel, const QString& text,
                                     double viewFontSize);

    // The shown text, masked when `maskProfanity` is on, then with its keywords styled (in
    // that order, so a masked keyword is no longer found). Announces nothing: no alert, no
    // MIDI note.
    StyledText styledText(const KeywordManager& keywords, bool maskProfanity) const;
    // The time of the header: the message's age measured at `now` when `relative` is on
    // (English when `english`), else its clock time. Empty for the live row.
    QString timeText(const QDateTime& now, bool relative, bool english) const;

    // The font the text is highlighted in: the channel's at the base size; none (the system
    // font) without a channel.
    std::optional<FontDescriptor> textFont() const;
};
