#pragma once

#include <QList>

#include "widgets/settings_page.h"

class PermissionsPageState;
struct SettingsPageContext;

// The permissions page: one card per permission with its status and the actions that
// obtain it, and the "System Settings" card where the desktop has such a pane, over
// PermissionsPageState. The cards are drawn anew whenever a status or the language changes.
//
// Thread rules: main thread only.
class PermissionsSettingsPage : public SettingsPage {
    Q_OBJECT

public:
    static constexpr int kRowLabelWidth = 120;

    explicit PermissionsSettingsPage(const SettingsPageContext& context, QWidget* parent = nullptr);
    static QWidget* create(const SettingsPageContext& context, QWidget* parent);

    PermissionsPageState& state() const { return *m_state; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void render();

    PermissionsPageState* m_state = nullptr;
    QList<QWidget*> m_cards;
};
