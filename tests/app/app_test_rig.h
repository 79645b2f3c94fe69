#pragma once

#include <QList>
#include <functional>
#include <memory>

#include "app/app_services.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_file_dialog_service.h"
#include "fake_midi_backend.h"
#include "fake_service_registry.h"
#include "fake_speech_service.h"
#include "fake_translation_service.h"
#include "fixed_computer_name_source.h"
#include "model/appearance_manager.h"
#include "platform/notification_center.h"

class SettingsStore;

// The platform doubles a composition root stands on and the root itself, built on the
// test program's one settings store: the offline engines' installers bind to the first
// store a root is built on for the whole run, so every root of a program shares it, and
// reset() empties it between cases. Test thread only.
class AppTestRig {
public:
    AppTestRig();
    ~AppTestRig();

    // The program's store, in a private folder; nothing is written until a case writes.
    static SettingsStore& store();
    // Removes every stored value.
    static void resetStore();

    // Builds the root on the doubles; `adjust` may change the dependencies first.
    AppServices& build(const std::function<void(AppServices::Dependencies&)>& adjust = {});
    AppServices& services() { return *m_services; }
    // Destroys the root, then turns the main loop until every channel it stopped has been
    // released, as the program does before its application object goes.
    void destroy();

    FakeClock clock;
    NotificationCenter center;
    FakeAudioHardware hardware;
    std::shared_ptr<FakeSpeechService> speech = std::make_shared<FakeSpeechService>();
    std::shared_ptr<FakeTranslationService> translation =
        std::make_shared<FakeTranslationService>();
    std::shared_ptr<FakeMIDIBackend::World> midi = std::make_shared<FakeMIDIBackend::World>();
    FakeFileDialogService dialogs;
    // Service discovery stays in this process: nothing is advertised or browsed on a real
    // interface.
    FakeServiceRegistry registry;
    FixedComputerNameSource names{QStringLiteral("Show Host")};
    // Every appearance the root applied, in order.
    QList<AppearanceManager::AppliedAppearance> applied;

private:
    std::unique_ptr<AppServices> m_services;
};
