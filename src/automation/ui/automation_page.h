#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include "automation/automation_page_state.h"
#include "platform/uuid_key.h"
#include "widgets/card_list_view.h"

class NotificationCenter;
class QStackedWidget;
class QLabel;
class RuleCard;
class RuleEditorDialog;
class SettingBindingBase;

// The settings window's automation page: every rule as a card in stored order (a repeated
// id shows once), or the empty state; the rule editor sheet for a card's edit and for the
// add request.
//
// Cards are built only for the rules near the view and follow their rules by id when the
// stored list changes (see CardListView).
//
// Thread rules: main thread only.
class AutomationPage : public QWidget, private CardListView::Source {
    Q_OBJECT

public:
    AutomationPage(AutomationManager& automation, const ChannelManager* channels,
                   SettingsStore& settings, NotificationCenter& notifications,
                   AutomationPageState::SourceLister listSources, QWidget* parent = nullptr);
    ~AutomationPage() override;

    AutomationPageState& state() const { return *m_state; }
    CardListView* cardList() const { return m_list; }
    // The cards there are now (near the view), in stored order.
    QList<RuleCard*> cards() const;
    // The open editor sheet, or nullptr.
    RuleEditorDialog* editor() const;
    bool showsEmptyState() const;

private:
    QWidget* createCard(int kind) override;
    bool bindCard(QWidget* card, int row) override;

    void rebuildCards();
    void relabel();
    void syncEditor();

    AutomationPageState* m_state;
    SettingBindingBase* m_language;
    QStackedWidget* m_stack;
    QWidget* m_empty;
    QLabel* m_emptyTitle;
    QLabel* m_emptyText;
    CardListView* m_list;
    QList<AutomationRule> m_rows;      // what the list's rows show
    RuleTexts::Context m_textContext;  // ... and the texts they show them with
    QPointer<RuleEditorDialog> m_editor;
};
