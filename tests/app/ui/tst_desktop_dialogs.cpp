// The desktop file dialogs and alerts: they open without blocking, answer once, and show
// what they are given as plain text.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "app/ui/desktop_alert_presenter.h"
#include "app/ui/desktop_file_dialog_service.h"

namespace {

// Searches every level below `parent`, since `findChildren` is recursive by default, and keeps the
// last visible match. A dialog that exists but was never shown counts as absent, so the result is
// null and callers check it before use.
template <typename T>
T* openChild(QWidget* parent) {
    T* found = nullptr;
    for (T* candidate : parent->findChildren<T*>()) {
        if (candidate->isVisible()) {
            found = candidate;
        }
    }
    return found;
}

}  // namespace

class TestDesktopDialogs : public QObject {
    Q_OBJECT

private slots:
    void alertOpensWithoutBlockingAndShowsPlainText();
    void alertAnswersOnce_data();
    void alertAnswersOnce();
    void confirmationAnswers_data();
    void confirmationAnswers();
    void fileDialogAnswers_data();
    void fileDialogAnswers();
};

void TestDesktopDialogs::alertOpensWithoutBlockingAndShowsPlainText() {
    QWidget window;
    window.show();
    DesktopAlertPresenter presenter([&window] { return &window; });
    int dismissed = 0;
    presenter.present(
        {QStringLiteral("<b>Title</b>"), QStringLiteral("<i>peer</i> & <a>"), QStringLiteral("OK")},
        [&dismissed] { ++dismissed; });

    auto* box = openChild<QMessageBox>(&window);
    QVERIFY(box != nullptr);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    // `present` has already returned with the box on screen, so a count of 0 shows that it did not
    // wait for the user.
    QCOMPARE(dismissed, 0);
    QStringList shown;
    // Labels without text are skipped because a message box may also hold one for its icon. Each
    // remaining label must be plain text, or Qt could take the tags as markup; the text must then
    // come back with its tags intact.
    for (QLabel* label : box->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            QCOMPARE(label->textFormat(), Qt::PlainText);
            shown.append(label->text());
        }
    }
    QVERIFY(shown.contains(QStringLiteral("<b>Title</b>")));
    QVERIFY(shown.contains(QStringLiteral("<i>peer</i> & <a>")));
}

void TestDesktopDialogs::alertAnswersOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("button clicked") << "button";
    QTest::newRow("window closed under it") << "parent";
}

void TestDesktopDialogs::alertAnswersOnce() {
    QFETCH(QString, how);
    // On the heap because the test itself chooses when the window dies; in the "parent" row its
    // deletion is the event under test.
    auto* window = new QWidget;
    window->show();
    DesktopAlertPresenter presenter([window] { return window; });
    int dismissed = 0;
    presenter.present({QStringLiteral("T"), QStringLiteral("M"), QStringLiteral("Close")},
                      [&dismissed] { ++dismissed; });
    auto* box = openChild<QMessageBox>(window);
    QVERIFY(box != nullptr);
    if (how == QLatin1String("button")) {
        // `value(0)` gives null for an empty list instead of asserting, so a box without buttons
        // fails on the next line.
        QAbstractButton* button = box->buttons().value(0);
        QVERIFY(button != nullptr);
        QCOMPARE(button->accessibleName(), QStringLiteral("Close"));
        button->click();
        // The click must be answered before the window goes. Otherwise the window's deletion could
        // supply the one answer and hide a dead button.
        QTRY_COMPARE_WITH_TIMEOUT(dismissed, 1, 20000);
        delete window;
    } else {
        delete window;
    }
    // A null receiver flushes the pending `deleteLater` calls of all objects in this thread. A
    // second answer sent while the box is torn down would make the count 2 and fail below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(dismissed, 1);
}

void TestDesktopDialogs::confirmationAnswers_data() {
    QTest::addColumn<QString>("how");
    // A list checks value and count together: an answer given twice yields `{false, false}`, which
    // differs from `{false}`.
    QTest::addColumn<QList<bool>>("answers");
    QTest::newRow("delete chosen") << "confirm" << QList<bool>{true};
    QTest::newRow("cancel chosen") << "cancel" << QList<bool>{false};
    QTest::newRow("escape") << "escape" << QList<bool>{false};
    QTest::newRow("window closed under it") << "parent" << QList<bool>{false};
}

// Only the destructive button confirms; every other way out answers "no", once.
void TestDesktopDialogs::confirmationAnswers() {
    QFETCH(QString, how);
    QFETCH(QList<bool>, answers);
    auto* window = new QWidget;
    window->show();
    DesktopAlertPresenter presenter([window] { return window; });
    QList<bool> answered;
    presenter.confirm({QStringLiteral("Delete Group"), QStringLiteral("Delete group \"<b>\"?"),
                       QStringLiteral("Cancel"), QStringLiteral("Delete"), true},
                      [&answered](bool confirmed) { answered.append(confirmed); });
    auto* box = openChild<QMessageBox>(window);
    QVERIFY(box != nullptr);
    QCOMPARE(box->buttons().size(), 2);
    QAbstractButton* cancel = nullptr;
    QAbstractButton* confirm = nullptr;
    // The conditional yields one of the two pointers as an lvalue, so each button is stored in the
    // variable its text selects. With exactly two buttons, both pointers are set only if one of
    // them reads "Cancel".
    for (QAbstractButton* button : box->buttons())
        (button->text() == QStringLiteral("Cancel") ? cancel : confirm) = button;
    QVERIFY(cancel && confirm);
    QCOMPARE(box->buttonRole(confirm), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Enter at once does not delete anything.
    QCOMPARE(static_cast<QAbstractButton*>(box->defaultButton()), cancel);
    if (how == QLatin1String("confirm"))
        confirm->click();
    else if (how == QLatin1String("cancel"))
        cancel->click();
    else if (how == QLatin1String("escape"))
        QTest::keyClick(box, Qt::Key_Escape);
    // No click or key was sent in this row, so the answer has to come from the box being destroyed
    // with its parent.
    if (how == QLatin1String("parent"))
        delete window;
    QTRY_COMPARE_WITH_TIMEOUT(answered.size(), 1, 20000);
    if (how != QLatin1String("parent"))
        delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(answered, answers);
}

void TestDesktopDialogs::fileDialogAnswers_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("expectPath");
    QTest::newRow("open accepted") << false << "accept" << true;
    QTest::newRow("open cancelled") << false << "reject" << false;
    QTest::newRow("save accepted") << true << "accept" << true;
    QTest::newRow("save cancelled") << true << "reject" << false;
    QTest::newRow("window closed under it") << true << "parent" << false;
}

void TestDesktopDialogs::fileDialogAnswers() {
    QFETCH(bool, save);
    QFETCH(QString, how);
    QFETCH(bool, expectPath);
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("settings.json"));
    {
        // The open rows select this file, so it has to exist on disk; the inner scope closes it
        // before the dialog starts.
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto* window = new QWidget;
    window->show();
    DesktopFileDialogService service([window] { return window; });
    // Counted apart from the path because an empty `answered` has two meanings: no answer yet
    // (count 0) or a cancelled dialog (count 1).
    int answers = 0;
    std::optional<QString> answered;
    auto answer = [&](std::optional<QString> path) {
        ++answers;
        answered = path;
    };
    if (save) {
        service.saveFile({QStringLiteral("backup.json"),
                          {QStringLiteral("JSON (*.json)")},
                          QStringLiteral("json"),
                          true,
                          dir.path()},
                         answer);
    } else {
        service.openFile({{QStringLiteral("JSON (*.json)")}, true}, answer);
    }
    auto* dialog = openChild<QFileDialog>(window);
    QVERIFY(dialog != nullptr);
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(answers, 0);  // open(), not exec(): the request returned before any answer
    if (save)              // the save panel opens in the folder it was given
        QCOMPARE(dialog->directory().absolutePath(), QDir(dir.path()).absolutePath());

    if (how == QLatin1String("parent")) {
        delete window;
        // Makes the final `delete window` harmless in this row, as deleting null does nothing.
        window = nullptr;
    } else if (how == QLatin1String("reject")) {
        dialog->reject();
    } else {
        dialog->setDirectory(dir.path());
        // The save row enters "backup" without a suffix and later expects `backup.json`, which
        // shows that the "json" suffix in the request reaches the dialog.
        dialog->selectFile(save ? QStringLiteral("backup") : existing);
        // `accept` is virtual, so the call through `QDialog` still runs the file dialog's own
        // version, with its handling of the selected name.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog hides it; the press of Open/Save
    }
    QTRY_COMPARE_WITH_TIMEOUT(answers, 1, 20000);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Repeated after the deferred deletions, since the wait above ends at the first answer and
    // would miss a later one.
    QCOMPARE(answers, 1);
    QCOMPARE(answered.has_value(), expectPath);
    if (expectPath) {
        QCOMPARE(*answered, save ? dir.filePath(QStringLiteral("backup.json")) : existing);
    }
    delete window;
}

// Widgets need a `QApplication`, which this macro creates before running the slots.
QTEST_MAIN(TestDesktopDialogs)
#include "tst_desktop_dialogs.moc"
