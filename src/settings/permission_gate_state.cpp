/*
 * Holds the last read status of the microphone and of speech recognition, and calls the transcript
 * opener after a delay once both are authorized. checkPermissions() reads the two directly, while
 * requestPermissions() asks for the undecided ones and has their answers read back through
 * reread(). Both paths meet in setStatus(), which announces a change and then tests whether the
 * gate can open.
 */
#include "settings/permission_gate_state.h"

#include <QLocale>

#include "platform/interface_text.h"
#include "platform/settings_store.h"

PermissionGateState::PermissionGateState(PermissionService& permissions, SettingsStore& store,
                                         Clock& clock, std::function<void()> openTranscript,
                                         PreferredLanguages preferredLanguages, QObject* parent)
    : QObject(parent),
      m_permissions(permissions),
      m_clock(clock),
      m_openTranscript(std::move(openTranscript)),
      m_preferredLanguages(std::move(preferredLanguages)),
      m_language(store, InterfaceText::kLanguage.key()) {
    if (!m_preferredLanguages)
        m_preferredLanguages = [] { return QLocale::system().uiLanguages(); };
    connect(&m_language, &SettingBindingBase::changed, this, &PermissionGateState::changed);
}

PermissionGateState::~PermissionGateState() = default;

bool PermissionGateState::allGranted() const {
    return m_microphone == SpeechAuthorizationStatus::authorized &&
           m_speech == SpeechAuthorizationStatus::authorized;
}

bool PermissionGateState::showsOpenSettings() const {
    return !allGranted() && m_permissions.canOpenSettings();
}

// Only a stored text of exactly "en" or "zh" decides. Otherwise the first preferred language does:
// "en-GB" means English, while "fr-FR" or an empty list does not.
bool PermissionGateState::isEnglish() const {
    const QVariant stored = m_language.store().value(InterfaceText::kLanguage.key());
    if (stored.typeId() == QMetaType::QString) {
        if (stored.toString() == QLatin1String("en"))
            return true;
        if (stored.toString() == QLatin1String("zh"))
            return false;
    }
    const QStringList preferred = m_preferredLanguages();
    return !preferred.isEmpty() && preferred.first().toLower().startsWith(QLatin1String("en"));
}

void PermissionGateState::checkPermissions() {
    setStatus(PermissionKind::microphone, m_permissions.status(PermissionKind::microphone));
    setStatus(PermissionKind::speechRecognition,
              m_permissions.status(PermissionKind::speechRecognition));
    // setStatus() returns early when nothing changed, so without this call a check that finds both
    // already authorized would not schedule the opening.
    proceedWhenGranted();
}

void PermissionGateState::requestPermissions() {
    // Tests the status stored by the last read, not a fresh one. A permission already decided is
    // not asked for again.
    if (m_microphone == SpeechAuthorizationStatus::notDetermined)
        m_permissions.requestAccess(PermissionKind::microphone,
                                    [this](bool) { reread(PermissionKind::microphone); });
    if (m_speech == SpeechAuthorizationStatus::notDetermined)
        m_permissions.requestAccess(PermissionKind::speechRecognition,
                                    [this](bool) { reread(PermissionKind::speechRecognition); });
}

void PermissionGateState::openMicrophonePrivacySettings() {
    m_permissions.openPrivacySettings(kMicrophoneAnchor);
}

void PermissionGateState::reread(PermissionKind kind) {
    // The answer says nothing reliable: the status is read afresh on a later turn.
    QMetaObject::invokeMethod(
        this, [this, kind] { setStatus(kind, m_permissions.status(kind)); }, Qt::QueuedConnection);
}

void PermissionGateState::setStatus(PermissionKind kind, SpeechAuthorizationStatus status) {
    SpeechAuthorizationStatus& field = kind == PermissionKind::microphone ? m_microphone : m_speech;
    if (field == status)
        return;
    // Stored before the signal, so a listener that calls allGranted() sees the new status.
    field = status;
    emit changed();
    proceedWhenGranted();
}

void PermissionGateState::proceedWhenGranted() {
    if (!allGranted())
        return;
    // Each pass that finds both authorized adds its own timer, so the opener has to cope with more
    // than one call.
    m_openings.push_back(m_clock.singleShot(kOpenDelay, this, [this] {
        if (m_openTranscript)
            m_openTranscript();
    }));
}
