#include "app_test_rig.h"

#include <QTemporaryDir>

#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "recognition/channel_recognizer.h"

namespace {

// Generous: a stopped channel is back within milliseconds, and a test that reaches this
// limit fails by the leak checker or by its own checks rather than hanging.
constexpr std::chrono::seconds kReleaseDeadline{60};

}  // namespace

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
    // As at the end of the program: the channels the teardown stopped come back through the
    // main loop to be released, and must be before the doubles they borrow and the
    // application object go (after it Qt delivers no event, so their queues could not clean
    // up after themselves).
    ChannelRecognizer::awaitReleases(kReleaseDeadline);
}
