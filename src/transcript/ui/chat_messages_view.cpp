#include "transcript/ui/chat_messages_view.h"

#include <QConcatenateTablesProxyModel>
#include <QEvent>
#include <QPropertyAnimation>
#include <QScrollBar>

#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/clock.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "recognition/speech_recognizer.h"
#include "transcript/bubble_content.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/message_bubble_delegate.h"
#include "transcript/ui/styled_text_layout.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPaddingSide = 6;
constexpr int kPaddingTop = 6;
constexpr int kPaddingBottom = 12;
constexpr auto kTimelineInterval = 10s;
constexpr int kMeasuredOnArrival = 16;

}  // namespace

ChatMessagesView::ChatMessagesView(SelectionMessageModel& messages, Services services,
                                   QWidget* parent)
    : QListView(parent),
      m_messages(messages),
      m_services(services),
      m_live(std::make_unique<LiveRowState>(services.channelManager(), services.clock())),
      m_scroll(std::make_unique<ScrollController>(messages, SelectionMessageModel::IdRole,
                                                  SelectionMessageModel::ChannelIdRole,
                                                  services.notificationCenter(), services.clock())),
      m_maskProfanity(services.settings(), BubbleContent::kMaskProfanity),
      m_relativeTimestamps(services.settings(), BubbleContent::kTimestampRelative),
      m_language(services.settings(), InterfaceText::kLanguage) {
    setObjectName(QStringLiteral("chatMessagesView"));
    m_rows = new QConcatenateTablesProxyModel(this);
    m_rows->addSourceModel(&m_messages);
    m_rows->addSourceModel(m_live.get());
    m_delegate = new MessageBubbleDelegate(
        MessageBubbleDelegate::Roles{
            SelectionMessageModel::MessageRole, SelectionMessageModel::IdRole,
            SelectionMessageModel::ChannelIdRole, SelectionMessageModel::TranslatedTextRole},
        services.channelManager(), services.keywordManager(), services.clock(), services.symbols,
        this);
    setItemDelegate(m_delegate);
    setModel(m_rows);

    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setViewportMargins(kPaddingSide, kPaddingTop, kPaddingSide, kPaddingBottom);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(20);

    m_animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);

    connect(m_scroll.get(), &ScrollController::scrollRequested, this,
            &ChatMessagesView::applyScroll);

    // The list follows the model's rows; the live row follows its newest message.
    connect(&m_messages, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // New rows come in at the end, where the list is usually looking: measured
                // now, so they are placed once rather than estimated and placed again.
                if (last - first < kMeasuredOnArrival) {
                    for (int row = first; row <= last; ++row) {
                        m_delegate->measure(m_rows->mapFromSource(m_messages.index(row)),
                                            viewport()->width());
                    }
                }
                syncLastMessage();
            });
    connect(&m_messages, &QAbstractItemModel::rowsRemoved, this, [this] {
        m_delegate->invalidateSizes();
        syncLastMessage();
    });
    connect(&m_messages, &QAbstractItemModel::modelReset, this, [this] {
        m_delegate->invalidateSizes();
        syncSelection();
        syncLastMessage();
    });
    connect(&m_messages, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& from, const QModelIndex& to) {
                for (int row = from.row(); row <= to.row(); ++row) {
                    m_delegate->invalidateSize(
                        m_messages.index(row).data(SelectionMessageModel::IdRole).toUuid());
                }
                syncLastMessage();
                relayout();
            });

    SpeechRecognizer& recognizer = services.speechRecognizer();
    connect(&recognizer, &SpeechRecognizer::recognizedTextChanged, this,
            &ChatMessagesView::syncRecognizer);
    connect(&recognizer, &SpeechRecognizer::isListeningChanged, this,
            &ChatMessagesView::syncRecognizer);

    // Whatever changes a row's height lays the list out again.
    connect(&services.keywordManager(), &KeywordManager::keywordsChanged, this, [this] {
        m_delegate->invalidateSizes();
        relayout();
    });
    connect(&services.channelManager(), &ChannelManager::channelsChanged, this, [this] {
        m_delegate->invalidateSizes();
        relayout();
    });
    connect(&services.channelManager(), &ChannelManager::groupsChanged, this,
            [this] { viewport()->update(); });
    connect(&m_maskProfanity, &SettingBindingBase::changed, this, &ChatMessagesView::applySettings);
    connect(&m_relativeTimestamps, &SettingBindingBase::changed, this,
            &ChatMessagesView::applySettings);
    connect(&m_language, &SettingBindingBase::changed, this, [this] {
        applySettings();
        relabel();
    });

    syncSelection();
    syncLastMessage();
    syncRecognizer();
    applySettings();
    updateBackground();
    relabel();
}

ChatMessagesView::~ChatMessagesView() {
    // The proxy reads both sources while it is torn down; detach them first.
    m_rows->removeSourceModel(m_live.get());
    m_rows->removeSourceModel(&m_messages);
}

void ChatMessagesView::relabel() {
    setAccessibleName(InterfaceText::pick(QStringLiteral("Messages"), QStringLiteral("消息"),
                                          m_services.settings()));
}

void ChatMessagesView::setFontSize(double points) {
    if (points == m_fontSize) {
        return;
    }
    m_fontSize = points;
    applySettings();
}

bool ChatMessagesView::autoScrollEnabled() const {
    return m_scroll->autoScrollEnabled();
}

void ChatMessagesView::setAutoScrollEnabled(bool enabled) {
    m_scroll->setAutoScrollEnabled(enabled);
}

QModelIndex ChatMessagesView::rowIndex(const QString& targetId) const {
    if (targetId == ScrollRequest::kLiveRowId) {
        return m_live->rowCount() > 0 ? m_rows->mapFromSource(m_live->index(0)) : QModelIndex();
    }
    const int row = m_messages.rowOf(QUuid::fromString(targetId));
    return row >= 0 ? m_rows->mapFromSource(m_messages.index(row)) : QModelIndex();
}

void ChatMessagesView::applyScroll(const ScrollRequest& request) {
    const QModelIndex target = rowIndex(request.targetId());
    if (!target.isValid()) {
        return;
    }
    measureAround(target);
    QScrollBar* bar = verticalScrollBar();
    m_animation->stop();
    const int from = bar->value();
    scrollTo(target, request.anchor == ScrollRequest::Anchor::bottom
                         ? QAbstractItemView::PositionAtBottom
                         : QAbstractItemView::PositionAtCenter);
    const int to = bar->value();
    if (request.duration.count() <= 0 || from == to) {
        return;
    }
    bar->setValue(from);
    m_animation->setDuration(static_cast<int>(request.duration.count()));
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
}

// Rows far from the viewport are placed by estimates; the rows the scroll is about to show
// are measured first, so the target lands where it was asked to and stays there.
void ChatMessagesView::measureAround(const QModelIndex& target) {
    const int width = viewport()->width();
    const int reach = viewport()->height();
    bool changed = false;
    int covered = 0;
    for (int row = target.row(); row >= 0 && covered < reach; --row) {
        const QModelIndex index = m_rows->index(row, 0);
        changed = m_delegate->measure(index, width) || changed;
        covered += m_delegate->sizeHint(viewOptionsForSizing(), index).height();
    }
    covered = 0;
    for (int row = target.row() + 1; row < m_rows->rowCount() && covered < reach; ++row) {
        const QModelIndex index = m_rows->index(row, 0);
        changed = m_delegate->measure(index, width) || changed;
        covered += m_delegate->sizeHint(viewOptionsForSizing(), index).height();
    }
    if (changed) {
        doItemsLayout();
    }
}

QStyleOptionViewItem ChatMessagesView::viewOptionsForSizing() const {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    return option;
}

void ChatMessagesView::syncSelection() {
    m_live->setSelection(m_messages.selectedGroupId(), m_messages.selectedChannelId());
    m_scroll->setSelection(m_messages.selectedGroupId(), m_messages.selectedChannelId());
    applySettings();
}

void ChatMessagesView::syncLastMessage() {
    const int count = m_messages.rowCount();
    const Message* last = count > 0 ? m_messages.messageAt(count - 1) : nullptr;
    m_live->setLastMessage(last ? std::optional<Message>(*last) : std::nullopt);
}

void ChatMessagesView::syncRecognizer() {
    const SpeechRecognizer& recognizer = m_services.speechRecognizer();
    m_live->setRecognizerState(recognizer.recognizedText(), recognizer.isListening());
    m_scroll->setRecognizerState(recognizer.recognizedText(), recognizer.isListening());
}

void ChatMessagesView::applySettings() {
    MessageBubbleDelegate::Settings settings;
    settings.fontSize = m_fontSize;
    settings.selectedGroupId = m_messages.selectedGroupId();
    settings.maskProfanity = m_maskProfanity.value();
    settings.relativeTimestamps = m_relativeTimestamps.value();
    settings.english = m_language.value() == QStringLiteral("en");
    if (settings != m_delegate->settings()) {
        m_delegate->setSettings(settings);
        relayout();
    }
    updateTimeline();
}

void ChatMessagesView::relayout() {
    scheduleDelayedItemsLayout();
    viewport()->update();
}

// Relative times change with age alone; clock times never do.
void ChatMessagesView::updateTimeline() {
    if (!m_relativeTimestamps.value()) {
        m_timeline.reset();
        return;
    }
    if (!m_timeline) {
        m_timeline = m_services.clock().repeating(kTimelineInterval, kTimelineInterval, this,
                                                  [this] { viewport()->update(); });
    }
}

void ChatMessagesView::updateBackground() {
    const QPalette::ColorRole role = isDarkPalette(palette()) ? QPalette::Window : QPalette::Base;
    // Setting a role announces a palette change of its own: only set a different one.
    if (backgroundRole() != role) {
        setBackgroundRole(role);
    }
    if (viewport()->backgroundRole() != role) {
        viewport()->setBackgroundRole(role);
    }
    viewport()->update();
}

void ChatMessagesView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_scroll->shown();
    }
}

void ChatMessagesView::changeEvent(QEvent* event) {
    QListView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateBackground();
    }
}
