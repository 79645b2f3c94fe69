/*
 * Sets up the main transcript window's size and its title, which is the same in both languages.
 */
#include "app/ui/main_window.h"

MainWindow::MainWindow(AppServices& services, AppMenus& menus, OpenSettings openSettings,
                       QWidget* parent)
    : TranscriptWindow(services, menus, false, std::move(openSettings), parent) {
    resize(kDefaultSize);
    // Virtual calls reach this class's overrides here, but not from the base constructor.
    relabel();
}

QString MainWindow::titleText(bool) const {
    return QStringLiteral("Murmelot");
}
