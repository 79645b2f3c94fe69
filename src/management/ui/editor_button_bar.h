#pragma once

#include <QWidget>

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
