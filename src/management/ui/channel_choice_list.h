#pragma once

#include <QListView>

class QScrollArea;

// The group editor's list of channels, each row a colour dot, the channel's name and a switch
// at the far end, over a model of checkable rows (GroupChannelChoiceModel). It draws and
// handles only the rows on screen, so a store of many channels costs no more than a few.
//
// It is as tall as all its rows and scrolls with the form around it, as a column of switch
// rows would: the wheel over it scrolls the form, and the row the keys move to is brought
// into the form's view. Keys: Tab enters and leaves it as one stop, the arrows, Page Up,
// Page Down, Home and End move between rows, Space toggles the row. A click on a row's switch
// toggles it. Each row is an accessible item named after its channel, checkable and checked
// while chosen.
//
// Thread rules: main thread only.
class ChannelChoiceList : public QListView {
    Q_OBJECT

public:
    // Height of one row, the gap between rows included.
    static constexpr int kRowHeight = 32;
    static constexpr int kDotSide = 12;

    explicit ChannelChoiceList(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    // As tall as all the rows.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The switch of `index` in viewport coordinates (a click there toggles it).
    QRect switchRect(const QModelIndex& index) const;

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // The scroll area of the form the list stands in; null when there is none.
    QScrollArea* enclosingScrollArea() const;
    void fitHeight();
    int contentHeight() const;
};
