#pragma once

#include <memory>

#include "app/app_services.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_file_dialog_service.h"
#include "fake_midi_backend.h"
#include "fake_speech_service.h"
#include "fake_translation_service.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"

class ApplicationWindows;

// The composition root and the application's windows, built as the program builds them,
// over a private settings file, a fake clock, stand-in speech, audio, MIDI and translation,
// and services that listen on 127.0.0.1 only. `prepare` may store settings before the root
// reads them. Test thread only.
//
// The offline engines' installers bind to the first settings store of the process for the
// whole run, so every rig of a test program shares one store, emptied when a rig is made.
class AppWindowRig {
public:
    explicit AppWindowRig(const std::function<void(SettingsStore&)>& prepare = {},
                          const std::function<void(AppServices::Dependencies&)>& adjust = {});
    ~AppWindowRig();

    SettingsStore& store() { return *m_store; }
    FakeClock& clock() { return m_clock; }
    NotificationCenter& notifications() { return m_notifications; }
    AppServices& services() { return *m_services; }
    ApplicationWindows& windows() { return *m_windows; }

private:
    SettingsStore* m_store;
    FakeClock m_clock;
    NotificationCenter m_notifications;
    FakeAudioHardware m_audio;
    FakeFileDialogService m_fileDialogs;
    std::unique_ptr<AppServices> m_services;
    std::unique_ptr<ApplicationWindows> m_windows;
};
