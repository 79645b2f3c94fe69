#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>
#include <functional>

class Clock;
class PermissionGateState;
class PermissionService;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsStore;

// The screen a transcript window shows over its transcript until the microphone and speech
// recognition are authorised (the application's permission flag). It lies over the window's
// central widget, follows its size, and hides itself when the flag turns true; each time it is
// shown it checks the statuses again. Its content is built only when it is to be seen: after the
// window's show has refreshed the flag and before the window paints, or when it is shown
// on a window already up. A window whose permissions are confirmed when it appears never
// builds it (its texts and symbols are a large share of the window's start).
//
// Thread rules: main thread only.
class PermissionGateView : public QWidget {
    Q_OBJECT

public:
    // What the gate reads and sets; all of it must outlive the gate.
    struct Services {
        PermissionService& permissions;
        SettingsStore& store;
        Clock& clock;
        std::function<bool()> hasPermissions;    // the application's permission flag
        std::function<void()> grantPermissions;  // turns the flag true
    };

    PermissionGateView(Services services, QMainWindow* window);

    // Shows the gate while the flag is false; whoever holds the flag calls it on every change.
    void followPermissionFlag();

    PermissionGateState& state() const { return *m_state; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void render();
    void renderIfSeen();

    Services m_services;
    QMainWindow* m_window;
    PermissionGateState* m_state = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_frameLayout = nullptr;
    bool m_contentStale = true;
    bool m_windowShown = false;  // between the window's show and its hide
};
