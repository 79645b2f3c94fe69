#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>

class QLabel;

// The label column of a settings row: an optional symbol in a 14-point frame, 8 points
// before the title. Give the symbol already drawn in the secondary colour (SymbolIcons with
// the palette's placeholder-text colour). In Lines::wrap a long title wraps inside
// the column; in Lines::single it stays on one line and ends in an ellipsis. Either way it
// never widens the column. Without a symbol the title starts at the leading edge.
//
// Thread rules: main thread only.
class SettingsRowLabel : public QWidget {
    Q_OBJECT

public:
    enum class Lines { wrap, single };
    static constexpr int kSymbolWidth = 14;
    static constexpr int kSymbolSpacing = 8;

    SettingsRowLabel(const QIcon& symbol, const QString& title, Lines lines,
                     QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const { return m_title; }
    // A null icon removes the symbol.
    void setSymbol(const QIcon& symbol);
    bool hasSymbol() const { return !m_symbol.isNull(); }
    // The text on screen: the title, or in Lines::single its elided form.
    QString shownText() const;
    QLabel* titleLabel() const { return m_label; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateText();
    void updateSymbol();

    QString m_title;
    QIcon m_symbol;
    Lines m_lines;
    QLabel* m_icon = nullptr;
    QLabel* m_label = nullptr;
};
