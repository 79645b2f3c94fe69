#include "management/ui/channels_page.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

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
    const qreal ratio = 2;
    QPixmap pixmap(QSize(100, 100) * ratio);
    pixmap.setDevicePixelRatio(ratio);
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
    for (const QPointF& corner :
         {QPointF(30, 30), QPointF(52, 30), QPointF(30, 52), QPointF(52, 52)})
        painter.drawRoundedRect(QRectF(corner, QSizeF(18, 18)), 4, 4);
    return pixmap;
}

}  // namespace

ChannelsPage::ChannelsPage(ChannelsPageState::Dependencies dependencies, QWidget* parent)
    : QWidget(parent),
      m_state(std::make_unique<ChannelsPageState>(dependencies)),
      m_groupSheet(new GroupEditorSheet(dependencies.channels, dependencies.store, this)) {
    setObjectName(QStringLiteral("channelsPage"));
    build();
    relabel();
    updateCards();
    showContent();
    fillGroupAndMatrixSlots(dependencies);

    connect(m_state.get(), &ChannelsPageState::contentChanged, this, &ChannelsPage::showContent);
    connect(m_state.get(), &ChannelsPageState::channelsChanged, this, &ChannelsPage::updateCards);
    connect(m_state.get(), &ChannelsPageState::textsChanged, this, [this] {
        relabel();
        updateCards();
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
    connect(m_state.get(), &ChannelsPageState::groupEditorRaised, this,
            &ChannelsPage::showGroupEditor);
    connect(m_groupSheet, &GroupEditorSheet::closed, m_state.get(),
            &ChannelsPageState::closeGroupEditor);
}

ChannelsPage::~ChannelsPage() {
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

void ChannelsPage::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack);

    m_empty = new QWidget(m_stack);
    auto* empty = new QVBoxLayout(m_empty);
    empty->setSpacing(20);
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

    auto* scroll = new QScrollArea(m_stack);
    scroll->setObjectName(QStringLiteral("channelCards"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_cardsPage = new QWidget(scroll);
    auto* cards = new QVBoxLayout(m_cardsPage);
    cards->setContentsMargins(16, 16, 16, 16);
    cards->setSpacing(12);
    QFont headline = font();
    headline.setBold(true);
    m_channelsHeader = new QLabel(m_cardsPage);
    m_channelsHeader->setFont(headline);
    m_channelsHeader->setContentsMargins(0, 0, 0, 2);
    cards->addWidget(m_channelsHeader);
    m_cardLayout = new QVBoxLayout;
    m_cardLayout->setSpacing(12);
    cards->addLayout(m_cardLayout);
    m_groupsHeader = new QLabel(m_cardsPage);
    m_groupsHeader->setFont(headline);
    m_groupsHeader->setContentsMargins(0, 12, 0, 2);
    cards->addWidget(m_groupsHeader);
    m_groupSlot = new QWidget(m_cardsPage);
    m_groupSlot->setObjectName(QStringLiteral("groupCardsSlot"));
    new QVBoxLayout(m_groupSlot);
    m_groupSlot->layout()->setContentsMargins(0, 0, 0, 0);
    cards->addWidget(m_groupSlot);
    cards->addStretch();
    scroll->setWidget(m_cardsPage);
    m_stack->addWidget(scroll);

    m_matrixSlot = new QWidget(m_stack);
    m_matrixSlot->setObjectName(QStringLiteral("routingMatrixSlot"));
    new QVBoxLayout(m_matrixSlot);
    m_matrixSlot->layout()->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_matrixSlot);
}

void ChannelsPage::relabel() {
    m_emptyText->setText(m_state->emptyText());
    m_emptyBadge->setPixmap(badgePixmap(palette()));
    m_channelsHeader->setText(m_state->channelsHeader());
    m_groupsHeader->setText(m_state->groupsHeader());
    setAccessibleName(m_state->channelsHeader());
}

void ChannelsPage::showContent() {
    switch (m_state->content()) {
        case ChannelsPageState::Content::empty:
            m_stack->setCurrentWidget(m_empty);
            break;
        case ChannelsPageState::Content::cards:
            m_stack->setCurrentIndex(1);
            break;
        case ChannelsPageState::Content::matrix:
            m_stack->setCurrentWidget(m_matrixSlot);
            break;
    }
    m_channelsHeader->setVisible(m_state->showsChannelSection());
    m_groupsHeader->setVisible(m_state->showsGroupSection());
    m_groupSlot->setVisible(m_state->showsGroupSection());
}

void ChannelsPage::updateCards() {
    const QList<Channel> channels = m_state->channels().channels();
    const bool english = m_state->isEnglish();
    UuidHash<ChannelCard*> kept;
    int index = 0;
    for (const Channel& channel : channels) {
        if (kept.contains(channel.id))
            continue;  // a repeated id shows once
        ChannelCard* card = m_cards.take(channel.id);
        if (!card) {
            card = new ChannelCard(m_cardsPage);
            connect(card, &ChannelCard::editRequested, m_state.get(),
                    &ChannelsPageState::requestEditChannel);
            connect(card, &ChannelCard::duplicateRequested, m_state.get(),
                    &ChannelsPageState::duplicateChannel);
            connect(card, &ChannelCard::deleteRequested, m_state.get(),
                    &ChannelsPageState::requestDeleteChannel);
        }
        const QString subtitle = m_state->cardSubtitle(channel);
        card->setChannel(channel, subtitle, english);
        if (m_cardLayout->indexOf(card) != index) {
            m_cardLayout->removeWidget(card);
            m_cardLayout->insertWidget(index, card);
        }
        card->show();
        kept.insert(channel.id, card);
        ++index;
    }
    qDeleteAll(m_cards);
    m_cards = kept;
}

void ChannelsPage::showChannelEditor() {
    ChannelEditorState* editor = m_state->channelEditor();
    if (m_editorDialog && (!editor || &m_editorDialog->state() != editor)) {
        m_editorDialog->hide();
        m_editorDialog->deleteLater();
        m_editorDialog = nullptr;
    }
    if (!editor || m_editorDialog)
        return;
    m_editorDialog = new ChannelEditorDialog(*editor, window());
    connect(m_editorDialog, &QDialog::finished, m_state.get(),
            &ChannelsPageState::closeChannelEditor);
    m_editorDialog->open();
}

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
    if (GroupEditDialog* open = m_groupSheet->dialog(); open && open->state().group() != group)
        open->setGroup(*group);
    if (!m_groupSheet->open(*group))
        return;
    GroupEditorState& editor = m_groupSheet->dialog()->state();
    connect(&editor, &GroupEditorState::changed, m_state.get(),
            [this, &editor] { m_state->setGroupEditorEdited(editor.hasUnsavedChanges()); });
}

// The routing matrix fills its place in the grid layout and the group cards follow the
// channel cards; both open the same editors as the cards.
void ChannelsPage::fillGroupAndMatrixSlots(const ChannelsPageState::Dependencies& dependencies) {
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
    m_matrixSlot->layout()->addWidget(matrix);

    const auto updateGroupCards = [this, &channels, &store, &alerts, editGroup] {
        QLayout* layout = m_groupSlot->layout();
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const Group& group : channels.groups()) {
            const QUuid id = group.id;
            auto* card = new GroupCardView(
                group, channels, store, alerts,
                [&channels, id, editGroup] {
                    // The stored record, as changed elsewhere since the card was made.
                    for (const Group& stored : channels.groups())
                        if (stored.id == id)
                            editGroup(stored);
                },
                m_groupSlot);
            layout->addWidget(card);
        }
    };
    updateGroupCards();
    connect(&channels, &ChannelManager::groupsChanged, this, updateGroupCards);
    connect(&channels, &ChannelManager::channelsChanged, this, updateGroupCards);
}
