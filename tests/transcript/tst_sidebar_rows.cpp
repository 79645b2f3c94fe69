// The pure rules of a sidebar row: the level meter, the sizes, the badge and the source
// labels.
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>

#include "recognition/audio_device.h"
#include "transcript/level_meter.h"
#include "transcript/sidebar_row_metrics.h"
#include "transcript/source_label.h"

// Pins down the numbers and strings that a sidebar row is built from, calling static functions
// without creating a widget. Three meter and badge checks and the label check are table driven: Qt
// Test runs the slot with the `_data` suffix first, then calls its partner once per row, and
// QFETCH reads the columns by name and type. A column renamed or retyped in one slot must
// therefore change in the other too. Row sizes and fallback symbols use fixed inputs instead. In
// the label check, the results of the device name and symbol lookups are passed on to build the
// source line.
class TestSidebarRows : public QObject {
    Q_OBJECT

private slots:
    void meterLights_data() {
        QTest::addColumn<float>("level");
        QTest::addColumn<int>("lit");
        // The logarithm of zero is minus infinity, so silence has to end at 0 lit segments, not at
        // a converted infinity.
        QTest::newRow("silence") << 0.0f << 0;
        QTest::newRow("full scale") << 1.0f << 14;
        QTest::newRow("louder than full scale") << 4.0f << 14;
        // Converting an infinite float to int is undefined in C++, so the level has to be limited
        // before it becomes a count.
        QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 14;
        // The expected counts fit a scale from -60 to 0 dB cut into 14 segments and rounded down:
        // (-20 + 60) / 60 * 14 = 9.33, so 9 light up.
        QTest::newRow("-20 dB") << 0.1f << 9;
        QTest::newRow("-60 dB") << 0.001f << 0;
        // About -56.5 dB gives 0.82 of a segment. Rounding to nearest would light one; the row
        // demands 0.
        QTest::newRow("just above -60 dB") << 0.0015f << 0;
        // About -6.02 dB gives 12.6 segments, which again must drop to 12 and not round up to 13.
        QTest::newRow("-6 dB") << 0.5f << 12;
        // NaN fails every ordered comparison, so a plain range clamp lets it through. It must
        // still come out as 0.
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0;
        QTest::newRow("negative") << -0.5f << 0;
    }

    void meterLights() {
        QFETCH(float, level);
        QFETCH(int, lit);
        QCOMPARE(LevelMeter::litSegments(level), lit);
    }

    void meterGeometry_data() {
        QTest::addColumn<double>("fontSize");
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("segmentWidth");
        QTest::addColumn<double>("segmentHeight");
        QTest::newRow("fs 14, clamped up") << 14.0 << 196.0 << (196.0 - 26) / 14 << 2.2;
        // The height column holds the raw product, 20 * 0.072 = 1.44; the check clamps it to 2.2
        // before comparing.
        QTest::newRow("fs 20") << 20.0 << 232.0 << (232.0 - 26) / 14 << 20 * 0.072;
        QTest::newRow("fs 30, clamped down") << 30.0 << 276.0 << (276.0 - 26) / 14 << 2.2;
    }

    void meterGeometry() {
        QFETCH(double, fontSize);
        QFETCH(double, width);
        QFETCH(double, segmentWidth);
        QFETCH(double, segmentHeight);
        QCOMPARE(LevelMeter::width(fontSize), width);
        // The expected width is itself a rounded division, so a small absolute tolerance is used
        // in place of QCOMPARE's much tighter relative one.
        QVERIFY(std::abs(LevelMeter::segmentWidth(fontSize) - segmentWidth) < 1e-9);
        QVERIFY(std::abs(LevelMeter::segmentHeight(fontSize) -
                         std::clamp(segmentHeight, 2.2, 3.6)) < 1e-9);
        // A literal cross-check of the formula in the table: (196 - 26) / 14 = 12.142857. It
        // ignores the fetched row and so repeats for each one.
        QVERIFY(std::abs(LevelMeter::segmentWidth(14) - 12.142857) < 1e-5);
    }

    void rowSizes() {
        const SidebarRowMetrics channel = SidebarRowMetrics::channelRow(14, false);
        QCOMPARE(channel.spacing, 12.0);
        QCOMPARE(channel.circleDiameter, 32.0);
        QCOMPARE(channel.glyphSize, 15.2);
        QCOMPARE(channel.dotDiameter, 8.0);
        QCOMPARE(channel.dotShiftTrailing, 5.0);
        QCOMPARE(channel.nameFont, 13.0);
        QCOMPARE(channel.sourceFont, 11.0);
        QCOMPARE(channel.badgeFont, 10.0);
        QCOMPARE(channel.rowPaddingLeading, 10.0);
        QCOMPARE(channel.rowPaddingVertical, 5.0);
        // QCOMPARE's tolerance for doubles is relative, so against 0.0 only an exact zero passes.
        QCOMPARE(channel.rowPaddingTrailing, 0.0);
        QCOMPARE(channel.outerPaddingVertical, 1.0);
        // At the same font size a group's badge text is one unit larger than a channel's, 11
        // against 10.
        QCOMPARE(SidebarRowMetrics::groupRow(14).badgeFont, 11.0);
        QCOMPARE(SidebarRowMetrics::groupRow(14).rowPaddingTrailing, 0.0);
        // The network mark needs room at the trailing end.
        QCOMPARE(SidebarRowMetrics::channelRow(14, true).rowPaddingTrailing, 21.0);
        // Small fonts stop at the minimum sizes.
        const SidebarRowMetrics small = SidebarRowMetrics::channelRow(6, true);
        QCOMPARE(small.circleDiameter, 22.0);
        QCOMPARE(small.glyphSize, 12.0);
        QCOMPARE(small.dotDiameter, 6.0);
        QCOMPARE(small.sourceFont, 9.0);
        QCOMPARE(small.rowPaddingTrailing, 14.0);
    }

    void badge_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // QString equality treats null and empty alike, so either result passes for a count of
        // zero.
        QTest::newRow("none") << 0 << QString();
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        // 99 is the last count shown as a number; from 100 on the text stays "99+".
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("many") << 12345 << "99+";
    }

    void badge() {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(SidebarRowMetrics::badgeText(count), text);
    }

    void labels_data() {
        QTest::addColumn<std::optional<QString>>("uid");
        QTest::addColumn<std::optional<int>>("input");
        QTest::addColumn<bool>("wendrel");
        QTest::addColumn<QString>("deviceName");
        QTest::addColumn<QString>("lineZh");
        QTest::addColumn<QString>("lineEn");
        using U = std::optional<QString>;
        using I = std::optional<int>;
        // The plug-in flag wins over the device: neither the listed "usb-mic" nor input 2 shows up
        // in the name or the line.
        QTest::newRow("plug-in") << U("usb-mic") << I(2) << true << "VST Wendrel"
                                 << "VST Wendrel"
                                 << "VST Wendrel";
        // The flag also beats a LAN prefix, which would otherwise take the name from the UID.
        QTest::newRow("plug-in with a LAN UID")
            << U("lan-source:ipad") << I() << true << "VST Wendrel"
            << "VST Wendrel"
            << "VST Wendrel";
        QTest::newRow("no UID") << U() << I() << false << "默认输入设备"
                                << "默认输入设备 · 默认通道"
                                << "默认输入设备 · Default Channel";
        QTest::newRow("listed device, input 3") << U("usb-mic") << I(3) << false << "USB Mic"
                                                << "USB Mic · 通道 3"
                                                << "USB Mic · Ch 3";
        // The UID matches no device in the list, so the default input's name is used, yet the
        // stored input number is kept and printed as it is.
        QTest::newRow("unlisted device") << U("gone") << I(1) << false << "默认输入设备"
                                         << "默认输入设备 · 通道 1"
                                         << "默认输入设备 · Ch 1";
        // Only spaces follow the prefix, so the name falls back to the channel's own, which
        // labels() sets to "Booth".
        QTest::newRow("network, blank rest") << U("lan-network:   ") << I() << false << "Booth"
                                             << "Booth"
                                             << "Booth";
        // Spaces around the name after the prefix are trimmed.
        QTest::newRow("network") << U("lan-network: Stage Mac ") << I() << false << "Stage Mac"
                                 << "Stage Mac"
                                 << "Stage Mac";
        // The device name still comes from the UID, but the source line must be empty in both
        // languages.
        QTest::newRow("LAN source: no line") << U("lan-source:studio ipad") << I() << false
                                             << "studio ipad" << QString() << QString();
    }

    void labels() {
        QFETCH(std::optional<QString>, uid);
        QFETCH(std::optional<int>, input);
        QFETCH(bool, wendrel);
        QFETCH(QString, deviceName);
        QFETCH(QString, lineZh);
        QFETCH(QString, lineEn);
        Channel channel;
        channel.name = QStringLiteral("Booth");
        channel.audioDeviceUID = uid;
        channel.audioInputChannel = input;
        channel.wendrelEnabled = wendrel;
        AudioDevice device;
        device.id = QStringLiteral("usb-mic");
        device.name = QStringLiteral("USB Mic");
        // The list holds a single device, "usb-mic", so any other UID exercises the fallback
        // paths.
        const QString label = SourceLabel::deviceName(channel, {device});
        QCOMPARE(label, deviceName);
        const QString symbol = SourceLabel::fallbackSymbol(channel);
        // The row gives LAN channels a connection state; others have none.
        const std::optional<bool> connected = uid && uid->startsWith(QStringLiteral("lan-"))
                                                  ? std::optional<bool>(false)
                                                  : std::nullopt;
        // The last argument picks the language, false for Chinese and true for English; all else
        // is equal in the two calls.
        QCOMPARE(SourceLabel::sourceLine(channel, label, symbol, connected, false), lineZh);
        QCOMPARE(SourceLabel::sourceLine(channel, label, symbol, connected, true), lineEn);
    }

    // One channel is reused and only its UID changes, so each symbol must follow from the current
    // UID. The first check covers a channel with no UID set.
    void fallbackSymbols() {
        Channel channel;
        QCOMPARE(SourceLabel::fallbackSymbol(channel), QStringLiteral("person.fill"));
        channel.audioDeviceUID = QStringLiteral("lan-source:x");
        QCOMPARE(SourceLabel::fallbackSymbol(channel), QStringLiteral("iphone.gen3"));
        channel.audioDeviceUID = QStringLiteral("lan-network:x");
        QCOMPARE(SourceLabel::fallbackSymbol(channel), QStringLiteral("globe"));
    }
};

// Starts a QCoreApplication without a GUI, so code tested here must not need fonts, pixmaps or a
// display. The moc include has to follow the class because Q_OBJECT is used inside a source file.
QTEST_GUILESS_MAIN(TestSidebarRows)
#include "tst_sidebar_rows.moc"
