#pragma once

#include <QString>
#include <QUuid>
#include <optional>

#include "transcript/icon_catalog.h"

class ChannelManager;

// Sets the icon of one channel or group. Each action looks the target up in the store's
// current lists, changes only its icon and stores it; a target that no longer exists makes
// it do nothing. The picker never closes itself after a pick.
//
// Thread rules: main thread (the store is changed there).
class IconPicker {
public:
    struct Target {
        enum class Kind { channel, group };
        Kind kind = Kind::channel;
        QUuid id;
        friend bool operator==(const Target&, const Target&) = default;
    };

    // The two tabs; the picker opens on symbols every time it is made.
    enum class Category { symbols, emojis };
    // "SF Symbols" and "Emoji"; any other text gives nothing.
    static QString rawValue(Category category);
    static std::optional<Category> categoryFromRawValue(const QString& raw);

    IconPicker(ChannelManager& channels, Target target, IconCatalog::CanDraw canDraw);

    const Target& target() const { return m_target; }
    void setTarget(const Target& target) { m_target = target; }

    // Stores "sf:" + `name`; a name this desktop cannot draw is ignored. Returns whether
    // anything was stored (not when the store refused the change: the settings file has no
    // room for it, which the console says).
    bool applySymbol(const QString& name);
    // Stores `text` as it is (an emoji).
    bool applyIcon(const QString& text);
    // Stores no icon; the rows then draw their fallback symbol.
    bool clearIcon();

private:
    bool store(const std::optional<QString>& icon);

    ChannelManager& m_channels;
    Target m_target;
    IconCatalog::CanDraw m_canDraw;
};
