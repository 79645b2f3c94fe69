#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QList>
#include <QString>

// What assistive technologies are told of a list that shows its records one under another and
// selects none of them, as Qt's own lists tell it: a list of one column whose children are its
// rows, every row a cell of that column, with no headers and nothing selected or selectable.
// A list says how many rows it has (rowCount()) and which interface stands for each
// (child()); a row says where it is now (ListRowAccessible::row()).
//
// Thread rules: main thread only, as every accessible interface.
class ListTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ListTableAccessible(QWidget* widget) : QAccessibleWidget(widget, QAccessible::List) {}

    QAccessible::Role role() const override { return QAccessible::List; }
    int childCount() const override { return rowCount(); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessibleInterface* cellAt(int row, int column) const override {
        return column == 0 ? child(row) : nullptr;
    }
    int columnCount() const override { return rowCount() > 0 ? 1 : 0; }
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int) const override { return {}; }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
};

// A row of such a list that has no widget of its own: a list item with no children, the cell
// of its row in the list's one column. It has no QObject; its list registers it with Qt and
// deletes it.
class ListRowAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // Where the row is in its list now, or -1 once it went.
    virtual int row() const = 0;

    QObject* object() const override { return nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    void setText(QAccessible::Text, const QString&) override {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override { return {}; }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return 0; }
    int rowIndex() const override { return row(); }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }
};
