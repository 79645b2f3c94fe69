#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <optional>

#include "model/keyword.h"
#include "platform/setting_binding.h"
#include "platform/uuid_key.h"

class AlertPresenter;
class KeywordCardView;
class KeywordEditDialog;
class KeywordManager;
class NotificationCenter;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SettingsStore;

// The keywords page: one card per stored keyword in stored order, or the empty page; the
// editor opens on a card's edit and on every "SettingsAddKeyword" (a new keyword, stored
// only when the editor saves). Cards are updated in place by id.
//
// Thread rules: main thread only. The manager, settings, presenter and notification
// centre outlive the page; its observer dies with it.
class KeywordManagementView : public QWidget {
    Q_OBJECT

public:
    KeywordManagementView(KeywordManager& keywords, SettingsStore& settings, AlertPresenter& alerts,
                          NotificationCenter& notifications, QWidget* parent = nullptr);

    // The keyword the editor is open on; none while no editor is open.
    std::optional<Keyword> editingKeyword() const { return m_editingKeyword; }
    KeywordEditDialog* editor() const;
    // Opens the editor on a new keyword, as the toolbar's add button does.
    void newKeyword();

private:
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
    QScrollArea* m_scroll;
    QVBoxLayout* m_cardColumn;
    UuidHash<KeywordCardView*> m_cards;
    std::optional<Keyword> m_editingKeyword;
    QPointer<KeywordEditDialog> m_editor;
};
