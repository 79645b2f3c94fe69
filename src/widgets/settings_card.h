#pragma once

#include <QFrame>
#include <QString>

class QLabel;
class QVBoxLayout;

// One section card of a settings page: a rounded rectangle (radius 12) in the palette's
// base colour with a thin outline, holding its title in the headline font and then its
// rows, 12 apart, 16 inside every edge. Pages relabel the title with setTitle().
//
// Thread rules: main thread only.
class SettingsCard : public QFrame {
    Q_OBJECT

public:
    static constexpr int kCornerRadius = 12;
    static constexpr int kPadding = 16;
    static constexpr int kSpacing = 12;
    static constexpr double kOutlineOpacity = 0.35;

    explicit SettingsCard(QWidget* parent = nullptr);
    SettingsCard(const QString& title, QWidget* parent = nullptr);

    // An empty title hides the title line.
    void setTitle(const QString& title);
    QString title() const;
    QLabel* titleLabel() const { return m_title; }

    // Appends a row (or any widget) below the ones before; the card takes ownership.
    void addRow(QWidget* row);
    QVBoxLayout* rowLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
    QLabel* m_title = nullptr;
};
