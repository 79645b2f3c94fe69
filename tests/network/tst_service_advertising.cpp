/*
 * Checks, mostly table by table, how a stored on/off switch, port and wished name are read into
 * the settings a service advertises with, and how a permission probe starts and ends. The name
 * rows feed sanitizedBroadcastName directly; the settings rows go through a store and
 * AdvertisedServiceSettings::read, which has to arrive at the same kind of name. The resulting
 * settings are then compared with a listener's port and name to tell whether it may stay. The
 * probe tests drive a fake clock by hand and count browses in a fake registry, so their timing
 * does not depend on the machine.
 */
#include <QTest>
#include <chrono>

#include "fake_clock.h"
#include "fake_service_registry.h"
#include "fixed_computer_name_source.h"
#include "network/advertised_service_profile.h"
#include "network/broadcast_name.h"
#include "network/permission_probe.h"
#include "platform/console.h"
#include "platform/serial_queue.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

using namespace std::chrono_literals;

namespace {

// A small value the data tables can hold as a column; profileFor turns it into the real profile
// once a row is fetched.
enum class Profile { lanSharing, wendrel };

// Returns the shared profile by reference, so the tests use the same keys, probe time and service
// type as the code under test. Any value other than lanSharing yields the wendrel profile.
const AdvertisedServiceProfile& profileFor(Profile profile) {
    return profile == Profile::lanSharing ? AdvertisedServiceProfile::lanSharing()
                                          : AdvertisedServiceProfile::wendrel();
}

}  // namespace

// QTest columns and QFETCH pass values through Qt's meta-type system, which has to know this enum.
// The macro specialises a Qt template, so it must stand outside the unnamed namespace and before
// the first addColumn<Profile>.
Q_DECLARE_METATYPE(Profile)

// How a service's wish, port and switch become what it advertises, and the permission probe
// that runs while its listener comes up.
class TestServiceAdvertising : public QObject {
    Q_OBJECT

private:
    // Rows that store nothing expect the defaults, so the path a row takes from here must not hold
    // what an earlier row stored.
    SettingsTestFolder m_folder;

private slots:
    void broadcastNameFromTheWish_data() {
        QTest::addColumn<QString>("wish");
        QTest::addColumn<QString>("computerName");
        QTest::addColumn<QString>("name");
        const QString studio = QStringLiteral("Studio Mac");
        // Trimming has to come before the suffix check: with the two trailing spaces still there,
        // the wish would not end in .local.
        QTest::newRow("trimmed, .local dropped")
            << QStringLiteral("  Studio.local  ") << studio << QStringLiteral("Studio");
        QTest::newRow(".local in any case")
            << QStringLiteral("studio.LOCAL") << studio << QStringLiteral("studio");
        QTest::newRow("space") << QStringLiteral("Stage Left") << studio
                               << QStringLiteral("Stage-Left");
        // Space, hyphen and space would give three hyphens in a row; the run shrinks to one.
        QTest::newRow("runs of - shrink")
            << QStringLiteral("a - b") << studio << QStringLiteral("a-b");
        QTest::newRow("accented letter stays, symbol goes")
            << QStringLiteral("Bühne #2") << studio << QStringLiteral("Bühne-2");
        // A wish that is not empty but has no usable character goes straight to the fixed name,
        // although a computer name is available here. Compare the .local row below, where the wish
        // is empty before any character is replaced and the computer name is taken.
        QTest::newRow("nothing left")
            << QStringLiteral("***") << studio << QStringLiteral("Murmelot-Mac");
        QTest::newRow("underscores stay")
            << QStringLiteral("_x_") << studio << QStringLiteral("_x_");
        QTest::newRow(".local alone takes the computer name")
            << QStringLiteral(".local") << studio << QStringLiteral("Studio-Mac");
        QTest::newRow("empty wish takes the computer name")
            << QString() << studio << QStringLiteral("Studio-Mac");
        QTest::newRow("blank wish on a computer without a name")
            << QStringLiteral("  \n") << QString() << QStringLiteral("Murmelot-Mac");
        // The suffix is dropped from a wish but not from the computer's name, where the dot is
        // replaced like any other symbol.
        QTest::newRow("computer name is not stripped of .local")
            << QString() << QStringLiteral("box.local") << QStringLiteral("box-local");
        // The space, the emoji and the next space collapse into one hyphen; the dot in 1.2 becomes
        // another.
        QTest::newRow("emoji and dots become -")
            << QStringLiteral("FOH 🎤 v1.2") << studio << QStringLiteral("FOH-v1-2");
        QTest::newRow("CJK stays")
            << QStringLiteral("舞台 左") << studio << QStringLiteral("舞台-左");
        QTest::newRow("70 letters keep 63")
            << QString(70, QLatin1Char('a')) << studio << QString(63, QLatin1Char('a'));
        // The cut is in UTF-8 bytes: the daemon refuses a longer label.
        QTest::newRow("40 two-byte letters keep 31")
            << QString(40, QChar(0x00FC)) << studio << QString(31, QChar(0x00FC));
        // This character takes three bytes in UTF-8, so 21 of them fill the 63 bytes exactly. In
        // the row above, 31 two-byte letters make 62 bytes and a 32nd would make 64.
        QTest::newRow("30 CJK characters keep 21")
            << QString(30, QChar(0x821E)) << studio << QString(21, QChar(0x821E));
        // The plain u would still fit as byte 63, but its combining mark needs two more bytes.
        // Both go, leaving 62 letters, rather than a u that has lost its mark.
        QTest::newRow("a letter with its combining mark is never split")
            << QString(62, QLatin1Char('a')) + QStringLiteral("u\u0308") << studio
            << QString(62, QLatin1Char('a'));
        // The space becomes a hyphen, giving 64 bytes. The cut at 63 removes the b and leaves the
        // hyphen last, so trimming must happen again after the cut.
        QTest::newRow("- at the cut is trimmed after it")
            << QString(62, QLatin1Char('a')) + QStringLiteral(" b") << studio
            << QString(62, QLatin1Char('a'));
    }
    void broadcastNameFromTheWish() {
        QFETCH(QString, wish);
        QFETCH(QString, computerName);
        QFETCH(QString, name);
        const FixedComputerNameSource names(computerName);
        const QString result = sanitizedBroadcastName(wish, names);
        QCOMPARE(result, name);
        // Measured in UTF-8 bytes, not in QString's UTF-16 units, which would count 31 for a name
        // of 62 bytes.
        QVERIFY(result.toUtf8().size() <= kMaxBroadcastNameBytes);
    }

    void settingsAsTheServiceReadsThem_data() {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QVariant>("storedEnabled");  // invalid: nothing stored
        QTest::addColumn<QVariant>("storedPort");
        QTest::addColumn<QVariant>("storedWish");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        // A default-constructed QVariant is invalid, which makes the test skip setValue for that
        // key.
        const QVariant none;
        const auto lan = Profile::lanSharing;
        const auto link = Profile::wendrel;
        const QString computer = QStringLiteral("Studio-Mac");
        QTest::newRow("LAN defaults: on, 38383")
            << lan << none << none << none << true << 38383 << computer;
        QTest::newRow("link defaults: off, 38384")
            << link << none << none << none << false << 38384 << computer;
        // The two switches lean opposite ways. LAN sharing is on unless a real boolean false is
        // stored; the link is off unless a real boolean true is stored. Numbers and texts are not
        // converted, so in the rows below a 0 or "false" leaves LAN sharing on and a 1 or "true"
        // leaves the link off.
        QTest::newRow("LAN off only for a stored false")
            << lan << QVariant(false) << none << none << false << 38383 << computer;
        QTest::newRow("LAN on for a number 0")
            << lan << QVariant(qint64(0)) << none << none << true << 38383 << computer;
        QTest::newRow("LAN on for a text") << lan << QVariant(QStringLiteral("false")) << none
                                           << none << true << 38383 << computer;
        QTest::newRow("link on for a stored true")
            << link << QVariant(true) << none << none << true << 38384 << computer;
        QTest::newRow("link off for a number 1")
            << link << QVariant(qint64(1)) << none << none << false << 38384 << computer;
        QTest::newRow("link off for a text") << link << QVariant(QStringLiteral("true")) << none
                                             << none << false << 38384 << computer;
        // Ports outside 1 to 65535 fall back to the profile's own default, here 38384.
        QTest::newRow("port 0") << link << QVariant(true) << QVariant(qint64(0)) << none << true
                                << 38384 << computer;
        QTest::newRow("port -1") << link << QVariant(true) << QVariant(qint64(-1)) << none << true
                                 << 38384 << computer;
        QTest::newRow("port 65536") << link << QVariant(true) << QVariant(qint64(65536)) << none
                                    << true << 38384 << computer;
        // The range must be checked before narrowing to 16 bits: 70000 would otherwise wrap to
        // 4464 and look like a valid port.
        QTest::newRow("port 70000")
            << lan << none << QVariant(qint64(70000)) << none << true << 38383 << computer;
        QTest::newRow("port 1 kept")
            << lan << none << QVariant(qint64(1)) << none << true << 1 << computer;
        QTest::newRow("port 65535 kept") << link << QVariant(true) << QVariant(qint64(65535))
                                         << none << true << 65535 << computer;
        // QVariant could convert this text to 4000, but a port counts only when stored as a
        // number.
        QTest::newRow("port stored as text")
            << lan << none << QVariant(QStringLiteral("4000")) << none << true << 38383 << computer;
        QTest::newRow("wish sanitised")
            << link << QVariant(true) << none << QVariant(QStringLiteral("Stage Left")) << true
            << 38384 << QStringLiteral("Stage-Left");
        // The number 7 is not turned into the name "7"; it is treated as no wish, so the
        // computer's name is used.
        QTest::newRow("wish of another type")
            << lan << none << none << QVariant(qint64(7)) << true << 38383 << computer;
    }
    void settingsAsTheServiceReadsThem() {
        QFETCH(Profile, profile);
        QFETCH(QVariant, storedEnabled);
        QFETCH(QVariant, storedPort);
        QFETCH(QVariant, storedWish);
        QFETCH(bool, enabled);
        QFETCH(int, port);
        QFETCH(QString, name);
        const AdvertisedServiceProfile& p = profileFor(profile);
        SettingsStore store(m_folder.freshPath());
        // Registered before anything is stored, for both profiles' rows alike; the rows without
        // stored values are read against these defaults.
        store.registerDefaults(AdvertisedServiceProfile::registeredDefaults());
        if (storedEnabled.isValid())
            store.setValue(p.enabledKey, storedEnabled);
        if (storedPort.isValid())
            store.setValue(p.portKey, storedPort);
        if (storedWish.isValid())
            store.setValue(p.broadcastNameKey, storedWish);
        const FixedComputerNameSource names(QStringLiteral("Studio Mac"));
        const AdvertisedServiceSettings settings = AdvertisedServiceSettings::read(p, store, names);
        QCOMPARE(settings.enabled, enabled);
        QCOMPARE(int(settings.port), port);
        QCOMPARE(settings.broadcastName, name);
    }

    // A listener is kept when it exists and both its port and its name match the settings, which
    // are fixed at 38384 and Stage-Left. The other rows break one of these conditions at a time,
    // except the last, which has neither port nor name.
    void unchangedSettingsKeepTheListener_data() {
        QTest::addColumn<bool>("hasListener");
        QTest::addColumn<int>("activePort");      // 0: none
        QTest::addColumn<QString>("activeName");  // null: none
        QTest::addColumn<bool>("served");
        QTest::newRow("same port and name") << true << 38384 << "Stage-Left" << true;
        QTest::newRow("no listener (its start failed)") << false << 38384 << "Stage-Left" << false;
        QTest::newRow("other port") << true << 38385 << "Stage-Left" << false;
        QTest::newRow("other name") << true << 38384 << "Stage-Right" << false;
        QTest::newRow("never started") << true << 0 << QString() << false;
    }
    void unchangedSettingsKeepTheListener() {
        QFETCH(bool, hasListener);
        QFETCH(int, activePort);
        QFETCH(QString, activeName);
        QFETCH(bool, served);
        const AdvertisedServiceSettings settings{true, 38384, QStringLiteral("Stage-Left")};
        // The table's 0 and null string stand for absent values, since the columns hold plain
        // types; isServedBy must see them as empty optionals.
        const std::optional<quint16> port =
            activePort ? std::optional<quint16>(quint16(activePort)) : std::nullopt;
        const std::optional<QString> name =
            activeName.isNull() ? std::nullopt : std::optional<QString>(activeName);
        QCOMPARE(settings.isServedBy(hasListener, port, name), served);
    }

    void aRunningProbeIsNotStartedAgain() {
        const AdvertisedServiceProfile& profile = AdvertisedServiceProfile::wendrel();
        FakeServiceRegistry registry;
        FakeClock clock;
        // Declared before the probe, as are the registry and the clock, so that all three are
        // destroyed after the probe that was given them.
        SerialQueue queue(profile.queueLabel);
        PermissionProbe probe(profile, registry, clock, queue.context());
        probe.start();
        probe.start();
        QCOMPARE(registry.browsesStarted(profile.serviceType), 1);
        QCOMPARE(registry.activeBrowses(profile.serviceType), 1);
        // Stopping one millisecond short pins the end to the exact probe time: for a probe of 2 s
        // it still runs at 1999 ms and is over at 2000 ms.
        clock.advance(profile.probeTime - 1ms);
        QVERIFY(probe.isRunning());
        clock.advance(1ms);
        QVERIFY(!probe.isRunning());
        QCOMPARE(registry.activeBrowses(profile.serviceType), 0);
        probe.start();  // a later start of the listener probes again
        QCOMPARE(registry.browsesStarted(profile.serviceType), 2);
    }

    // Stop and start within the probe time: the first probe's end still comes at its own
    // time and cancels the second one early.
    void aRestartedProbeEndsAtTheFirstProbesTime_data() {
        QTest::addColumn<Profile>("profile");
        QTest::newRow("LAN sharing, 1.5 s") << Profile::lanSharing;
        QTest::newRow("plug-in link, 2.0 s") << Profile::wendrel;
    }
    void aRestartedProbeEndsAtTheFirstProbesTime() {
        QFETCH(Profile, profile);
        const AdvertisedServiceProfile& p = profileFor(profile);
        FakeServiceRegistry registry;
        FakeClock clock;
        SerialQueue queue(p.queueLabel);
        PermissionProbe probe(p, registry, clock, queue.context());
        probe.start();
        clock.advance(1s);
        probe.stop();
        QCOMPARE(registry.activeBrowses(p.serviceType), 0);
        probe.start();
        QCOMPARE(registry.browsesStarted(p.serviceType), 2);
        QCOMPARE(registry.activeBrowses(p.serviceType), 1);
        // The clock now stands at the first probe's end, counted from the first start. With 1.5 s
        // the second probe has run for just 0.5 s, with 2 s for 1 s, and it is cancelled all the
        // same.
        clock.advance(p.probeTime - 1s);
        QVERIFY(!probe.isRunning());
        QCOMPARE(registry.activeBrowses(p.serviceType), 0);
        clock.advance(1s);  // the second probe's own end finds nothing left to do
        QVERIFY(!probe.isRunning());
        QCOMPARE(registry.browsesStarted(p.serviceType), 2);
    }

    void aFailedProbeWritesOneLine_data() {
        QTest::addColumn<Profile>("profile");
        QTest::addColumn<QString>("line");
        QTest::newRow("LAN sharing")
            << Profile::lanSharing << "ℹ️ Local network permission probe: Daemon not running";
        QTest::newRow("plug-in link")
            << Profile::wendrel
            << "ℹ️ Wendrel local network permission probe: Daemon not running";
    }
    void aFailedProbeWritesOneLine() {
        QFETCH(Profile, profile);
        QFETCH(QString, line);
        const AdvertisedServiceProfile& p = profileFor(profile);
        FakeServiceRegistry registry;
        // Has to be set before start(), which is when the probe begins its browse.
        registry.setBrowseFailure(ServiceDiscoveryError::make(
            ServiceDiscoveryError::daemonNotRunning, QStringLiteral("Daemon not running")));
        FakeClock clock;
        SerialQueue queue(p.queueLabel);
        ConsoleCapture console;
        PermissionProbe probe(p, registry, clock, queue.context());
        probe.start();
        // The line need not be there when start() returns, so the test waits for it before
        // comparing its exact text, which differs by profile.
        QTRY_COMPARE_WITH_TIMEOUT(console.count(QStringLiteral("permission probe: ")), 1, 10000);
        QCOMPARE(console.lines().filter(QStringLiteral("permission probe: ")), QStringList{line});
        QVERIFY(probe.isRunning());  // a failed probe still ends at its time
        clock.advance(p.probeTime);
        QVERIFY(!probe.isRunning());
        // An empty task sent through the serial queue lets work queued before it finish, so a
        // second line written at the probe's end would show in the last count.
        queue.sync([] {});
        QCOMPARE(console.count(QStringLiteral("permission probe: ")), 1);
    }
};

QTEST_MAIN(TestServiceAdvertising)
#include "tst_service_advertising.moc"
