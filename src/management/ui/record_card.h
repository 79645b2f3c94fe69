#pragma once

#include <QFrame>
#include <functional>

class QToolButton;

// The card every group and keyword is shown on: a click anywhere (or on its chevron)
// edits the record; the context menu holds "Edit", "Duplicate" and "Delete" in that
// order. Subclasses lay out their content and give the actions, bound to the record they
// show: an open menu keeps the actions the card had when it opened.
//
// Thread rules: main thread only.
class RecordCard : public QFrame {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> edit;
        std::function<void()> duplicate;
        std::function<void()> remove;  // asks first
    };

    explicit RecordCard(QWidget* parent = nullptr);

    void setActions(Actions actions) { m_actions = std::move(actions); }
    // The menu's texts and the chevron's accessible name.
    void setMenuTexts(const QString& edit, const QString& duplicate, const QString& remove);
    QToolButton* chevron() const { return m_chevron; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateChevron();

    Actions m_actions;
    QString m_editText, m_duplicateText, m_removeText;
    QToolButton* m_chevron;
};
