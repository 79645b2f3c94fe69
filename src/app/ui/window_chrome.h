#pragma once

class QPaintEvent;
class QWidget;

// The chrome every window of the application shares: its background, opaque or at alpha
// 0.92 when the operator chose "Translucent". The window manager draws the title bar.
//
// A window can show through only when it was made with a translucent background, so every
// window calls prepare() in its constructor and paints its own background with
// paintBackground(); setTranslucent() then switches it at once, without re-creating it.
// Seeing through also needs a compositing window manager; without one the window shows
// its colour.
//
// Thread rules: main thread only.
class WindowChrome {
public:
    static constexpr double kTranslucentAlpha = 0.92;

    static void prepare(QWidget* window, bool translucent);
    static void setTranslucent(QWidget* window, bool translucent);
    static bool isTranslucent(const QWidget* window);
    // Fills the window with its palette's window colour at the chosen alpha.
    static void paintBackground(QWidget* window, QPaintEvent* event);
};
