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
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont chipFont() const;

    QString m_name;
    QColor m_color;
};
