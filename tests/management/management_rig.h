#pragma once

#include <QTest>
#include <memory>

#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_speech_service.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "recognition/audio_device_manager.h"
#include "settings_test_folder.h"

// The real stores of the channels page on a private settings file, with two fake input
// devices: "Desk Mic" (2 inputs, the default) and "Stage Box" (4 inputs).
struct ManagementRig {
    SettingsTestFolder folder;
    SettingsStore store{folder.freshPath()};
    FakeAudioHardware hardware;
    FakeClock clock;
    ChannelManager channels{store};
    LanguageManager languages{store, std::make_shared<FakeSpeechService>()};
    std::unique_ptr<AudioDeviceManager> devices;

    ManagementRig() {
        hardware.sourceList = {FakeAudioHardware::makeSource(1, "desk", "Desk Mic", 2),
                               FakeAudioHardware::makeSource(2, "stage", "Stage Box", 4)};
        hardware.defaultUid = "desk";
        devices = std::make_unique<AudioDeviceManager>(hardware);
    }

    // Fills the device list as the page's refresh does.
    bool loadDevices() {
        devices->refreshDevices();
        return QTest::qWaitFor([&] { return devices->availableInputDevices().size() == 2; }, 20000);
    }

    void setEnglish(bool english) {
        languages.setInterfaceLanguage(english ? LanguageManager::InterfaceLanguage::en
                                               : LanguageManager::InterfaceLanguage::zh);
    }

    Channel stored(const QString& name) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = name;
        return channel;
    }
};
