#pragma once

#include <QColor>
#include <QProxyStyle>

// Fusion, with text fields and spin boxes outlined in a colour that stands out from what
// lies around and inside them. Fusion outlines them in a shade of the window colour, which
// on the dark palette is darker than the field itself (no visible border) and on the light
// one too pale against the white field. A focused field keeps Fusion's highlight.
//
// Thread rules: main thread (Qt Gui).
class FieldBorderStyle : public QProxyStyle {
    Q_OBJECT

public:
    FieldBorderStyle();

    // The outline: a mid grey, at least 3:1 against the window, base and card colours of
    // both the application's light and dark palettes.
    static QColor fieldBorder(const QPalette& palette);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};
