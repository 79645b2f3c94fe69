/*
 * Checks how an icon setting becomes something to draw: a named symbol, plain text such as an
 * emoji, or a fallback symbol when the setting is blank or absent. A table supplies setting and
 * size, and one test function resolves each row and compares the resulting fields.
 */
#include <QtTest>

#include "transcript/icon_glyph.h"

// Makes the enum known to Qt's meta-type system, through which the test table stores its kind
// column.
Q_DECLARE_METATYPE(IconGlyph::Kind)

class TestIconGlyph : public QObject {
    Q_OBJECT

private slots:
    void resolvesIconStrings_data() {
        QTest::addColumn<std::optional<QString>>("icon");
        QTest::addColumn<double>("size");
        QTest::addColumn<IconGlyph::Kind>("kind");
        QTest::addColumn<QString>("content");
        QTest::addColumn<double>("pointSize");
        QTest::addColumn<bool>("isFallback");

        using K = IconGlyph::Kind;
        const auto icon = [](const char* s) {
            return std::optional<QString>(QString::fromUtf8(s));
        };
        QTest::newRow("symbol with spaces around")
            << icon("  sf:mic.fill  ") << 14.0 << K::symbol << "mic.fill" << 14.0 << false;
        QTest::newRow("symbol with line breaks")
            << icon("\nsf:star\t") << 10.0 << K::symbol << "star" << 10.0 << false;
        // With no name after the prefix the string counts as text, and text comes out larger than
        // the size asked for: 14 × 1.3 = 18.2.
        QTest::newRow("prefix alone") << icon("sf:") << 14.0 << K::text << "sf:" << 18.2 << false;
        QTest::newRow("prefix then spaces")
            << icon("sf:   ") << 14.0 << K::text << "sf:" << 18.2 << false;
        // Only the string as a whole is trimmed: the name keeps a space after the prefix.
        QTest::newRow("space after prefix")
            << icon("sf: mic") << 14.0 << K::symbol << " mic" << 14.0 << false;
        QTest::newRow("emoji at 12") << icon("🎤") << 12.0 << K::text << "🎤" << 15.6 << false;
        // 4 × 1.3 would be 5.2, so this row pins the lower limit of 6 for text.
        QTest::newRow("emoji at 4") << icon("🎤") << 4.0 << K::text << "🎤" << 6.0 << false;
        QTest::newRow("trimmed emoji") << icon(" 🎤 ") << 20.0 << K::text << "🎤" << 26.0 << false;
        QTest::newRow("empty") << icon("") << 14.0 << K::symbol << "person.fill" << 14.0 << true;
        QTest::newRow("blank") << icon("  \n ") << 14.0 << K::symbol << "person.fill" << 14.0
                               << true;
        // An absent setting must end the same way as an empty or blank one.
        QTest::newRow("none") << std::optional<QString>() << 14.0 << K::symbol << "person.fill"
                              << 14.0 << true;
    }

    void resolvesIconStrings() {
        QFETCH(std::optional<QString>, icon);
        QFETCH(double, size);
        QFETCH(IconGlyph::Kind, kind);
        QFETCH(QString, content);
        QFETCH(double, pointSize);
        QFETCH(bool, isFallback);

        const IconGlyph glyph = IconGlyph::resolve(icon, QStringLiteral("person.fill"), size);
        QCOMPARE(glyph.kind, kind);
        QCOMPARE(glyph.content, content);
        QCOMPARE(glyph.pointSize, pointSize);
        QCOMPARE(glyph.isFallback, isFallback);
        // The weight follows from the kind, so the fallback rows, being symbols, are expected to
        // be semibold too.
        QCOMPARE(glyph.semibold, kind == IconGlyph::Kind::symbol);
        QCOMPARE(glyph.fallbackSymbol, QStringLiteral("person.fill"));
    }
};

QTEST_GUILESS_MAIN(TestIconGlyph)
#include "tst_icon_glyph.moc"
