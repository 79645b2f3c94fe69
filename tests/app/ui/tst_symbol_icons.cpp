// Theme icons load on the offscreen platform once the theme is installed, and tinted icons
// take the colour the view asks for.
#include <QApplication>
#include <QImage>
#include <QtTest>

#include "app/ui/symbol_icons.h"

namespace {

// The colour of the most opaque pixel: symbolic icons are one colour with soft edges.
QColor strongestPixel(const QImage& image) {
    QColor best(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > best.alpha()) {
                best = pixel;
            }
        }
    }
    return best;
}

}  // namespace

class TestSymbolIcons : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void themeIconsLoadOffscreen_data();
    void themeIconsLoadOffscreen();
    void tintPaintsTheIconInTheAskedColour_data();
    void tintPaintsTheIconInTheAskedColour();
};

void TestSymbolIcons::initTestCase() {
    SymbolIcons::installIconTheme();
}

void TestSymbolIcons::themeIconsLoadOffscreen_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("symbolic action") << "document-new-symbolic";
    QTest::newRow("symbolic settings") << "emblem-system-symbolic";
    QTest::newRow("symbolic microphone") << "audio-input-microphone-symbolic";
}

void TestSymbolIcons::themeIconsLoadOffscreen() {
    QFETCH(QString, name);
    QCOMPARE(QIcon::themeName(), SymbolIcons::kThemeName);
    const QIcon icon = SymbolIcons::themeIcon(name);
    QVERIFY2(!icon.isNull(), qPrintable(name));
    const QImage image = icon.pixmap(QSize(32, 32)).toImage();
    QVERIFY(strongestPixel(image).alpha() > 200);  // drawn, not an empty placeholder
    QVERIFY(SymbolIcons::themeIcon(QStringLiteral("no-such-icon-anywhere")).isNull());
}

void TestSymbolIcons::tintPaintsTheIconInTheAskedColour_data() {
    QTest::addColumn<QColor>("tint");
    QTest::newRow("accent blue") << QColor(0x35, 0x84, 0xe4);
    QTest::newRow("white on dark") << QColor(Qt::white);
    QTest::newRow("red") << QColor(Qt::red);
}

void TestSymbolIcons::tintPaintsTheIconInTheAskedColour() {
    QFETCH(QColor, tint);
    const QIcon plain = SymbolIcons::themeIcon(QStringLiteral("document-new-symbolic"));
    QVERIFY(!plain.isNull());
    // The theme draws symbolic icons grey; the tint replaces that grey.
    QCOMPARE(strongestPixel(plain.pixmap(QSize(32, 32)).toImage()).rgb(),
             QColor(0x2e, 0x34, 0x36).rgb());
    for (int size : {16, 24, 48}) {
        const QColor drawn =
            strongestPixel(SymbolIcons::tinted(plain, tint).pixmap(QSize(size, size)).toImage());
        QCOMPARE(drawn.rgb(), tint.rgb());
    }
}

QTEST_MAIN(TestSymbolIcons)
#include "tst_symbol_icons.moc"
