#pragma once

#include <QString>
#include <functional>

// Alerts with a single dismiss button, and confirmations of a destructive action. The desktop
// implementation opens a message box with open() (never exec()), so the caller's action returns at
// once; tests record them.
//
// Thread rules: main thread only. `dismissed` is called once, on the main thread, when
// the operator closes the alert.
class AlertPresenter {
public:
    struct Alert {
        QString title;
        QString message;  // plain text
        QString buttonText;
        friend bool operator==(const Alert&, const Alert&) = default;
    };

    // A question with a cancel button and a destructive button.
    struct Confirmation {
        QString title;
        QString message;  // plain text
        QString cancelText;
        QString destructiveText;
        friend bool operator==(const Confirmation&, const Confirmation&) = default;
    };

    virtual ~AlertPresenter() = default;

    virtual void present(const Alert& alert, std::function<void()> dismissed) = 0;
    // `answered` runs once, on the main thread: true only when the operator chose the
    // destructive button (closing the question in any other way answers false).
    virtual void confirm(const Confirmation& confirmation, std::function<void(bool)> answered) = 0;
};
