// The symbol catalogue: the shipped file, category titles and grouping, and damaged files.
#include <QTest>

#include "platform/symbol_catalog.h"

// The tests reach the catalogue three ways: through the shared instance, through fromJson on text
// built here, and through static functions that need no instance.
class TestSymbolCatalog : public QObject {
    Q_OBJECT

private slots:
    void shippedCatalogueIsComplete() {
        const SymbolCatalog& catalog = SymbolCatalog::shared();
        // A catalogue whose text cannot be read still lists the fallback symbols but has no
        // categories, so this check tells a loaded file from the fallbacks.
        QVERIFY(!catalog.categories().isEmpty());
        QVERIFY(catalog.hasCategoryMap());
        // Every symbol the picker falls back to, and every category's own symbol, is drawable.
        for (const QString& name : SymbolCatalog::fallbackSymbolNames())
            QVERIFY2(catalog.entry(name), qPrintable(name));
        for (const SymbolCategoryMeta& category : catalog.categories())
            QVERIFY2(catalog.entry(category.iconName), qPrintable(category.iconName));
        // The names stay plain C strings so that the failing one can be handed straight to
        // QVERIFY2 as the message.
        for (const char* name : {"ellipsis.circle", "app.fill", "xmark"})
            QVERIFY2(catalog.entry(QString::fromLatin1(name)), name);
        QCOMPARE(catalog.entry("mic.fill")->themeIconName,
                 QStringLiteral("audio-input-microphone-symbolic"));
    }

    void categoryTitle_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("known") << "objectsandtools"
                               << "Objects & Tools"
                               << "物品与工具";
        QTest::newRow("other") << "_other"
                               << "Other"
                               << "其他";
        // A key without a title of its own is turned into one for English: underscores become
        // spaces and each word gets one leading capital, so SHOW becomes Show. In Chinese the key
        // comes back unchanged.
        QTest::newRow("unknown with underscores") << "live_SHOW_tools"
                                                  << "Live Show Tools"
                                                  << "live_SHOW_tools";
    }

    void categoryTitle() {
        QFETCH(QString, key);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QCOMPARE(SymbolCatalog::categoryTitle(key, true), english);
        QCOMPARE(SymbolCatalog::categoryTitle(key, false), chinese);
    }

    // The primary category is worked out from a symbol's own list and the catalogue's categories.
    // For b, "all" is passed over and "media" is taken. For c, "unlisted" is no known category, so
    // the later "human" wins. For d nothing is known, so its own "nowhere" stays. For a, "all"
    // alone leaves "_other".
    void symbolsAreListedUnderTheirPrimaryCategory() {
        const SymbolCatalog catalog = SymbolCatalog::fromJson(R"({
            "categories": [{"key": "all", "icon": "a"}, {"key": "media", "icon": "b"},
                           {"key": "human", "icon": "c"}, {"bad": 1}],
            "symbols": {
                "b": {"theme": "b-symbolic", "categories": ["all", "media"]},
                "a": {"theme": "a-symbolic", "categories": ["all"]},
                "c": {"svg": "c.svg", "categories": ["unlisted", "human"]},
                "d": {"theme": "d-symbolic", "categories": ["nowhere"]},
                "e": {"svg": "../escape.svg"},
                "f": {"theme": 7}
            }})");
        // Four entries are given; the one with neither key nor icon is dropped without spoiling
        // the other three.
        QCOMPARE(catalog.categories().size(), 3);
        // The names come out sorted, although b stands before a in the text. Two symbols are
        // missing: e, whose SVG path climbs out of its folder, and f, whose theme is a number
        // instead of a string.
        QCOMPARE(catalog.symbolNames(), (QStringList{"a", "b", "c", "d"}));
        QCOMPARE(catalog.entry("c")->bundledSVG, QStringLiteral("c.svg"));
        const QMap<QString, QStringList> grouped = catalog.symbolsByCategory(catalog.symbolNames());
        QCOMPARE(grouped.value("_other"), QStringList{"a"});
        QCOMPARE(grouped.value("media"), QStringList{"b"});
        QCOMPARE(grouped.value("human"), QStringList{"c"});
        QCOMPARE(grouped.value("nowhere"), QStringList{"d"});
        // With nothing to choose from, the answer is the same "_other" that a symbol listed under
        // "all" alone gets.
        QCOMPARE(catalog.primaryCategory({}), QStringLiteral("_other"));
    }

    void damagedFileGivesTheFallbacks_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{{{");
        QTest::newRow("array") << QByteArray("[1,2]");
        // One byte longer than kMaxFileSize, so the row sits just past the limit.
        QTest::newRow("oversized") << QByteArray(SymbolCatalog::kMaxFileSize + 1, ' ');
    }

    void damagedFileGivesTheFallbacks() {
        QFETCH(QByteArray, json);
        const SymbolCatalog catalog = SymbolCatalog::fromJson(json);
        QVERIFY(catalog.categories().isEmpty());
        // Compared as a whole list, so the fallback names must also come in the same order from
        // both calls.
        QCOMPARE(catalog.symbolNames(), SymbolCatalog::fallbackSymbolNames());
        // Without category lists every symbol is "Other", sorted.
        const QMap<QString, QStringList> grouped = catalog.symbolsByCategory({"z", "a"});
        // Comparing the keys, not just one group, also shows that no empty groups are added beside
        // "_other".
        QCOMPARE(grouped.keys(), QStringList{"_other"});
        QCOMPARE(grouped.value("_other"), (QStringList{"a", "z"}));
    }

    // The prefix "sf:" marks a symbol and is matched by case; what follows it is the name. Other
    // strings, such as an emoji, give no name at all, which is different from an empty one.
    void symbolNameOfAnIconString_data() {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<std::optional<QString>>("name");
        QTest::newRow("symbol") << "sf:mic.fill" << std::optional<QString>("mic.fill");
        QTest::newRow("emoji") << "🎤" << std::optional<QString>();
        QTest::newRow("upper-case prefix") << "SF:mic" << std::optional<QString>();
    }

    void symbolNameOfAnIconString() {
        QFETCH(QString, icon);
        QFETCH(std::optional<QString>, name);
        QCOMPARE(SymbolCatalog::symbolName(icon), name);
    }
};

QTEST_GUILESS_MAIN(TestSymbolCatalog)
#include "tst_symbol_catalog.moc"
