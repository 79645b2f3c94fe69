/*
 * Renders the routing matrix, the group, channel and keyword editors and the keyword page, on a
 * settings file in a temporary folder with fake audio hardware and alerts. All scenes share one
 * set of managers, so their order matters: the empty states come first, then devices, channels and
 * groups are filled in, then saves are refused at full lists and last at a full file. A scene that
 * fills a list to its limit puts a shorter one back before the next scene runs. Every picture goes
 * through saveWidget, and the number that failed is returned.
 */
#include "management_scenes.h"

#include <QAbstractButton>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "fake_alert_presenter.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "management/channel_editor_state.h"
#include "management/channel_input_level_monitor.h"
#include "management/routing_matrix_model.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/group_card_view.h"
#include "management/ui/group_edit_dialog.h"
#include "management/ui/keyword_edit_dialog.h"
#include "management/ui/keyword_management_view.h"
#include "management/ui/routing_matrix_view.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "recognition/audio_device_manager.h"
#include "settings_file_fill.h"

namespace {
// Handles events for `ms` milliseconds, so queued updates and repaints are done before the caller
// goes on.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits for pending layout and painting, then grabs the widget, which must not be null.
bool saveWidget(QWidget* widget, const QString& path) {
    settle(60);
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// Without `uid` and `input` both fields stay empty, which gives a channel tied to no device. The
// id is new on every call, so equal names do not clash.
Channel channel(const QString& name, ChannelColor color, std::optional<QString> uid = {},
                std::optional<int> input = {}) {
    Channel c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.color = color;
    c.audioDeviceUID = std::move(uid);
    c.audioInputChannel = input;
    return c;
}
}  // namespace

int renderManagementScenes(const QString& outDir, const QString& language, const QString& suffix) {
    // Declared first and so destroyed last, after the store and the managers that work on a file
    // inside it.
    QTemporaryDir folder;
    SettingsStore settings(folder.filePath(QStringLiteral("settings.json")));
    // The language has to be in the store before the LanguageManager is built on it.
    settings.setValue(QStringLiteral("Murmelot.interfaceLanguage"), language);
    ChannelManager channels(settings);
    KeywordManager keywords(settings);
    LanguageManager languages(settings, nullptr);
    FakeAudioHardware hardware;
    AudioDeviceManager devices(hardware);
    FakeAlertPresenter alerts;
    NotificationCenter notifications;
    // Chooses the sample texts only: any language other than "en" gets the Chinese ones.
    const bool english = language == QStringLiteral("en");
    int failures = 0;
    auto file = [&](const char* base) {
        return QDir(outDir).filePath(QString::fromLatin1(base) + suffix);
    };

    // The three empty states.
    {
        // At this point there are no channels, groups or audio sources, and each picture below
        // depends on one of these gaps.
        RoutingMatrixView matrix(channels, languages, devices, settings, alerts, {});
        matrix.resize(760, 380);
        matrix.show();
        failures += saveWidget(&matrix, file("matrix-empty-channels")) ? 0 : 1;
        // With one channel present, the missing devices are what is left to report.
        channels.addChannel(channel(QStringLiteral("Stage"), ChannelColor::blue));
        failures += saveWidget(&matrix, file("matrix-empty-devices")) ? 0 : 1;
        // No group has been made yet, so switching the rows to groups gives the third empty state.
        matrix.model().setRowsAreGroups(true);
        failures += saveWidget(&matrix, file("matrix-empty-groups")) ? 0 : 1;
        matrix.model().setRowsAreGroups(false);
        // Takes the sample channel out again, so the lists filled below start from nothing.
        channels.setChannels({});
        channels.saveChannels();
    }

    hardware.sourceList = {
        FakeAudioHardware::makeSource(
            1, QStringLiteral("alsa_input.usb-Focusrite_Scarlett"),
            QStringLiteral("Focusrite Scarlett 18i20 USB Multichannel Interface"), 4),
        FakeAudioHardware::makeSource(2, QStringLiteral("alsa_input.pci-builtin"),
                                      QStringLiteral("Built-in Microphone"), 2),
        FakeAudioHardware::makeSource(3, QStringLiteral("alsa_input.usb-Podcast"),
                                      QStringLiteral("Podcast Mic"), 1),
    };
    hardware.defaultUid = QStringLiteral("alsa_input.pci-builtin");
    // The fake's fields were set directly, so the device manager has to be told to read them
    // again. The short wait lets anything it queued arrive before the lists are built.
    devices.refreshDevices();
    settle(20);
    // The device string must equal the source's above exactly, or the channel would match no
    // device.
    const Channel stage = channel(QStringLiteral("Stage Left"), ChannelColor::blue,
                                  QStringLiteral("alsa_input.usb-Focusrite_Scarlett"), 2);
    Channel lectern =
        channel(QStringLiteral("Presenter lectern microphone at the front of house"),
                ChannelColor::orange, QStringLiteral("alsa_input.usb-Focusrite_Scarlett"), 4);
    lectern.abbreviation = QStringLiteral("LEC");
    // This device is not among the sources above, so the matrix has a channel that none of the
    // local devices serves.
    const Channel remote =
        channel(english ? QStringLiteral("Remote studio") : QStringLiteral("远程演播室"),
                ChannelColor::purple, QStringLiteral("lan-source:studio-mac"), 1);
    const Channel drums =
        channel(english ? QStringLiteral("Drums") : QStringLiteral("鼓组"), ChannelColor::green);
    channels.setChannels({stage, lectern, remote, drums});
    Group foh;
    foh.id = QUuid::createUuid();
    foh.name = english ? QStringLiteral("Front of House") : QStringLiteral("前台");
    // Members are given by channel id. Drums is left to the other group, so each group has
    // channels it does not contain.
    foh.channelIds = {stage.id, lectern.id, remote.id};
    // Active, shared and with a password, where the second group keeps the defaults, so the card
    // and the editor have these settings to show.
    foh.isActive = true;
    foh.lanShareEnabled = true;
    foh.accessPassword = QStringLiteral("cue-light");
    Group monitors;
    monitors.id = QUuid::createUuid();
    monitors.name = english ? QStringLiteral("Monitors") : QStringLiteral("返送");
    monitors.channelIds = {drums.id};
    channels.setGroups({foh, monitors});

    {
        RoutingMatrixView matrix(channels, languages, devices, settings, alerts, {});
        matrix.resize(900, 520);
        matrix.show();
        // Expanded through the model by device id, the same string that two of the channels carry.
        matrix.model().expandDevice(QStringLiteral("alsa_input.usb-Focusrite_Scarlett"));
        failures += saveWidget(&matrix, file("matrix-routing")) ? 0 : 1;
        matrix.model().setRowsAreGroups(true);
        failures += saveWidget(&matrix, file("matrix-membership")) ? 0 : 1;
        matrix.model().setRowsAreGroups(false);
    }

    {
        QWidget host;
        host.resize(520, 130);
        auto* hostLayout = new QVBoxLayout(&host);
        hostLayout->setContentsMargins(16, 16, 16, 16);
        // Adding the card to the layout makes `host` its parent, so the card is freed along with
        // it.
        hostLayout->addWidget(new GroupCardView(foh, channels, settings, alerts, {}));
        // The stretch takes the spare height, so the card is not pulled taller than it needs to
        // be.
        hostLayout->addStretch(1);
        host.show();
        failures += saveWidget(&host, file("group-card")) ? 0 : 1;
        GroupEditDialog editor(foh, channels, settings);
        editor.show();
        failures += saveWidget(&editor, file("group-editor")) ? 0 : 1;
    }

    {
        KeywordManagementView page(keywords, settings, alerts, notifications);
        page.resize(640, 420);
        page.show();
        failures += saveWidget(&page, file("keywords-empty")) ? 0 : 1;
        // The two keywords differ in nearly every option: this one is highlighted, alerts and has
        // a replacement, while the other is hidden, has no highlight and triggers a MIDI note.
        Keyword standby;
        standby.id = QUuid::createUuid();
        standby.text = english ? QStringLiteral("standby") : QStringLiteral("准备");
        standby.color = KeywordColor::orange;
        standby.colorHighlightEnabled = true;
        standby.triggerAlert = true;
        standby.replacement = english ? QStringLiteral("STANDBY") : QStringLiteral("【准备】");
        Keyword hidden;
        hidden.id = QUuid::createUuid();
        hidden.text = QStringLiteral("code word");
        hidden.keywordVisible = false;
        hidden.triggerMIDI = true;
        hidden.midiNote = 60;
        hidden.colorHighlightEnabled = false;
        hidden.color = KeywordColor::blue;
        // The page is already open, so the new list has to reach it through the manager.
        keywords.setKeywords({standby, hidden});
        failures += saveWidget(&page, file("keywords-list")) ? 0 : 1;
        KeywordEditDialog editor(hidden, keywords, settings);
        editor.show();
        failures += saveWidget(&editor, file("keyword-editor-hidden")) ? 0 : 1;
    }

    // An editor whose save the store refuses, as it then shows.
    const auto refusedChannelEditor = [&](const Channel& opened, const QString& name,
                                          const char* base) {
        // Clock, state and dialog are declared in the order in which they depend on each other, so
        // the dialog is destroyed first.
        FakeClock clock;
        ChannelEditorState state(opened, channels, languages, devices, hardware, clock);
        ChannelEditorDialog editor(state);
        editor.show();
        // Stops the level monitor so that the meter does not change before the picture is taken.
        state.monitor().stop();
        state.setName(name);
        // The button is found by object name and used without a null check, so renaming it in the
        // dialog breaks this scene. The keyword and group editors name theirs "saveButton".
        editor.findChild<QPushButton*>(QStringLiteral("save"))->click();
        failures += saveWidget(&editor, file(base)) ? 0 : 1;
    };
    const auto refusedKeywordEditor = [&](const char* base) {
        // No keyword is passed in, so saving would add one rather than replace one.
        KeywordEditDialog editor(std::nullopt, keywords, settings);
        editor.show();
        const QString text = english ? QStringLiteral("curtain") : QStringLiteral("幕布");
        editor.findChild<QLineEdit*>(QStringLiteral("keywordField"))->setText(text);
        // Setting a line edit's text from code does not emit textEdited, so the state is given the
        // same text directly.
        editor.state().setText(text);
        editor.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        failures += saveWidget(&editor, file(base)) ? 0 : 1;
    };

    // Saves refused at a full list: each editor stays open, saying why beside its buttons.
    {
        QList<Group> many = channels.groups();
        // Tops up the existing groups to exactly the limit with copies that differ only in their
        // id.
        while (many.size() < ChannelManager::kMaxGroups) {
            Group copy = monitors;
            copy.id = QUuid::createUuid();
            many.append(copy);
        }
        channels.setGroups(many);
        GroupEditDialog editor(std::nullopt, channels, settings);
        editor.show();
        const QString name = english ? QStringLiteral("Stage crew") : QStringLiteral("舞台组");
        editor.findChild<QLineEdit*>(QStringLiteral("groupNameField"))->setText(name);
        // The name goes into both field and state, and one channel is selected below, so that the
        // full list is what remains to refuse the save.
        editor.state().setName(name);
        if (!channels.channels().isEmpty())
            editor.state().setSelected(channels.channels().first().id, true);
        editor.findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        failures += saveWidget(&editor, file("group-editor-list-full")) ? 0 : 1;
        channels.setGroups({foh, monitors});
    }
    {
        const QList<Channel> kept = channels.channels();
        QList<Channel> many = kept;
        while (many.size() < ChannelManager::kMaxChannels)
            many.append(channel(QStringLiteral("Spare"), ChannelColor::blue));
        channels.setChannels(many);
        // A blank channel, not one from the list, because only an added channel can go over the
        // limit.
        refusedChannelEditor(Channel::blank(),
                             english ? QStringLiteral("Stage Right") : QStringLiteral("舞台右"),
                             "channel-editor-list-full");
        channels.setChannels(kept);
    }
    {
        QList<Keyword> many;
        for (qsizetype i = 0; i < KeywordManager::kMaxKeywords; ++i) {
            Keyword k;
            k.id = QUuid::createUuid();
            // The texts are the numbers from 0 up, so no two are equal and none equals the one
            // typed into the editor.
            k.text = QString::number(i);
            many.append(k);
        }
        keywords.setKeywords(many);
        refusedKeywordEditor("keyword-editor-list-full");
        // Empties the list, so the refusal in the last scene cannot come from the number of
        // keywords.
        keywords.setKeywords({});
    }

    // Saves the settings file has no room for: the editors stay open, saying why.
    fillSettingsFile(settings, StoredRecordList::kMaxFileBytes, 8);
    // Edits a channel already in the list, so its length stays the same, but gives it a longer
    // name that needs more room. "Stage Left" has 10 characters and the English name 29; the ten
    // Chinese characters take 30 bytes in UTF-8.
    refusedChannelEditor(channels.channels().first(),
                         english ? QStringLiteral("Stage Right Wireless Handheld")
                                 : QStringLiteral("舞台右侧无线手持话筒"),
                         "channel-editor-no-room");
    refusedKeywordEditor("keyword-editor-no-room");
    settings.remove(QStringLiteral("filler"));
    return failures;
}
