#pragma once

#include <QColor>
#include <QWidget>

// A member channel on a group card: a colour dot and the bare channel name on a capsule
// tinted with the channel's colour. The name is plain text.
//
// Thread rules: main thread only.
class GroupMemberChip : public QWidget {
    Q_OBJECT

public:
    GroupMemberChip(const QString& name, const QColor& color, QWidget* parent = nullptr);

    QString name() const { return m_name; }
    // Shows another member (a chip row reuses its chips).
    void setMember(const QString& name, const QColor& color);
    QSize sizeHint() const override;
    // The height of every chip drawn in `font` (a widget's font; chips scale it down).
    static int heightFor(const QFont& font);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QFont chipFont(const QFont& font);

    QString m_name;
    QColor m_color;
};
