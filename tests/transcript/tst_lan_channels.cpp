// Channels fed from other hosts: their connection state and the upkeep that keeps
// LAN-source channels keyed, named and coloured after the host they belong to.
#include <QSignalSpy>
#include <QTest>

#include "fake_clock.h"
#include "model/channel_manager.h"
#include "model/lan_source_key.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"
#include "transcript/lan_channels.h"

namespace {

using Host = LANSourceBrowser::HostSession;

// This machine's own name, passed to both functions under test. Rows that spell it differently,
// such as " SHOW HOST " or "showhost", rely on it being compared by folded key.
const QString kLocal = QStringLiteral("Show Host");

// The colour is optional because a host may publish a channel without one.
LANSharedChannel sharedChannel(const QString& id, const QString& name,
                               std::optional<LANSharedColor> color = std::nullopt) {
    return LANSharedChannel{id, name, color};
}

// A host sharing one group; `defaultSource` adds its default-source channel.
Host host(const QString& name, bool connected, bool defaultSource,
          const QString& sourceName = QStringLiteral("Microphone"),
          std::optional<LANSharedColor> color = std::nullopt) {
    LANSharedGroup group;
    group.id = QStringLiteral("g1");
    group.name = QStringLiteral("Crew");
    // This channel is present in every host made here, so a host without a default source still
    // shares something and differs only in that one respect.
    group.channels.append(sharedChannel(QStringLiteral("host|channel|c1"), QStringLiteral("Lead")));
    if (defaultSource)
        group.channels.append(
            sharedChannel(QStringLiteral("host|channel|source-default"), sourceName, color));
    // The id comes from the lower-cased name without folding, so "Studio iPad" and "studio-ipad"
    // get different ids although their match keys are equal. The sources are derived from the same
    // group, which keeps the two views of the host consistent.
    return Host{QStringLiteral("service:") + name.toLower(),
                name,
                connected,
                {group},
                LANSourceBrowser::Sources::of({group})};
}

// A fresh id per channel lets a test find the channel again after a sync has changed its name and
// device UID.
Channel lanChannel(const QString& name, const QString& uid) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    channel.audioDeviceUID = uid;
    return channel;
}

}  // namespace

// The table-driven tests come in pairs, with the _data function filling the rows that the function
// of the same name fetches. Tests that store channels build their own settings folder, store and
// manager, so nothing carries over between rows.
class TestLanChannels : public QObject {
    Q_OBJECT

private slots:
    void matchKeysFoldEveryScript_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        // Keys are lower case with spaces and punctuation dropped, so different spellings of one
        // host name meet at one key.
        QTest::newRow("case and spacing") << " Studio iPad "
                                          << "studioipad";
        QTest::newRow("punctuation") << "Studio-iPad!"
                                     << "studioipad";
        // The accent goes but its letter stays: "é" becomes "e".
        QTest::newRow("accents") << "Régie Sud"
                                 << "regiesud";
        // These characters have neither case nor accents and must pass through whole. Folding to
        // ASCII alone would leave an empty key here.
        QTest::newRow("Chinese") << "导播台"
                                 << "导播台";
        QTest::newRow("mixed") << "导播台 2"
                               << "导播台2";
        // A name without letters or digits gives an empty key. The rows and tests below expect
        // such a key to match no host.
        QTest::newRow("nothing left") << "!! --"
                                      << "";
    }

    void matchKeysFoldEveryScript() {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(lanMatchKey(name), key);
    }

    void connectionState_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QList<Host>>("hosts");
        // The result has three values: empty for a channel that is not fed from another host,
        // false for one whose host is not usable now, and true for a connected one.
        QTest::addColumn<std::optional<bool>>("state");
        using S = std::optional<bool>;
        const Host ipad = host(QStringLiteral("Studio iPad"), true, true);
        QTest::newRow("device channel") << "usb-mic" << QList<Host>{ipad} << S();
        // The prefix alone already makes it a LAN channel, so the answer is false and not empty,
        // even though there is no key to look for.
        QTest::newRow("prefix alone") << "lan-source:" << QList<Host>{ipad} << S(false);
        // "!!" folds to an empty key, so this must end like the bare prefix.
        QTest::newRow("no letters or digits") << "lan-source:!!" << QList<Host>{ipad} << S(false);
        QTest::newRow("host key") << "lan-source:studio ipad" << QList<Host>{ipad} << S(true);
        QTest::newRow("host not connected")
            << "lan-source:studioipad"
            << QList<Host>{host(QStringLiteral("Studio iPad"), false, true)} << S(false);
        // Both names fold to "studioipad". One connected host is enough, and the disconnected one
        // listed first must not end the search.
        QTest::newRow("one of two hosts connected")
            << "lan-source:studioipad"
            << QList<Host>{host(QStringLiteral("Studio iPad"), false, true),
                           host(QStringLiteral("studio-ipad"), true, true)}
            << S(true);
        // The host matches and is connected, but it shares just the "Lead" channel. A lan-source
        // channel needs the default source as well.
        QTest::newRow("no default source though connected")
            << "lan-source:studioipad"
            << QList<Host>{host(QStringLiteral("Studio iPad"), true, false)} << S(false);
        // The host's own key is "tablet7", so the match can come only from its default source:
        // both spellings fold to "frontofhouse".
        QTest::newRow("default source's name")
            << "lan-source:front of house"
            << QList<Host>{host(QStringLiteral("Tablet 7"), true, true,
                                QStringLiteral("Front-of-House"))}
            << S(true);
        // The host is connected and its key "showhost" matches the UID, yet it is this machine, so
        // it must not count as a remote feed.
        QTest::newRow("own host never counts")
            << "lan-source:show host"
            << QList<Host>{host(QStringLiteral(" SHOW HOST "), true, true)} << S(false);
        QTest::newRow("Chinese host")
            << "lan-source:导播台" << QList<Host>{host(QStringLiteral("导播台"), true, true)}
            << S(true);
        // A lan-network channel asks just for the connected host. The same host without a default
        // source gives false for lan-source above.
        QTest::newRow("network: host key, no default source needed")
            << "lan-network:stage-mac"
            << QList<Host>{host(QStringLiteral("Stage Mac"), true, false)} << S(true);
        // The mirror image of the lan-source row: here the UID must match the host's name, and the
        // source's name does not count.
        QTest::newRow("network: a default source's name is not enough")
            << "lan-network:frontofhouse"
            << QList<Host>{host(QStringLiteral("Tablet 7"), true, true,
                                QStringLiteral("Front of House"))}
            << S(false);
        // Spaces after the prefix fold away, leaving no key.
        QTest::newRow("network: prefix alone") << "lan-network:  " << QList<Host>{ipad} << S(false);
        QTest::newRow("network: own host")
            << "lan-network:showhost" << QList<Host>{host(QStringLiteral("Show Host"), true, false)}
            << S(false);
    }

    void connectionState() {
        QFETCH(QString, uid);
        QFETCH(QList<Host>, hosts);
        QFETCH(std::optional<bool>, state);
        const Channel channel = lanChannel(QStringLiteral("Booth"), uid);
        QCOMPARE(LanChannels::networkConnectionState(channel, hosts, kLocal), state);
        // A default-made channel has no LAN state, whatever hosts are present.
        QCOMPARE(LanChannels::networkConnectionState(Channel{}, hosts, kLocal), std::nullopt);
    }

    void syncFollowsTheHost() {
        SettingsTestFolder folder;
        SettingsStore store(folder.freshPath());
        ChannelManager channels(store);
        // The key "ipad" is not the host's key "studioipad" but is contained in it. As there is a
        // single such host, the sync adopts it.
        const Channel source =
            lanChannel(QStringLiteral("iPad"), QStringLiteral("lan-source:ipad"));
        // This channel would match the same host by name, and it is here to show that the sync
        // passes over lan-network channels.
        const Channel network =
            lanChannel(QStringLiteral("iPad net"), QStringLiteral("lan-network:ipad"));
        channels.addChannel(source);
        channels.addChannel(network);
        const LANSharedColor red{0.9, 0.1, 0.2};
        const QList<Host> hosts{
            host(QStringLiteral(" Studio iPad "), true, true, QStringLiteral("Mic"), red)};

        // The return value is the number of channels changed: the source channel counts, the
        // network channel does not.
        QCOMPARE(LanChannels::syncLANSourceChannels(hosts, channels, kLocal), 1);
        const Channel synced = *channels.channel(source.id);
        // The host published its name with spaces around it. The channel gets it trimmed, while
        // the UID gets the folded key.
        QCOMPARE(synced.name, QStringLiteral("Studio iPad"));
        QCOMPARE(synced.audioDeviceUID,
                 std::optional<QString>(QStringLiteral("lan-source:studioipad")));
        QCOMPARE(synced.customColorRed, std::optional<double>(0.9));
        QCOMPARE(synced.customColorGreen, std::optional<double>(0.1));
        QCOMPARE(synced.customColorBlue, std::optional<double>(0.2));
        QCOMPARE(*channels.channel(network.id), network);  // network channels untouched
        // A second manager over the same store has to load the synced channel, which shows that
        // the change went into the store and not just into the first manager.
        QCOMPARE(ChannelManager(store).channel(source.id), std::optional<Channel>(synced));

        // The same publication again stores nothing.
        QSignalSpy writes(&store, &SettingsStore::valueChanged);
        // The UID key is now "studioipad", an exact match, and name and colour already agree, so
        // no channel changes.
        QCOMPARE(LanChannels::syncLANSourceChannels(hosts, channels, kLocal), 0);
        QCOMPARE(writes.size(), 0);
    }

    // A host colour that differs in any one component is stored; the same colour is not.
    void hostColourChangeIsStored_data() {
        QTest::addColumn<LANSharedColor>("published");
        QTest::addColumn<int>("stored");
        // The channel starts with exactly this colour. Each following row alters one component, so
        // a comparison that skipped a component would fail in its row.
        QTest::newRow("same colour") << LANSharedColor{0.9, 0.1, 0.2} << 0;
        QTest::newRow("red differs") << LANSharedColor{0.3, 0.1, 0.2} << 1;
        QTest::newRow("green differs") << LANSharedColor{0.9, 0.5, 0.2} << 1;
        QTest::newRow("blue differs") << LANSharedColor{0.9, 0.1, 0.7} << 1;
    }

    void hostColourChangeIsStored() {
        QFETCH(LANSharedColor, published);
        QFETCH(int, stored);
        SettingsTestFolder folder;
        SettingsStore store(folder.freshPath());
        ChannelManager channels(store);
        // Name and UID are already in their final form, so a colour difference is the one thing
        // that can make the sync store anything.
        Channel source =
            lanChannel(QStringLiteral("Studio iPad"), QStringLiteral("lan-source:studioipad"));
        source.customColorRed = 0.9;
        source.customColorGreen = 0.1;
        source.customColorBlue = 0.2;
        channels.addChannel(source);
        const QList<Host> hosts{
            host(QStringLiteral("Studio iPad"), true, true, QStringLiteral("Mic"), published)};

        QCOMPARE(LanChannels::syncLANSourceChannels(hosts, channels, kLocal), stored);
        const Channel after = *channels.channel(source.id);
        // Holds for both outcomes: with nothing stored, the channel already had the published
        // colour.
        QCOMPARE(after.customColorRed, std::optional<double>(published.r));
        QCOMPARE(after.customColorGreen, std::optional<double>(published.g));
        QCOMPARE(after.customColorBlue, std::optional<double>(published.b));
    }

    // A host that flips its channel's colour in every snapshot: each flip is a change and
    // reaches the channel at once, but the settings file is written about once a second, and
    // the last colour is the one that stays.
    void flippingHostColourReachesTheDiskAtABoundedRate() {
        SettingsTestFolder folder;
        const QString path = folder.freshPath();
        // The store's interval runs on a clock that moves only when told, so the flips all
        // fall inside one interval however slowly this machine makes them.
        FakeClock clock;
        SettingsStore store(path, nullptr, SettingsStore::kWriteInterval, &clock);
        ChannelManager channels(store);
        const Channel source =
            lanChannel(QStringLiteral("Studio iPad"), QStringLiteral("lan-source:studioipad"));
        channels.addChannel(source);
        // Adding the channel causes a first write without the fake clock moving. Waiting for it
        // here keeps it out of the count taken next.
        QTRY_COMPARE_WITH_TIMEOUT(store.fileWriteCount(), 1, 20000);
        const int writesBefore = store.fileWriteCount();
        const LANSharedColor colours[] = {{0.9, 0.1, 0.2}, {0.1, 0.9, 0.2}};
        constexpr int kFlips = 500;
        for (int flip = 0; flip < kFlips; ++flip) {
            const QList<Host> hosts{host(QStringLiteral("Studio iPad"), true, true,
                                         QStringLiteral("Mic"), colours[flip % 2])};
            // Neighbouring flips use different colours, and the first meets a channel without any,
            // so each sync reports one change.
            QCOMPARE(LanChannels::syncLANSourceChannels(hosts, channels, kLocal), 1);
            QCOMPARE(channels.channel(source.id)->customColorGreen,
                     std::optional<double>(colours[flip % 2].g));
        }
        // The clock has not moved since the first write, so 500 changes must have led to no
        // further write.
        QCOMPARE(store.fileWriteCount() - writesBefore, 0);
        // 499 % 2 = 1, so the colour that must stay is the second one, with green 0.9.
        const LANSharedColor last = colours[(kFlips - 1) % 2];
        // Once the interval is over, the last colour reaches the disk in one write.
        clock.advance(SettingsStore::kWriteInterval);
        // The lambda runs again on each poll and opens a new store on the path, so it sees the
        // file and not the first store's memory. The channel can be dereferenced because the write
        // awaited earlier already put it in the file.
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                SettingsStore onDisk(path);
                return ChannelManager(onDisk).channel(source.id)->customColorGreen;
            }(),
            std::optional<double>(last.g), 20000);
        // One write for all the flips together, however many polls the wait above took.
        QCOMPARE(store.fileWriteCount() - writesBefore, 1);
    }

    void syncCases_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("uid");
        QTest::addColumn<QList<Host>>("hosts");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedUid");
        // Says whether the channel has a colour after the sync. The channels start without one, so
        // a colour can come only from a host.
        QTest::addColumn<bool>("coloured");
        const LANSharedColor teal{0.1, 0.6, 0.6};
        // Renaming needs just a matching host, whereas the colour belongs to the default source,
        // which this host does not share.
        QTest::newRow("no default source: renamed, colour kept")
            << "iPad"
            << "lan-source:ipad" << QList<Host>{host(QStringLiteral("Studio iPad"), true, false)}
            << "Studio iPad"
            << "lan-source:studioipad" << false;
        // "ipad" is contained in both "studioipad" and "stageipad". With two candidates there is
        // no telling which is meant, so name, UID and colour must stay.
        QTest::newRow("two hosts containing the name: left alone")
            << "iPad"
            << "lan-source:ipad"
            << QList<Host>{host(QStringLiteral("Studio iPad"), true, true, "Mic", teal),
                           host(QStringLiteral("Stage iPad"), true, true, "Mic", teal)}
            << "iPad"
            << "lan-source:ipad" << false;
        // "IPAD" folds to exactly "ipad", which settles the choice although "studioipad" contains
        // the key as well.
        QTest::newRow("exact key wins over containment")
            << "iPad"
            << "lan-source:ipad"
            << QList<Host>{host(QStringLiteral("Studio iPad"), true, true, "Mic", teal),
                           host(QStringLiteral("IPAD"), true, true, "Mic", teal)}
            << "IPAD"
            << "lan-source:ipad" << true;
        // "tv" is contained in "lobbytv", but two characters are too few to go by. "ipad", with
        // four, is accepted above.
        QTest::newRow("short names take no host by containment")
            << "TV"
            << "lan-source:tv"
            << QList<Host>{host(QStringLiteral("Lobby TV"), true, true, "Mic", teal)} << "TV"
            << "lan-source:tv" << false;
        // The UID alone decides here, since "Old name" matches nothing. The UID keeps its spelling
        // because "Stage Mac" already folds to the host's key.
        QTest::newRow("the UID key matches exactly whatever the name")
            << "Old name"
            << "lan-source:Stage Mac"
            << QList<Host>{host(QStringLiteral("stage-mac"), true, true, "Mic", teal)}
            << "stage-mac"
            << "lan-source:Stage Mac" << true;
        QTest::newRow("Chinese host")
            << "导播台"
            << "lan-source:导播台"
            << QList<Host>{host(QStringLiteral("导播台 "), true, true, "Mic", teal)} << "导播台"
            << "lan-source:导播台" << true;
        // "show" is contained in "showhost", so without the check for the own host this channel
        // would be renamed after its own machine.
        QTest::newRow("own host never renames")
            << "Show"
            << "lan-source:show"
            << QList<Host>{host(QStringLiteral("Show Host"), true, true, "Mic", teal)} << "Show"
            << "lan-source:show" << false;
        // The host's key is empty, and an empty string is contained in every other one, so it must
        // be ruled out before any containment test.
        QTest::newRow("host name without letters")
            << "iPad"
            << "lan-source:ipad"
            << QList<Host>{host(QStringLiteral("!!!"), true, true, "Mic", teal)} << "iPad"
            << "lan-source:ipad" << false;
    }

    void syncCases() {
        QFETCH(QString, name);
        QFETCH(QString, uid);
        QFETCH(QList<Host>, hosts);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedUid);
        QFETCH(bool, coloured);
        SettingsTestFolder folder;
        SettingsStore store(folder.freshPath());
        ChannelManager channels(store);
        const Channel channel = lanChannel(name, uid);
        channels.addChannel(channel);
        LanChannels::syncLANSourceChannels(hosts, channels, kLocal);
        const Channel after = *channels.channel(channel.id);
        QCOMPARE(after.name, expectedName);
        QCOMPARE(after.audioDeviceUID, std::optional<QString>(expectedUid));
        // Presence is enough here. The exact components are compared in the tests above.
        QCOMPARE(after.customColorRed.has_value(), coloured);
    }

    void nothingToKeepNothingStored() {
        SettingsTestFolder folder;
        SettingsStore store(folder.freshPath());
        ChannelManager channels(store);
        // Named exactly like the host but without a LAN device UID: the name alone must not turn a
        // device channel into a followed one.
        Channel device;
        device.id = QUuid::createUuid();
        device.name = QStringLiteral("iPad");
        channels.addChannel(device);
        // Both spies start after addChannel, so the write and the signal of the setup are not
        // counted.
        QSignalSpy writes(&store, &SettingsStore::valueChanged);
        QSignalSpy changes(&channels, &ChannelManager::channelsChanged);
        QCOMPARE(LanChannels::syncLANSourceChannels({host(QStringLiteral("iPad"), true, true)},
                                                    channels, kLocal),
                 0);
        QCOMPARE(writes.size(), 0);
        QCOMPARE(changes.size(), 0);
    }
};

// Runs on a QCoreApplication, which gives the QTRY macros an event loop without needing a display.
QTEST_GUILESS_MAIN(TestLanChannels)
#include "tst_lan_channels.moc"
