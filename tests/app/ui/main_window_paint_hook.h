// Runs a call once, on the main loop, after the first paint of a top-level main window: the
// point at which a driver built into the program may look at or operate its first window.
#pragma once

#include <QObject>
#include <functional>

class QMainWindow;

class MainWindowPaintHook : public QObject {
public:
    // Installs a hook on the application, which owns it; call from the GUI thread once the
    // application exists (a Q_COREAPP_STARTUP_FUNCTION).
    static void install(std::function<void(QMainWindow*)> onFirstPaint);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MainWindowPaintHook(std::function<void(QMainWindow*)> onFirstPaint, QObject* parent);

    std::function<void(QMainWindow*)> m_onFirstPaint;
    bool m_done = false;
};
