/*
 * Keeps the last read status of three permissions and the state of a local-network probe, and
 * reports a move in either, or in the language, through one changed signal. appear() reads the
 * statuses and starts a probe, which disappear() stops. Statuses reach the fields through
 * setStatus(), whether they come from a refresh or from an answer to requestAccess(), so an
 * unchanged value causes no signal.
 */
#include "settings/permissions_page_state.h"

#include "platform/interface_text.h"
#include "platform/settings_store.h"

PermissionsPageState::PermissionsPageState(PermissionService& permissions, ServiceBrowser& browser,
                                           Clock& clock, SettingsStore& store, QObject* parent)
    : QObject(parent),
      m_permissions(permissions),
      m_probe(browser, clock),
      m_language(store, InterfaceText::kLanguage.key()) {
    connect(&m_probe, &LocalNetworkProbe::stateChanged, this, &PermissionsPageState::changed);
    connect(&m_language, &SettingBindingBase::changed, this, &PermissionsPageState::changed);
}

bool PermissionsPageState::isEnglish() const {
    return InterfaceText::isEnglish(m_language.store());
}

SpeechAuthorizationStatus PermissionsPageState::status(PermissionKind kind) const {
    switch (kind) {
        case PermissionKind::microphone:
            return m_microphone;
        case PermissionKind::speechRecognition:
            return m_speech;
        case PermissionKind::camera:
            return m_camera;
    }
    // A kind outside the three reads as undecided, so isGranted() is false for it.
    return SpeechAuthorizationStatus::notDetermined;
}

bool PermissionsPageState::isGranted(PermissionKind kind) const {
    return status(kind) == SpeechAuthorizationStatus::authorized;
}

bool PermissionsPageState::isLocalNetworkGranted() const {
    return m_probe.state() == LocalNetworkPermissionState::granted;
}

bool PermissionsPageState::anythingMissing() const {
    return !isGranted(PermissionKind::microphone) ||
           !isGranted(PermissionKind::speechRecognition) || !isGranted(PermissionKind::camera) ||
           !isLocalNetworkGranted();
}

void PermissionsPageState::appear() {
    refreshStatuses();
    m_probe.probe();
}

void PermissionsPageState::disappear() {
    m_probe.stop();
}

void PermissionsPageState::refreshStatuses() {
    for (PermissionKind kind :
         {PermissionKind::microphone, PermissionKind::speechRecognition, PermissionKind::camera})
        setStatus(kind, m_permissions.status(kind));
}

void PermissionsPageState::setStatus(PermissionKind kind, SpeechAuthorizationStatus value) {
    // Any kind that is neither microphone nor camera lands in the speech field.
    SpeechAuthorizationStatus& field = kind == PermissionKind::microphone ? m_microphone
                                       : kind == PermissionKind::camera   ? m_camera
                                                                          : m_speech;
    // This test ends the recursion through refreshStatuses(). When the microphone goes from
    // notDetermined to authorized, the field is stored first, the refresh calls back in with
    // authorized, and that call returns here; storing after the refresh would recurse without end.
    if (field == value)
        return;
    field = value;
    emit changed();
    // A status that moved brings the other two up to date as well.
    refreshStatuses();
}

void PermissionsPageState::requestAccess(PermissionKind kind) {
    // Once decided, the microphone and speech recognition do nothing here; the camera leads to its
    // privacy pane, even when already authorised.
    if (status(kind) != SpeechAuthorizationStatus::notDetermined) {
        if (kind == PermissionKind::camera)
            openPane(kCameraAnchor);
        return;
    }
    // The service may answer before this call returns; queuing keeps setStatus() and its changed
    // signal out of the caller's stack.
    m_permissions.requestAccess(kind, [this, kind](bool) {
        // The answer's flag is not trusted: the status is read afresh on a later turn.
        QMetaObject::invokeMethod(
            this, [this, kind] { setStatus(kind, m_permissions.status(kind)); },
            Qt::QueuedConnection);
    });
}

void PermissionsPageState::openPane(const QString& anchor) {
    m_permissions.openPrivacySettings(anchor);
}

QString PermissionsPageState::localNetworkText(LocalNetworkPermissionState state, bool english) {
    switch (state) {
        case LocalNetworkPermissionState::checking:
            return english ? QStringLiteral("Checking...") : QStringLiteral("检测中...");
        case LocalNetworkPermissionState::granted:
            return english ? QStringLiteral("Authorized") : QStringLiteral("已授权");
        case LocalNetworkPermissionState::denied:
            return english ? QStringLiteral("Denied") : QStringLiteral("已拒绝");
        case LocalNetworkPermissionState::unknown:
            break;
    }
    return english ? QStringLiteral("Unknown") : QStringLiteral("未知");
}

QString PermissionsPageState::localNetworkSymbol(LocalNetworkPermissionState state) {
    switch (state) {
        case LocalNetworkPermissionState::checking:
            return QStringLiteral("hourglass");
        case LocalNetworkPermissionState::denied:
            return QStringLiteral("network.slash");
        // granted and unknown share the plain symbol, so the text alone tells them apart.
        default:
            return QStringLiteral("network");
    }
}
