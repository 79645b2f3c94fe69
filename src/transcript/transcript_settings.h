#pragma once

#include "platform/setting_key.h"

// Stored settings every transcript window binds.
struct TranscriptSettings {
    // Shared by every window: switching it in one switches it in all.
    static inline const SettingKey<bool> kAutoScrollChat{"Murmelot.autoScrollChat", true};
    // Written back clamped to 280…560 whenever a window with a sidebar is shown.
    static inline const SettingKey<double> kSidebarWidth{"Murmelot.sidebarWidth", 250};
    // Only read: the sidebar's text size.
    static inline const SettingKey<double> kSidebarItemFontSize{"Murmelot.sidebarItemFontSize", 14};
};
