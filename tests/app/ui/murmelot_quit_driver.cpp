// The program itself with an operator inside: once the main window has been painted, the
// driver turns Window → Translucent on and at once off again (the second change falls within
// the settings store's write interval of the first, so it waits for its turn) and quits in
// the same turn of the main loop, the way MURMELOT_TEST_QUIT_BY names: "menu" chooses
// File → Quit, "sigterm" sends the process SIGTERM. It prints "driver: quitting" first.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <csignal>
#include <cstdio>

#include "app/ui/murmelot_application.h"

namespace {

QAction* findAction(QMenuBar* bar, const QString& name) {
    for (QAction* menuAction : bar->actions()) {
        if (QMenu* menu = menuAction->menu()) {
            for (QAction* action : menu->actions())
                if (action->objectName() == name)
                    return action;
        }
    }
    return nullptr;
}

class QuitDriver : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* window = qobject_cast<QMainWindow*>(watched);
        if (m_done || event->type() != QEvent::Paint || window == nullptr || !window->isWindow())
            return false;
        m_done = true;
        QMetaObject::invokeMethod(
            this, [window] { drive(window); }, Qt::QueuedConnection);
        return false;
    }

private:
    static void drive(QMainWindow* window) {
        QMenuBar* bar = window->findChild<QMenuBar*>();
        QAction* translucent = bar ? findAction(bar, QStringLiteral("translucentAction")) : nullptr;
        QAction* quit = bar ? findAction(bar, QStringLiteral("quitAction")) : nullptr;
        if (translucent == nullptr || quit == nullptr) {
            std::printf("driver: no Translucent or Quit in the menus\n");
            std::fflush(stdout);
            QCoreApplication::exit(4);
            return;
        }
        translucent->trigger();
        translucent->trigger();
        std::printf("driver: quitting\n");
        std::fflush(stdout);
        if (qEnvironmentVariable("MURMELOT_TEST_QUIT_BY") == QLatin1String("sigterm"))
            ::kill(::getpid(), SIGTERM);
        else
            quit->trigger();
    }

    bool m_done = false;
};

void installQuitDriver() {
    QCoreApplication* app = QCoreApplication::instance();
    app->installEventFilter(new QuitDriver(app));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installQuitDriver)

int main(int argc, char** argv) {
    return MurmelotApplication::run(argc, argv);
}
