#pragma once

#include <QColor>
#include <QProxyStyle>

// Fusion, with text fields, spin boxes and check boxes outlined in a colour that stands out
// from what lies around and inside them. Fusion outlines them in a shade of the window
// colour, which on the dark palette is darker than the field itself (no visible border) and
// on the light one too pale against the white field. A focused field keeps Fusion's
// highlight.
//
// A push button whose kDestructiveProperty is true draws its text in red, in a shade that
// reads at 4.5:1 or more on the button in either palette.
//
// Thread rules: main thread (Qt Gui).
class FieldBorderStyle : public QProxyStyle {
    Q_OBJECT

public:
    FieldBorderStyle();

    // The dynamic property that marks a push button as destructive (Delete, Remove, …).
    static constexpr const char* kDestructiveProperty = "murmelotDestructive";
    static void markDestructive(QWidget* button);
    // The red a destructive button's text is drawn in over `button` (its face colour).
    static QColor destructiveText(const QColor& button);

    // The outline: a mid grey, at least 3:1 against the window, base and card colours of
    // both the application's light and dark palettes.
    static QColor fieldBorder(const QPalette& palette);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
};
