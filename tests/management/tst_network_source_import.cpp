/*
 * Exercises importing channels from hosts on the local network, from the text of a port field up
 * to a channel stored in the local list. Before a test function runs, init builds a fresh rig,
 * registry and browser, and state() lays the object under test over the rig's channels, the
 * browser and the rig's store. Tests that need a live peer start an ImportTestHost, add it through
 * connectHost and use the returned scope key to ask for its channels. Such tests check both the
 * answers of the sheet and what ends up in the channel manager, so they depend on the host's first
 * snapshot having arrived.
 */
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <limits>

#include "fake_service_registry.h"
#include "import_test_host.h"
#include "management_rig.h"
#include "model/lan_source_key.h"
#include "network/lan_source_browser.h"
#include "network/network_source_channel_list_model.h"
#include "network/network_source_host_list_model.h"
#include "network/network_source_import_state.h"
#include "platform/stored_record_list.h"
#include "record_list_fill.h"
#include "settings_file_fill.h"

using Color = std::optional<LANSharedColor>;
// addColumn and QFETCH move these values by meta-type, so both column types of the colour table
// are declared here.
Q_DECLARE_METATYPE(Color)
Q_DECLARE_METATYPE(ChannelColor)

class TestNetworkSourceImport : public QObject {
    Q_OBJECT

    std::unique_ptr<ManagementRig> m_rig;
    // The browser is built from the registry and the rig's clock. Members are destroyed in reverse
    // order of declaration, so the browser goes before both even without cleanup().
    std::unique_ptr<FakeServiceRegistry> m_registry;
    std::unique_ptr<LANSourceBrowser> m_browser;

    // Builds a new sheet state over what init() made, so it must not be called before init() has
    // run. The tests keep the result in a local variable, so it is gone before cleanup() takes the
    // browser and rig away. Whatever a test writes to the store beforehand is there when the state
    // is built.
    std::unique_ptr<NetworkSourceImportState> state() {
        return std::make_unique<NetworkSourceImportState>(m_rig->channels, *m_browser,
                                                          m_rig->store);
    }

    // The name doubles as the id, so groups in one snapshot need different names to stay distinct.
    static LANSharedGroup group(const QString& name, QList<LANSharedChannel> channels) {
        LANSharedGroup g;
        g.id = name;
        g.name = name;
        g.channels = std::move(channels);
        return g;
    }

    // Adds `host` by hand and waits for its first snapshot; returns its scope key.
    QString connectHost(const ImportTestHost& host) {
        m_browser->addManualEndpoint(QStringLiteral("127.0.0.2"), host.port());
        const QString key = QStringLiteral("manual:127.0.0.2:%1").arg(host.port());
        const bool connected = QTest::qWaitFor(
            [&] {
                for (const auto& session : m_browser->hostSessions()) {
                    // Being connected is not enough: the groups must be there too, since callers
                    // read the channels right away. A host whose snapshot has no groups would
                    // therefore run into the timeout.
                    if (session.scopeKey == key && session.isConnected && !session.groups.isEmpty())
                        return true;
                }
                return false;
            },
            20000);
        // A timeout yields an empty key. QVERIFY in here would only leave this helper, so callers
        // check isEmpty() themselves.
        return connected ? key : QString();
    }

private slots:
    void init() {
        m_rig = std::make_unique<ManagementRig>();
        m_registry = std::make_unique<FakeServiceRegistry>();
        m_browser = std::make_unique<LANSourceBrowser>(*m_registry, m_rig->clock);
    }
    // The browser goes first because it was given references to the registry and to the rig's
    // clock.
    void cleanup() {
        m_browser.reset();
        m_registry.reset();
        m_rig.reset();
    }

    // A stored integer from 1 to 65535 is used as the preset; anything else gives 38383. The text
    // row shows that the type counts too: "5000" would be a fine port but is not taken from a
    // string.
    void presetPort_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("preset");
        QTest::newRow("0") << QVariant(qint64(0)) << "38383";
        QTest::newRow("-1") << QVariant(qint64(-1)) << "38383";
        QTest::newRow("70000") << QVariant(qint64(70000)) << "38383";
        QTest::newRow("absent") << QVariant() << "38383";
        QTest::newRow("text 5000") << QVariant(QStringLiteral("5000")) << "38383";
        QTest::newRow("1") << QVariant(qint64(1)) << "1";
        QTest::newRow("65535") << QVariant(qint64(65535)) << "65535";
        QTest::newRow("5000") << QVariant(qint64(5000)) << "5000";
    }

    void presetPort() {
        QFETCH(QVariant, stored);
        QFETCH(QString, preset);
        // The absent row carries an invalid QVariant, which here means that the key is never
        // written. The value has to be stored before state() builds the object that reads it.
        if (stored.isValid())
            m_rig->store.setValue(QStringLiteral("Murmelot.lanSharing.port"), stored);
        QCOMPARE(state()->manualPort(), preset);
    }

    void hostTexts() {
        // The service name sits between the "service:" prefix and the next bar, here studio-mac.
        const QString service = QStringLiteral("service:studio-mac|_mlgroups._tcp|local.");
        QCOMPARE(NetworkSourceImportState::serviceNameFromScopeKey(service),
                 std::optional<QString>("studio-mac"));
        // The prefix is matched regardless of case and empty fields are skipped, so the first
        // field with text, _t, becomes the name.
        QCOMPARE(NetworkSourceImportState::serviceNameFromScopeKey("SERVICE:||_t|local."),
                 std::optional<QString>("_t"));
        // A manual key has no service name, which is told by an empty optional and not by an empty
        // string.
        QCOMPARE(NetworkSourceImportState::serviceNameFromScopeKey("manual:host:80"), std::nullopt);
        // A name of blanks counts as missing, so the service name from the key steps in. With a
        // manual key there is none, and a fixed text in the interface language is the last resort.
        QCOMPARE(NetworkSourceImportState::hostDisplayName(service, "   ", true),
                 QStringLiteral("studio-mac"));
        QCOMPARE(NetworkSourceImportState::hostDisplayName("manual:a:1", " \n", true),
                 QStringLiteral("Remote Host"));
        QCOMPARE(NetworkSourceImportState::hostDisplayName("manual:a:1", "", false),
                 QStringLiteral("远程主机"));
        QCOMPARE(NetworkSourceImportState::hostDisplayName(service, " Desk ", true),
                 QStringLiteral("Desk"));
        // A peer's name is bounded.
        QCOMPARE(
            NetworkSourceImportState::hostDisplayName(service, QString(500, u'x'), true).size(),
            NetworkSourceImportState::kMaxPeerNameLength);

        // The same channel is used over and over below. The summary counts entries and not
        // distinct ids, so groups of three and two make 5 channels.
        const LANSharedChannel channel{"c", "C", std::nullopt};
        QCOMPARE(NetworkSourceImportState::hostSummaryText(false, {}, true),
                 QStringLiteral("Disconnected · 0 Groups · 0 Channels"));
        QCOMPARE(NetworkSourceImportState::hostSummaryText(true, {group("g", {channel})}, true),
                 QStringLiteral("Connected · 1 Groups · 1 Channels"));
        QCOMPARE(
            NetworkSourceImportState::hostSummaryText(
                true, {group("a", {channel, channel, channel}), group("b", {channel, channel})},
                false),
            QStringLiteral("已连接 · 2 个组 · 5 个频道"));
    }

    // A peer may send any colour, while a local channel needs one of the fixed ones. The rows pin
    // which one is picked for a given red, green and blue.
    void nearestColour_data() {
        QTest::addColumn<Color>("color");
        QTest::addColumn<ChannelColor>("expected");
        QTest::newRow("orange-ish is red") << Color({1, 0.5, 0}) << ChannelColor::red;
        QTest::newRow("yellow") << Color({1, 0.8, 0.2}) << ChannelColor::yellow;
        QTest::newRow("purple") << Color({1, 0.6, 0.8}) << ChannelColor::purple;
        QTest::newRow("pink") << Color({0.9, 0.5, 0.7}) << ChannelColor::pink;
        QTest::newRow("teal") << Color({0.2, 0.8, 0.9}) << ChannelColor::teal;
        QTest::newRow("green") << Color({0.3, 0.8, 0.2}) << ChannelColor::green;
        QTest::newRow("blue") << Color({0.2, 0.3, 0.9}) << ChannelColor::blue;
        // A peer that sends no colour still gets a channel colour, blue, so callers need no
        // special case.
        QTest::newRow("none") << Color() << ChannelColor::blue;
    }

    void nearestColour() {
        QFETCH(Color, color);
        QFETCH(ChannelColor, expected);
        QCOMPARE(NetworkSourceImportState::nearestChannelColor(color), expected);
    }

    void peerColoursAreMadeStorable() {
        const double inf = std::numeric_limits<double>::infinity();
        // One component that is infinite or not a number discards the whole colour; the good
        // components are not kept.
        QCOMPARE(NetworkSourceImportState::usableColor(Color({inf, 0, 0})), Color());
        QCOMPARE(NetworkSourceImportState::usableColor(Color({0, std::nan(""), 0})), Color());
        // Finite components outside 0 to 1 are clamped one by one: 1.5 becomes 1, -2 becomes 0,
        // and 0.5 stays.
        QCOMPARE(NetworkSourceImportState::usableColor(Color({1.5, -2, 0.5})), Color({1, 0, 0.5}));
    }

    void manualPort_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");  // 0: invalid
        QTest::newRow("spaces around") << " 38383 " << 38383;
        QTest::newRow("plus sign") << "+80" << 80;
        QTest::newRow("highest") << "65535" << 65535;
        QTest::newRow("empty") << "" << 0;
        QTest::newRow("letters") << "abc" << 0;
        // One above the highest port. This row and "highest" fix the upper edge between them.
        QTest::newRow("too high") << "65536" << 0;
        QTest::newRow("inner space") << "80 80" << 0;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("minus zero") << "-0" << 0;
        // Twenty nines exceed even an unsigned 64-bit integer, so the parser must report the
        // overflow and not wrap into the valid range.
        QTest::newRow("huge") << "99999999999999999999" << 0;
    }

    void manualPort() {
        QFETCH(QString, text);
        QFETCH(int, port);
        const auto parsed = NetworkSourceImportState::parsePort(text);
        // With value_or(0) a refused text and a parsed 0 look alike. The validity check below
        // tells them apart, since it must be false for the "0" and "-0" rows.
        QCOMPARE(parsed.value_or(0), port);

        auto sheet = state();
        sheet->setManualHost(QStringLiteral(" 192.168.1.23 "));
        sheet->setManualPort(text);
        // The check and the add must agree, so that input shown as valid is also accepted. The
        // host is valid here despite its blanks, which leaves the port text to decide.
        QCOMPARE(sheet->isManualInputValid(), port != 0);
        QCOMPARE(sheet->addManualHost(), port != 0);
        // A blank host makes the input invalid even in the rows where the port is good.
        sheet->setManualHost(QStringLiteral("  "));
        QVERIFY(!sheet->isManualInputValid());
    }

    void manualHostsAppearUnlessLoopback() {
        auto sheet = state();
        sheet->setManualHost(QStringLiteral(" 192.168.1.23 "));
        sheet->setManualPort(QStringLiteral(" 38383 "));
        QVERIFY(sheet->addManualHost());
        for (const char* loopback : {"127.0.0.1", "127.0.0.12", "LocalHost"}) {
            sheet->setManualHost(QString::fromLatin1(loopback));
            QVERIFY(sheet->addManualHost());
        }
        // One ordinary host and three loopback ones make 4 sessions. The browser keeps them all;
        // the filtering happens in visibleHosts().
        QTRY_COMPARE_WITH_TIMEOUT(m_browser->hostSessions().size(), 4, 20000);
        const auto visible = sheet->visibleHosts();
        QCOMPARE(visible.size(), 1);
        // Both texts were entered with blanks around them, and the key holds them trimmed.
        QCOMPARE(visible.first().scopeKey, QStringLiteral("manual:192.168.1.23:38383"));
    }

    void importFromAHostAddedByHand() {
        m_rig->setEnglish(true);
        const LANSharedChannel source =
            ImportTestHost::defaultSource("iPad Mic", LANSharedColor{0.2, 0.8, 0.9});
        // Has a plain id, unlike the default source, so it counts in the host's summary but is not
        // offered for import.
        const LANSharedChannel other{QUuid::createUuid().toString(), "Other", std::nullopt};
        // The summary counts 2 + 1 = 3 channels, while the addable list below has 2 rows: the
        // default source once from A and once from B.
        ImportTestHost host(ImportTestHost::snapshot(
            "Studio iPad", {group("A", {source, other}), group("B", {source})}));
        QVERIFY(host.isListening());
        auto sheet = state();
        const QString key = connectHost(host);
        QVERIFY(!key.isEmpty());

        QCOMPARE(sheet->visibleHosts().size(), 1);
        QCOMPARE(sheet->hostDisplayName(sheet->visibleHosts().first()),
                 QStringLiteral("Studio iPad"));
        QCOMPARE(sheet->hostSummaryText(sheet->visibleHosts().first()),
                 QStringLiteral("Connected · 2 Groups · 3 Channels"));
        const QList<LANSharedChannel> addable = sheet->addableChannels(key);
        QCOMPARE(addable.size(), 2);  // carried by two groups: listed twice
        QVERIFY(!sheet->isRemoteChannelAdded(addable.at(0), key));

        // A local device channel named like the host is not a network source.
        Channel local = m_rig->stored("studio ipad");
        // This UID has no LAN prefix. The name alone matches the host apart from case, so the
        // checks below prove that a matching name does not make a channel count as imported.
        local.audioDeviceUID = QStringLiteral("desk");
        m_rig->channels.addChannel(local);
        QVERIFY(!sheet->isRemoteChannelAdded(addable.at(0), key));

        // An import has to create a new channel here and not take over the local one. On a refusal
        // value() would throw, which ends the test.
        const QUuid id = sheet->addRemoteChannel(addable.at(0), key).value();
        QVERIFY(id != local.id);
        QVERIFY(sheet->isRemoteChannelAdded(addable.at(0), key));
        // Both rows stand for the same source on the same host, so adding the first marks the
        // second as well.
        QVERIFY(sheet->isRemoteChannelAdded(addable.at(1), key));
        QCOMPARE(m_rig->channels.channel(local.id)->audioDeviceUID, std::optional<QString>("desk"));

        const Channel imported = *m_rig->channels.channel(id);
        // The channel takes the host's name, not "iPad Mic", the name of the source it was made
        // from.
        QCOMPARE(imported.name, QStringLiteral("Studio iPad"));
        QCOMPARE(normalizedLANKey(imported.audioDeviceUID.value_or(QString())),
                 normalizedLANKey("Studio iPad"));
        // The UID is built from the host's name in lower case behind the lan-source: prefix.
        // Normalizing it gives the same key as normalizing the plain name, which is what the check
        // above compares.
        QCOMPARE(imported.audioDeviceUID, std::optional<QString>("lan-source:studio ipad"));
        QCOMPARE(imported.wendrelEnabled, std::optional(false));
        // The colour is kept twice: as the nearest fixed colour, and with the peer's exact
        // components, of which green is 0.8.
        QCOMPARE(imported.color, ChannelColor::teal);
        QCOMPARE(imported.customColorGreen, std::optional(0.8));
        QCOMPARE(imported.icon, std::nullopt);

        // The second row adds nothing new.
        QCOMPARE(sheet->addRemoteChannel(addable.at(1), key), std::optional(id));
        // The local channel and the one import; the repeated add returned the existing id.
        QCOMPARE(m_rig->channels.channels().size(), 2);
    }

    // The sheet's lists change only what changed: a host that comes resets the host list,
    // new texts redraw it; another host's publication, new texts and a change of the local
    // channels redraw the shown host's channels, and an import flips every row it adds.
    void listsChangeOnlyWhatChanged() {
        m_rig->setEnglish(true);
        const LANSharedChannel source = ImportTestHost::defaultSource("iPad Mic");
        ImportTestHost studio(
            ImportTestHost::snapshot("Studio iPad", {group("A", {source}), group("B", {source})}));
        ImportTestHost booth(ImportTestHost::snapshot("Booth", {group("C", {source})}));
        auto sheet = state();
        NetworkSourceHostListModel hosts(*sheet);
        NetworkSourceChannelListModel channels(*sheet);
        // The spies are attached before a host connects, so the signals from connecting are
        // counted too and have to be cleared before a step is measured.
        QSignalSpy hostResets(&hosts, &QAbstractItemModel::modelReset);
        QSignalSpy hostRedraws(&hosts, &QAbstractItemModel::dataChanged);
        QSignalSpy channelResets(&channels, &QAbstractItemModel::modelReset);
        QSignalSpy channelRedraws(&channels, &QAbstractItemModel::dataChanged);

        const QString studioKey = connectHost(studio);
        QVERIFY(!studioKey.isEmpty());
        QCOMPARE(hosts.rowCount(), 1);
        QCOMPARE(hosts.index(0).data().toString(), QStringLiteral("Studio iPad"));
        QCOMPARE(hosts.index(0).data(NetworkSourceHostListModel::ScopeKeyRole).toString(),
                 studioKey);
        // This model shows one host at a time. The two rows are the same source, listed for A and
        // for B.
        channels.setHost(studioKey);
        QCOMPARE(channels.rowCount(), 2);
        QCOMPARE(channels.index(1).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Add Channel"));
        // Connecting the first host and choosing it has already caused resets. Clearing them makes
        // the counts below speak for the second host alone.
        hostResets.clear();
        channelResets.clear();

        QVERIFY(!connectHost(booth).isEmpty());
        QCOMPARE(hosts.rowCount(), 2);
        // Connecting may publish more than once, so the test asks for at least one reset and not
        // for an exact number.
        QVERIFY(hostResets.count() >= 1);
        // The shown host is still the first one. A reset here would cost a view its selection and
        // scroll position for a change elsewhere.
        QCOMPARE(channelResets.count(), 0);

        hostResets.clear();
        hostRedraws.clear();
        channelRedraws.clear();
        m_rig->setEnglish(false);
        // A change of language alters texts but no rows, so a redraw has to do for both lists.
        QCOMPARE(hostResets.count(), 0);
        QVERIFY(hostRedraws.count() >= 1);
        QCOMPARE(channelResets.count(), 0);
        QCOMPARE(channels.index(1).data(NetworkSourceChannelListModel::ActionTextRole).toString(),
                 QStringLiteral("添加频道"));

        channelRedraws.clear();
        m_rig->channels.addChannel(m_rig->stored("Desk"));
        // Exactly one redraw for one added channel. Any local channel may change which rows count
        // as added, so the rows are redrawn even though "Desk" has nothing to do with the host.
        QCOMPARE(channelRedraws.count(), 1);
        QVERIFY(channels.add(0));
        QVERIFY(channels.index(0).data(NetworkSourceChannelListModel::AddedRole).toBool());
        // Row 1 was never clicked; it flips because it is the same source as row 0.
        QVERIFY(channels.index(1).data(NetworkSourceChannelListModel::AddedRole).toBool());
        QCOMPARE(channels.index(1).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("已添加"));
        QVERIFY(!channels.add(1));  // added already: nothing more
        // "Desk" and the one import.
        QCOMPARE(m_rig->channels.channels().size(), 2);
        QCOMPARE(channelResets.count(), 0);
    }

    // An import that needs a new channel stops at the bound: nothing is added and the sheet
    // says why in the interface language until the next import or host; with one place
    // left it is added, and re-keying an imported channel adds nothing, so it works at the
    // bound.
    void importStopsAtTheCountBound_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("imported");  // the host's channel is already in the list
        QTest::addColumn<bool>("english");
        QTest::newRow("one place left") << false << false << true;
        QTest::newRow("list full, English") << true << false << true;
        QTest::newRow("list full, Chinese") << true << false << false;
        QTest::newRow("list full, imported before") << true << true << true;
    }
    void importStopsAtTheCountBound() {
        QFETCH(bool, full);
        QFETCH(bool, imported);
        QFETCH(bool, english);
        m_rig->setEnglish(english);
        // Filling to the bound or to one below it makes the final count equal the bound in all
        // four rows: the import takes the last place, is refused, or re-keys a channel that is
        // already counted.
        const qsizetype bound = ChannelManager::kMaxChannels;
        fillRecordLists(m_rig->channels, full ? bound : bound - 1, 0);
        // Turns the last filler channel into an earlier import of this host: same name, with a LAN
        // UID under an old key. The list stays full, so an import that tried to add before looking
        // for a match would be refused.
        if (imported) {
            Channel lan = m_rig->channels.channels().last();
            lan.name = QStringLiteral("Studio iPad");
            lan.audioDeviceUID = QStringLiteral("lan-network:old");
            m_rig->channels.updateChannel(lan);
        }
        ImportTestHost host(ImportTestHost::snapshot(
            "Studio iPad", {group("A", {ImportTestHost::defaultSource("x")})}));
        auto sheet = state();
        const QString key = connectHost(host);
        QVERIFY(!key.isEmpty());
        const LANSharedChannel remote = sheet->addableChannels(key).first();

        const std::optional<QUuid> id = sheet->addRemoteChannel(remote, key);
        // Refused only when a new channel is needed and there is no place for it, which is true
        // for the two "list full" rows without an earlier import.
        const bool refused = full && !imported;
        QCOMPARE(id.has_value(), !refused);
        QCOMPARE(m_rig->channels.channels().size(), bound);
        // A second manager reads the same store, which shows that the stored list agrees with the
        // one in memory.
        QCOMPARE(ChannelManager(m_rig->store).channels().size(), bound);
        QCOMPARE(sheet->isRemoteChannelAdded(remote, key), !refused);
        QCOMPARE(sheet->refusalText(), refused
                                           ? ChannelManager::refusalAlert(
                                                 ChannelManager::Refusal::channelListFull, english)
                                                 .message
                                           : QString());
        if (!refused)
            return;
        // The text follows the language; it goes when the sheet shows a host again.
        m_rig->setEnglish(!english);
        // The sheet must remember the reason and not the finished text, so that the same refusal
        // reads correctly after the language changes.
        QCOMPARE(sheet->refusalText(),
                 ChannelManager::refusalAlert(ChannelManager::Refusal::channelListFull, !english)
                     .message);
        sheet->clearRefusal();
        QCOMPARE(sheet->refusalText(), QString());
    }

    // Re-keying an imported channel the settings file has no room for is refused like a new
    // one: the sheet says why, and the channel stays as it was.
    void reKeyingWithoutRoomIsRefused() {
        Channel lan = m_rig->stored(QStringLiteral("Studio iPad"));
        lan.audioDeviceUID = QStringLiteral("lan-network:old");
        // addChannel gives a refusal when it fails, so a false result means the channel was taken.
        QVERIFY(!m_rig->channels.addChannel(lan));
        ImportTestHost host(ImportTestHost::snapshot(
            "Studio iPad", {group("A", {ImportTestHost::defaultSource("x")})}));
        auto sheet = state();
        const QString key = connectHost(host);
        QVERIFY(!key.isEmpty());
        const LANSharedChannel remote = sheet->addableChannels(key).first();
        // The file is filled after the channel is stored and the host connected, so the re-key is
        // the first write that lacks room. The UID would grow from lan-network:old, 15 characters,
        // to lan-source:studio ipad, 22 characters.
        QVERIFY(fillSettingsFile(m_rig->store, StoredRecordList::kMaxFileBytes, 0));
        QCOMPARE(sheet->addRemoteChannel(remote, key), std::nullopt);
        // The rig was not switched to English in this test, so the text is expected in Chinese.
        QCOMPARE(
            sheet->refusalText(),
            ChannelManager::refusalAlert(ChannelManager::Refusal::settingsFileFull, false).message);
        // Compares whole channels, so a new name or UID left behind in memory after the failed
        // write would show up.
        QCOMPARE(m_rig->channels.channels(), QList<Channel>{lan});
    }

    void importReKeysAnExistingLANChannel() {
        // Differs from the host's name in case and has blanks around it. The match ignores both,
        // but it needs the LAN UID set below; with a UID such as "desk" a second channel would be
        // made, as in importFromAHostAddedByHand.
        Channel lan = m_rig->stored(" studio ipad ");
        lan.audioDeviceUID = QStringLiteral("lan-network:old");
        lan.noiseGateThreshold = 0.03;
        m_rig->channels.addChannel(lan);
        ImportTestHost host(ImportTestHost::snapshot(
            "Studio iPad", {group("A", {ImportTestHost::defaultSource("x")})}));
        auto sheet = state();
        const QString key = connectHost(host);
        QVERIFY(!key.isEmpty());
        const LANSharedChannel remote = sheet->addableChannels(key).first();
        QVERIFY(!sheet->isRemoteChannelAdded(remote, key));  // case differs
        // Returning the old id is what keeps references to the channel valid.
        QCOMPARE(sheet->addRemoteChannel(remote, key), std::optional(lan.id));
        const Channel rekeyed = *m_rig->channels.channel(lan.id);
        QCOMPARE(rekeyed.name, QStringLiteral("Studio iPad"));
        QCOMPARE(rekeyed.audioDeviceUID, std::optional<QString>("lan-source:studio ipad"));
        // Re-keying replaces the name and the UID but keeps the user's own settings, here the gate
        // threshold.
        QCOMPARE(rekeyed.noiseGateThreshold, std::optional(0.03));
        QCOMPARE(m_rig->channels.channels().size(), 1);
    }

    void blankNamesFallBack() {
        // Host and first source both have blank names, so neither can supply a channel name. The
        // second channel's id ends like that of a default source, which makes it addable too, and
        // its name is usable.
        ImportTestHost host(ImportTestHost::snapshot(
            "  ",
            {group("A", {ImportTestHost::defaultSource(" "),
                         LANSharedChannel{"b|channel|source-default", "Booth", std::nullopt}})}));
        auto sheet = state();
        const QString key = connectHost(host);
        QVERIFY(!key.isEmpty());
        const auto addable = sheet->addableChannels(key);
        QCOMPARE(sheet->hostDisplayName(sheet->visibleHosts().first()), QStringLiteral("远程主机"));
        // The order is host name, then the channel's own name, then a fixed text. The host is
        // blank for both rows, so "Booth" is used in the second and the fixed text in the first.
        QCOMPARE(sheet->localChannelName(addable.at(0), key), QStringLiteral("远程源"));
        QCOMPARE(sheet->localChannelName(addable.at(1), key), QStringLiteral("Booth"));
        m_rig->setEnglish(true);
        // The same state object answers in the new language, so the fallback is chosen on each
        // call and not stored.
        QCOMPARE(sheet->localChannelName(addable.at(0), key), QStringLiteral("Remote Source"));
        // A host that is gone offers nothing.
        QVERIFY(sheet->addableChannels(QStringLiteral("manual:gone:1")).isEmpty());
    }
};

// No GUI is needed, but the application object is: its event loop drives the network traffic that
// the waits above depend on. The moc output is included below because the Q_OBJECT class is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestNetworkSourceImport)
#include "tst_network_source_import.moc"
