#include "app_test_rig.h"

#include <QTemporaryDir>

#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"

AppTestRig::AppTestRig() = default;

AppTestRig::~AppTestRig() {
    destroy();
}

SettingsStore& AppTestRig::store() {
    static QTemporaryDir dir;
    static SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    return store;
}

void AppTestRig::resetStore() {
    for (const QString& key : store().keys())
        store().remove(key);
}

AppServices& AppTestRig::build(const std::function<void(AppServices::Dependencies&)>& adjust) {
    AppServices::Dependencies dependencies;
    dependencies.store = &store();
    dependencies.clock = &clock;
    dependencies.notificationCenter = &center;
    dependencies.speechService = speech;
    dependencies.audioHardware = &hardware;
    dependencies.translationService = translation;
    dependencies.midiBackendFactory = [world = midi] {
        return std::make_unique<FakeMIDIBackend>(world);
    };
    dependencies.desktopNotifier = std::make_shared<DesktopNotifier>();
    dependencies.fileDialogs = &dialogs;
    dependencies.appearanceHook = [this](const AppearanceManager::AppliedAppearance& appearance) {
        applied << appearance;
    };
    dependencies.desktopPreference = [] { return std::optional<bool>(false); };
    dependencies.listenAddress = QHostAddress::LocalHost;
    dependencies.advertiser = &registry;
    dependencies.browser = &registry;
    dependencies.computerNames = &names;
    if (adjust)
        adjust(dependencies);
    m_services = std::make_unique<AppServices>(std::move(dependencies));
    return *m_services;
}

void AppTestRig::destroy() {
    m_services.reset();
}
