#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
struct ModelDownloadProgress;

// The strip that shows the progress of an offline model being downloaded or unpacked: the
// installer's message and a bar. The installer's text is shown as plain text.
//
// Thread rules: main thread only.
class DownloadBanner : public QWidget {
    Q_OBJECT

public:
    explicit DownloadBanner(QWidget* parent = nullptr);

    void showProgress(const ModelDownloadProgress& progress);
    void relabel(bool english);
    QProgressBar* bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message = nullptr;
    QProgressBar* m_bar = nullptr;
};
