/*
 * Checks how a message or a live text becomes the values a bubble draws: sizes, sender, icon,
 * shown text, badges, time and styled text. Most tests build a fixture, change an item through its
 * manager and then compare the BubbleContent made from it. Where a slot has a partner ending in
 * _data, Qt Test runs that one first and then calls the slot once per row. The last test also
 * watches the fixture's MIDI world and alert counter to show that styling has no side effects.
 */
#include <QtTest>
#include <cmath>
#include <limits>

#include "model/standard_colors.h"
#include "transcript/bubble_content.h"
#include "transcript/relative_timestamp_text.h"
#include "transcript_fixture.h"

// Slots that need channels or keywords create their own TranscriptFixture, so nothing stored by
// one test or table row reaches the next.
class TestBubbleContent : public QObject {
    Q_OBJECT

private slots:
    void metricsFollowTheBaseSize_data() {
        QTest::addColumn<double>("s");
        QTest::addColumn<double>("avatar");
        QTest::addColumn<double>("glyph");
        QTest::addColumn<double>("sender");
        QTest::addColumn<double>("meta");
        QTest::addColumn<double>("badge");
        QTest::addColumn<double>("spacing");
        // Avatar, sender, meta and spacing double from base size 14 to 28, but the badge is one
        // point less than the meta size after scaling: 11 - 1 = 10 and 22 - 1 = 21.
        QTest::newRow("28") << 28.0 << 64.0 << 30.4 << 26.0 << 22.0 << 21.0 << 24.0;
        QTest::newRow("14") << 14.0 << 32.0 << 15.2 << 13.0 << 11.0 << 10.0 << 12.0;
        // Text and glyph sizes have lower limits. At 10 the scaled glyph would be about 10.9, the
        // sender 9.3, the meta 7.9 and the badge 6.9, and they are held at 12, 11, 9 and 9. The
        // avatar and the row spacing have no limit at this size and simply shrink with the base.
        QTest::newRow("10: floors")
            << 10.0 << 10 * 32.0 / 14 << 12.0 << 11.0 << 9.0 << 9.0 << 10 * 12.0 / 14;
        // Well above the limits every value is pure scaling: the avatar is 40 * 32 / 14, about
        // 91.4, and the glyph is 19/40 of that, about 43.4.
        QTest::newRow("40") << 40.0 << 40 * 32.0 / 14 << 40 * 32.0 / 14 * 19 / 40 << 40 * 13.0 / 14
                            << 40 * 11.0 / 14 << 40 * 11.0 / 14 - 1 << 40 * 12.0 / 14;
    }

    void metricsFollowTheBaseSize() {
        QFETCH(double, s);
        QFETCH(double, avatar);
        QFETCH(double, glyph);
        QFETCH(double, sender);
        QFETCH(double, meta);
        QFETCH(double, badge);
        QFETCH(double, spacing);
        const BubbleMetrics m = BubbleMetrics::forBaseSize(s);
        QCOMPARE(m.avatarDiameter, avatar);
        QCOMPARE(m.glyphSize, glyph);
        QCOMPARE(m.senderSize, sender);
        QCOMPARE(m.metaSize, meta);
        QCOMPARE(m.badgeSymbolSize, badge);
        QCOMPARE(m.rowSpacing, spacing);
    }

    // A channel's own size counts only when it is finite and greater than zero. Otherwise the size
    // passed in by the view, 17 here, is used.
    void channelSizeOnlyWhenUsable_data() {
        QTest::addColumn<std::optional<double>>("channelSize");
        QTest::addColumn<double>("expected");
        QTest::newRow("absent") << std::optional<double>() << 17.0;
        QTest::newRow("own size") << std::optional<double>(28) << 28.0;
        QTest::newRow("NaN") << std::optional<double>(std::nan("")) << 17.0;
        QTest::newRow("infinite") << std::optional<double>(std::numeric_limits<double>::infinity())
                                  << 17.0;
        QTest::newRow("zero") << std::optional<double>(0) << 17.0;
        QTest::newRow("negative") << std::optional<double>(-3) << 17.0;
    }

    void channelSizeOnlyWhenUsable() {
        QFETCH(std::optional<double>, channelSize);
        QFETCH(double, expected);
        TranscriptFixture f;
        Channel channel = f.addChannel(QStringLiteral("Stage"));
        channel.fontSize = channelSize;
        // forMessage() finds the channel by id in the manager, so the new size must be stored
        // first. forLiveText() below takes the channel itself and must apply the same rule.
        f.channels.updateChannel(channel);

        const BubbleContent content = BubbleContent::forMessage(
            f.message(QStringLiteral("hi"), channel.id), f.channels, std::nullopt, 17.0);
        QCOMPARE(content.metrics.baseSize, expected);
        // A NaN or infinite size must not reach the derived sizes either, since it would spoil the
        // whole row layout.
        QVERIFY(std::isfinite(content.metrics.avatarDiameter));
        QCOMPARE(content.textFont()->pointSize, expected);
        QCOMPARE(BubbleContent::forLiveText(channel, QStringLiteral("x"), 17.0).metrics.baseSize,
                 expected);
    }

    void senderNameAndColour() {
        TranscriptFixture f;
        Channel stage = f.addChannel(QStringLiteral("Stage Left"), QStringLiteral("SL"));
        stage.color = ChannelColor::red;
        f.channels.updateChannel(stage);
        // Read back from the manager, so the colour is compared with the channel that forMessage()
        // looks up.
        const Channel saved = *f.channels.channel(stage.id);

        Message named = f.message(QStringLiteral("a"), stage.id);
        // A name carried by the message wins over the channel's current name.
        named.channelDisplayNameOverride = QStringLiteral("Anna");
        QCOMPARE(BubbleContent::forMessage(named, f.channels, {}, 14).senderName,
                 QStringLiteral("Anna"));

        // An empty override counts as none, so the channel's display name appears: the name
        // followed by the abbreviation in square brackets.
        Message emptyOverride = named;
        emptyOverride.channelDisplayNameOverride = QString();
        const BubbleContent fromChannel =
            BubbleContent::forMessage(emptyOverride, f.channels, {}, 14);
        QCOMPARE(fromChannel.senderName, QStringLiteral("Stage Left [SL]"));
        QCOMPARE(fromChannel.senderColor, saved.displayColor());

        // A deleted channel: the fixed unknown name, standard blue and the view's size.
        Channel big = f.addChannel(QStringLiteral("Big"));
        // 30 differs from the 12 passed in below, so the check on baseSize shows that nothing of
        // the deleted channel's size survives.
        big.fontSize = 30;
        f.channels.updateChannel(big);
        // Made while the channel still exists; after the deletion the message holds an id that
        // finds nothing.
        const Message orphan = f.message(QStringLiteral("b"), big.id);
        f.channels.deleteChannel(big.id);
        const BubbleContent gone = BubbleContent::forMessage(orphan, f.channels, {}, 12);
        QCOMPARE(gone.senderName, QStringLiteral("未知频道"));
        QCOMPARE(gone.senderColor, standardColor(StandardColor::blue));
        QCOMPARE(gone.metrics.baseSize, 12.0);
        QVERIFY(!gone.textFont());
        QVERIFY(!gone.channel);
    }

    // The order of choice for a message is the channel's own icon, then the icon of the group it
    // was posted in. The selected group's icon is used only for a message that has no group id.
    void avatarIcon() {
        TranscriptFixture f;
        // An icon of nothing but white space counts as no icon, which lets the group icons below
        // come into play.
        const Channel blank = f.addChannel(QStringLiteral("Blank"), {}, QStringLiteral("  "));
        const Channel own = f.addChannel(QStringLiteral("Own"), {}, QStringLiteral(" sf:mic "));
        const Group posted = f.addGroup(QStringLiteral("Posted"), {blank.id}, QStringLiteral("🎤"));
        const Group selected =
            f.addGroup(QStringLiteral("Selected"), {blank.id}, QStringLiteral("sf:star"));

        // Given as stored: trimming is the glyph's business.
        QCOMPARE(BubbleContent::forMessage(f.message({}, own.id), f.channels, selected.id, 14)
                     .avatarIcon,
                 QStringLiteral(" sf:mic "));

        // Both groups have an icon here, so the result shows that the message's own group beats
        // the selected one.
        Message inGroup = f.message({}, blank.id);
        inGroup.groupId = posted.id;
        QCOMPARE(BubbleContent::forMessage(inGroup, f.channels, selected.id, 14).avatarIcon,
                 QStringLiteral("🎤"));
        QCOMPARE(BubbleContent::forMessage(f.message({}, blank.id), f.channels, selected.id, 14)
                     .avatarIcon,
                 QStringLiteral("sf:star"));

        // A group id that no longer finds a group gives no icon. It does not fall back to the
        // selected group, although that one has an icon.
        Message unknownGroup = f.message({}, blank.id);
        unknownGroup.groupId = QUuid::createUuid();
        QVERIFY(!BubbleContent::forMessage(unknownGroup, f.channels, selected.id, 14).avatarIcon);
        QVERIFY(!BubbleContent::forMessage(f.message({}, blank.id), f.channels, {}, 14).avatarIcon);

        // The blank rule holds for group icons too: a lone newline leaves the row without an icon.
        Group blankGroup = selected;
        blankGroup.icon = QStringLiteral("\n");
        f.channels.updateGroup(blankGroup);
        QVERIFY(!BubbleContent::forMessage(f.message({}, blank.id), f.channels, selected.id, 14)
                     .avatarIcon);

        // The live row: the channel's icon trimmed, never the group's.
        QCOMPARE(BubbleContent::forLiveText(own, QStringLiteral("x"), 14).avatarIcon,
                 QStringLiteral("sf:mic"));
        QVERIFY(!BubbleContent::forLiveText(blank, QStringLiteral("x"), 14).avatarIcon);
    }

    // Each row sets the message flags and names the text and badges expected, in drawing order. An
    // automated message adds no badge symbol to the list; it is reported through a flag of its
    // own.
    void shownTextAndBadges_data() {
        QTest::addColumn<std::optional<QString>>("translation");
        QTest::addColumn<bool>("keyboard");
        QTest::addColumn<bool>("gesture");
        QTest::addColumn<bool>("automation");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("badges");

        const std::optional<QString> none;
        QTest::newRow("plain") << none << false << false << false << "hello" << QStringList();
        // An empty translation is treated like a missing one, so the original text stays visible
        // and no translate badge appears.
        QTest::newRow("empty translation") << std::optional<QString>(QString()) << false << false
                                           << false << "hello" << QStringList();
        QTest::newRow("translated") << std::optional<QString>(QStringLiteral("hola")) << false
                                    << false << false << "hola" << QStringList{"translate"};
        QTest::newRow("typed") << none << true << false << false << "hello"
                               << QStringList{"keyboard"};
        // The gesture badge replaces the keyboard badge when both flags are set.
        QTest::newRow("gesture and typed")
            << none << true << true << false << "hello" << QStringList{"hand.raised.fill"};
        // The translate badge comes before the gesture badge.
        QTest::newRow("translated gesture, automated")
            << std::optional<QString>(QStringLiteral("hola")) << false << true << true << "hola"
            << QStringList{"translate", "hand.raised.fill"};
    }

    void shownTextAndBadges() {
        QFETCH(std::optional<QString>, translation);
        QFETCH(bool, keyboard);
        QFETCH(bool, gesture);
        QFETCH(bool, automation);
        QFETCH(QString, shown);
        QFETCH(QStringList, badges);
        TranscriptFixture f;
        Message m = f.message(QStringLiteral("hello"), std::nullopt);
        m.translatedText = translation;
        m.isKeyboardInput = keyboard;
        m.isGestureInput = gesture;
        m.triggeredAutomation = automation;

        const BubbleContent content = BubbleContent::forMessage(m, f.channels, {}, 14);
        QCOMPARE(content.shownText, shown);
        // The expected flag is derived from the badge list, so the two cannot disagree in any row.
        QCOMPARE(content.translated, badges.contains(QStringLiteral("translate")));
        QCOMPARE(content.badgeSymbols, badges);
        QCOMPARE(content.showsAutomationBadge, automation);
    }

    // The second argument of timeText() switches between relative and clock time, and the third
    // picks English over Chinese.
    void timeText() {
        TranscriptFixture f;
        const Message m = f.message(QStringLiteral("hi"), std::nullopt);
        const BubbleContent content = BubbleContent::forMessage(m, f.channels, {}, 14);
        const QDateTime now = m.timestamp;

        QCOMPARE(content.timeText(now, true, true), QStringLiteral("A Few Seconds Ago"));
        QCOMPARE(content.timeText(now, true, false), QStringLiteral("几秒钟前"));
        // 9.9 seconds still reads as a few seconds. From exactly 10 seconds on, the text gives the
        // number.
        QCOMPARE(content.timeText(now.addMSecs(9900), true, true),
                 QStringLiteral("A Few Seconds Ago"));
        QCOMPARE(content.timeText(now.addSecs(10), true, true), QStringLiteral("10 Seconds Ago"));
        QCOMPARE(content.timeText(now.addSecs(10), true, false), QStringLiteral("10秒钟前"));
        // Off: the clock time, whatever the age.
        QCOMPARE(content.timeText(now.addSecs(3600), false, true), clockTimeText(m.timestamp));

        const Channel channel = f.addChannel(QStringLiteral("Stage"));
        // A live row has no finished time to show, so its text is empty even with relative time
        // on.
        QVERIFY(BubbleContent::forLiveText(channel, QStringLiteral("x"), 14)
                    .timeText(now, true, true)
                    .isEmpty());
    }

    // Masking comes first, so a keyword that is also a masked word is not highlighted.
    void masksBeforeHighlighting() {
        TranscriptFixture f;
        const Keyword shit = f.addKeyword(QStringLiteral("shit"));
        const Keyword cue = f.addKeyword(QStringLiteral("cue"));
        const Message m = f.message(QStringLiteral("Shit, cue the light"), std::nullopt);
        const BubbleContent content = BubbleContent::forMessage(m, f.channels, {}, 14);

        const StyledText masked = content.styledText(f.keywords, true);
        // Each masked letter becomes one full-width asterisk, so the length is unchanged and "cue"
        // still starts at offset 6.
        QCOMPARE(masked.text(), QStringLiteral("＊＊＊＊, cue the light"));
        QVERIFY(!masked.attributesAt(0).foreground);
        QCOMPARE(masked.attributesAt(6).foreground, cue.displayColor());

        const StyledText plain = content.styledText(f.keywords, false);
        QCOMPARE(plain.text(), m.text);
        // The keyword is stored in lower case and the text has "Shit", so matching ignores case.
        QCOMPARE(plain.attributesAt(0).foreground, shit.displayColor());
        // Without a channel the text is the system font at the window's size.
        QCOMPARE(plain.attributesAt(10).font->pointSize, 14.0);
        QVERIFY(plain.attributesAt(10).font->isSystemFont());
    }

    // Drawing rows only styles the text: no keyword alert, no MIDI note.
    void drawingAnnouncesNothing() {
        TranscriptFixture f;
        Keyword note = f.addKeyword(QStringLiteral("go"));
        // Alert and MIDI are both switched on; without them the zero counts below would prove
        // nothing.
        note.triggerAlert = true;
        note.triggerMIDI = true;
        note.midiChannel = 1;
        note.midiNote = 60;
        f.keywords.updateKeyword(note);

        for (int i = 0; i < 100; ++i) {
            const Message m = f.message(QStringLiteral("go %1").arg(i), std::nullopt);
            // The keyword occurs in each text and the styled result is thrown away, because only
            // the side effects of making it matter here.
            BubbleContent::forMessage(m, f.channels, {}, 14).styledText(f.keywords, true);
        }
        QCOMPARE(f.world->sent().size(), 0);
        QCOMPARE(f.alerts, 0);

        // The same keyword does announce itself when a finished message is detected.
        f.keywords.highlightKeywords(QStringLiteral("go"), std::nullopt, 14);
        QVERIFY(f.world->sent().size() > 0);
        QCOMPARE(f.alerts, 1);
    }
};

// Starts a core application without a GUI. The include after it is needed because the Q_OBJECT
// class is declared in a .cpp file, so its moc output must be compiled here.
QTEST_GUILESS_MAIN(TestBubbleContent)
#include "tst_bubble_content.moc"
