/*
 * Builds two colour sets and switches the whole application between them. apply() puts the style
 * in place, sets the palette and records the choice as a property on the application object;
 * isDark() reads that property back, and the background painter uses it to choose the palette role
 * it fills with.
 */
#include "widgets/appearance_palette.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QWidget>

#include "widgets/field_border_style.h"

namespace {

constexpr const char* kDarkProperty = "murmelotDarkPalette";

}  // namespace

QPalette AppearancePalette::light() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xf6, 0xf5, 0xf4));
    palette.setColor(QPalette::WindowText, QColor(0x24, 0x1f, 0x31));
    palette.setColor(QPalette::Base, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::AlternateBase, QColor(0xf0, 0xef, 0xee));
    palette.setColor(QPalette::Text, QColor(0x24, 0x1f, 0x31));
    palette.setColor(QPalette::PlaceholderText, QColor(0x6e, 0x6d, 0x71));
    palette.setColor(QPalette::Button, QColor(0xed, 0xec, 0xeb));
    palette.setColor(QPalette::ButtonText, QColor(0x24, 0x1f, 0x31));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x1a, 0x5f, 0xb4));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xff));
    palette.setColor(QPalette::ToolTipText, QColor(0x24, 0x1f, 0x31));
    // Also the divider colour in paintTranscriptBackground, so it has to stand out from the fill:
    // here 0xc0bfbc on a white Base.
    palette.setColor(QPalette::Mid, QColor(0xc0, 0xbf, 0xbc));
    palette.setColor(QPalette::Dark, QColor(0x9a, 0x99, 0x96));
    palette.setColor(QPalette::Light, Qt::white);
    // The calls above name no group and so set every group; these overrides must follow them, or
    // the disabled greys would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x9a, 0x99, 0x96));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x9a, 0x99, 0x96));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x9a, 0x99, 0x96));
    return palette;
}

QPalette AppearancePalette::dark() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    palette.setColor(QPalette::WindowText, QColor(0xf6, 0xf5, 0xf4));
    palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    palette.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    palette.setColor(QPalette::Text, QColor(0xf6, 0xf5, 0xf4));
    palette.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa4));
    palette.setColor(QPalette::Button, QColor(0x36, 0x36, 0x36));
    palette.setColor(QPalette::ButtonText, QColor(0xf6, 0xf5, 0xf4));
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x78, 0xae, 0xed));
    palette.setColor(QPalette::ToolTipBase, QColor(0x36, 0x36, 0x36));
    palette.setColor(QPalette::ToolTipText, QColor(0xf6, 0xf5, 0xf4));
    // Lighter than Window (0x4a against 0x24), the reverse of the light palette, so that the
    // divider shows on the dark fill.
    palette.setColor(QPalette::Mid, QColor(0x4a, 0x4a, 0x4a));
    palette.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    palette.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x77, 0x76, 0x7b));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x77, 0x76, 0x7b));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x77, 0x76, 0x7b));
    return palette;
}

void AppearancePalette::apply(const AppearanceManager::AppliedAppearance& appearance) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // The cast also gives null for a plain QCoreApplication, which has no style or palette to set.
    if (app == nullptr) {
        return;
    }
    // Later switches find the style in place and change only the palette. QApplication takes
    // ownership of the new style.
    if (qobject_cast<FieldBorderStyle*>(app->style()) == nullptr) {
        QApplication::setStyle(new FieldBorderStyle);
    }
    QApplication::setPalette(appearance.dark ? dark() : light());
    app->setProperty(kDarkProperty, appearance.dark);
}

bool AppearancePalette::isDark() {
    const QObject* app = QCoreApplication::instance();
    // Before the first apply() the property is unset and converts to false, so the answer is
    // light.
    return app != nullptr && app->property(kDarkProperty).toBool();
}

void AppearancePalette::paintTranscriptBackground(QWidget* widget, bool dividerOnTop) {
    QPainter painter(widget);
    const QPalette& palette = widget->palette();
    // The role follows the application-wide flag, the colour the widget's own palette. With the
    // palettes above, dark fills 0x242424 rather than Base's 0x1e1e1e, and light fills white.
    painter.fillRect(widget->rect(), palette.color(isDark() ? QPalette::Window : QPalette::Base));
    if (dividerOnTop) {
        painter.setPen(palette.color(QPalette::Mid));
        // Drawn after the fill, which would otherwise cover it; a widget 300 pixels wide gets a
        // line from (0, 0) to (299, 0).
        painter.drawLine(widget->rect().topLeft(), widget->rect().topRight());
    }
}
