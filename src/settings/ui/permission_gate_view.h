#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QWidget>

class AppServices;
class PermissionGateState;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The screen a transcript window shows over its transcript until the microphone and speech
// recognition are authorised (the root's hasPermissions). It lies over the window's central
// widget, follows its size, and hides itself when the flag turns true; each time it is shown
// it checks the statuses again. Its content is built only when it is to be seen: after the
// window's show has refreshed the flag and before the window paints, or when it is shown
// on a window already up. A window whose permissions are confirmed when it appears never
// builds it (its texts and symbols are a large share of the window's start).
//
// Thread rules: main thread only.
class PermissionGateView : public QWidget {
    Q_OBJECT

public:
    PermissionGateView(AppServices& services, QMainWindow* window);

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

    AppServices& m_services;
    QMainWindow* m_window;
    PermissionGateState* m_state = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_frameLayout = nullptr;
    bool m_contentStale = true;
    bool m_windowShown = false;  // between the window's show and its hide
};
