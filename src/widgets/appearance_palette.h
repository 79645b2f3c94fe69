#pragma once

#include <QPalette>

class QWidget;

#include "model/appearance_manager.h"

// The application's light and dark palettes, switched by the appearance manager's apply
// hook. Qt 6.4 has no colour-scheme interface, so the palette is set for the whole
// application on the Fusion style (as FieldBorderStyle), which draws every control from the
// palette.
//
// Thread rules: main thread, after the QApplication exists.
class AppearancePalette {
public:
    static QPalette light();
    static QPalette dark();
    // The hook for AppearanceManager::setApplyHook.
    static void apply(const AppearanceManager::AppliedAppearance& appearance);
    // Whether the palette in force is the dark one.
    static bool isDark();
    // Paints the transcript area's background over `widget`: the base colour in the light
    // palette, the window colour in the dark one; a strip under the message list (banner,
    // input bar) also gets a divider along its top.
    static void paintTranscriptBackground(QWidget* widget, bool dividerOnTop);
};
