/*
 * Tests the state behind the channels page against a management rig with fake hardware, services
 * and alerts. Input reaches the page along three paths: changes to the stored lists and settings,
 * requests posted to the NotificationCenter, and direct calls such as those from a card. The tests
 * read back the content, texts and open editors, and count signals to tell a replaced editor from
 * a raised one. Posted requests act at once, while edit requests and device lists arrive through
 * the event loop and have to be waited for. Each test builds its page after preparing the stores
 * and drops it before cleanup takes the rig away.
 */
#include <QSignalSpy>
#include <QTest>

#include "fake_alert_presenter.h"
#include "fake_service_registry.h"
#include "management/channel_card_text.h"
#include "management/channel_editor_state.h"
#include "management/channels_page_state.h"
#include "management_rig.h"
#include "network/network_source_import_state.h"
#include "platform/notification_center.h"
#include "record_list_fill.h"

using Content = ChannelsPageState::Content;
// Lets the content kind be a column of a test table.
Q_DECLARE_METATYPE(ChannelsPageState::Content)

class TestChannelsPageState : public QObject {
    Q_OBJECT

    std::unique_ptr<ManagementRig> m_rig;
    // Held by pointers so that init can build new ones for every test and table row, and no
    // channel, request or alert carries over.
    std::unique_ptr<FakeServiceRegistry> m_registry;
    std::unique_ptr<FakeAlertPresenter> m_alerts;
    std::unique_ptr<NotificationCenter> m_center;

    // Each call builds another page on the same rig and center, which lets a test drop one page
    // and open the next on the same stores.
    std::unique_ptr<ChannelsPageState> page() {
        return std::make_unique<ChannelsPageState>(ChannelsPageState::Dependencies{
            m_rig->channels, m_rig->languages, m_rig->store, m_rig->hardware, *m_registry,
            m_rig->clock, *m_alerts, *m_center});
    }

    // Starts from Group::blank(), so just the name differs from what the application regards as a
    // blank group.
    static Group group(const QString& name) {
        Group g = Group::blank();
        g.name = name;
        return g;
    }

private slots:
    void init() {
        m_rig = std::make_unique<ManagementRig>();
        m_registry = std::make_unique<FakeServiceRegistry>();
        m_alerts = std::make_unique<FakeAlertPresenter>();
        m_center = std::make_unique<NotificationCenter>();
    }
    // Takes everything down in the reverse order of init. QtTest calls this after a failed test
    // too, and by then the page, a local of the test function, is already gone.
    void cleanup() {
        m_center.reset();
        m_alerts.reset();
        m_registry.reset();
        m_rig.reset();
    }

    void content_data() {
        QTest::addColumn<bool>("withChannel");
        QTest::addColumn<bool>("withGroup");
        QTest::addColumn<bool>("matrix");
        QTest::addColumn<Content>("content");
        // The matrix choice counts only when there is something to show: with neither channels nor
        // groups the page stays empty.
        QTest::newRow("nothing, matrix chosen: empty") << false << false << true << Content::empty;
        QTest::newRow("nothing: empty") << false << false << false << Content::empty;
        QTest::newRow("groups only: cards") << false << true << false << Content::cards;
        QTest::newRow("channels only: cards") << true << false << false << Content::cards;
        QTest::newRow("both, matrix chosen") << true << true << true << Content::matrix;
    }

    void content() {
        QFETCH(bool, withChannel);
        QFETCH(bool, withGroup);
        QFETCH(bool, matrix);
        QFETCH(Content, content);
        if (withChannel)
            m_rig->channels.addChannel(m_rig->stored("Stage"));
        if (withGroup)
            m_rig->channels.addGroup(group("Crew"));
        // Written before the page exists, so this covers the layout read at construction; the next
        // test covers a switch while the page is open.
        ChannelsPageState::kMatrixLayout.write(m_rig->store, matrix);
        auto state = page();
        QCOMPARE(state->content(), content);
        // A section shows when its own list has entries, whatever the layout.
        QCOMPARE(state->showsChannelSection(), withChannel);
        QCOMPARE(state->showsGroupSection(), withGroup);
    }

    void layoutSwitchAndListChangesAreAnnounced() {
        auto state = page();
        QSignalSpy content(state.get(), &ChannelsPageState::contentChanged);
        m_rig->channels.addChannel(m_rig->stored("Stage"));
        QCOMPARE(state->content(), Content::cards);
        ChannelsPageState::kMatrixLayout.write(m_rig->store, true);
        QCOMPARE(state->content(), Content::matrix);
        // One announcement for empty to cards when the channel arrives, one for cards to matrix
        // when the setting is written.
        QCOMPARE(content.count(), 2);
    }

    // The cards show device names, so the page follows its device list; device events that
    // leave the list as it was (a new output's monitor, a repeated event) rebuild nothing.
    void deviceEventsThatChangeNothingRebuildNothing() {
        auto state = page();
        QSignalSpy channels(state.get(), &ChannelsPageState::channelsChanged);
        // The device list is filled asynchronously. The long timeout is just an upper limit; the
        // macro returns as soon as the condition holds.
        QTRY_COMPARE_WITH_TIMEOUT(state->audioDeviceManager().availableInputDevices().size(), 2,
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(!channels.isEmpty(), 20000);
        // The page's two enumerations (its own and its list's first) are both published.
        for (int round = 0; round < 10; ++round)
            QCoreApplication::processEvents();
        // Start-up signals are dropped here, so the counts below belong to the events that follow.
        channels.clear();

        // An output's monitor is a source for the hardware but no input device for the page, so
        // the page's list must stay as it was.
        auto monitor = FakeAudioHardware::makeSource(9, "out.monitor", "Monitor of Out", 2);
        monitor.isMonitor = true;
        m_rig->hardware.sourceList << monitor;
        for (int i = 0; i < 3; ++i)
            m_rig->hardware.announceChange();
        // A signal that should not come cannot be waited for; running the event loop several
        // rounds gives a wrong one the chance to arrive.
        for (int round = 0; round < 10; ++round)
            QCoreApplication::processEvents();
        QCOMPARE(channels.count(), 0);

        // The counterpart: a changed name on a listed device must rebuild the cards, and exactly
        // once. Without it the test would also pass on a page that ignored devices altogether.
        m_rig->hardware.sourceList[1].name = QStringLiteral("Stage Rack");
        m_rig->hardware.announceChange();
        QTRY_COMPARE_WITH_TIMEOUT(channels.count(), 1, 20000);
        QCOMPARE(state->audioDeviceManager().device("stage")->name, "Stage Rack");
    }

    void pageTexts() {
        auto state = page();
        QSignalSpy texts(state.get(), &ChannelsPageState::textsChanged);
        // The rig's language is not English until setEnglish is called, so the first texts are
        // Chinese.
        QCOMPARE(state->emptyText(), QStringLiteral("还没有频道或分组"));
        QCOMPARE(state->groupsHeader(), QStringLiteral("组"));
        m_rig->setEnglish(true);
        // One signal covers all texts of the page; they are read anew afterwards.
        QCOMPARE(texts.count(), 1);
        QCOMPARE(state->emptyText(), QStringLiteral("No channels or groups"));
        QCOMPARE(state->channelsHeader(), QStringLiteral("Channels"));
        QCOMPARE(state->groupsHeader(), QStringLiteral("Groups"));
    }

    void addRequestsOpenBlankRecords() {
        auto state = page();
        m_center->post(ChannelsPageState::kSettingsAddChannelMenu);
        QVERIFY(state->channelEditor());
        // A copy, because the next request replaces the editor it came from.
        const Channel blank = state->channelEditor()->channel();
        QCOMPARE(blank.name, QString());
        QCOMPARE(blank.color, ChannelColor::blue);
        QCOMPARE(blank.wendrelEnabled, std::optional(false));
        // Comparing with a default Channel that has just the id and this flag set catches a field
        // filled in unasked, which checks field by field would miss.
        Channel expected;
        expected.id = blank.id;
        expected.wendrelEnabled = false;
        QCOMPARE(blank, expected);  // every other field absent

        // An untouched editor is replaced by the next request.
        m_center->post(ChannelsPageState::kCreateChannelFromFileMenu);
        QVERIFY(state->channelEditor()->channel().id != blank.id);

        m_center->post(ChannelsPageState::kSettingsAddGroupMenu);
        QVERIFY(state->editingGroup());
        QCOMPARE(state->editingGroup()->isActive, true);
        QCOMPARE(state->editingGroup()->channelIds, QList<QUuid>());
        // The channel editor, the group editor and the import sheet are independent: opening one
        // does not close another, as the channel editor is still there to be closed below.
        m_center->post(ChannelsPageState::kCreateNetworkSourceFromFileMenu);
        QVERIFY(state->networkSourceImport());

        // Cancel leaves the store as it was.
        state->closeChannelEditor();
        // The key itself must be absent: even writing an empty list would mean that opening or
        // cancelling had touched the store.
        QVERIFY(!m_rig->store.contains(ChannelManager::kChannels.key()));
        QVERIFY(m_rig->channels.channels().isEmpty());
    }

    void requestWhileEditingRaisesTheEditor() {
        auto state = page();
        state->beginNewChannel();
        ChannelEditorState* editor = state->channelEditor();
        // This typed name is what makes the editor worth keeping; without it the request below
        // would replace the editor.
        editor->setName(QStringLiteral("Typed"));
        QSignalSpy raised(state.get(), &ChannelsPageState::channelEditorRaised);
        m_center->post(ChannelsPageState::kSettingsAddChannelMenu);
        QCOMPARE(raised.count(), 1);
        // Compares addresses: it must be the same editor object, not a new one carrying the same
        // text.
        QCOMPARE(state->channelEditor(), editor);
        QCOMPARE(state->channelEditor()->name(), QStringLiteral("Typed"));
        // A successful save closes the editor too, so the pointer held above must not be used
        // after this line.
        QVERIFY(state->saveChannelEditor());
        QVERIFY(!state->channelEditor());
        QCOMPARE(m_rig->channels.channels().size(), 1);
    }

    // Each request replaces the group of an untouched editor (two requests in a row leave a
    // blank group with the second id); an editor holding edits is raised and keeps them.
    void groupRequestReplacesOnlyAnUntouchedEditor() {
        Group stored;
        stored.id = QUuid::createUuid();
        stored.name = QStringLiteral("FOH");
        auto state = page();
        QSignalSpy changed(state.get(), &ChannelsPageState::groupEditorChanged);
        QSignalSpy raised(state.get(), &ChannelsPageState::groupEditorRaised);
        state->requestEditGroup(stored);
        state->requestEditGroup(stored);
        // Edit requests are carried out later by the event loop, and the second one counts as a
        // change although it brings the same group.
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 20000);
        QCOMPARE(state->editingGroup(), std::optional<Group>(stored));

        m_center->post(ChannelsPageState::kCreateGroupFromFileMenu);
        const QUuid first = state->editingGroup()->id;
        m_center->post(ChannelsPageState::kSettingsAddGroupMenu);
        // Two changes from the edit requests and two from the posted ones. Posted requests act at
        // once, so no waiting is needed.
        QCOMPARE(changed.count(), 4);
        QVERIFY(state->editingGroup()->id != first && state->editingGroup()->id != stored.id);
        QCOMPARE(state->editingGroup()->name, QString());
        QCOMPARE(raised.count(), 0);

        const QUuid second = state->editingGroup()->id;
        // The page does not see the fields of the group editor; it relies on being told that there
        // are edits.
        state->setGroupEditorEdited(true);
        m_center->post(ChannelsPageState::kCreateGroupFromFileMenu);
        state->requestEditGroup(stored);
        // Both kinds of request, the posted one and the deferred one, must raise the edited editor
        // instead of replacing it.
        QTRY_COMPARE_WITH_TIMEOUT(raised.count(), 2, 20000);
        QCOMPARE(changed.count(), 4);
        QCOMPARE(state->editingGroup()->id, second);

        // Closing ends the edits with the editor: the next request opens, the one after
        // replaces it again.
        state->closeGroupEditor();
        m_center->post(ChannelsPageState::kCreateGroupFromFileMenu);
        m_center->post(ChannelsPageState::kCreateGroupFromFileMenu);
        // Three more changes after the 4 above: the close, the opening and the replacement.
        QCOMPARE(changed.count(), 7);
        QCOMPARE(raised.count(), 2);
        // An edit reported with no editor open is no edit.
        state->closeGroupEditor();
        // Reported between two editors. If the page remembered it, one of the next requests would
        // raise an editor instead of replacing it.
        state->setGroupEditorEdited(true);
        m_center->post(ChannelsPageState::kCreateGroupFromFileMenu);
        m_center->post(ChannelsPageState::kCreateGroupFromFileMenu);
        QCOMPARE(raised.count(), 2);
    }

    void requestsReachOnlyALivingPage() {
        // Builds a page and destroys it at once, which must end its subscriptions to the center.
        page().reset();
        m_center->post(ChannelsPageState::kSettingsAddChannelMenu);  // nobody listens
        auto state = page();
        // The request posted in between is not kept for later: a page created afterwards must not
        // act on it.
        QVERIFY(!state->channelEditor());
    }

    void editIsDeferredAndLockedChannelsStayClosed() {
        Channel channel = m_rig->stored("Stage");
        Channel locked = m_rig->stored("Tablet");
        // The prefix alone locks the channel, even when nothing but spaces follows it.
        locked.audioDeviceUID = QStringLiteral("lan-source:   ");
        m_rig->channels.addChannel(channel);
        m_rig->channels.addChannel(locked);
        auto state = page();
        QSignalSpy opened(state.get(), &ChannelsPageState::channelEditorChanged);

        // The locked channel is asked for first. Once the editor for the second is open, a single
        // change and the right channel in it show that the first request opened nothing.
        state->requestEditChannel(locked);
        state->requestEditChannel(channel);
        QVERIFY(!state->channelEditor());  // not within the same event
        QTRY_VERIFY_WITH_TIMEOUT(state->channelEditor(), 20000);
        QCOMPARE(state->channelEditor()->channel(), channel);
        QCOMPARE(opened.count(), 1);
    }

    void duplicateAndDelete() {
        m_rig->setEnglish(true);
        Channel stage = m_rig->stored("Stage");
        Channel second = m_rig->stored("Second");
        m_rig->channels.addChannel(stage);
        m_rig->channels.addChannel(second);
        m_rig->channels.setActiveChannelId(stage.id);
        auto state = page();

        state->duplicateChannel(stage);
        const Channel copy = m_rig->channels.channels().last();
        QCOMPARE(copy.name, QStringLiteral("Stage Copy"));
        QVERIFY(copy.id != stage.id);
        // The copy spells out the colour it was shown with: the named blue becomes the components
        // 0, 122/255 and 1.
        QCOMPARE(copy.customColorRed, std::optional(0.0));
        QCOMPARE(copy.customColorGreen, std::optional(122 / 255.0));
        QCOMPARE(copy.customColorBlue, std::optional(1.0));
        state->duplicateChannel(copy);
        QCOMPARE(m_rig->channels.channels().last().name, QStringLiteral("Stage Copy Copy"));
        // Duplicating must not move the active channel to the copy.
        QCOMPARE(m_rig->channels.activeChannelId(), std::optional(stage.id));

        state->requestDeleteChannel(stage);
        QCOMPARE(m_alerts->openConfirmations().size(), 1);
        const AlertPresenter::Confirmation question = m_alerts->openConfirmations().first();
        QCOMPARE(question.title, QStringLiteral("Delete Channel"));
        QCOMPARE(question.message, QStringLiteral("Delete channel \"Stage\"?"));
        QCOMPARE(question.cancelText, QStringLiteral("Cancel"));
        QCOMPARE(question.confirmText, QStringLiteral("Delete"));
        // Asking alone deletes nothing. After a cancel all four are there: Stage, Second and the
        // two copies.
        m_alerts->answer(false);
        QCOMPARE(m_rig->channels.channels().size(), 4);

        state->requestDeleteChannel(stage);
        m_alerts->answer(true);
        QCOMPARE(m_rig->channels.channels().size(), 3);
        // The deleted channel was the active one, so the role passes to Second, now first in the
        // list.
        QCOMPARE(m_rig->channels.activeChannelId(), std::optional(second.id));

        m_rig->setEnglish(false);
        state->duplicateChannel(second);
        QCOMPARE(m_rig->channels.channels().last().name, QStringLiteral("Second 副本"));
        state->requestDeleteChannel(second);
        // The first open question must be the new one, so answered questions have left the list.
        // Its text follows the language switched while the page was open.
        QCOMPARE(m_alerts->openConfirmations().first().message,
                 QStringLiteral("确定要删除频道「Second」吗？"));
    }

    // The page's two ways of adding a channel, with one place left and at the bound: a card's
    // duplicate is refused with an alert in the interface language, the editor's save keeps
    // the editor open with its edits and says why. Nothing is added past the bound.
    void addingStopsAtTheCountBound_data() {
        QTest::addColumn<bool>("editor");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("english");
        QTest::newRow("duplicate, one place left") << false << false << true;
        QTest::newRow("duplicate, list full, English") << false << true << true;
        QTest::newRow("duplicate, list full, Chinese") << false << true << false;
        QTest::newRow("editor, one place left") << true << false << false;
        QTest::newRow("editor, list full, English") << true << true << true;
        QTest::newRow("editor, list full, Chinese") << true << true << false;
    }
    void addingStopsAtTheCountBound() {
        QFETCH(bool, editor);
        QFETCH(bool, full);
        QFETCH(bool, english);
        m_rig->setEnglish(english);
        const qsizetype bound = ChannelManager::kMaxChannels;
        // The list is filled before the page exists, to the bound or one below it, and without
        // groups.
        fillRecordLists(m_rig->channels, full ? bound : bound - 1, 0);
        auto state = page();
        if (editor) {
            state->beginNewChannel();
            state->channelEditor()->setName(QStringLiteral("Typed"));
            QCOMPARE(state->saveChannelEditor(), !full);
            // The editor closes on success and stays open on a refusal, so being open equals the
            // list being full.
            QCOMPARE(state->channelEditor() != nullptr, full);
            if (full) {
                QCOMPARE(state->channelEditor()->name(), QStringLiteral("Typed"));
                QCOMPARE(state->channelEditor()->refusal(),
                         std::optional(ChannelManager::Refusal::channelListFull));
            }
            // The editor shows its refusal itself; an alert as well would say it twice.
            QVERIFY(m_alerts->presented.isEmpty());
        } else {
            state->duplicateChannel(m_rig->channels.channels().first());
            if (full)
                QCOMPARE(m_alerts->presented,
                         (QList<AlertPresenter::Alert>{ChannelManager::refusalAlert(
                             ChannelManager::Refusal::channelListFull, english)}));
            else
                QVERIFY(m_alerts->presented.isEmpty());
        }
        // Both cases end at the bound: one below it plus the added channel, or already full with
        // nothing added.
        QCOMPARE(m_rig->channels.channels().size(), bound);
        // A second manager reads the same store, so the count is checked in what was written, not
        // just in memory.
        QCOMPARE(ChannelManager(m_rig->store).channels().size(), bound);
    }

    void subtitles_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<int>("input");  // 0: none
        QTest::addColumn<QString>("interfaceLanguage");
        QTest::addColumn<QString>("subtitle");
        // No source name is left once the spaces are gone, so the channel's own name takes its
        // place.
        QTest::newRow("lan-source with only spaces: the name") << "lan-source:   " << 0 << "en"
                                                               << "Stage - Network Source";
        QTest::newRow("lan-source") << "lan-source:studio ipad" << 0 << "zh"
                                    << "studio ipad - 网络源";
        QTest::newRow("lan-network, English") << "lan-network:Desk" << 0 << "en"
                                              << "Desk - Network Source";
        QTest::newRow("listed device, input 3") << "stage" << 3 << "en"
                                                << "Stage Box - Channel 3";
        QTest::newRow("listed device, no input") << "stage" << 0 << "en"
                                                 << "Stage Box - Default Channel";
        // A device that is not listed loses its name but keeps its input number.
        QTest::newRow("unplugged device, input 2") << "gone" << 2 << "en"
                                                   << "Default Device - Channel 2";
        QTest::newRow("unplugged device, Chinese") << "gone" << 2 << "zh"
                                                   << "默认设备 - 通道 2";
        QTest::newRow("no route") << QString() << 0 << "en"
                                  << "Default Device";
        // Any stored value that is not English falls to Chinese here; there is no third language
        // to fall back on.
        QTest::newRow("stored language fr reads as Chinese") << QString() << 0 << "fr"
                                                             << "默认设备";
    }

    void subtitles() {
        QFETCH(QString, uid);
        QFETCH(int, input);
        QFETCH(QString, interfaceLanguage);
        QFETCH(QString, subtitle);
        // Without a loaded device list even the uid "stage" would read as an unlisted device.
        QVERIFY(m_rig->loadDevices());
        // Written as a raw value instead of through setEnglish, which could not store "fr".
        InterfaceText::kLanguage.write(m_rig->store, interfaceLanguage);
        Channel channel = m_rig->stored("Stage");
        // A null uid means the row wants the channel's route left as it is, so nothing is
        // assigned.
        if (!uid.isNull())
            channel.audioDeviceUID = uid;
        if (input > 0)
            channel.audioInputChannel = input;
        QCOMPARE(ChannelCardText::subtitle(channel, *m_rig->devices,
                                           InterfaceText::isEnglish(m_rig->store)),
                 subtitle);
        // A lan-network route is titled as a network source too but is not locked; just the
        // lan-source prefix locks.
        QCOMPARE(ChannelCardText::isLocked(channel), uid.startsWith("lan-source:"));
    }

    void importSheetIsFreshForEachPresentation() {
        auto state = page();
        state->openNetworkSourceImport();
        state->networkSourceImport()->setManualHost(QStringLiteral("192.168.1.23"));
        state->closeNetworkSourceImport();
        state->openNetworkSourceImport();
        // Closing discards what was typed: the reopened sheet has an empty host and its preset
        // port.
        QCOMPARE(state->networkSourceImport()->manualHost(), QString());
        QCOMPARE(state->networkSourceImport()->manualPort(), QStringLiteral("38383"));
    }
};

QTEST_GUILESS_MAIN(TestChannelsPageState)
#include "tst_channels_page_state.moc"
