// The reference of bench_start: a bare Qt Widgets main window, shown and painted offscreen,
// reporting its first paint the way the program does (a queued log line after the paint).
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QtGlobal>

namespace {

class FirstPaintReport : public QObject {
public:
    explicit FirstPaintReport(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window && event->type() == QEvent::Paint) {
            m_window->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this, [] { qInfo("main window painted"); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_window;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Bare window"));
    auto* label = new QLabel(QStringLiteral("Bare window"), &window);
    label->setAccessibleName(QStringLiteral("Bare window"));
    window.setCentralWidget(label);
    window.resize(800, 600);
    new FirstPaintReport(&window);
    window.show();
    return QApplication::exec();
}
