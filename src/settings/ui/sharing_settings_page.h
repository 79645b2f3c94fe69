/*
 * Declares a page that keeps plain pointers to the widgets its constructor creates, so that
 * render() can update them in place instead of building them again.
 */
#pragma once

#include <QList>

#include "settings/sharing_page_state.h"
#include "widgets/settings_page.h"

class LanguageManager;
class QComboBox;
class QLabel;
class QLineEdit;
class SettingsCard;
class SettingsRowLabel;
class ToggleSwitch;
struct SettingsPageContext;

// The sharing page: LAN group sharing and the plug-in link, their broadcast settings, this
// computer's address and host name, and the plug-in link's status, over SharingPageState.
//
// Thread rules: main thread only.
class SharingSettingsPage : public SettingsPage {
    Q_OBJECT

public:
    // Every row gets this label width, so the controls line up across the cards.
    static constexpr int kRowLabelWidth = 160;
    static constexpr int kWideControl = 280;

    explicit SharingSettingsPage(const SettingsPageContext& context, QWidget* parent = nullptr);
    static QWidget* create(const SettingsPageContext& context, QWidget* parent);

    // Valid as long as the page, which owns the state.
    SharingPageState& state() const { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // One string of one widget in both languages. Only the pointers are stored, so the strings
    // must be literals or live as long as the page, and the target must not be deleted before it.
    struct Text {
        QWidget* target;
        const char* english;
        const char* chinese;
        enum Kind { label, heading, accessible, cardTitle, toolTip, placeholder } kind;
    };

    SettingsRowLabel* addRow(SettingsCard* card, const char* symbol, const char* english,
                             const char* chinese, QWidget* control);
    SettingsCard* headerCard(const char* symbol, const char* english, const char* chinese,
                             ToggleSwitch* toggle, QLabel** title);
    QLineEdit* nameField(SharingPageState::Service service);
    QLineEdit* portField(SharingPageState::Service service);
    void render();

    SharingPageState* m_state = nullptr;
    // Held by reference, so the language manager must outlive the page.
    LanguageManager& m_languages;
    // Filled while the cards are built and read by each render(). One widget may have several
    // entries, such as a tooltip and an accessible name.
    QList<Text> m_texts;
    ToggleSwitch* m_lanSwitch = nullptr;
    ToggleSwitch* m_wendrelSwitch = nullptr;
    SettingsCard* m_lanSettings = nullptr;
    SettingsCard* m_wendrelSettings = nullptr;
    QComboBox* m_interface = nullptr;
    QLineEdit* m_lanName = nullptr;
    QLineEdit* m_lanPort = nullptr;
    QLineEdit* m_wendrelName = nullptr;
    QLineEdit* m_wendrelPort = nullptr;
    QLabel* m_address = nullptr;
    QLabel* m_host = nullptr;
    QLabel* m_status = nullptr;
};
