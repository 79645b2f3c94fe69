// The program itself with an observer inside: once the main window has been painted, the
// driver prints every message box shown over it ("driver: alert over the main window:", then
// the box's title and its text, each on a line of its own, then "driver: end of alert"), then
// "driver: N alerts over the main window" and quits through SIGTERM, as the desktop would.
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <csignal>
#include <cstdio>

#include "app/ui/murmelot_application.h"
#include "main_window_paint_hook.h"

namespace {

void report(QMainWindow* window) {
    int shown = 0;
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
        if (!box->isVisible() || box->parentWidget() != window)
            continue;
        ++shown;
        std::printf("driver: alert over the main window:\n%s\n%s\ndriver: end of alert\n",
                    qPrintable(box->windowTitle()), qPrintable(box->informativeText()));
    }
    std::printf("driver: %d alerts over the main window\n", shown);
    std::fflush(stdout);
    ::kill(::getpid(), SIGTERM);
}

void installAlertDriver() {
    MainWindowPaintHook::install(report);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installAlertDriver)

int main(int argc, char** argv) {
    return MurmelotApplication::run(argc, argv);
}
