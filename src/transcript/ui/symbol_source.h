#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <functional>

// Where the transcript views get the image of a symbol name ("mic.fill", never with the
// "sf:" prefix), tinted: the window hands in the application's symbol icons. A null icon
// means this desktop cannot draw the name.
using SymbolSource = std::function<QIcon(const QString& name, const QColor& tint)>;
