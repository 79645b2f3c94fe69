/*
 * Keeps each alert and confirmation twice: in a public record that only grows, and in a private
 * queue together with its callback. dismiss() and answer() take the oldest entry off that queue,
 * so callbacks run only when a test asks for them.
 */
#include "fake_alert_presenter.h"

#include <QtGlobal>

void FakeAlertPresenter::present(const Alert& alert, std::function<void()> dismissed) {
    presented.append(alert);
    m_open.append({alert, std::move(dismissed)});
}

QList<AlertPresenter::Alert> FakeAlertPresenter::open() const {
    QList<Alert> result;
    for (const auto& [alert, dismissed] : m_open)
        result.append(alert);
    return result;
}

void FakeAlertPresenter::dismiss() {
    Q_ASSERT(!m_open.isEmpty());
    // Taken off the queue before the callback runs, so the callback may present another alert
    // without disturbing this one.
    auto [alert, dismissed] = m_open.takeFirst();
    if (dismissed)
        dismissed();
}

void FakeAlertPresenter::confirm(const Confirmation& confirmation,
                                 std::function<void(bool confirmed)> answered) {
    confirmations.append(confirmation);
    m_openConfirmations.append({confirmation, std::move(answered)});
}

QList<AlertPresenter::Confirmation> FakeAlertPresenter::openConfirmations() const {
    QList<Confirmation> result;
    for (const auto& [confirmation, answered] : m_openConfirmations)
        result.append(confirmation);
    return result;
}

void FakeAlertPresenter::answer(bool confirmed) {
    // A test must have a confirmation open before it answers.
    Q_ASSERT(!m_openConfirmations.isEmpty());
    auto [confirmation, answered] = m_openConfirmations.takeFirst();
    if (answered)
        answered(confirmed);
}
