#pragma once

#include <QFont>

// The application font at a size given in points, where one point is one device-independent
// pixel (the sizes of the message rows and icon circles are laid out in those units, so
// text keeps its proportion to the shapes around it on every screen).
//
// Thread rules: main thread (reads the primary screen).
QFont pointFont(double points, QFont::Weight weight = QFont::Normal);
