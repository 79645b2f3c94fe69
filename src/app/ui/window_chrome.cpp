/*
 * Keeps a window's translucency choice in a dynamic property of the widget itself, and
 * paintBackground() turns it into the alpha of the fill. prepare() sets the attributes that let
 * alpha show at all, so setTranslucent() later needs only a new property value and a repaint.
 */
#include "app/ui/window_chrome.h"

#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

namespace {

constexpr const char* kTranslucentProperty = "murmelotTranslucent";

}  // namespace

void WindowChrome::prepare(QWidget* window, bool translucent) {
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAutoFillBackground(false);
    window->setProperty(kTranslucentProperty, translucent);
}

void WindowChrome::setTranslucent(QWidget* window, bool translucent) {
    if (isTranslucent(window) == translucent) {
        return;
    }
    window->setProperty(kTranslucentProperty, translucent);
    window->update();
}

bool WindowChrome::isTranslucent(const QWidget* window) {
    return window->property(kTranslucentProperty).toBool();
}

void WindowChrome::paintBackground(QWidget* window, QPaintEvent* event) {
    QColor colour = window->palette().color(QPalette::Window);
    colour.setAlphaF(isTranslucent(window) ? kTranslucentAlpha : 1.0);
    QPainter painter(window);
    // Source mode writes the colour with its alpha as it is, instead of blending it over the
    // pixels already there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(event->rect(), colour);
}
