#pragma once

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>

#include "management/channels_page_state.h"
#include "platform/uuid_key.h"
#include "widgets/card_list_view.h"

class AlertPresenter;
class ChannelCard;
class ChannelEditorDialog;
class GroupCardView;
class GroupEditDialog;
class GroupEditorSheet;
class NetworkSourceImportDialog;
class QLabel;
class QStackedWidget;
class SettingsStore;

// The settings window's channels page: an empty state, the card list or the routing matrix,
// as its state chooses, and the channel editor, group editor and network-source import
// sheets it opens.
// The card list holds the "Channels" header and a card per channel, then the "Groups"
// header and a card per group, each header only over a section that has cards; cards are
// built only near the view and follow their records by id (see CardListView), so a change
// to one record touches no other card. The routing matrix is drawn by its own view, placed
// into routingMatrixSlot().
//
// Thread rules: main thread only.
class ChannelsPage : public QWidget, private CardListView::Source {
    Q_OBJECT

public:
    explicit ChannelsPage(ChannelsPageState::Dependencies dependencies, QWidget* parent = nullptr);
    ~ChannelsPage() override;

    ChannelsPageState& state() const { return *m_state; }
    CardListView* cardList() const { return m_list; }
    // Where the routing matrix goes when the matrix layout is chosen.
    QWidget* routingMatrixSlot() const { return m_matrixSlot; }

    ChannelEditorDialog* channelEditorDialog() const;
    NetworkSourceImportDialog* importDialog() const;
    // The open group editor, or null.
    GroupEditDialog* groupEditorDialog() const;
    // The card of a channel or group, or null while it has none (away from the view).
    ChannelCard* card(const QUuid& channelId) const;
    GroupCardView* groupCard(const QUuid& groupId) const;

private:
    enum RowKind { channelsHeaderRow, channelRow, groupsHeaderRow, groupRow };

    QWidget* createCard(int kind) override;
    bool bindCard(QWidget* card, int row) override;

    void build();
    void fillMatrixSlot(const ChannelsPageState::Dependencies& dependencies);
    void relabel();
    void showContent();
    void updateCards();
    void showChannelEditor();
    void showImport();
    void showGroupEditor();

    std::unique_ptr<ChannelsPageState> m_state;
    SettingsStore& m_store;
    AlertPresenter& m_alerts;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyBadge = nullptr;
    QLabel* m_emptyText = nullptr;
    CardListView* m_list = nullptr;
    // The records the list's rows show: the channel of row r is m_channelRows[r -
    // m_firstChannelRow], the group likewise; each made from the store's list beside it, and
    // made again only when the store has another list.
    QList<Channel> m_channelRows;
    QList<Group> m_groupRows;
    QList<Channel> m_storedChannels;
    QList<Group> m_storedGroups;
    int m_firstChannelRow = 0;
    int m_firstGroupRow = 0;
    QWidget* m_matrixSlot = nullptr;
    QPointer<ChannelEditorDialog> m_editorDialog;
    QPointer<NetworkSourceImportDialog> m_importDialog;
    GroupEditorSheet* m_groupSheet = nullptr;
};
