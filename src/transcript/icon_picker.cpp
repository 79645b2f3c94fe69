/*
 * Changes the icon of one channel or group. The apply and clear actions all end in store(), which
 * fetches the current record, replaces its icon and hands the whole record back to the manager.
 */
#include "transcript/icon_picker.h"

#include "model/channel_manager.h"
#include "platform/symbol_catalog.h"

QString IconPicker::rawValue(Category category) {
    return category == Category::symbols ? QStringLiteral("SF Symbols") : QStringLiteral("Emoji");
}

// Compares against rawValue() so both directions share one spelling; the match is exact, including
// case.
std::optional<IconPicker::Category> IconPicker::categoryFromRawValue(const QString& raw) {
    for (const Category category : {Category::symbols, Category::emojis})
        if (raw == rawValue(category))
            return category;
    return std::nullopt;
}

IconPicker::IconPicker(ChannelManager& channels, Target target, IconCatalog::CanDraw canDraw)
    : m_channels(channels), m_target(target), m_canDraw(std::move(canDraw)) {}

bool IconPicker::applySymbol(const QString& name) {
    // Without a canDraw function every name is refused; the test must precede the call, which
    // would throw.
    if (name.isEmpty() || !m_canDraw || !m_canDraw(name))
        return false;
    return store(SymbolCatalog::kIconPrefix + name);
}

bool IconPicker::applyIcon(const QString& text) {
    return store(text);
}

bool IconPicker::clearIcon() {
    return store(std::nullopt);
}

bool IconPicker::store(const std::optional<QString>& icon) {
    if (m_target.kind == Target::Kind::channel) {
        // Fetched at each call, so edits made to other fields since the last pick are not
        // overwritten.
        std::optional<Channel> channel = m_channels.channel(m_target.id);
        if (!channel)
            return false;
        channel->icon = icon;
        // The update's result tests true when the change was refused, hence the negation.
        return !m_channels.updateChannel(*channel);
    }
    const QList<Group> groups = m_channels.groups();
    // Each group is copied so that the icon can be set without touching the list being walked.
    for (Group group : groups) {
        if (group.id == m_target.id) {
            group.icon = icon;
            return !m_channels.updateGroup(group);
        }
    }
    return false;
}
