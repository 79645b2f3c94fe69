#pragma once

#include <QListView>
#include <QUuid>
#include <memory>
#include <optional>

#include "platform/setting_binding.h"
#include "transcript/live_row_state.h"
#include "transcript/scroll_controller.h"
#include "transcript/ui/icon_glyph_painter.h"

class ChannelManager;
class Clock;
class KeywordManager;
class MessageBubbleDelegate;
class NotificationCenter;
class SettingsStore;
class SpeechRecognizer;
class QConcatenateTablesProxyModel;
class QPropertyAnimation;
class SelectionMessageModel;
class Timer;

// The scrolling message list of a transcript window: one bubble per message of the
// window's selection and, after them, the live row of the text the recogniser is still
// hearing. It keeps itself at the newest entry while auto-scroll is on and carries out the
// automation scroll steps (see ScrollController); it neither changes messages nor marks them
// read.
//
// The selection is the model's: the window filters `messages` and the list follows it.
// Relative times are repainted every 10 s (on the clock it is given) while they are shown.
//
// Thread rules: main thread only. The services and the model must outlive the view.
class ChatMessagesView : public QListView {
    Q_OBJECT

public:
    static constexpr double kDefaultFontSize = 14;

    // What the list reads; all of it must outlive the view.
    struct Services {
        ChannelManager& channels;
        KeywordManager& keywords;
        SpeechRecognizer& recognizer;
        SettingsStore& store;
        NotificationCenter& notifications;
        Clock& time;
        IconGlyphPainter::SymbolSource symbols;

        ChannelManager& channelManager() const { return channels; }
        KeywordManager& keywordManager() const { return keywords; }
        SpeechRecognizer& speechRecognizer() const { return recognizer; }
        SettingsStore& settings() const { return store; }
        NotificationCenter& notificationCenter() const { return notifications; }
        Clock& clock() const { return time; }
    };

    ChatMessagesView(SelectionMessageModel& messages, Services services, QWidget* parent = nullptr);
    ~ChatMessagesView() override;

    double fontSize() const { return m_fontSize; }
    // The window's message text size in points; the rows are laid out again at once.
    void setFontSize(double points);
    bool autoScrollEnabled() const;
    void setAutoScrollEnabled(bool enabled);

    LiveRowState& liveRow() { return *m_live; }
    ScrollController& scrolling() { return *m_scroll; }
    MessageBubbleDelegate& bubbleDelegate() { return *m_delegate; }
    // The row of the message with `id` (or of the live row for ScrollRequest::kLiveRowId)
    // in the list's own model; invalid when it is not shown.
    QModelIndex rowIndex(const QString& targetId) const;

    void relabel();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyScroll(const ScrollRequest& request);
    void measureAround(const QModelIndex& target);
    QStyleOptionViewItem viewOptionsForSizing() const;
    void syncSelection();
    void syncLastMessage();
    void syncRecognizer();
    void applySettings();
    void relayout();
    void updateTimeline();
    void updateBackground();

    SelectionMessageModel& m_messages;
    Services m_services;
    double m_fontSize = kDefaultFontSize;
    std::unique_ptr<LiveRowState> m_live;
    std::unique_ptr<ScrollController> m_scroll;
    QConcatenateTablesProxyModel* m_rows = nullptr;
    MessageBubbleDelegate* m_delegate = nullptr;
    QPropertyAnimation* m_animation = nullptr;
    SettingBinding<bool> m_maskProfanity;
    SettingBinding<bool> m_relativeTimestamps;
    SettingBinding<QString> m_language;
    std::unique_ptr<Timer> m_timeline;
    bool m_appeared = false;
};
