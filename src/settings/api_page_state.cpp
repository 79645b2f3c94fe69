/*
 * Holds the state of a settings page that switches a local web service on or off and edits its
 * port. User actions only write to the settings; the settings' change signals then reach
 * portStored() and enabledStored(), which start or stop the service. A change made elsewhere
 * therefore has the same effect as one made on the page. Status, address and error are worked out
 * on each call, and changed() tells the page to read them again.
 */
#include "settings/api_page_state.h"

#include "network/api_settings_manager.h"
#include "network/web_dashboard_service.h"
#include "platform/interface_text.h"
#include "settings/port_input.h"

ApiPageState::ApiPageState(APISettingsManager& settings, WebDashboardService& service,
                           SettingsStore& store, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_service(service),
      m_language(store, InterfaceText::kLanguage.key()) {
    // Only later changes are handled: construction does not start the service even if the setting
    // is already on, and appear() fills in the port text.
    connect(&m_settings, &APISettingsManager::portChanged, this, &ApiPageState::portStored);
    connect(&m_settings, &APISettingsManager::isEnabledChanged, this, &ApiPageState::enabledStored);
    connect(&m_service, &WebDashboardService::stateChanged, this, &ApiPageState::changed);
    connect(&m_language, &SettingBindingBase::changed, this, &ApiPageState::changed);
}

bool ApiPageState::isEnglish() const {
    return InterfaceText::isEnglish(m_language.store());
}

bool ApiPageState::isEnabled() const {
    return m_settings.isEnabled();
}

void ApiPageState::setEnabled(bool enabled) {
    if (enabled != m_settings.isEnabled())
        m_settings.setIsEnabled(enabled);
}

void ApiPageState::editPortText(const QString& text) {
    // Keeps the raw text even if it is about to be replaced. If the field held 80 and an edit to
    // 80a were replaced by 80, skipping this step would leave m_portText equal to the replacement,
    // and no signal would tell the field to drop the letter.
    setPortText(text);
    const PortInput::Edit edit =
        PortInput::edit(text, APISettingsManager::kMinPort, APISettingsManager::kMaxPort);
    if (edit.replacement) {
        // Sends the replacement through the same steps, so the port stored is the one belonging to
        // the corrected text. The recursion ends when an edit brings no replacement.
        editPortText(*edit.replacement);
        return;
    }
    if (edit.port && *edit.port != m_settings.port())
        m_settings.setPort(*edit.port);
}

void ApiPageState::commitPortText() {
    const std::optional<qint64> port =
        PortInput::commit(m_portText, APISettingsManager::kMinPort, APISettingsManager::kMaxPort);
    if (!port)
        return;
    // A different port is only stored here, and the text follows through portStored(). An equal
    // port causes no store, so the text is rewritten directly, for example from 08080 to 8080 if
    // that is the port commit() returns.
    if (*port != m_settings.port())
        m_settings.setPort(*port);
    else
        setPortText(QString::number(*port));
}

void ApiPageState::appear() {
    setPortText(QString::number(m_settings.port()));
}

void ApiPageState::setPortText(const QString& text) {
    // Stops the echo of an edit: typing 8080 stores the port, portStored() sets the same text
    // again, and no second signal goes out.
    if (text == m_portText)
        return;
    m_portText = text;
    emit portTextChanged();
}

void ApiPageState::portStored() {
    setPortText(QString::number(m_settings.port()));
    // While disabled, a new port is just kept; enabledStored() reads it when the service is
    // switched on.
    if (m_settings.isEnabled())
        m_service.start(APISettingsManager::clampedPort(m_settings.port()));
    emit changed();
}

void ApiPageState::enabledStored() {
    if (m_settings.isEnabled())
        m_service.start(APISettingsManager::clampedPort(m_settings.port()));
    else
        m_service.stop();
    emit changed();
}

// Clamps the port just as the start() calls do, so the address shows the port the service was
// asked to use.
QString ApiPageState::addressText() const {
    return QStringLiteral("http://127.0.0.1:%1/")
        .arg(APISettingsManager::clampedPort(m_settings.port()));
}

QString ApiPageState::statusText() const {
    return statusTextFor(m_settings.isEnabled(), m_service.stateText(), isEnglish());
}

ApiPageState::Tone ApiPageState::statusTone() const {
    return statusToneFor(m_settings.isEnabled(), m_service.stateText(),
                         m_service.runningPort().has_value());
}

QString ApiPageState::statusTextFor(bool enabled, const QString& state, bool english) {
    if (!enabled)
        return english ? QStringLiteral("Disabled") : QStringLiteral("未启用");
    if (!english)
        return state;
    if (state == WebDashboardService::kNotStarted)
        return QStringLiteral("Not Started");
    if (state == WebDashboardService::kStarting)
        return QStringLiteral("Starting");
    if (state == WebDashboardService::kRunning)
        return QStringLiteral("Running");
    if (state == WebDashboardService::kStartFailed)
        return QStringLiteral("Failed to Start");
    // A state without an English wording above is shown as the service gave it.
    return state;
}

// The order of the tests decides: disabled is red even if a port is still running, and a running
// port is green even if the state text mentions a failure.
ApiPageState::Tone ApiPageState::statusToneFor(bool enabled, const QString& state, bool running) {
    if (!enabled)
        return Tone::red;
    if (running)
        return Tone::green;
    // The lower-case search also catches other failure texts, so "Bind FAILED" gives red.
    if (state == WebDashboardService::kStartFailed ||
        state.toLower().contains(QLatin1String("failed")))
        return Tone::red;
    return Tone::secondary;
}

// An error remaining after the service is disabled stays hidden, and an empty error text counts as
// none.
bool ApiPageState::showsErrorRow() const {
    return m_settings.isEnabled() && !m_service.lastErrorText().value_or(QString()).isEmpty();
}

QString ApiPageState::errorText() const {
    return m_service.lastErrorText().value_or(QString());
}
