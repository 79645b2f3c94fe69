#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

// A symbolic icon of the desktop's theme (as the application installed it at start-up)
// painted in one colour, drawn once per name and colour. A null icon when the theme has
// none; the button then shows its text or accessible name alone.
//
// Thread rules: main thread (Qt Gui).
QIcon tintedThemeIcon(const QString& themeName, const QColor& tint);
