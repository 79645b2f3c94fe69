// A library that uses Qt Widgets: the symbol check must reject it.
#include <QWidget>

QWidget* makeProbeWidget() {
    return new QWidget;
}
