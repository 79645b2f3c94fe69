#pragma once

#include "widgets/settings_page.h"

class ApiPageState;
class QLabel;
class QLineEdit;
class SettingsRow;
class SettingsRowLabel;
class ToggleSwitch;
struct SettingsPageContext;

// The HTTP service page: the dashboard switch, its port, the address, the state and the last
// error, over ApiPageState.
//
// Thread rules: main thread only.
class ApiSettingsPage : public SettingsPage {
    Q_OBJECT

public:
    static constexpr int kRowLabelWidth = 160;

    explicit ApiSettingsPage(const SettingsPageContext& context, QWidget* parent = nullptr);
    static QWidget* create(const SettingsPageContext& context, QWidget* parent);

    ApiPageState& state() const { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();

    ApiPageState* m_state = nullptr;
    ToggleSwitch* m_enabled = nullptr;
    QLineEdit* m_port = nullptr;
    QLabel* m_address = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_error = nullptr;
    SettingsRow* m_errorRow = nullptr;
    QList<SettingsRowLabel*> m_labels;
};
