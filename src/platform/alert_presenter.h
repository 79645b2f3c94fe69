#pragma once

#include <QString>
#include <functional>

// Alerts with a single dismiss button, and confirmations with a cancel and a confirming
// button. The desktop implementation opens a message box with open() (never exec()), so
// the caller's action returns at once; tests record them.
//
// Thread rules: main thread only. `dismissed` and `answered` are called once, on the main
// thread, when the operator closes the alert.
class AlertPresenter {
public:
    struct Alert {
        QString title;
        QString message;  // plain text
        QString buttonText;
        friend bool operator==(const Alert&, const Alert&) = default;
    };

    // A question before an action that cannot be undone (a deletion).
    struct Confirmation {
        QString title;
        QString message;  // plain text
        QString cancelText;
        QString confirmText;
        bool destructive = true;  // the confirming button is drawn as destructive
        friend bool operator==(const Confirmation&, const Confirmation&) = default;
    };

    virtual ~AlertPresenter() = default;

    virtual void present(const Alert& alert, std::function<void()> dismissed) = 0;
    // `answered(true)` only when the operator chose the confirming button; closing the
    // alert any other way answers false.
    virtual void confirm(const Confirmation& confirmation,
                         std::function<void(bool confirmed)> answered) = 0;
};
