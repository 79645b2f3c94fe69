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
// it checks the statuses again.
//
// Thread rules: main thread only.
class PermissionGateView : public QWidget {
    Q_OBJECT

public:
    PermissionGateView(AppServices& services, QMainWindow* window);

    PermissionGateState& state() const { return *m_state; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void render();

    AppServices& m_services;
    QMainWindow* m_window;
    PermissionGateState* m_state = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_frameLayout = nullptr;
};
