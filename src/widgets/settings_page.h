#pragma once

#include <QScrollArea>
#include <QString>

class QLabel;
class QVBoxLayout;

// The frame of a settings page: a vertical scroll area holding the page's cards in one
// column, 20 apart, 20 inside every edge. Placement::centered keeps each card at its own
// width in the middle (most pages); Placement::leading stretches the cards to the page's
// width. An optional title stands above the cards. The scroll bar's thumb is drawn in the
// softened text colour over a clear groove, so where it stands reads at a glance in light
// and dark alike.
//
// Thread rules: main thread only.
class SettingsPage : public QScrollArea {
    Q_OBJECT

public:
    enum class Placement { centered, leading };
    static constexpr int kMargin = 20;
    static constexpr int kSpacing = 20;

    explicit SettingsPage(Placement placement = Placement::centered, QWidget* parent = nullptr);

    // Appends a card (or any widget) below the ones before; the page takes ownership.
    void addCard(QWidget* card);
    // An empty title hides the title line.
    void setTitle(const QString& title);
    QLabel* titleLabel() const { return m_title; }
    QWidget* column() const { return m_column; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void styleScrollBar();

    Placement m_placement;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_title = nullptr;
};
