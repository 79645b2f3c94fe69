#pragma once

#include <QString>
#include <functional>

// Alerts with a single dismiss button. The desktop implementation opens a message box
// with open() (never exec()), so the caller's action returns at once; tests record them.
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

    virtual ~AlertPresenter() = default;

    virtual void present(const Alert& alert, std::function<void()> dismissed) = 0;
};
