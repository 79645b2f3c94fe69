#pragma once

#include <QString>

// A font as core code describes it; views turn it into a real font. An empty family is the
// system font; a family that no installed font has is drawn in the system font too.
struct FontDescriptor {
    QString family;
    double pointSize = 14;
    enum class Weight { regular, semibold, bold } weight = Weight::regular;

    bool isSystemFont() const { return family.isEmpty(); }
    friend bool operator==(const FontDescriptor&, const FontDescriptor&) = default;
};
