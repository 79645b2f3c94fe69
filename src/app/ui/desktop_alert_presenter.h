#pragma once

#include <QWidget>
#include <functional>

#include "platform/alert_presenter.h"

// Alerts as Qt message boxes with one button (confirmations with two), window-modal over the window
// that asked and opened with open(). Title, message and button are shown as plain text, whatever
// they hold (a message may quote a file name or a peer's text).
//
// Thread rules: main thread only. `dismissed` runs once, also when the alert's window is
// destroyed before the operator answered.
class DesktopAlertPresenter : public AlertPresenter {
public:
    using ParentWindow = std::function<QWidget*()>;
    // `parentWindow` by default gives the active window.
    explicit DesktopAlertPresenter(ParentWindow parentWindow = {});

    void present(const Alert& alert, std::function<void()> dismissed) override;
    void confirm(const Confirmation& confirmation,
                 std::function<void(bool confirmed)> answered) override;

private:
    ParentWindow m_parentWindow;
};
