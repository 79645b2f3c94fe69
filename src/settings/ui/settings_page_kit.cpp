/*
 * Makes small widgets and icons for settings pages and restyles widgets the pages already hold.
 * Secondary colours are read from a widget's palette at the moment of the call, so a later palette
 * change does not recolour what was made earlier.
 */
#include "settings/ui/settings_page_kit.h"

#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "widgets/symbol_icons.h"

namespace SettingsPageKit {

QIcon secondarySymbol(const QString& name, const QWidget* widget) {
    return SymbolIcons::symbol(name, widget->palette().color(QPalette::PlaceholderText));
}

QColor green() {
    return QColor(0x2e, 0xb8, 0x4f);
}

QColor red() {
    return QColor(0xe0, 0x3b, 0x30);
}

QColor orange() {
    return QColor(0xf0, 0x8c, 0x00);
}

// When no option equals `current`, the index stays -1 and the menu shows no selection; among equal
// values the last one wins.
void fillMenu(QComboBox* menu, const QList<std::pair<QString, QVariant>>& options,
              const QVariant& current) {
    // Clearing and refilling move the current index, which listeners would otherwise take for a
    // new choice.
    const QSignalBlocker blocker(menu);
    menu->clear();
    int chosen = -1;
    for (const auto& [text, value] : options) {
        menu->addItem(text, value);
        if (value == current)
            chosen = menu->count() - 1;
    }
    menu->setCurrentIndex(chosen);
}

// No validator is set, so the field takes any text and its reader must decide what counts as a
// port.
QLineEdit* makePortField(QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFixedWidth(120);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setMaxLength(64);
    return field;
}

QLabel* makeValueLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

void setCardActive(QWidget* card, bool active) {
    card->setEnabled(active);
    // Reuses the effect of an earlier call, so repeated redraws only change its opacity.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(card->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(card);
        card->setGraphicsEffect(effect);
    }
    effect->setOpacity(active ? 1.0 : 0.45);
}

}  // namespace SettingsPageKit
