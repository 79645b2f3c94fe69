// The icon picker's content (symbol sections, emoji set) and its actions on the store.
#include <QSignalSpy>
#include <QTest>

#include "platform/symbol_catalog.h"
#include "sidebar_fixture.h"
#include "transcript/icon_catalog.h"
#include "transcript/icon_picker.h"

namespace {

// Accepts every name, so results depend on the catalogue alone and not on what the machine can
// draw.
const IconCatalog::CanDraw kDrawsAll = [](const QString&) { return true; };

SymbolCatalog catalog(const char* json) {
    return SymbolCatalog::fromJson(QByteArray(json));
}

// Reduces sections to their keys in display order, so a test can check which ones appear and in
// what order.
QStringList sectionKeys(const QList<IconCatalog::Section>& sections) {
    QStringList keys;
    for (const auto& section : sections)
        keys.append(section.key);
    return keys;
}

}  // namespace

class TestIconCatalog : public QObject {
    Q_OBJECT

private slots:
    void sections() {
        // The symbols are out of alphabetical order on purpose of the check below: the available
        // names must come back sorted. Note mic.fill, which lists "devices" before "media"
        // although only "media" is among the categories.
        const SymbolCatalog symbols = catalog(R"({
            "categories": [{"key": "all", "icon": "square.grid.2x2"},
                           {"key": "media", "icon": "play.fill"},
                           {"key": "weather", "icon": "cloud.sun.fill"}],
            "symbols": {
                "play.fill": {"theme": "a", "categories": ["media", "all"]},
                "mic.fill": {"theme": "b", "categories": ["all", "devices", "media"]},
                "star.fill": {"theme": "c", "categories": ["all"]},
                "bolt.fill": {"theme": "d", "categories": ["gadgets"]},
                "moon.fill": {"theme": "e", "categories": []}
            }})");
        const QStringList available = IconCatalog::availableSymbolNames(symbols, kDrawsAll);
        QCOMPARE(available,
                 (QStringList{"bolt.fill", "mic.fill", "moon.fill", "play.fill", "star.fill"}));
        const QList<IconCatalog::Section> sections = IconCatalog::sections(symbols, available);
        // "all" and the empty "weather" are not shown; a known category wins over an earlier
        // unknown one; "gadgets" has no section, so bolt.fill is not shown.
        QCOMPARE(sectionKeys(sections), (QStringList{"media", "_other"}));
        // Names are sorted within a section too, so mic.fill comes before play.fill although the
        // JSON has them the other way round.
        QCOMPARE(sections.at(0).symbols, (QStringList{"mic.fill", "play.fill"}));
        QCOMPARE(sections.at(0).iconName, QStringLiteral("play.fill"));
        // These symbols name no category apart from "all", or none whatsoever, so they land in the
        // catch-all section, which brings its own icon.
        QCOMPARE(sections.at(1).symbols, (QStringList{"moon.fill", "star.fill"}));
        QCOMPARE(sections.at(1).iconName, QStringLiteral("ellipsis.circle"));
    }

    // Symbols that lack the categories field are not lost: they go to "_other". The "media"
    // section is left out because nothing is assigned to it.
    void withoutCategoryListsEverythingIsOther() {
        const SymbolCatalog symbols = catalog(R"({
            "categories": [{"key": "media", "icon": "play.fill"}],
            "symbols": {"play.fill": {"theme": "a"}, "mic.fill": {"theme": "b"}}})");
        const auto sections =
            IconCatalog::sections(symbols, IconCatalog::availableSymbolNames(symbols, kDrawsAll));
        QCOMPARE(sectionKeys(sections), QStringList{"_other"});
        QCOMPARE(sections.first().symbols, (QStringList{"mic.fill", "play.fill"}));
    }

    void nothingDrawableGivesTheFallbackNames() {
        const SymbolCatalog symbols =
            catalog(R"({"symbols": {"play.fill": {"theme": "a", "categories": ["media"]}}})");
        // The catalogue has a symbol but nothing can be drawn, so the fixed fallback names are
        // returned, in their own order.
        const IconCatalog::CanDraw drawsNothing = [](const QString&) { return false; };
        QCOMPARE(IconCatalog::availableSymbolNames(symbols, drawsNothing),
                 SymbolCatalog::fallbackSymbolNames());
        QCOMPARE(SymbolCatalog::fallbackSymbolNames().size(), 11);
        // An empty catalogue leads to the same fallback even when everything can be drawn. With no
        // categories to sort them into, all the names end up in "_other".
        const auto sections = IconCatalog::sections(
            catalog("{}"), IconCatalog::availableSymbolNames(catalog("{}"), kDrawsAll));
        QCOMPARE(sectionKeys(sections), QStringList{"_other"});
        // Sections sort their symbols, so the fallback names are compared through a sorted copy.
        QStringList sorted = SymbolCatalog::fallbackSymbolNames();
        sorted.sort();
        QCOMPARE(sections.first().symbols, sorted);
    }

    // Known keys have a title in both languages. For an unknown key the English title is made from
    // the key, with underscores turned into spaces and each word given one leading capital, so
    // "sPORTS_and_GAMES" becomes "Sports And Games". The Chinese title is then the key unchanged.
    void titles_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("other") << "_other"
                               << "Other"
                               << "其他";
        QTest::newRow("table") << "objectsandtools"
                               << "Objects & Tools"
                               << "物品与工具";
        QTest::newRow("unknown") << "foo_bar"
                                 << "Foo Bar"
                                 << "foo_bar";
        QTest::newRow("unknown, capitals") << "sPORTS_and_GAMES"
                                           << "Sports And Games"
                                           << "sPORTS_and_GAMES";
    }

    void titles() {
        QFETCH(QString, key);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QCOMPARE(SymbolCatalog::categoryTitle(key, true), english);
        QCOMPARE(SymbolCatalog::categoryTitle(key, false), chinese);
    }

    // The shipped catalogue: every symbol it offers is reachable in exactly one section.
    void everyShippedSymbolIsShownOnce() {
        // The path is put together from a macro set at build time, so the test reads the catalogue
        // in the source tree.
        const SymbolCatalog symbols = SymbolCatalog::fromFile(
            QStringLiteral(MURMELOT_SOURCE_RESOURCES "/") + SymbolCatalog::kFileName);
        const QStringList available = IconCatalog::availableSymbolNames(symbols, kDrawsAll);
        // Guards against a false pass: if the file failed to load, the short fallback list would
        // take its place and could satisfy the checks below.
        QVERIFY(available.size() > SymbolCatalog::fallbackSymbolNames().size());
        QStringList shown;
        for (const auto& section : IconCatalog::sections(symbols, available)) {
            QVERIFY(!section.symbols.isEmpty());
            // The icon that stands for a section must itself be an entry of the catalogue.
            QVERIFY2(symbols.entry(section.iconName), qPrintable(section.iconName));
            shown += section.symbols;
        }
        // Both lists are sorted, so equality proves the claim: a symbol in two sections would
        // appear twice, and one without a section would be missing.
        shown.sort();
        QCOMPARE(shown, available);
    }

    void emojiSet() {
        const QStringList& emoji = IconCatalog::emojiCatalog();
        // ICU 72 (Unicode 15.0) selects 1,300 code points in these ranges.
        QVERIFY2(emoji.size() > 1200 && emoji.size() < 1400,
                 qPrintable(QString::number(emoji.size())));
        QVERIFY(emoji.contains(QStringLiteral("😀")));
        QVERIFY(emoji.contains(QStringLiteral("☀")));
        // Starts below any possible entry. Requiring each code point to be greater than the one
        // before proves in a single pass that the set is sorted and free of duplicates.
        char32_t previous = 0;
        for (const QString& text : emoji) {
            const QList<uint> ucs4 = text.toUcs4();
            // Each entry is a single code point; sequences built from several are not part of the
            // set.
            QCOMPARE(ucs4.size(), 1);
            const char32_t c = ucs4.first();
            QVERIFY(c > previous);
            previous = c;
            // This range has to be left out of the set, although entries may lie on both sides of
            // it.
            QVERIFY2(c < 0x1F650 || c > 0x1F67F, qPrintable(QString::number(c, 16)));
            QVERIFY(!IconCatalog::containsNonEmojiScalar(text));
        }
        QVERIFY(!emoji.contains(QStringLiteral("A")));
        QVERIFY(IconCatalog::containsNonEmojiScalar(QStringLiteral("A")));
        // One character that is not an emoji is enough, even when a real emoji comes first.
        QVERIFY(IconCatalog::containsNonEmojiScalar(QStringLiteral("😀x")));
        QVERIFY(!IconCatalog::containsNonEmojiScalar(QString()));
    }

    // The raw values are separate from the enumerator names, and the lookup is case-sensitive:
    // "Emoji" is found, "emoji" is not.
    void categories() {
        QCOMPARE(IconPicker::rawValue(IconPicker::Category::symbols), QStringLiteral("SF Symbols"));
        QCOMPARE(IconPicker::categoryFromRawValue(QStringLiteral("Emoji")),
                 std::optional(IconPicker::Category::emojis));
        QCOMPARE(IconPicker::categoryFromRawValue(QStringLiteral("emoji")), std::nullopt);
    }

    void picking() {
        SidebarFixture f;
        const Channel channel = f.addChannel(QStringLiteral("Stage"));
        const Group group = f.addGroup(QStringLiteral("Crew"), {channel.id});
        // Only one symbol counts as drawable, so the picker has a name to accept and a name to
        // refuse.
        const IconCatalog::CanDraw drawsKnown = [](const QString& name) {
            return name == QLatin1String("mic.fill");
        };
        IconPicker picker(f.channels, {IconPicker::Target::Kind::channel, channel.id}, drawsKnown);

        // A symbol is stored with the "sf:" prefix, which sets it apart from an emoji; applyIcon()
        // below stores its text as given.
        QVERIFY(picker.applySymbol(QStringLiteral("mic.fill")));
        QCOMPARE(f.channels.channel(channel.id)->icon, std::optional<QString>("sf:mic.fill"));
        QCOMPARE(f.row(channel.id).icon, std::optional<QString>("sf:mic.fill"));  // at once
        // A symbol that cannot be drawn is refused with false, and the earlier icon stays in
        // place.
        QVERIFY(!picker.applySymbol(QStringLiteral("no.such.symbol")));
        QCOMPARE(f.channels.channel(channel.id)->icon, std::optional<QString>("sf:mic.fill"));

        QVERIFY(picker.applyIcon(QStringLiteral("🎤")));
        QCOMPARE(f.channels.channel(channel.id)->icon, std::optional<QString>("🎤"));
        QVERIFY(picker.clearIcon());
        QCOMPARE(f.channels.channel(channel.id)->icon, std::nullopt);
        // With the icon cleared, the sidebar row goes back to its fallback symbol.
        QCOMPARE(f.row(channel.id).fallbackSymbol, QStringLiteral("person.fill"));
        // Only the icon changed, and it is stored.
        Channel expected = channel;
        QCOMPARE(*ChannelManager(f.store).channel(channel.id), expected);

        // The same picker now works on the group; the channel's icon has to stay cleared while the
        // group's changes.
        picker.setTarget({IconPicker::Target::Kind::group, group.id});
        QVERIFY(picker.applyIcon(QStringLiteral("🎬")));
        QCOMPARE(f.channels.groups().first().icon, std::optional<QString>("🎬"));
        QCOMPARE(f.channels.channel(channel.id)->icon, std::nullopt);

        // A target that is gone: nothing happens.
        f.channels.deleteGroup(group.id);
        // Created after the group is deleted, so that the deletion's own write is not counted and
        // each write seen here would come from the picker.
        QSignalSpy writes(&f.store, &SettingsStore::valueChanged);
        QVERIFY(!picker.applyIcon(QStringLiteral("🎬")));
        picker.setTarget({IconPicker::Target::Kind::channel, QUuid::createUuid()});
        // mic.fill can be drawn, so the refusal here is due to the missing channel and not to the
        // symbol.
        QVERIFY(!picker.applySymbol(QStringLiteral("mic.fill")));
        QVERIFY(!picker.clearIcon());
        QCOMPARE(writes.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestIconCatalog)
#include "tst_icon_catalog.moc"
