// Theme icons load on the offscreen platform once the theme is installed, and tinted icons
// take the colour the view asks for.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include "platform/app_paths.h"
#include "platform/symbol_catalog.h"
#include "widgets/symbol_icons.h"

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
    void symbolsResolveThroughTheCatalogue_data();
    void symbolsResolveThroughTheCatalogue();
    void everyThemedSymbolOfTheShippedCatalogueLoads();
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

void TestSymbolIcons::symbolsResolveThroughTheCatalogue_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("themed symbol") << "mic" << true;
    QTest::newRow("icon string") << "sf:mic" << true;
    QTest::newRow("bundled SVG") << "cue" << true;
    QTest::newRow("bundled SVG outside its folder") << "escape" << false;
    QTest::newRow("theme has no such icon") << "ghost" << false;
    QTest::newRow("unknown name") << "not.in.catalogue" << false;
}

void TestSymbolIcons::symbolsResolveThroughTheCatalogue() {
    QFETCH(QString, name);
    QFETCH(bool, drawn);
    QTemporaryDir resources;
    QVERIFY(QDir(resources.path()).mkpath(QStringLiteral("symbols")));
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
        "<rect x='2' y='2' width='12' height='12' fill='#2e3436'/></svg>";
    for (const QString& path : {resources.filePath(QStringLiteral("symbols/cue.svg")),
                                resources.filePath(QStringLiteral("escape.svg"))}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(svg);
    }
    AppPaths::setResourceRootOverride(resources.path());
    const SymbolCatalog catalog = SymbolCatalog::fromJson(R"({
        "categories": [{"key": "all", "icon": "mic"}],
        "symbols": {
            "mic": {"theme": "audio-input-microphone-symbolic", "categories": ["all"]},
            "cue": {"svg": "cue.svg", "categories": ["all"]},
            "escape": {"svg": "../escape.svg", "categories": ["all"]},
            "ghost": {"theme": "no-such-icon-symbolic", "categories": ["all"]}
        }})");
    const QColor tint(Qt::red);
    const QIcon icon = SymbolIcons::symbol(name, tint, catalog);
    AppPaths::setResourceRootOverride(QString());
    QCOMPARE(!icon.isNull(), drawn);
    if (drawn) {
        QCOMPARE(strongestPixel(icon.pixmap(QSize(24, 24)).toImage()).rgb(), tint.rgb());
    }
}

void TestSymbolIcons::everyThemedSymbolOfTheShippedCatalogueLoads() {
    const SymbolCatalog catalog =
        SymbolCatalog::fromFile(QStringLiteral(MURMELOT_SOURCE_RESOURCES "/symbol_catalog.json"));
    const QStringList names = catalog.symbolNames();
    QVERIFY(names.size() > 10);
    QStringList missing;
    for (const QString& name : names) {
        if (SymbolIcons::symbol(name, QColor(Qt::black), catalog).isNull()) {
            missing.append(name + QLatin1String(" → ") + catalog.entry(name)->themeIconName);
        }
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(", "))));
}

QTEST_MAIN(TestSymbolIcons)
#include "tst_symbol_icons.moc"
