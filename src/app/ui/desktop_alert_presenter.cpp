#include "app/ui/desktop_alert_presenter.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <memory>

DesktopAlertPresenter::DesktopAlertPresenter(ParentWindow parentWindow)
    : m_parentWindow(std::move(parentWindow)) {}

void DesktopAlertPresenter::present(const Alert& alert, std::function<void()> dismissed) {
    QWidget* parent = m_parentWindow ? m_parentWindow() : QApplication::activeWindow();
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(alert.title);
    box->setText(alert.title);
    box->setInformativeText(alert.message);
    // The informative label guesses its format from the text; a message is never markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    box->setIcon(QMessageBox::Information);
    QPushButton* button = box->addButton(alert.buttonText, QMessageBox::AcceptRole);
    button->setAccessibleName(alert.buttonText);
    box->setAccessibleName(alert.title);
    box->setAttribute(Qt::WA_DeleteOnClose);

    auto once = std::make_shared<std::function<void()>>(std::move(dismissed));
    auto deliver = [once] {
        if (*once) {
            auto callback = std::move(*once);
            *once = nullptr;
            callback();
        }
    };
    QObject::connect(box, &QMessageBox::finished, box, deliver);
    QObject::connect(box, &QObject::destroyed, deliver);
    box->open();
}

void DesktopAlertPresenter::confirm(const Confirmation& confirmation,
                                    std::function<void(bool)> answered) {
    QWidget* parent = m_parentWindow ? m_parentWindow() : QApplication::activeWindow();
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(confirmation.title);
    box->setText(confirmation.title);
    box->setInformativeText(confirmation.message);
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    box->setIcon(QMessageBox::Warning);
    QPushButton* cancel = box->addButton(confirmation.cancelText, QMessageBox::RejectRole);
    cancel->setAccessibleName(confirmation.cancelText);
    QPushButton* destructive =
        box->addButton(confirmation.destructiveText, QMessageBox::DestructiveRole);
    destructive->setAccessibleName(confirmation.destructiveText);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAccessibleName(confirmation.title);
    box->setAttribute(Qt::WA_DeleteOnClose);

    auto once = std::make_shared<std::function<void(bool)>>(std::move(answered));
    auto deliver = [once](bool yes) {
        if (*once) {
            auto callback = std::move(*once);
            *once = nullptr;
            callback(yes);
        }
    };
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, destructive, deliver] { deliver(box->clickedButton() == destructive); });
    QObject::connect(box, &QObject::destroyed, [deliver] { deliver(false); });
    box->open();
}
