#pragma once

#include <QString>

// Every size of a sidebar row, derived from the sidebar font size (points = device-
// independent pixels). Group rows differ only in their badge font and have no trailing
// padding.
struct SidebarRowMetrics {
    double spacing = 0;
    double circleDiameter = 0;
    double glyphSize = 0;
    double dotDiameter = 0;
    double dotShiftTrailing = 0;  // from the circle's top-trailing corner
    double dotShiftUp = 2;
    double nameFont = 0;
    double sourceFont = 0;  // channel rows only
    double badgeFont = 0;
    double badgePaddingHorizontal = 0;
    double badgePaddingVertical = 0;
    double badgeTrailingPadding = 0;
    double rowPaddingVertical = 0;
    double rowPaddingLeading = 0;
    double rowPaddingTrailing = 0;  // room for the network mark
    double outerPaddingVertical = 0;
    double networkMarkFont = 0;
    double networkMarkFrame = 0;
    static constexpr double kTextSpacing = 2;
    static constexpr double kHighlightRadius = 10;
    static constexpr double kHighlightInset = 6;

    static SidebarRowMetrics channelRow(double fontSize, bool hasNetworkState);
    static SidebarRowMetrics groupRow(double fontSize);

    // The unread badge: nothing for 0 (or less), the count up to 99, "99+" from kBadgeCap on.
    static constexpr int kBadgeCap = 100;
    static QString badgeText(int unreadCount);
};
