#pragma once

#include <QList>
#include <functional>

#include "platform/alert_presenter.h"

// Records every alert; a test closes them with dismiss(). Test thread only.
class FakeAlertPresenter : public AlertPresenter {
public:
    void present(const Alert& alert, std::function<void()> dismissed) override;

    // Alerts presented and not yet dismissed, oldest first.
    QList<Alert> open() const;
    // Every alert presented so far.
    QList<Alert> presented;
    // Closes the oldest open alert.
    void dismiss();

private:
    QList<std::pair<Alert, std::function<void()>>> m_open;
};
