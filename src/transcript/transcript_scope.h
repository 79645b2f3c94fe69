#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

#include "model/unread_message_manager.h"
#include "transcript/message_selection_filter.h"

class ChannelManager;
class MessageList;

// One transcript window's selection and what it acts on: the messages it shows, its header,
// its channel stepping, its typed-input channel, its font size, and the clearing, marking
// and counting of its current scope (the selected group, else the selected channel, else
// the active channel). Owns the window's unread tracker; read state is per window and is
// not stored. The message list and the channel store are shared by every window, so a
// message one window clears is gone from all of them.
//
// A message without a channel is never cleared, marked or counted here, even where a
// group's list shows it.
//
// Thread rules: main thread only.
class TranscriptScope : public QObject {
    Q_OBJECT

public:
    static constexpr double kInitialFontSize = 14;
    static constexpr double kMinimumFontSize = 10;
    static constexpr double kMaximumFontSize = 40;
    static constexpr double kFontSizeStep = 2;
    static constexpr double kSidebarMinimumWidth = 280;
    static constexpr double kSidebarMaximumWidth = 560;

    // What the icon editor edits: the selected group, else the selected channel.
    struct IconTarget {
        enum class Kind { channel, group };
        Kind kind;
        QUuid id;
        friend bool operator==(const IconTarget&, const IconTarget&) = default;
    };

    // A stored sidebar width brought into 280…560; infinite or not a number gives 280.
    static double clampSidebarWidth(double width);

    // `clearLiveText` empties the recogniser's live text. The list and the store must
    // outlive the scope.
    TranscriptScope(MessageList& messages, ChannelManager& channels,
                    std::function<void()> clearLiveText, QObject* parent = nullptr);
    ~TranscriptScope() override;

    std::optional<QUuid> selectedGroupId() const { return m_groupId; }
    std::optional<QUuid> selectedChannelId() const { return m_channelId; }
    void setSelection(const std::optional<QUuid>& groupId, const std::optional<QUuid>& channelId);

    UnreadMessageManager& unreadManager() { return m_unread; }
    const UnreadMessageManager& unreadManager() const { return m_unread; }
    MessageList& messages() const { return m_messages; }
    ChannelManager& channels() const { return m_channels; }

    // The messages shown for the selection.
    MessageSelectionFilter filter() const;

    // The selected group's name when the group exists, else the selected channel's display
    // name when it exists, else "" (the header then shows the product name). Never the
    // active channel.
    QString headerTitle() const;
    // Position of the current channel (the selected one, else the active one, else the
    // first) for the header's chevrons; none while a group is selected, with fewer than two
    // channels, or when that id is not in the list.
    std::optional<int> currentChannelIndex() const;
    bool canStepToPrevious() const;
    bool canStepToNext() const;
    std::optional<IconTarget> iconTarget() const;

    // The typed-input bar shows only for a selected, existing group with text input on.
    bool showsManualInput() const;
    // Where typed text goes: the active channel without a group or when it is one of the
    // group's channels, else the group's first id that names an existing channel, else none.
    std::optional<QUuid> manualInputChannel() const;
    // Appends `text` trimmed as a typed message; false (nothing appended) when only white
    // space was given.
    bool sendManualInput(const QString& text);

    double fontSize() const { return m_fontSize; }
    void setFontSize(double size);  // held within 10…40
    void increaseFontSize();
    void decreaseFontSize();

    void clearMessagesInCurrentScope();
    // The messages of every known channel, then always the live text.
    void clearAllMessages();
    void markCurrentScopeRead();
    void markChannelRead(const QUuid& channelId);
    void markAllRead();
    int unreadCountOfCurrentScope() const;

    // Selects `target` when it names a channel, else keeps a valid channel selection, else
    // takes the active channel, else the first; clears the group. No channels: no change.
    void selectChannel(const std::optional<QUuid>& target);
    // Moves `offset` places from the current channel, held at the ends; clears the group.
    void stepChannel(int offset);

signals:
    void selectionChanged();
    void fontSizeChanged();
    // The read marks or the scope's unread count may have changed.
    void unreadChanged();

private:
    // The channel ids the current scope covers; none when there is no scope.
    std::optional<QList<QUuid>> scopeChannelIds() const;

    MessageList& m_messages;
    ChannelManager& m_channels;
    std::function<void()> m_clearLiveText;
    UnreadMessageManager m_unread;
    std::optional<QUuid> m_groupId;
    std::optional<QUuid> m_channelId;
    double m_fontSize = kInitialFontSize;
};
