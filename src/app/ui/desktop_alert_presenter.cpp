/*
 * Shows alerts and questions as message boxes that do not block the caller, and reports the
 * outcome through a callback. Both methods build a plain-text box, add their buttons and connect
 * its finishing and its destruction to one delivery that works a single time.
 */
#include "app/ui/desktop_alert_presenter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

DesktopAlertPresenter::DesktopAlertPresenter(ParentWindow parentWindow)
    : m_parentWindow(std::move(parentWindow)) {}

namespace {
// The box deletes itself when closed, so callers must not keep the pointer. The informative label
// exists only after a non-empty message is set, which is why it is looked up afterwards and may be
// null.
QMessageBox* plainMessageBox(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    // The informative label guesses its format from the text; a message is never markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    box->setAccessibleName(title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}
}  // namespace

void DesktopAlertPresenter::present(const Alert& alert, std::function<void()> dismissed) {
    // Asked anew for each box, so it opens over the window that fits at that moment.
    QWidget* parent = m_parentWindow ? m_parentWindow() : QApplication::activeWindow();
    QMessageBox* box = plainMessageBox(parent, alert.title, alert.message);
    box->setIcon(QMessageBox::Information);
    QPushButton* button = box->addButton(alert.buttonText, QMessageBox::AcceptRole);
    button->setAccessibleName(alert.buttonText);

    // Both connections copy the lambda; the shared holder lets them see the same state.
    auto once = std::make_shared<std::function<void()>>(std::move(dismissed));
    auto deliver = [once] {
        if (*once) {
            // Emptied before the call, so a callback that destroys the box cannot be run a second
            // time.
            auto callback = std::move(*once);
            *once = nullptr;
            callback();
        }
    };
    QObject::connect(box, &QMessageBox::finished, box, deliver);
    // Covers a box destroyed without finishing, for instance along with its parent: the caller
    // still hears of it.
    QObject::connect(box, &QObject::destroyed, deliver);
    box->open();
}

void DesktopAlertPresenter::confirm(const Confirmation& confirmation,
                                    std::function<void(bool confirmed)> answered) {
    QWidget* parent = m_parentWindow ? m_parentWindow() : QApplication::activeWindow();
    QMessageBox* box = plainMessageBox(parent, confirmation.title, confirmation.message);
    box->setIcon(QMessageBox::Warning);
    QPushButton* cancel = box->addButton(confirmation.cancelText, QMessageBox::RejectRole);
    cancel->setAccessibleName(confirmation.cancelText);
    QPushButton* confirmButton = box->addButton(
        confirmation.confirmText,
        confirmation.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    confirmButton->setAccessibleName(confirmation.confirmText);
    // Enter must not delete: the safe answer is the default.
    box->setDefaultButton(cancel);
    // Escape counts as Cancel.
    box->setEscapeButton(cancel);

    auto once = std::make_shared<std::function<void(bool)>>(std::move(answered));
    auto deliver = [once](bool confirmed) {
        if (*once) {
            auto callback = std::move(*once);
            *once = nullptr;
            callback(confirmed);
        }
    };
    // Only a click on the confirm button gives true; Cancel and Escape give false.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirmButton, deliver] {
        deliver(box->clickedButton() == confirmButton);
    });
    // After a confirmed answer the box is destroyed and this runs too, but the holder is empty by
    // then, so the true already delivered stands.
    QObject::connect(box, &QObject::destroyed, [deliver] { deliver(false); });
    box->open();
}
