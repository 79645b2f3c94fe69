// The parts every settings page is made of, offscreen: row labels that wrap or elide
// without pushing the control column, and controls that line up on the right.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "widgets/settings_card.h"
#include "widgets/settings_page.h"
#include "widgets/settings_row.h"
#include "widgets/settings_row_label.h"
#include "widgets/toggle_switch.h"

namespace {

// Far wider than the 120-pixel label column used below, so it must either wrap or be elided there.
const QString kLongTitle = QStringLiteral(
    "A very long row title that cannot possibly fit into the label column of this page");

// Any non-null icon will do. It is built on call because a QPixmap needs the application object,
// which does not exist yet when namespace-scope constants are initialised.
QIcon micSymbol() {
    QPixmap pixmap(14, 14);
    pixmap.fill(Qt::gray);
    return QIcon(pixmap);
}

// Maps the point one past the control's last pixel column into the card's coordinates, so the
// result compares directly with the card's width less its padding. The control must be a
// descendant of the card, as mapTo requires.
int rightEdgeInCard(const QWidget* control, const QWidget* card) {
    return control->mapTo(card, QPoint(control->width(), 0)).x();
}

}  // namespace

// Each test builds its own page or switch, shows it and waits for exposure before measuring,
// because geometry is only settled once the layout has run.
class TestSettingsFrame : public QObject {
    Q_OBJECT

private slots:
    void longTitleWrapsOrElidesInsideItsColumn_data();
    void longTitleWrapsOrElidesInsideItsColumn();
    void controlsOfACardEndOnOneLine();
    void switchKeepsItsStateWhenDisabled();
};

void TestSettingsFrame::longTitleWrapsOrElidesInsideItsColumn_data() {
    QTest::addColumn<SettingsRowLabel::Lines>("lines");
    QTest::newRow("wrap") << SettingsRowLabel::Lines::wrap;
    QTest::newRow("single line") << SettingsRowLabel::Lines::single;
}

void TestSettingsFrame::longTitleWrapsOrElidesInsideItsColumn() {
    QFETCH(SettingsRowLabel::Lines, lines);
    constexpr int kLabelWidth = 120;
    SettingsPage page;
    auto* card = new SettingsCard(QStringLiteral("Card"));
    auto* shortControl = new ToggleSwitch;
    auto* longControl = new ToggleSwitch;
    auto* shortLabel = new SettingsRowLabel(micSymbol(), QStringLiteral("Mic"), lines);
    auto* longLabel = new SettingsRowLabel(micSymbol(), kLongTitle, lines);
    card->addRow(new SettingsRow(shortLabel, shortControl, kLabelWidth));
    card->addRow(new SettingsRow(longLabel, longControl, kLabelWidth));
    page.addCard(card);
    page.resize(700, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, 20000));

    // The long title has not widened its label, and the next check shows that its control was not
    // pushed out of line with the short row's.
    QCOMPARE(longLabel->width(), kLabelWidth);
    QCOMPARE(rightEdgeInCard(longControl, card), rightEdgeInCard(shortControl, card));
    QCOMPARE(longLabel->title(), kLongTitle);
    const QFontMetrics metrics(longLabel->titleLabel()->font());
    // Wrapping shows the whole title and needs at least two lines of height. A single line keeps
    // the title intact in title() but shows a shortened text ending in U+2026, the ellipsis, while
    // "Mic" fits and stays whole.
    if (lines == SettingsRowLabel::Lines::wrap) {
        QCOMPARE(longLabel->shownText(), kLongTitle);
        QVERIFY(longLabel->titleLabel()->height() >= 2 * metrics.height());
    } else {
        QVERIFY(longLabel->shownText().endsWith(QChar(0x2026)));
        QVERIFY(longLabel->titleLabel()->height() < 2 * metrics.height());
        QCOMPARE(shortLabel->shownText(), QStringLiteral("Mic"));
    }
    // Without a symbol the title starts at the leading edge.
    longLabel->setSymbol(QIcon());
    // Polled, since the layout moves the title only when a later event is handled.
    QTRY_COMPARE_WITH_TIMEOUT(longLabel->titleLabel()->x(), 0, 20000);
}

void TestSettingsFrame::controlsOfACardEndOnOneLine() {
    SettingsPage page;
    auto* card = new SettingsCard(QStringLiteral("Card"));
    auto* toggle = new ToggleSwitch;
    auto* combo = new QComboBox;
    combo->setFixedWidth(160);
    auto* field = new QLineEdit;
    field->setFixedWidth(100);
    auto* text = new QLabel(QStringLiteral("Running"));
    const QList<QWidget*> controls{toggle, combo, field, text};
    // The titles differ in length and the last one is empty, so neither the label's text nor its
    // absence may shift the control column.
    const QStringList titles{"A", "A much longer title than the others", "Port", ""};
    for (int i = 0; i < controls.size(); ++i)
        card->addRow(new SettingsRow(
            new SettingsRowLabel(QIcon(), titles.at(i), SettingsRowLabel::Lines::single),
            controls.at(i), 160));
    page.addCard(card);
    page.resize(700, 500);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page, 20000));

    // The switch's edge serves as the reference for the combo box, the field and the plain text,
    // which all have different widths.
    const int edge = rightEdgeInCard(toggle, card);
    for (QWidget* control : controls)
        QCOMPARE(rightEdgeInCard(control, card), edge);
    // The control column is at least 220 wide and ends 16 inside the card.
    QCOMPARE(edge, card->width() - SettingsCard::kPadding);
    QVERIFY(card->findChild<QWidget*>(QStringLiteral("settingsRowControl"))->width() >= 220);
}

void TestSettingsFrame::switchKeepsItsStateWhenDisabled() {
    ToggleSwitch toggle;
    toggle.show();
    QVERIFY(QTest::qWaitForWindowExposed(&toggle, 20000));
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QVERIFY(toggle.isChecked());
    // A disabled widget must ignore both the mouse and the space key; each is checked separately
    // because either one could toggle the switch.
    toggle.setEnabled(false);
    QTest::mouseClick(&toggle, Qt::LeftButton);
    QVERIFY(toggle.isChecked());
    QTest::keyClick(&toggle, Qt::Key_Space);
    QVERIFY(toggle.isChecked());
}

QTEST_MAIN(TestSettingsFrame)
#include "tst_settings_frame.moc"
