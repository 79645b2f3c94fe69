#pragma once

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>

#include "management/channels_page_state.h"
#include "platform/uuid_key.h"

class ChannelCard;
class ChannelEditorDialog;
class GroupEditDialog;
class GroupEditorSheet;
class NetworkSourceImportDialog;
class QLabel;
class QStackedWidget;
class QVBoxLayout;

// The settings window's channels page: an empty state, the card list or the routing matrix,
// as its state chooses, and the channel editor, group editor and network-source import
// sheets it opens.
// The group cards and the routing matrix are drawn by their own views, placed into
// groupCardsSlot() and routingMatrixSlot(). Channel cards are
// updated in place by channel id, so a change to one channel rebuilds no other card.
//
// Thread rules: main thread only.
class ChannelsPage : public QWidget {
    Q_OBJECT

public:
    explicit ChannelsPage(ChannelsPageState::Dependencies dependencies, QWidget* parent = nullptr);
    ~ChannelsPage() override;

    ChannelsPageState& state() const { return *m_state; }
    // Where the group cards go, under the "Groups" header of the card list.
    QWidget* groupCardsSlot() const { return m_groupSlot; }
    // Where the routing matrix goes when the matrix layout is chosen.
    QWidget* routingMatrixSlot() const { return m_matrixSlot; }

    ChannelEditorDialog* channelEditorDialog() const;
    NetworkSourceImportDialog* importDialog() const;
    // The open group editor, or null.
    GroupEditDialog* groupEditorDialog() const;
    // The card of a channel, or null.
    ChannelCard* card(const QUuid& channelId) const { return m_cards.value(channelId); }

private:
    void build();
    void fillGroupAndMatrixSlots(const ChannelsPageState::Dependencies& dependencies);
    void relabel();
    void showContent();
    void updateCards();
    void showChannelEditor();
    void showImport();
    void showGroupEditor();

    std::unique_ptr<ChannelsPageState> m_state;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyBadge = nullptr;
    QLabel* m_emptyText = nullptr;
    QWidget* m_cardsPage = nullptr;
    QLabel* m_channelsHeader = nullptr;
    QVBoxLayout* m_cardLayout = nullptr;
    QLabel* m_groupsHeader = nullptr;
    QWidget* m_groupSlot = nullptr;
    QWidget* m_matrixSlot = nullptr;
    UuidHash<ChannelCard*> m_cards;
    QPointer<ChannelEditorDialog> m_editorDialog;
    QPointer<NetworkSourceImportDialog> m_importDialog;
    GroupEditorSheet* m_groupSheet = nullptr;
};
