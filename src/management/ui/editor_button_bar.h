#pragma once

#include <QList>
#include <QWidget>
#include <functional>

class QDialog;
class QLabel;
class QPushButton;

// The bar under a management editor: a flexible space, "Cancel" (Escape) and "Save"
// (Ctrl+Return), on the control background. A message (why a save was refused) takes the
// space before the buttons while it is set.
//
// Thread rules: main thread only.
class EditorButtonBar : public QWidget {
    Q_OBJECT

public:
    explicit EditorButtonBar(QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* messageLabel() const { return m_message; }
    void setTexts(const QString& cancel, const QString& save);
    // Plain text; empty hides it.
    void setMessage(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message;
    QPushButton* m_cancel;
    QPushButton* m_save;
};

// Lays out a management editor: `sections` stacked at the top of a frameless scrolling form,
// then a divider and `buttons`. Cancel rejects the dialog; Save runs `save` and accepts when it
// returns true, unless `canSave` says no.
//
// Thread rules: main thread only.
void layOutEditorDialog(QDialog* dialog, const QList<QWidget*>& sections, EditorButtonBar* buttons,
                        std::function<bool()> canSave, std::function<bool()> save);
