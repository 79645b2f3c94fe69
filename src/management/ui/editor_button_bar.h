#pragma once

#include <QList>
#include <QWidget>
#include <functional>

class QDialog;
class QPushButton;

// The bar under a management editor: a flexible space, "Cancel" (Escape) and "Save"
// (Ctrl+Return), on the control background.
//
// Thread rules: main thread only.
class EditorButtonBar : public QWidget {
    Q_OBJECT

public:
    explicit EditorButtonBar(QWidget* parent = nullptr);

    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    void setTexts(const QString& cancel, const QString& save);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPushButton* m_cancel;
    QPushButton* m_save;
};

// Lays out a management editor: `sections` stacked at the top of a frameless scrolling form,
// then a divider and `buttons`. Cancel rejects the dialog; Save runs `save` and accepts, unless
// `canSave` says no.
//
// Thread rules: main thread only.
void layOutEditorDialog(QDialog* dialog, const QList<QWidget*>& sections, EditorButtonBar* buttons,
                        std::function<bool()> canSave, std::function<void()> save);
