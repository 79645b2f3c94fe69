/*
 * Declares a settings page whose widgets are made once and then refreshed from lists: the
 * constructor records titles and refresh functions, and render() replays them after each change.
 */
#pragma once

#include <QList>
#include <functional>

#include "widgets/settings_page.h"

class GeneralPageState;
class LanguageManager;
class NotificationManager;
class QComboBox;
class SettingBindingBase;
class SettingsCard;
class SettingsRow;
class SettingsRowLabel;
class ToggleSwitch;
struct SettingsPageContext;

// The general page: appearance, languages, engine, notifications and auto-clear, over
// GeneralPageState and the stored settings it names.
//
// Thread rules: main thread only.
class GeneralSettingsPage : public SettingsPage {
    Q_OBJECT

public:
    static constexpr int kRowLabelWidth = 260;

    explicit GeneralSettingsPage(const SettingsPageContext& context, QWidget* parent = nullptr);
    static QWidget* create(const SettingsPageContext& context, QWidget* parent);

    GeneralPageState& state() const { return *m_state; }

private:
    // What render() needs to retitle one row; the two texts are UTF-8 and are not copied.
    struct Row {
        SettingsRowLabel* label;
        QWidget* control;
        const char* english;
        const char* chinese;
    };

    SettingsRow* addRow(SettingsCard* card, const char* symbol, const char* english,
                        const char* chinese, QWidget* control);
    // The binding must be a SettingBinding<bool>, although the type here is only its base.
    ToggleSwitch* addStoredSwitch(SettingsCard* card, const char* symbol, const char* english,
                                  const char* chinese, SettingBindingBase* binding);
    QComboBox* makeMenu(int width, std::function<void(const QVariant&)> choose);
    void render();

    GeneralPageState* m_state = nullptr;
    // Held by reference, so the manager has to outlive the page.
    NotificationManager& m_notifications;
    LanguageManager& m_languages;
    QList<Row> m_rows;
    QList<std::pair<SettingsCard*, std::pair<const char*, const char*>>> m_cards;
    // Each function copies current values into one or more controls without triggering a write.
    QList<std::function<void()>> m_syncs;
    // Null until the constructor builds the language card.
    SettingsRow* m_translateToRow = nullptr;
};
