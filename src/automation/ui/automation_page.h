#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "automation/automation_page_state.h"
#include "platform/uuid_key.h"

class NotificationCenter;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QLabel;
class RuleCard;
class RuleEditorDialog;
class SettingBindingBase;

// The settings window's automation page: every rule as a card in stored order, or the
// empty state; the rule editor sheet for a card's edit and for the add request.
//
// Cards are kept per rule id and updated in place when the stored list changes. They are
// built lazily: for the rules on show and a screen beyond, more as the list is scrolled.
//
// Thread rules: main thread only.
class AutomationPage : public QWidget {
    Q_OBJECT

public:
    AutomationPage(AutomationManager& automation, const ChannelManager* channels,
                   SettingsStore& settings, NotificationCenter& notifications,
                   AutomationPageState::SourceLister listSources, QWidget* parent = nullptr);

    AutomationPageState& state() const { return *m_state; }
    // The cards built so far, in stored order.
    QList<RuleCard*> cards() const;
    // The open editor sheet, or nullptr.
    RuleEditorDialog* editor() const;
    bool showsEmptyState() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kFirstCards = 8;
    static constexpr int kCardHeightEstimate = 100;

    int neededCardCount() const;
    void buildMoreCards();
    void rebuildCards();
    void relabel();
    void syncEditor();

    AutomationPageState* m_state;
    SettingBindingBase* m_language;
    QStackedWidget* m_stack;
    QWidget* m_empty;
    QLabel* m_emptyTitle;
    QLabel* m_emptyText;
    QScrollArea* m_scroll;
    QVBoxLayout* m_cardsLayout;
    UuidHash<RuleCard*> m_cards;
    int m_builtCount = 0;  // cards exist for this many leading rules
    QPointer<RuleEditorDialog> m_editor;
};
