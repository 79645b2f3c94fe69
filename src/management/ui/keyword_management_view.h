#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

#include "model/keyword.h"
#include "platform/setting_binding.h"
#include "platform/uuid_key.h"
#include "widgets/card_list_view.h"

class AlertPresenter;
class KeywordCardView;
class KeywordEditDialog;
class KeywordManager;
class NotificationCenter;
class QLabel;
class QStackedWidget;
class SettingsStore;

// The keywords page: one card per stored keyword in stored order (a repeated id shows
// once), or the empty page; the editor opens on a card's edit and on every
// "SettingsAddKeyword" (a new keyword, stored only when the editor saves). Cards are built
// only near the view and follow their keywords by id (see CardListView).
//
// Thread rules: main thread only. The manager, settings, presenter and notification
// centre outlive the page; its observer dies with it.
class KeywordManagementView : public QWidget, private CardListView::Source {
    Q_OBJECT

public:
    KeywordManagementView(KeywordManager& keywords, SettingsStore& settings, AlertPresenter& alerts,
                          NotificationCenter& notifications, QWidget* parent = nullptr);
    ~KeywordManagementView() override;

    // The keyword the editor is open on; none while no editor is open.
    std::optional<Keyword> editingKeyword() const { return m_editingKeyword; }
    KeywordEditDialog* editor() const;
    // Opens the editor on a new keyword, as the toolbar's add button does.
    void newKeyword();
    CardListView* cardList() const { return m_list; }
    // The card of a keyword, or null while it has none (away from the view).
    KeywordCardView* card(const QUuid& keywordId) const;

private:
    QWidget* createCard(int kind) override;
    bool bindCard(QWidget* card, int row) override;

    void rebuild();
    void relabel();
    void edit(const Keyword& keyword);

    KeywordManager& m_keywords;
    SettingsStore& m_settings;
    AlertPresenter& m_alerts;
    SettingBinding<QString> m_language;
    QStackedWidget* m_stack;
    QWidget* m_empty;
    QLabel* m_emptyIcon;
    QLabel* m_emptyTitle;
    CardListView* m_list;
    QList<Keyword> m_rows;  // what the list's rows show
    std::optional<Keyword> m_editingKeyword;
    QPointer<KeywordEditDialog> m_editor;
};
