#include "transcript/sidebar_row_metrics.h"

#include <algorithm>

namespace {

SidebarRowMetrics common(double fs) {
    SidebarRowMetrics m;
    m.spacing = std::max(fs * 12 / 14, 8.0);
    m.circleDiameter = std::max(fs * 32 / 14, 22.0);
    m.glyphSize = std::max(m.circleDiameter * 19 / 40, 12.0);
    m.dotDiameter = std::max(fs * 8 / 14, 6.0);
    m.dotShiftTrailing = std::max(fs * 5 / 14, 4.0);
    m.nameFont = std::max(fs * 13 / 14, 11.0);
    m.badgePaddingHorizontal = std::max(fs * 6 / 14, 4.0);
    m.badgePaddingVertical = std::max(fs * 2 / 14, 1.0);
    m.badgeTrailingPadding = std::max(fs * 8 / 14, 8.0);
    m.rowPaddingVertical = std::max(fs * 5 / 14, 2.0);
    m.rowPaddingLeading = std::max(fs * 8 / 14, 10.0);
    m.outerPaddingVertical = std::max(fs / 14, 0.0);
    m.networkMarkFont = std::max(fs * 1.3, 14.0);
    m.networkMarkFrame = std::max(fs * 1.5, 18.0);
    return m;
}

}  // namespace

SidebarRowMetrics SidebarRowMetrics::channelRow(double fontSize, bool hasNetworkState) {
    SidebarRowMetrics m = common(fontSize);
    m.sourceFont = std::max(fontSize * 11 / 14, 9.0);
    m.badgeFont = std::max(fontSize * 10 / 14, 9.0);
    m.rowPaddingTrailing = hasNetworkState ? std::max(fontSize * 1.5, 14.0) : 0.0;
    return m;
}

SidebarRowMetrics SidebarRowMetrics::groupRow(double fontSize) {
    SidebarRowMetrics m = common(fontSize);
    m.badgeFont = std::max(fontSize * 11 / 14, 9.0);
    return m;
}

QString SidebarRowMetrics::badgeText(int unreadCount) {
    if (unreadCount <= 0)
        return {};
    if (unreadCount >= kBadgeCap)
        return QStringLiteral("99+");
    return QString::number(unreadCount);
}
