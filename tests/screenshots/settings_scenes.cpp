// The settings window on every section and the permission screen of the main window.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <cstdio>

#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"

namespace {

// Polls in slices of up to 20 ms until the time is up, so a slow event handler can make the wait
// longer than `ms`.
void settleSettings(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool saveScene(QWidget* window, const QString& path) {
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int saveSettingsScenes(AppServices& services, SettingsWindow* settings, MainWindow* main,
                       const QString& outDir, const QString& suffix) {
    int failures = 0;
    // Sets one size for all sections, whatever an earlier scene left behind.
    settings->resize(SettingsWindow::kDefaultSize);
    for (SettingsSection section : allSettingsSections()) {
        settings->state().select(section);
        settleSettings(150);
        const QString name = QStringLiteral("settings-") + settingsSectionKey(section) + suffix;
        failures += saveScene(settings, QDir(outDir).filePath(name)) ? 0 : 1;
    }
    // Leaves the window on a fixed section for the scenes that follow.
    settings->state().select(SettingsSection::channels);

    // The permission screen, as a window shows it before the permissions are confirmed.
    const bool had = services.hasPermissions();
    // The main window is not told directly; it has 100 ms to react to the changed flag. The
    // earlier value is put back below, or later images of this window could show the permission
    // screen instead of their own content.
    services.setHasPermissions(false);
    settleSettings(100);
    failures +=
        saveScene(main, QDir(outDir).filePath(QStringLiteral("permission-gate") + suffix)) ? 0 : 1;
    services.setHasPermissions(had);
    return failures;
}
