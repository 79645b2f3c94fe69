#pragma once

#include "automation/automation_rule.h"
#include "automation/rule_texts.h"
#include "automation/ui/rounded_panel.h"

class AutomationPageState;
class QLabel;
class QToolButton;
class ToggleSwitch;

// One rule on the automation page: its name, what fires it and what its steps do, a
// switch, and the ways into the editor (a click, the chevron, the context menu's Edit).
// Duplicate and Delete (after a confirmation) go through the page state, for the rule the
// card showed when the menu opened. The card is given a new copy of its rule whenever the
// stored list changes.
//
// Thread rules: main thread only.
class RuleCard : public RoundedPanel {
    Q_OBJECT

public:
    RuleCard(AutomationPageState& page, QWidget* parent = nullptr);

    const AutomationRule& rule() const { return m_rule; }
    // True when what the card shows changed (its texts, switch or accessible names).
    bool setRule(const AutomationRule& rule, const RuleTexts::Context& context);

    ToggleSwitch* enableSwitch() const { return m_switch; }
    QToolButton* editButton() const { return m_edit; }
    // The texts shown, top to bottom (for tests and screenshots).
    QStringList shownTexts() const;

    // Asks before deleting `rule` (the card's own when none is given); the answer arrives
    // later (the box is opened with open()).
    void confirmDelete();
    void confirmDelete(const AutomationRule& rule);
    // Says why a copy was not added: the rule list is full, or the settings file has no room.
    void showRefusal(AutomationManager::Refusal refusal);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString text(const QString& en, const QString& zh) const;

    AutomationPageState& m_page;
    AutomationRule m_rule;
    QLabel* m_name;
    QLabel* m_trigger;
    QLabel* m_details;
    QLabel* m_summary;
    ToggleSwitch* m_switch;
    QToolButton* m_edit;
};
