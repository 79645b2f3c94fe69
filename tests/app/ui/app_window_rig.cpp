/*
 * Builds the service root over fakes and then the windows over that root, and takes the two down
 * in the opposite order. The settings store outlives each rig, so the constructor empties it
 * before `prepare` writes to it and before the services are built.
 */
#include "app_window_rig.h"

#include <QHostAddress>
#include <QTemporaryDir>

#include "app/app_services.h"
#include "app/ui/application_windows.h"
#include "widgets/appearance_palette.h"

namespace {

SettingsStore& processStore() {
    // Declared first, so the directory is destroyed after the store whose file lies in it.
    static QTemporaryDir dir;
    static SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    return store;
}

}  // namespace

AppWindowRig::AppWindowRig(const std::function<void(SettingsStore&)>& prepare,
                           const std::function<void(AppServices::Dependencies&)>& adjust)
    : m_store(&processStore()) {
    for (const QString& key : m_store->keys()) {
        m_store->remove(key);
    }
    if (prepare) {
        prepare(*m_store);
    }
    AppServices::Dependencies dependencies;
    dependencies.store = m_store;
    dependencies.clock = &m_clock;
    dependencies.notificationCenter = &m_notifications;
    dependencies.speechService = std::make_shared<FakeSpeechService>();
    dependencies.audioHardware = &m_audio;
    dependencies.translationService = std::make_shared<FakeTranslationService>();
    auto midiWorld = std::make_shared<FakeMIDIBackend::World>();
    dependencies.midiBackendFactory = [midiWorld] {
        return std::make_unique<FakeMIDIBackend>(midiWorld);
    };
    dependencies.fileDialogs = &m_fileDialogs;
    dependencies.appearanceHook = &AppearancePalette::apply;
    dependencies.desktopPreference = [] { return std::optional<bool>(false); };
    dependencies.listenAddress = QHostAddress::LocalHost;
    // Runs after the defaults are set, so it can replace them.
    if (adjust)
        adjust(dependencies);
    m_services = std::make_unique<AppServices>(std::move(dependencies));
    m_windows = std::make_unique<ApplicationWindows>(*m_services);
}

AppWindowRig::~AppWindowRig() {
    // The windows were built on a reference to the services, so they go first.
    m_windows.reset();
    m_services.reset();
}
