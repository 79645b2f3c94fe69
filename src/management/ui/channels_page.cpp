/*
 * Presents one of three stacked pages as ChannelsPageState chooses, and keeps the channel editor,
 * import dialog and group editor in step with it. Control runs in a loop: a card or matrix asks
 * the state for something, the state's signals come back here, and the slots read the state afresh
 * to update rows or dialogs. For the card list, updateCards prepares the records and rows, and the
 * list then calls createCard for a blank card and bindCard to fill it. The record lists and the
 * two first-row indexes are shared between updateCards and bindCard and must always describe the
 * same rows.
 */
#include "management/ui/channels_page.h"

#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "management/channel_card_text.h"
#include "management/channel_editor_state.h"
#include "management/ui/channel_card.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/group_card_view.h"
#include "management/ui/group_edit_dialog.h"
#include "management/ui/group_editor_sheet.h"
#include "management/ui/network_source_import_dialog.h"
#include "management/ui/routing_matrix_view.h"
#include "model/channel_manager.h"
#include "network/network_source_import_state.h"
#include "platform/uuid_key.h"

namespace {

// The empty state's badge: a 100-point circle in a faint accent gradient with a symbol.
QPixmap badgePixmap(const QPalette& palette) {
    // The pixmap holds 200 by 200 pixels, but with the ratio set the painter below works in 100 by
    // 100 coordinates, so the badge stays sharp on high-density screens.
    const qreal ratio = 2;
    QPixmap pixmap(QSize(100, 100) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new QPixmap has undefined content, so it is cleared first; the corners outside the circle
    // then stay see-through.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette.color(QPalette::Highlight);
    QLinearGradient gradient(0, 0, 100, 100);
    QColor start = accent;
    start.setAlphaF(0.2f);
    QColor end = accent;
    end.setAlphaF(0.1f);
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(0, 0, 100, 100));
    // A stack of cards: four rounded tiles in the accent colour.
    painter.setBrush(accent);
    // Each tile is 18 wide, so they cover 30 to 48 and 52 to 70: a gap of 4 between them and a
    // margin of 30 on either side of the circle's square.
    for (const QPointF& corner :
         {QPointF(30, 30), QPointF(52, 30), QPointF(30, 52), QPointF(52, 52)})
        painter.drawRoundedRect(QRectF(corner, QSizeF(18, 18)), 4, 4);
    return pixmap;
}

}  // namespace

// The order of the calls matters. build() makes the widgets that relabel, updateCards, showContent
// and fillMatrixSlot dereference, so it comes first. The page is filled once by direct calls, and
// from then on only the state's signals keep it current.
ChannelsPage::ChannelsPage(ChannelsPageState::Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      m_state(std::make_unique<ChannelsPageState>(dependencies)),
      m_store(dependencies.store),
      m_alerts(dependencies.alerts),
      m_groupSheet(new GroupEditorSheet(dependencies.channels, dependencies.store, this)) {
    setObjectName(QStringLiteral("channelsPage"));
    build();
    relabel();
    updateCards();
    showContent();
    fillMatrixSlot(dependencies);

    connect(m_state.get(), &ChannelsPageState::contentChanged, this, &ChannelsPage::showContent);
    connect(m_state.get(), &ChannelsPageState::channelsChanged, this, &ChannelsPage::updateCards);
    connect(m_state.get(), &ChannelsPageState::groupsChanged, this, &ChannelsPage::updateCards);
    // New texts leave the rows as they are, so the cards are bound again instead of the rows being
    // rebuilt.
    connect(m_state.get(), &ChannelsPageState::textsChanged, this, [this] {
        relabel();
        m_list->rebind();
    });
    connect(m_state.get(), &ChannelsPageState::channelEditorChanged, this,
            &ChannelsPage::showChannelEditor);
    connect(m_state.get(), &ChannelsPageState::channelEditorRaised, this, [this] {
        if (m_editorDialog) {
            m_editorDialog->raise();
            m_editorDialog->activateWindow();
        }
    });
    connect(m_state.get(), &ChannelsPageState::networkSourceImportChanged, this,
            &ChannelsPage::showImport);
    connect(m_state.get(), &ChannelsPageState::groupEditorChanged, this,
            &ChannelsPage::showGroupEditor);
    // Raising shares the slot of a changed group, because showGroupEditor also handles a group
    // that is already open.
    connect(m_state.get(), &ChannelsPageState::groupEditorRaised, this,
            &ChannelsPage::showGroupEditor);
    // Closing the sheet has to clear the group in the state too; otherwise the state would still
    // name a group whose editor is gone.
    connect(m_groupSheet, &GroupEditorSheet::closed, m_state.get(),
            &ChannelsPageState::closeGroupEditor);
}

// The explicit deletes are needed because child widgets would otherwise go only in the QWidget
// destructor, after m_state and the other members have been destroyed.
ChannelsPage::~ChannelsPage() {
    delete m_list;  // before the page, its source, is gone
    // These two dialogs are children of window(), not of this page, so they would outlive it while
    // still referring to editor states obtained from m_state. Deleting a null QPointer does
    // nothing.
    delete m_editorDialog;
    delete m_importDialog;
    delete m_groupSheet;  // with its editor, before the state it reports to
}

ChannelEditorDialog* ChannelsPage::channelEditorDialog() const {
    return m_editorDialog;
}

NetworkSourceImportDialog* ChannelsPage::importDialog() const {
    return m_importDialog;
}

GroupEditDialog* ChannelsPage::groupEditorDialog() const {
    return m_groupSheet->dialog();
}

ChannelCard* ChannelsPage::card(const QUuid& channelId) const {
    // The cast holds because createCard makes nothing but a ChannelCard for this row kind; a null
    // result stays null.
    return static_cast<ChannelCard*>(m_list->card(channelRow, channelId));
}

GroupCardView* ChannelsPage::groupCard(const QUuid& groupId) const {
    return static_cast<GroupCardView*>(m_list->card(groupRow, groupId));
}

void ChannelsPage::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_empty = new QWidget(m_stack);
    auto* empty = new QVBoxLayout(m_empty);
    empty->setSpacing(20);
    // This stretch and the one after the text share the spare height, which centres the badge and
    // text vertically.
    empty->addStretch();
    m_emptyBadge = new QLabel(m_empty);
    m_emptyBadge->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("channelsEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    QFont emptyFont = m_emptyText->font();
    emptyFont.setPointSizeF(emptyFont.pointSizeF() * 1.4);
    emptyFont.setWeight(QFont::DemiBold);
    m_emptyText->setFont(emptyFont);
    empty->addWidget(m_emptyBadge);
    empty->addWidget(m_emptyText);
    empty->addStretch();
    m_stack->addWidget(m_empty);

    m_list = new CardListView(*this, m_stack);
    m_list->setObjectName(QStringLiteral("channelCards"));
    m_list->setColumnMargins(QMargins(16, 16, 16, 16));
    m_list->setSpacing(12);
    m_stack->addWidget(m_list);

    m_matrixSlot = new QWidget(m_stack);
    m_matrixSlot->setObjectName(QStringLiteral("routingMatrixSlot"));
    // Passing the slot to the constructor installs the layout on it, which is why the next line
    // can fetch it through layout().
    new QVBoxLayout(m_matrixSlot);
    m_matrixSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_matrixSlot);
}

void ChannelsPage::relabel() {
    m_emptyText->setText(m_state->emptyText());
    m_emptyBadge->setPixmap(badgePixmap(palette()));
    setAccessibleName(m_state->channelsHeader());
    m_list->setAccessibleName(m_state->channelsHeader());
}

void ChannelsPage::showContent() {
    switch (m_state->content()) {
        case ChannelsPageState::Content::empty:
            m_stack->setCurrentWidget(m_empty);
            break;
        case ChannelsPageState::Content::cards:
            m_stack->setCurrentWidget(m_list);
            break;
        case ChannelsPageState::Content::matrix:
            m_stack->setCurrentWidget(m_matrixSlot);
            break;
    }
}

// The rows of the card list, each record once (a repeated id shows once), in store order.
void ChannelsPage::updateCards() {
    // QList shares its storage between copies, so this compares identity without looking at any
    // channel. Because m_storedChannels holds on to the old storage, a change made to the store's
    // list has to detach into new storage, and the test notices it. The rows are then filtered
    // again only for the list that changed.
    if (QList<Channel> stored = m_state->channels().channels();
        !stored.isSharedWith(m_storedChannels)) {
        m_channelRows = CardListView::firstOfEachId(stored);
        m_storedChannels = std::move(stored);
    }
    if (QList<Group> stored = m_state->channels().groups(); !stored.isSharedWith(m_storedGroups)) {
        m_groupRows = CardListView::firstOfEachId(stored);
        m_storedGroups = std::move(stored);
    }
    QList<CardListView::Row> rows;
    // The extra 2 leaves room for both section headers.
    rows.reserve(m_channelRows.size() + m_groupRows.size() + 2);
    if (!m_channelRows.isEmpty())
        rows.append({channelsHeaderRow, QUuid(), 0, false, false});
    // Taken after the optional header, so bindCard can subtract it. With 3 channels and 2 groups,
    // row 0 is a header, rows 1 to 3 are channels, row 4 is a header and rows 5 and 6 are groups:
    // the indexes are 1 and 5, and row 6 gives group 6 - 5 = 1. With no channels the group index
    // is 1.
    m_firstChannelRow = int(rows.size());
    for (const Channel& channel : std::as_const(m_channelRows))
        rows.append({channelRow, channel.id, 0, !ChannelCardText::isLocked(channel)});
    if (!m_groupRows.isEmpty())
        rows.append({groupsHeaderRow, QUuid(), 0, false, false});
    m_firstGroupRow = int(rows.size());
    // A group with members has a row of chips.
    for (const Group& group : std::as_const(m_groupRows))
        rows.append({groupRow, group.id, group.channelIds.isEmpty() ? 0 : 1, true});
    // Handed over last, since bindCard looks up a row's record through the lists and indexes set
    // above.
    m_list->setRows(std::move(rows));
}

// Builds a card for a kind of row, not for a record: headers have no text yet and a group card
// starts on an empty Group. bindCard supplies the content.
QWidget* ChannelsPage::createCard(int kind) {
    switch (kind) {
        case channelsHeaderRow:
        case groupsHeaderRow: {
            auto* header = new QLabel;
            header->setObjectName(kind == channelsHeaderRow ? QStringLiteral("channelsHeader")
                                                            : QStringLiteral("groupsHeader"));
            QFont headline = font();
            headline.setBold(true);
            header->setFont(headline);
            // Only the groups header gets space above it, to set it off from the channel cards;
            // the channels header relies on the list's own margin.
            header->setContentsMargins(0, kind == channelsHeaderRow ? 0 : 12, 0, 2);
            return header;
        }
        case channelRow: {
            auto* card = new ChannelCard;
            // Connected here and not in bindCard, so that binding the same card again does not add
            // a second connection and run a request twice.
            connect(card, &ChannelCard::editRequested, m_state.get(),
                    &ChannelsPageState::requestEditChannel);
            connect(card, &ChannelCard::duplicateRequested, m_state.get(),
                    &ChannelsPageState::duplicateChannel);
            connect(card, &ChannelCard::deleteRequested, m_state.get(),
                    &ChannelsPageState::requestDeleteChannel);
            return card;
        }
        default:
            // Both open the same editor as the routing matrix.
            return new GroupCardView(
                Group(), m_state->channels(), m_store, m_alerts,
                [this](const Group& group) { m_state->requestEditGroup(group); });
    }
}

// Fills a card made by createCard for the same kind of row, and returns whether what it shows has
// changed. The casts depend on both switches agreeing on the widget type for each kind.
bool ChannelsPage::bindCard(QWidget* card, int row) {
    const auto relabel = [card](const QString& text) {
        auto* header = static_cast<QLabel*>(card);
        // An equal text is reported as no change, so a rebind in the same language leaves the
        // header alone.
        if (header->text() == text)
            return false;
        header->setText(text);
        return true;
    };
    switch (m_list->rows().at(row).kind) {
        case channelsHeaderRow:
            return relabel(m_state->channelsHeader());
        case groupsHeaderRow:
            return relabel(m_state->groupsHeader());
        case channelRow: {
            const Channel& channel = m_channelRows.at(row - m_firstChannelRow);
            // The subtitle and language are passed in with the channel, so rebinding after a
            // language change reaches cards whose channel is the same.
            return static_cast<ChannelCard*>(card)->setChannel(
                channel, m_state->cardSubtitle(channel), m_state->isEnglish());
        }
        default:
            return static_cast<GroupCardView*>(card)->setGroup(
                m_groupRows.at(row - m_firstGroupRow));
    }
}

// Makes the dialog match the state's editor: a dialog on another editor, or on none, is dropped,
// and a new one is opened unless the right one is already there. Editors are told apart by
// address, so calling this again for the same editor keeps the dialog and what was typed.
void ChannelsPage::showChannelEditor() {
    ChannelEditorState* editor = m_state->channelEditor();
    if (m_editorDialog && (!editor || &m_editorDialog->state() != editor)) {
        // hide() does not emit finished, so replacing the dialog does not call closeChannelEditor
        // and close the editor that has just taken its place.
        m_editorDialog->hide();
        // Deletion waits for the event loop because this can run inside the dialog's own finished
        // signal, by way of closeChannelEditor. The QPointer would clear only at that later
        // moment, so it is reset by hand for the checks below.
        m_editorDialog->deleteLater();
        m_editorDialog = nullptr;
    }
    if (!editor || m_editorDialog)
        return;
    m_editorDialog = new ChannelEditorDialog(*editor, window());
    connect(m_editorDialog, &QDialog::finished, m_state.get(),
            &ChannelsPageState::closeChannelEditor);
    // open() shows the dialog window-modal and returns at once; the result arrives through
    // finished.
    m_editorDialog->open();
}

// Follows the same steps as showChannelEditor, with the same reasons for hiding, deferring the
// deletion and resetting the pointer.
void ChannelsPage::showImport() {
    NetworkSourceImportState* import = m_state->networkSourceImport();
    if (m_importDialog && (!import || &m_importDialog->state() != import)) {
        m_importDialog->hide();
        m_importDialog->deleteLater();
        m_importDialog = nullptr;
    }
    if (!import || m_importDialog)
        return;
    m_importDialog = new NetworkSourceImportDialog(*import, window());
    connect(m_importDialog, &QDialog::finished, m_state.get(),
            &ChannelsPageState::closeNetworkSourceImport);
    m_importDialog->open();
}

// Opens the editor on the state's group, or shows that group in the open one (the state
// replaces only an editor without edits) and brings it forward; closes it when the state
// has none.
void ChannelsPage::showGroupEditor() {
    const std::optional<Group> group = m_state->editingGroup();
    if (!group) {
        m_groupSheet->close();
        return;
    }
    // setGroup overwrites the editor's fields, so it is skipped when the open editor is already on
    // an equal group; merely raising the editor then keeps unsaved typing.
    if (GroupEditDialog* open = m_groupSheet->dialog(); open && open->state().group() != group)
        open->setGroup(*group);
    if (!m_groupSheet->open(*group))
        return;
    GroupEditorState& editor = m_groupSheet->dialog()->state();
    // Reports after each change whether there are unsaved edits, which the state needs to know
    // before it replaces the group. The editor sends the signal itself, so the captured reference
    // is valid whenever this runs.
    connect(&editor, &GroupEditorState::changed, m_state.get(),
            [this, &editor] { m_state->setGroupEditorEdited(editor.hasUnsavedChanges()); });
}

// The routing matrix fills its place in the grid layout; it opens the same editors as the
// cards.
void ChannelsPage::fillMatrixSlot(const ChannelsPageState::Dependencies& dependencies) {
    ChannelManager& channels = dependencies.channels;
    SettingsStore& store = dependencies.store;
    AlertPresenter& alerts = dependencies.alerts;
    const auto editGroup = [this](const Group& group) { m_state->requestEditGroup(group); };
    RoutingMatrixView::Editors editors;
    editors.editChannel = [this](const Channel& channel) { m_state->requestEditChannel(channel); };
    editors.editGroup = editGroup;
    auto* matrix =
        new RoutingMatrixView(channels, dependencies.languages, m_state->audioDeviceManager(),
                              store, alerts, std::move(editors), m_matrixSlot);
    // The slot's layout has no margins and the matrix is its one widget, so the matrix fills the
    // slot.
    m_matrixSlot->layout()->addWidget(matrix);
}
