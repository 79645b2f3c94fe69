#pragma once

#include <QList>
#include <functional>

#include "platform/alert_presenter.h"

// Records every alert and confirmation; a test closes them with dismiss() and answer().
// Test thread only.
class FakeAlertPresenter : public AlertPresenter {
public:
    void present(const Alert& alert, std::function<void()> dismissed) override;
    void confirm(const Confirmation& confirmation,
                 std::function<void(bool confirmed)> answered) override;

    // Alerts presented and not yet dismissed, oldest first.
    QList<Alert> open() const;
    // Every alert presented so far.
    QList<Alert> presented;
    // Closes the oldest open alert.
    void dismiss();

    // Confirmations asked and not yet answered, oldest first.
    QList<Confirmation> openConfirmations() const;
    // Every confirmation asked so far.
    QList<Confirmation> confirmations;
    // Answers the oldest open confirmation.
    void answer(bool confirmed);

private:
    QList<std::pair<Alert, std::function<void()>>> m_open;
    QList<std::pair<Confirmation, std::function<void(bool)>>> m_openConfirmations;
};
