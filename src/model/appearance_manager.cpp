/*
 * Turns a stored or chosen appearance mode into a colour scheme and hands the resolved light or
 * dark result to an apply hook. The state is one optional scheme, where no value stands for
 * following the desktop; loading and choosing a mode both set it first and call the hook last. The
 * desktop itself is asked only while no scheme is forced, by default through a blocking D-Bus
 * call.
 */
#include "model/appearance_manager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonArray>
#include <QJsonDocument>

#include "platform/settings_store.h"

namespace {
std::optional<AppearanceManager::ColorScheme> schemeFor(AppearanceManager::AppearanceMode mode) {
    switch (mode) {
        case AppearanceManager::AppearanceMode::light:
            return AppearanceManager::ColorScheme::light;
        case AppearanceManager::AppearanceMode::dark:
            return AppearanceManager::ColorScheme::dark;
        case AppearanceManager::AppearanceMode::system:
            return std::nullopt;
    }
    // Reached only for a value outside the enum, which then follows the desktop as system does.
    return std::nullopt;
}

// The desktop's colour-scheme preference from the settings portal: 1 means dark, 2 light,
// 0 no preference. A short timeout: no portal must not delay start-up.
std::optional<bool> portalPrefersDark() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"),
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    // Blocks the calling thread for up to 500 ms; an error or a timeout is not a ReplyMessage and
    // so counts as no preference.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 500);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    QVariant value = reply.arguments().first();
    // The value arrives wrapped once or twice in a variant.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || scheme == 0)
        return std::nullopt;
    // 0 has already returned as no preference, so 2, like any other number here, means not dark.
    return scheme == 1;
}
}  // namespace

QString AppearanceManager::rawValue(AppearanceMode mode) {
    switch (mode) {
        case AppearanceMode::light:
            return QStringLiteral("light");
        case AppearanceMode::dark:
            return QStringLiteral("dark");
        case AppearanceMode::system:
            return QStringLiteral("system");
    }
    return {};
}

// Compares against rawValue(), so both directions share one spelling. The match is exact: "dark"
// is found, "Dark" gives nullopt.
std::optional<AppearanceManager::AppearanceMode> AppearanceManager::appearanceModeFromRawValue(
    const QString& raw) {
    for (AppearanceMode mode :
         {AppearanceMode::light, AppearanceMode::dark, AppearanceMode::system})
        if (raw == rawValue(mode))
            return mode;
    return std::nullopt;
}

// An empty function is replaced by the portal query, so m_desktopPreference can be called without
// a check.
AppearanceManager::AppearanceManager(SettingsStore& store, DesktopPreference desktopPreference,
                                     QObject* parent)
    : QObject(parent),
      m_store(store),
      m_desktopPreference(desktopPreference ? std::move(desktopPreference) : portalPrefersDark) {}

QString AppearanceManager::colorSchemeRawValue() const {
    if (!m_colorScheme)
        return {};
    return *m_colorScheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
}

// Emits only on a real change, after the new value is in place, so a slot reads the new scheme.
void AppearanceManager::setColorScheme(std::optional<ColorScheme> scheme) {
    if (m_colorScheme == scheme)
        return;
    m_colorScheme = scheme;
    emit colorSchemeChanged();
}

AppearanceManager::AppearanceMode AppearanceManager::currentMode() const {
    if (!m_colorScheme)
        return AppearanceMode::system;
    return *m_colorScheme == ColorScheme::dark ? AppearanceMode::dark : AppearanceMode::light;
}

// Installing a hook does not call it; the appearance reaches it with the next applyAppearance(),
// loadAppearance() or setAppearanceMode().
void AppearanceManager::setApplyHook(ApplyHook hook) {
    m_applyHook = std::move(hook);
}

AppearanceManager::AppliedAppearance AppearanceManager::appliedAppearance() const {
    const AppearanceMode mode = currentMode();
    // A forced mode answers without asking the desktop, which avoids the possible wait on D-Bus.
    if (mode != AppearanceMode::system)
        return {mode, mode == AppearanceMode::dark};
    // A desktop that cannot tell its preference is shown as light.
    return {mode, m_desktopPreference().value_or(false)};
}

void AppearanceManager::loadAppearance() {
    std::optional<AppearanceMode> mode;
    if (kColorScheme.isStored(m_store)) {
        const QByteArray data = kColorScheme.read(m_store);
        // One JSON string, quotes included; decoded as the single element of an array.
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray("[") + data + QByteArray("]"));
        // The stored text "dark" with its quotes becomes a one-element array and passes. Broken
        // JSON, a number or two comma-separated strings fail here and leave the mode unset.
        if (document.isArray() && document.array().size() == 1 &&
            document.array().first().isString())
            mode = appearanceModeFromRawValue(document.array().first().toString());
    }
    // An absent or unreadable value also resets a scheme set earlier. Nothing is written back, so
    // the stored data stays as it was.
    setColorScheme(mode ? schemeFor(*mode) : std::nullopt);
    applyAppearance();
}

void AppearanceManager::applyAppearance() {
    if (m_applyHook)
        m_applyHook(appliedAppearance());
}

void AppearanceManager::setAppearanceMode(AppearanceMode mode) {
    setColorScheme(schemeFor(mode));
    // The array serves to get the string quoted by the JSON writer: ["dark"] loses its first
    // character here and its last one in chopped(1), leaving "dark" with its quotes, the form
    // loadAppearance() reads.
    const QByteArray encoded =
        QJsonDocument(QJsonArray{rawValue(mode)}).toJson(QJsonDocument::Compact).mid(1);
    kColorScheme.write(m_store, encoded.chopped(1));
    applyAppearance();
}
