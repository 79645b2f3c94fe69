#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

// The strip below the message list where the operator types into a group: a field that
// grows from one to four lines and a Send button. Return and Ctrl+Return send,
// Shift+Return breaks the line. The field keeps its text while the bar is hidden.
//
// Thread rules: main thread only.
class TypedInputBar : public QWidget {
    Q_OBJECT

public:
    explicit TypedInputBar(QWidget* parent = nullptr);

    QString text() const;
    void clear();
    void relabel(bool english);

    QPlainTextEdit* field() const { return m_field; }
    QPushButton* sendButton() const { return m_send; }

signals:
    // The operator asked to send; the text is not checked here.
    void sendRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitHeight();

    QPlainTextEdit* m_field = nullptr;
    QPushButton* m_send = nullptr;
};
