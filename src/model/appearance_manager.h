#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "platform/setting_key.h"

class SettingsStore;

// The operator's choice of a light, dark or system-following appearance, stored under
// "com.murmelot.colorScheme" as data holding one JSON string ("light" with its quotes).
//
// Core code cannot touch the application's palette; a view layer installs an apply hook
// that receives the resolved appearance. Without a hook nothing is applied.
//
// Thread rules: main thread only.
class AppearanceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString colorScheme READ colorSchemeRawValue NOTIFY colorSchemeChanged)

public:
    enum class AppearanceMode { light, dark, system };
    enum class ColorScheme { light, dark };
    // What the application should show: `system` clears any forced palette and follows the
    // desktop (dark only when the desktop says so).
    struct AppliedAppearance {
        AppearanceMode mode = AppearanceMode::system;
        bool dark = false;
        friend bool operator==(const AppliedAppearance&, const AppliedAppearance&) = default;
    };
    using ApplyHook = std::function<void(const AppliedAppearance&)>;
    // Whether the desktop prefers dark; nullopt when it cannot be told.
    using DesktopPreference = std::function<std::optional<bool>()>;

    // One JSON string, quotes included, stored as data; absent: follow the system.
    static inline const SettingKey<QByteArray> kColorScheme{"com.murmelot.colorScheme"};
    static QString rawValue(AppearanceMode mode);
    static std::optional<AppearanceMode> appearanceModeFromRawValue(const QString& raw);

    // `desktopPreference` defaults to the desktop's colour-scheme setting (freedesktop
    // portal over D-Bus).
    explicit AppearanceManager(SettingsStore& store, DesktopPreference desktopPreference = {},
                               QObject* parent = nullptr);

    std::optional<ColorScheme> colorScheme() const { return m_colorScheme; }
    QString colorSchemeRawValue() const;
    // Changes the views' preferred scheme only; nothing is stored or applied.
    void setColorScheme(std::optional<ColorScheme> scheme);
    AppearanceMode currentMode() const;

    void setApplyHook(ApplyHook hook);
    AppliedAppearance appliedAppearance() const;  // what applyAppearance() would apply

    void loadAppearance();
    void applyAppearance();
    void setAppearanceMode(AppearanceMode mode);

signals:
    void colorSchemeChanged();

private:
    SettingsStore& m_store;
    DesktopPreference m_desktopPreference;
    ApplyHook m_applyHook;
    std::optional<ColorScheme> m_colorScheme;
};
