// The program itself with an operator inside: once the main window has been painted, the
// driver turns Window → Translucent on and at once off again and quits in the same turn of
// the main loop, the way MURMELOT_TEST_QUIT_BY names: "menu" chooses File → Quit, "sigterm"
// sends the process SIGTERM, "sighup" SIGHUP (the terminal closed). It prints
// "driver: quitting" first.
//
// The settings store's write interval is made an hour before the store exists, and the driver
// makes the run's first write itself (a key of its own, flushed) before the two changes, so
// neither of them can be the run's first write, which goes out at once and whose snapshot
// could already hold the second change. From then on every change waits an hour for its turn:
// only the write at the quit can put the second change in the file, however long the end of
// the program takes. The driver also finds the file without the setting before the changes and
// says so ("driver: first write made; Translucent not in the file"), so what the test finds
// there after the end was written by this run.
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/ui/murmelot_application.h"
#include "main_window_paint_hook.h"
#include "platform/settings_store.h"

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

// Whether the settings file at `path` holds a value under `key`, as it is on disk now.
bool fileHolds(const QString& path, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return QJsonDocument::fromJson(file.readAll())
        .object()
        .value(QStringLiteral("values"))
        .toObject()
        .contains(key);
}

void drive(QMainWindow* window) {
    QMenuBar* bar = window->findChild<QMenuBar*>();
    QAction* translucent = bar ? findAction(bar, QStringLiteral("translucentAction")) : nullptr;
    QAction* quit = bar ? findAction(bar, QStringLiteral("quitAction")) : nullptr;
    if (translucent == nullptr || quit == nullptr) {
        std::printf("driver: no Translucent or Quit in the menus\n");
        std::fflush(stdout);
        QCoreApplication::exit(4);
        return;
    }
    SettingsStore& store = SettingsStore::standard();
    store.setValue(QStringLiteral("MurmelotTest.quitDriver.firstWrite"), true);
    store.flush();
    if (fileHolds(store.filePath(), QStringLiteral("Murmelot.window.translucent"))) {
        std::printf("driver: Translucent is in the file before the changes\n");
        std::fflush(stdout);
        QCoreApplication::exit(6);
        return;
    }
    std::printf("driver: first write made; Translucent not in the file\n");
    translucent->trigger();
    translucent->trigger();
    std::printf("driver: quitting\n");
    std::fflush(stdout);
    const QString quitBy = qEnvironmentVariable("MURMELOT_TEST_QUIT_BY");
    if (quitBy == QLatin1String("sigterm"))
        ::kill(::getpid(), SIGTERM);
    else if (quitBy == QLatin1String("sighup"))
        ::kill(::getpid(), SIGHUP);
    else
        quit->trigger();
}

void installQuitDriver() {
    if (!SettingsStore::setStandardWriteInterval(std::chrono::hours(1))) {
        std::printf("driver: the settings store was made before the driver\n");
        std::fflush(stdout);
        std::_Exit(5);
    }
    MainWindowPaintHook::install(drive);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installQuitDriver)

int main(int argc, char** argv) {
    return MurmelotApplication::run(argc, argv);
}
