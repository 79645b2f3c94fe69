#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QVariant>

class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

// Small helpers the settings pages of this area share: symbols in the secondary colour,
// menus filled from option lists, the port field, status colours and a dimmed card.
//
// Thread rules: main thread only.
namespace SettingsPageKit {

// The symbol drawn in the widget's secondary (placeholder-text) colour; null when unknown.
QIcon secondarySymbol(const QString& name, const QWidget* widget);
// The status colours: green, red, orange.
QColor green();
QColor red();
QColor orange();

// Fills `menu` with (text, value) pairs and selects `current`, without emitting signals.
void fillMenu(QComboBox* menu, const QList<std::pair<QString, QVariant>>& options,
              const QVariant& current);
// A right-aligned port field 120 wide with the "Port" placeholder set by the caller.
QLineEdit* makePortField(QWidget* parent);
// A right-aligned selectable value in the secondary colour.
QLabel* makeValueLabel(QWidget* parent);
// Enables or disables `card` and draws it at 45 % when disabled.
void setCardActive(QWidget* card, bool active);

}  // namespace SettingsPageKit
