/*
 * Checks the state behind the channel editor without a window: what it shows for a stored or blank
 * channel, what builtChannel() would write, and what save() does to the channel list. Each test
 * opens an editor on a fresh ManagementRig whose two fake devices are already listed, changes
 * values through the setters, then compares the editor with the stores. The level meter is covered
 * as well: activate() and deactivate() open and close its stream, while fed frames and a fake
 * clock drive its reading. Refused saves must leave both the typed values and the stored list as
 * they were.
 */
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "level_test_audio.h"
#include "management/channel_editor_state.h"
#include "management/channel_input_level_monitor.h"
#include "management/channels_page_state.h"
#include "management/level_scale.h"
#include "management_rig.h"
#include "platform/stored_record_list.h"
#include "record_list_fill.h"
#include "settings_file_fill.h"

// One rig serves one test or one data row. The editors are locals of the tests, so they are gone
// before cleanup() destroys the stores and devices they were built on.
class TestChannelEditorState : public QObject {
    Q_OBJECT

    std::unique_ptr<ManagementRig> m_rig;

    // Opens an editor on a given channel, which need not be in the store; a test that calls save()
    // on an absent one gets a new channel.
    std::unique_ptr<ChannelEditorState> editor(const Channel& channel) {
        return std::make_unique<ChannelEditorState>(channel, m_rig->channels, m_rig->languages,
                                                    *m_rig->devices, m_rig->hardware, m_rig->clock);
    }

private slots:
    // Qt Test runs this before each test and each data row. The device list is loaded here because
    // an editor picks its default device from it; the one test that needs an unloaded list makes
    // its own rig.
    void init() {
        m_rig = std::make_unique<ManagementRig>();
        QVERIFY(m_rig->loadDevices());
    }
    void cleanup() { m_rig.reset(); }

    // A save that appends a channel stops at the bound: refused with the edits kept and the
    // active channel unchanged; a save that replaces a stored channel is no add and goes
    // through at the bound.
    void savingStopsAtTheCountBound_data() {
        QTest::addColumn<QString>("record");  // "new", "stored", "deleted while open"
        QTest::addColumn<bool>("full");
        QTest::newRow("new, one place left") << "new" << false;
        QTest::newRow("new, list full") << "new" << true;
        QTest::newRow("stored, list full") << "stored" << true;
        QTest::newRow("deleted while open, one place left") << "deleted while open" << false;
        QTest::newRow("deleted while open, list full") << "deleted while open" << true;
    }
    void savingStopsAtTheCountBound() {
        QFETCH(QString, record);
        QFETCH(bool, full);
        const qsizetype bound = ChannelManager::kMaxChannels;
        // The list starts at the bound or one below it, so a single append either fails or exactly
        // fills it.
        fillRecordLists(m_rig->channels, full ? bound : bound - 1, 0);
        // The first channel is active while the last one is opened, so a wrongly moved active
        // channel would be noticed.
        const QUuid active = m_rig->channels.channels().first().id;
        m_rig->channels.setActiveChannelId(active);
        Channel opened = record == "new" ? Channel::blank() : m_rig->channels.channels().last();
        auto state = editor(opened);
        // The opened channel is replaced by another one, which keeps the count as it was: a full
        // list is full again, and the editor's channel is no longer in it. Its save is then an
        // append and meets the bound.
        if (record == "deleted while open") {
            m_rig->channels.deleteChannel(opened.id);
            m_rig->channels.addChannel(m_rig->stored("Elsewhere"));
        }
        state->setName(QStringLiteral("Typed"));
        // The spy starts after setName(), so it counts only what save() announces.
        QSignalSpy changed(state.get(), &ChannelEditorState::changed);
        const std::optional<QUuid> saved = state->save();
        // Only an append can be refused, and only when the list is full; replacing a stored
        // channel leaves the count alone.
        const bool refused = full && record != "stored";
        QCOMPARE(saved.has_value(), !refused);
        QCOMPARE(state->refusal(),
                 refused ? std::optional(ChannelManager::Refusal::channelListFull) : std::nullopt);
        // The size equals the bound in each row: the list was full already, or the save took the
        // last place.
        QCOMPARE(m_rig->channels.channels().size(), bound);
        if (refused) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(state->name(), QStringLiteral("Typed"));
            QVERIFY(state->hasUnsavedChanges());
            QCOMPARE(m_rig->channels.activeChannelId(), std::optional(active));
            // The last channel is still the one from before the save. The filled channels are
            // named by their index, so in a full list the last is called bound − 1.
            QCOMPARE(m_rig->channels.channels().last().name,
                     record == "new" ? QString::number(bound - 1) : QStringLiteral("Elsewhere"));
            return;
        }
        // Reached only by accepted saves, where the returned id must lead to the stored channel.
        QCOMPARE(m_rig->channels.channel(*saved)->name, QStringLiteral("Typed"));
    }

    // A save the settings file has no room for is refused the same way, for a new channel and
    // for a stored one: the edits stay, the stored list does not change, refusal() says why.
    void savingWithoutRoomKeepsTheEdits_data() {
        QTest::addColumn<bool>("stored");
        QTest::newRow("new") << false;
        QTest::newRow("stored") << true;
    }
    void savingWithoutRoomKeepsTheEdits() {
        QFETCH(bool, stored);
        fillRecordLists(m_rig->channels, 2, 0);
        const QList<Channel> before = m_rig->channels.channels();
        auto state = editor(stored ? before.last() : Channel::blank());
        // The file is filled after the two channels are stored and the editor is open, so save()
        // is the first write here that meets the lack of room.
        QVERIFY(fillSettingsFile(m_rig->store, StoredRecordList::kMaxFileBytes, 8));
        // Forty characters make the record longer in the stored row too, where the old name is
        // only a short number.
        state->setName(QString(40, QLatin1Char('T')));
        QSignalSpy changed(state.get(), &ChannelEditorState::changed);
        QVERIFY(!state->save());
        QCOMPARE(state->refusal(), std::optional(ChannelManager::Refusal::settingsFileFull));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(state->name(), QString(40, QLatin1Char('T')));
        QVERIFY(state->hasUnsavedChanges());
        // The whole list is compared, so a half-applied change to a stored channel would show as
        // well.
        QCOMPARE(m_rig->channels.channels(), before);
    }

    // The text is a limited view of the value: 0.5 reads 0.200, yet an untouched save writes 0.5
    // back. Only a channel without a threshold gains one, the default 0.012.
    void thresholdShownAndSaved_data() {
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("savedUntouched");
        QTest::newRow("0.1 shows and keeps 0.1") << std::optional(0.1) << "0.100" << 0.1;
        QTest::newRow("0.0005 shows 0.001, kept") << std::optional(0.0005) << "0.001" << 0.0005;
        QTest::newRow("0.5 shows 0.200, kept") << std::optional(0.5) << "0.200" << 0.5;
        QTest::newRow("none shows and writes the default")
            << std::optional<double>() << "0.012" << 0.012;
    }

    void thresholdShownAndSaved() {
        QFETCH(std::optional<double>, stored);
        QFETCH(QString, shown);
        QFETCH(double, savedUntouched);
        Channel channel = m_rig->stored("Stage");
        channel.noiseGateThreshold = stored;
        m_rig->channels.addChannel(channel);

        auto state = editor(channel);
        QCOMPARE(state->thresholdText(), shown);
        // Nothing was edited before this save, so what is stored must be the exact number and not
        // the one rounded or limited for display.
        state->save();
        QCOMPARE(m_rig->channels.channel(channel.id)->noiseGateThreshold, savedUntouched);

        // A drag to the right end writes the bar's maximum.
        auto dragged = editor(*m_rig->channels.channel(channel.id));
        // Position 500 on a bar 500 wide is its right end, which stands for 0.05. The text can
        // show up to 0.200, so a stored value may lie beyond what a drag can reach.
        dragged->dragThreshold(LevelScale::editorScale().thresholdAt(500, 500));
        QCOMPARE(dragged->thresholdText(), QStringLiteral("0.050"));
        dragged->save();
        QCOMPARE(m_rig->channels.channel(channel.id)->noiseGateThreshold, 0.05);
    }

    // With wendrelEnabled on, the editor still shows the default device and input 1, but the
    // pickers are disabled, the meter stays silent and the built channel has neither device nor
    // input.
    void wendrelSourceSavesNoRoute() {
        Channel channel = m_rig->stored("Plug-in");
        channel.wendrelEnabled = true;
        m_rig->channels.addChannel(channel);
        auto state = editor(channel);
        QCOMPARE(state->selectedAudioDeviceUID(), std::optional<QString>("desk"));
        QCOMPARE(state->selectedAudioInputChannel(), std::optional<int>(1));
        QVERIFY(!state->devicePickersEnabled());
        QVERIFY(!state->inputPickerEnabled());

        // Activating opens no stream yet, but the editor remembers that it is active: switching
        // the option off below starts the capture without a second activate().
        state->activate();
        QVERIFY(!state->monitor().isCapturing());
        Channel saved = state->builtChannel();
        QCOMPARE(saved.audioDeviceUID, std::nullopt);
        QCOMPARE(saved.audioInputChannel, std::nullopt);
        QCOMPARE(saved.wendrelEnabled, true);

        // Off: the meter listens to what is shown, and Save stores it.
        state->setWendrelEnabled(false);
        QVERIFY(state->monitor().isCapturing());
        QCOMPARE(m_rig->hardware.lastRequest().uid, QStringLiteral("desk"));
        saved = state->builtChannel();
        QCOMPARE(saved.audioDeviceUID, std::optional<QString>("desk"));
        QCOMPARE(saved.audioInputChannel, std::optional<int>(1));
        state->deactivate();
        // The stream must be closed once the editor is deactivated, otherwise the device would
        // stay in use.
        QCOMPARE(m_rig->hardware.openStreams(), 0);
    }

    // Input numbers mean nothing across devices, so choosing another device goes back to input 1,
    // and a running meter moves along with the choice.
    void deviceChangeResetsTheInputAndMovesTheMeter() {
        Channel channel = m_rig->stored("Stage");
        channel.audioDeviceUID = "stage";
        channel.audioInputChannel = 3;
        // With this option on the meter would not capture at all, as wendrelSourceSavesNoRoute()
        // shows.
        channel.wendrelEnabled = false;
        auto state = editor(channel);
        QCOMPARE(state->availableChannels(), QList<int>({1, 2, 3, 4}));
        QCOMPARE(state->selectedAudioInputChannel(), std::optional<int>(3));
        state->activate();
        QCOMPARE(m_rig->hardware.openStreams(), 1);

        // Input 3 of 4 carries a constant 0.5 and the others silence, so reading a wrong input
        // would give 0.
        feedCycle(m_rig->hardware, 4, 3, 0.5f);
        // The level is published at intervals of the clock, so the fake clock has to move on
        // before the reading can be seen.
        m_rig->clock.advance(ChannelInputLevelMonitor::kPublishInterval);
        QCOMPARE(state->monitor().level(), 0.5);

        state->chooseDevice(QStringLiteral("desk"));
        QCOMPARE(state->selectedAudioInputChannel(), std::optional<int>(1));
        QCOMPARE(state->availableChannels(), QList<int>({1, 2}));
        // Still one stream: the one on the old device was closed when the new one was opened.
        QCOMPARE(m_rig->hardware.openStreams(), 1);
        QCOMPARE(m_rig->hardware.lastRequest().uid, QStringLiteral("desk"));
        // The 0.5 from the old device must not linger on the meter of the new one.
        QCOMPARE(state->monitor().level(), 0.0);

        // Back to the first device: still input 1, whatever was chosen before.
        state->setAudioInputChannel(2);
        state->chooseDevice(QStringLiteral("stage"));
        QCOMPARE(state->selectedAudioInputChannel(), std::optional<int>(1));
        QVERIFY(state->hasUnsavedChanges());
    }

    // Inputs count from 1 to the number the device has. Both ends are covered: 4 of 4 and 2 of 2
    // are valid, while 5 of 2 and 0 fall back to input 1.
    void storedInputLoadsAndSaves_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");
        QTest::newRow("input 3 of 4 kept") << "stage" << 3 << 3;
        QTest::newRow("last input, 4 of 4, kept") << "stage" << 4 << 4;
        QTest::newRow("last input, 2 of 2, kept") << "desk" << 2 << 2;
        QTest::newRow("input 5 of 2 shows input 1") << "desk" << 5 << 1;
        QTest::newRow("input 0 shows input 1") << "stage" << 0 << 1;
    }

    void storedInputLoadsAndSaves() {
        QFETCH(QString, device);
        QFETCH(int, stored);
        QFETCH(int, shown);
        Channel channel = m_rig->stored("Desk");
        channel.audioDeviceUID = device;
        channel.audioInputChannel = stored;
        channel.wendrelEnabled = false;
        m_rig->channels.addChannel(channel);
        auto state = editor(channel);
        QCOMPARE(state->selectedAudioInputChannel(), std::optional<int>(shown));
        state->save();
        // Unlike the noise gate threshold, a corrected input is written back: a stored 5 on a
        // device with two inputs becomes 1 even if the user touched nothing.
        QCOMPARE(m_rig->channels.channel(channel.id)->audioInputChannel, std::optional<int>(shown));
    }

    // Saving a blank channel appends it under an id of its own, makes it active and writes
    // explicit values for what the editor shows.
    void blankChannelIsAppendedUnderANewIdAndMadeActive() {
        Channel first = m_rig->stored("First");
        m_rig->channels.addChannel(first);
        m_rig->channels.setActiveChannelId(first.id);

        const Channel blank = Channel::blank();
        auto state = editor(blank);
        QVERIFY(!state->canSave());
        // A single space is enough to allow saving; only an empty name blocks it. The abbreviation
        // is likewise kept as typed, without trimming.
        state->setName(QStringLiteral(" "));
        QVERIFY(state->canSave());
        state->setAbbreviation(QStringLiteral(" "));
        // value() throws if the save was refused, so the checks below run only with a real id.
        const QUuid id = state->save().value();

        QVERIFY(id != blank.id);
        QCOMPARE(m_rig->channels.channels().size(), 2);
        QCOMPARE(m_rig->channels.channels().last().id, id);
        QCOMPARE(m_rig->channels.activeChannelId(), std::optional(id));
        const Channel saved = *m_rig->channels.channel(id);
        QCOMPARE(saved.abbreviation, std::optional<QString>(" "));
        QCOMPARE(saved.intercomOptimizationEnabled, std::optional(false));
        QCOMPARE(saved.wendrelEnabled, std::optional(false));
        // The channel had no device of its own, so the default one shown in the editor is what
        // gets stored.
        QCOMPARE(saved.audioDeviceUID, std::optional<QString>("desk"));
        // Blue comes back as explicit components.
        QCOMPARE(saved.customColorRed, std::optional(0.0));
        QCOMPARE(saved.customColorGreen, std::optional(122 / 255.0));
        QCOMPARE(saved.customColorBlue, std::optional(1.0));
    }

    // A save puts the editor's fields into the record as it is stored at that moment, not into the
    // copy taken at opening. Writing that copy back would return the font size from 24 to 18 and
    // undo the new icon.
    void existingChannelKeepsWhatTheEditorDoesNotShow() {
        Channel channel = m_rig->stored("Stage");
        channel.icon = QStringLiteral("sf:mic.fill");
        channel.abbreviation = QStringLiteral("ST");
        channel.fontSize = 18;
        m_rig->channels.addChannel(channel);
        Channel other = m_rig->stored("Other");
        m_rig->channels.addChannel(other);
        m_rig->channels.setActiveChannelId(other.id);

        auto state = editor(channel);
        // Changed elsewhere while the editor is open.
        Channel meanwhile = *m_rig->channels.channel(channel.id);
        meanwhile.icon = QStringLiteral("🎤");
        meanwhile.fontSize = 24;
        m_rig->channels.updateChannel(meanwhile);

        state->setName(QStringLiteral("Stage Left"));
        // An empty abbreviation removes the stored one, so the field becomes null and not an empty
        // string.
        state->setAbbreviation(QString());
        QCOMPARE(state->save(), std::optional(channel.id));
        const Channel saved = *m_rig->channels.channel(channel.id);
        QCOMPARE(saved.name, QStringLiteral("Stage Left"));
        QCOMPARE(saved.icon, std::optional<QString>("🎤"));
        QCOMPARE(saved.fontSize, std::optional(24.0));
        QCOMPARE(saved.abbreviation, std::nullopt);
        QCOMPARE(m_rig->channels.channels().size(), 2);
        // Saving a channel that already exists must not make it the active one, unlike the save of
        // a new channel.
        QCOMPARE(m_rig->channels.activeChannelId(), std::optional(other.id));
    }

    // With its record gone the channel cannot be replaced, so the save appends it under a new id
    // and the user's work is not lost.
    void channelDeletedMeanwhileIsSavedAsNew() {
        Channel channel = m_rig->stored("Gone");
        m_rig->channels.addChannel(channel);
        auto state = editor(channel);
        m_rig->channels.deleteChannel(channel.id);
        const QUuid id = state->save().value();
        QVERIFY(id != channel.id);
        QCOMPARE(m_rig->channels.channels().size(), 1);
    }

    // The two language switches are derived from the stored locales: a locale present opens the
    // switch on, a missing one opens it off.
    void languages() {
        Channel channel = m_rig->stored("Translated");
        channel.translationLocale = QStringLiteral("en-US");
        channel.recognitionLocale = QStringLiteral("xx-YY");  // held outside the list
        m_rig->channels.addChannel(channel);
        auto state = editor(channel);
        QVERIFY(state->useTranslation());
        QVERIFY(state->useCustomRecognitionLanguage());

        state->setSelectedTranslationLocale(QString());  // "No Translation"
        Channel saved = state->builtChannel();
        QCOMPARE(saved.translationLocale, std::nullopt);
        // The unlisted recognition locale must survive an edit elsewhere, although the list offers
        // no entry for it.
        QCOMPARE(saved.recognitionLocale, std::optional<QString>("xx-YY"));
        state->save();
        // A second editor, opened on the stored record, shows that the choice was really saved and
        // not only held in the first one.
        QVERIFY(!editor(*m_rig->channels.channel(channel.id))->useTranslation());

        // A channel without a locale opens on the global one, switched off.
        m_rig->languages.setGlobalRecognitionLocale(QStringLiteral("en-US"));
        auto plain = editor(m_rig->stored("Plain"));
        QVERIFY(!plain->useCustomRecognitionLanguage());
        QCOMPARE(plain->selectedRecognitionLocale(), QStringLiteral("en-US"));
        // The global locale is only shown as a proposal. Storing it would tie the channel to en-US
        // even after the global setting changes.
        QCOMPARE(plain->builtChannel().recognitionLocale, std::nullopt);
    }

    // Works on builtChannel() alone; nothing is saved, so the channel need not be in the store.
    void fontAndColour() {
        Channel channel = m_rig->stored("Font");
        auto state = editor(channel);
        state->setUseCustomFont(true);
        // Switched on without a chosen family, the font is stored as an empty name, which differs
        // from null, the state without a custom font.
        QCOMPARE(state->builtChannel().fontName, std::optional<QString>(""));
        state->setSelectedFontName(QStringLiteral("No Such Family"));
        // A family that is not installed here is kept by name and not replaced.
        QCOMPARE(state->builtChannel().fontName, std::optional<QString>("No Such Family"));

        // Components are held within 0 to 1 and a NaN counts as 0: NaN, 2.0 and −1.0 are stored as
        // 0, 1 and 0.
        state->setCustomColor(RgbaColor{std::nan(""), 2.0, -1.0, 1});
        const Channel saved = state->builtChannel();
        QCOMPARE(saved.customColorRed, std::optional(0.0));
        QCOMPARE(saved.customColorGreen, std::optional(1.0));
        QCOMPARE(saved.customColorBlue, std::optional(0.0));
    }

    // An editor may open before the devices are known. It then shows no device and takes the
    // default when the list arrives.
    void unroutedChannelTakesTheDefaultDeviceWhenTheListArrives() {
        // The shared rig has its list loaded in init(), so this test needs one of its own. It is
        // declared before the editor and so outlives it.
        ManagementRig rig;  // list not loaded yet
        ChannelEditorState state(Channel::blank(), rig.channels, rig.languages, *rig.devices,
                                 rig.hardware, rig.clock);
        QCOMPARE(state.selectedAudioDeviceUID(), std::nullopt);
        QVERIFY(rig.loadDevices());
        QCOMPARE(state.selectedAudioDeviceUID(), std::optional<QString>("desk"));
        // Filling in the default is not an edit by the user, so it must not count as an unsaved
        // change.
        QVERIFY(!state.hasUnsavedChanges());
    }
};

// No widgets are involved, so a plain QCoreApplication is enough; it still supplies the event loop
// that loadDevices() waits on.
QTEST_GUILESS_MAIN(TestChannelEditorState)
#include "tst_channel_editor_state.moc"
