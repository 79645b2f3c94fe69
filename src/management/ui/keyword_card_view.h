#pragma once

#include <functional>

#include "management/ui/record_card.h"
#include "model/keyword.h"
#include "platform/setting_binding.h"

class AlertPresenter;
class KeywordManager;
class QLabel;
class SettingsStore;

// One keyword on the keywords page: its text (blurred, and never spoken by assistive
// technology, while the keyword is hidden), its alert and MIDI triggers, its replacement
// in the keyword's colour and a colour dot (dimmed while the highlight is off). Edit,
// Duplicate and Delete act on the keyword the card showed when they were chosen (or, from
// the menu, when it opened).
//
// Thread rules: main thread only. The manager, settings and presenter outlive the card.
class KeywordCardView : public RecordCard {
    Q_OBJECT

public:
    KeywordCardView(const Keyword& keyword, KeywordManager& keywords, SettingsStore& settings,
                    AlertPresenter& alerts, std::function<void(const Keyword&)> onEdit,
                    QWidget* parent = nullptr);

    // False when the card showed just that keyword already (nothing is touched).
    bool setKeyword(const Keyword& keyword);
    const Keyword& keyword() const { return m_keyword; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void relabel();
    void bindActions();
    bool isEnglish() const;

    Keyword m_keyword;
    std::function<void(const Keyword&)> m_onEdit;
    KeywordManager& m_keywords;
    AlertPresenter& m_alerts;
    SettingBinding<QString> m_language;
    QLabel* m_text;
    QLabel* m_alert;
    QLabel* m_midi;
    QLabel* m_replacement;
    QLabel* m_dot;
};
