#include "transcript/ui/chat_messages_view.h"

#include <QConcatenateTablesProxyModel>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <limits>
#include <vector>

#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/clock.h"
#include "platform/interface_text.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "recognition/speech_recognizer.h"
#include "transcript/bubble_content.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/chat_messages_accessible.h"
#include "transcript/ui/message_bubble_delegate.h"
#include "transcript/ui/styled_text_layout.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPaddingSide = 6;
constexpr int kPaddingTop = 6;
constexpr int kPaddingBottom = 12;
constexpr auto kTimelineInterval = 10s;
// Rows after an insertion, removal or change that are moved from their kept heights; with
// more of them everything is placed anew (the same O(n), without the bookkeeping).
constexpr int kMaxShiftedRows = 256;

int clampedToInt(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min() / 2,
                                               std::numeric_limits<int>::max() / 2));
}

}  // namespace

ChatMessagesView::ChatMessagesView(SelectionMessageModel& messages, Services services,
                                   QWidget* parent)
    : QAbstractItemView(parent),
      m_messages(messages),
      m_services(services),
      m_live(std::make_unique<LiveRowState>(services.channelManager(), services.clock())),
      m_scroll(std::make_unique<ScrollController>(messages, SelectionMessageModel::IdRole,
                                                  SelectionMessageModel::ChannelIdRole,
                                                  services.notificationCenter(), services.clock())),
      m_maskProfanity(services.settings(), BubbleContent::kMaskProfanity),
      m_relativeTimestamps(services.settings(), BubbleContent::kTimestampRelative),
      m_language(services.settings(), InterfaceText::kLanguage) {
    ChatMessagesAccessible::install();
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
    // A row measured when first drawn moves the rows after it; the base class would place
    // every row again.
    disconnect(m_delegate, SIGNAL(sizeHintChanged(QModelIndex)), this, nullptr);
    connect(m_delegate, &QAbstractItemDelegate::sizeHintChanged, this,
            [this](const QModelIndex& index) {
                if (m_layoutValid && index.isValid() && index.model() == m_rows &&
                    index.row() < m_heights.count() && placeRow(index.row())) {
                    rowsPlacedFrom(index.row());
                }
            });
    setModel(m_rows);
    connect(m_rows, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (!parent.isValid())
                    rowsRemovedFromList(first, last);
            });
    connect(m_rows, &QAbstractItemModel::rowsMoved, this, &ChatMessagesView::relayout);
    connect(m_rows, &QAbstractItemModel::layoutChanged, this, &ChatMessagesView::relayout);

    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setViewportMargins(kPaddingSide, kPaddingTop, kPaddingSide, kPaddingBottom);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(20);

    m_animation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);

    connect(m_scroll.get(), &ScrollController::scrollRequested, this,
            &ChatMessagesView::requestScroll);

    // The live row follows the newest message (the rows themselves follow m_rows).
    connect(&m_messages, &QAbstractItemModel::rowsInserted, this, [this] { syncLastMessage(); });
    connect(&m_messages, &QAbstractItemModel::rowsRemoved, this, [this] {
        m_delegate->invalidateSizes();
        syncLastMessage();
    });
    connect(&m_messages, &QAbstractItemModel::modelReset, this, [this] {
        m_delegate->invalidateSizes();
        syncSelection();
        syncLastMessage();
    });
    connect(&m_messages, &QAbstractItemModel::dataChanged, this, [this] { syncLastMessage(); });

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
    m_channelSizing = channelSizing();
    connect(&services.channelManager(), &ChannelManager::channelsChanged, this,
            &ChatMessagesView::channelsChanged);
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
    relayout();
}

ChatMessagesView::~ChatMessagesView() {
    m_tearingDown = true;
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
    // The scroll controller indexes the same rows by id.
    const int row = m_scroll->rowOf(QUuid::fromString(targetId));
    return row >= 0 ? m_rows->mapFromSource(m_messages.index(row)) : QModelIndex();
}

// The scrolls that fall due in one turn are carried out once, after it: the last one asked
// for is where the list would have ended anyway.
void ChatMessagesView::requestScroll(const ScrollRequest& request) {
    const bool posted = m_pendingScroll.has_value();
    m_pendingScroll = request;
    if (!posted) {
        QMetaObject::invokeMethod(
            this, [this] { applyPendingScroll(); }, Qt::QueuedConnection);
    }
}

void ChatMessagesView::applyPendingScroll() {
    if (const std::optional<ScrollRequest> request = std::exchange(m_pendingScroll, std::nullopt))
        applyScroll(*request);
}

void ChatMessagesView::applyScroll(const ScrollRequest& request) {
    const QModelIndex target = rowIndex(request.targetId());
    if (!target.isValid()) {
        return;
    }
    ++m_scrollsApplied;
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
    executeDelayedItemsLayout();
    if (!m_layoutValid) {
        return;
    }
    const int width = viewport()->width();
    const int reach = viewport()->height();
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    int changedFrom = -1;
    const auto measureRow = [&](int row) {
        if (m_delegate->measure(m_rows->index(row, 0), width) && placeRow(row)) {
            changedFrom = changedFrom < 0 ? row : std::min(changedFrom, row);
        }
        return m_heights.height(row);
    };
    int covered = 0;
    for (int row = std::min(target.row(), rows - 1); row >= 0 && covered < reach; --row) {
        covered += measureRow(row);
    }
    covered = 0;
    for (int row = target.row() + 1; row < rows && covered < reach; ++row) {
        covered += measureRow(row);
    }
    if (changedFrom >= 0) {
        rowsPlacedFrom(changedFrom);
    }
}

int ChatMessagesView::rowHeight(int row) const {
    return m_delegate->sizeHint(m_sizingOption, m_rows->index(row, 0)).height();
}

bool ChatMessagesView::placeRow(int row) {
    const int height = std::max(rowHeight(row), 0);
    if (height == m_heights.height(row)) {
        return false;
    }
    m_heights.setHeight(row, height);
    return true;
}

void ChatMessagesView::rowsPlacedFrom(int first) {
    // Only the scroll range: the base class's geometry update restarts a timer, whose cost
    // grows with the timers pending (a burst's scrolls).
    updateScrollRange();
    if (m_heights.top(first) < qint64(verticalOffset()) + viewport()->height()) {
        viewport()->update();
    }
}

bool ChatMessagesView::spliceRows(int first, int removed, int inserted) {
    const int count = m_heights.count();
    if (first < 0 || removed < 0 || first + removed > count) {
        return false;
    }
    const int following = count - first - removed;
    if (following > kMaxShiftedRows) {
        return false;
    }
    std::vector<int> kept(static_cast<size_t>(following));
    for (int i = 0; i < following; ++i) {
        kept[static_cast<size_t>(i)] = m_heights.height(first + removed + i);
    }
    m_heights.truncate(first);
    for (int row = first; row < first + inserted; ++row) {
        m_heights.append(rowHeight(row));
    }
    for (int height : kept) {
        m_heights.append(height);
    }
    return true;
}

void ChatMessagesView::rowsInserted(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsInserted(parent, first, last);
    if (parent.isValid() || !m_layoutValid) {
        return;
    }
    const int inserted = last - first + 1;
    if (m_heights.count() + inserted != m_rows->rowCount() ||
        viewport()->width() != m_layoutWidth || !spliceRows(first, 0, inserted)) {
        relayout();
        return;
    }
    rowsPlacedFrom(first);
    noteArrivals(inserted);
}

void ChatMessagesView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    ChatMessagesAccessible::announceCurrent(*this, current);
    QAbstractItemView::currentChanged(current, previous);
}

// New rows come in at the end, where the list is usually looking: the newest are measured
// once the turn's rows are in, before they are drawn, so they are placed by their estimate
// only in between. A burst measures a viewport's worth, not every row it brought.
void ChatMessagesView::noteArrivals(int rows) {
    const bool posted = m_arrivals > 0;
    m_arrivals = std::min(m_arrivals + rows, m_rows->rowCount());
    if (!posted) {
        QMetaObject::invokeMethod(
            this, [this] { measureArrivals(); }, Qt::QueuedConnection);
    }
}

void ChatMessagesView::measureArrivals() {
    const int arrivals = std::exchange(m_arrivals, 0);
    if (!m_layoutValid) {
        return;
    }
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    const int width = viewport()->width();
    const int reach = viewport()->height();
    // The live row, when shown, comes after them and is always measured.
    const int oldest = std::max(rows - arrivals - 1, 0);
    int changedFrom = -1;
    int covered = 0;
    for (int row = rows - 1; row >= oldest && covered < reach; --row) {
        if (m_delegate->measure(m_rows->index(row, 0), width) && placeRow(row)) {
            changedFrom = row;
        }
        covered += m_heights.height(row);
    }
    if (changedFrom >= 0) {
        rowsPlacedFrom(changedFrom);
    }
}

void ChatMessagesView::rowsRemovedFromList(int first, int last) {
    if (m_tearingDown || !m_layoutValid) {
        return;
    }
    const int removed = last - first + 1;
    if (m_heights.count() - removed != m_rows->rowCount() || !spliceRows(first, removed, 0)) {
        relayout();
        return;
    }
    rowsPlacedFrom(first);
}

void ChatMessagesView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    if (!topLeft.isValid() || !bottomRight.isValid() || topLeft.parent().isValid()) {
        return;
    }
    const int from = topLeft.row();
    const int to = bottomRight.row();
    // A changed message is measured anew.
    for (int row = from; row <= to; ++row) {
        const QVariant id = m_rows->index(row, 0).data(SelectionMessageModel::IdRole);
        if (id.isValid()) {
            m_delegate->invalidateSize(id.toUuid());
        }
    }
    if (!m_layoutValid) {
        return;
    }
    if (to >= m_heights.count() || to - from >= kMaxShiftedRows) {
        relayout();
        return;
    }
    const int width = viewport()->width();
    bool changed = false;
    for (int row = from; row <= to; ++row) {
        m_delegate->measure(m_rows->index(row, 0), width);
        changed = placeRow(row) || changed;
    }
    if (changed) {
        rowsPlacedFrom(from);
    }
}

void ChatMessagesView::reset() {
    m_heights.clear();
    relayout();
    QAbstractItemView::reset();
}

void ChatMessagesView::doItemsLayout() {
    if (!m_delegate || !m_rows) {
        QAbstractItemView::doItemsLayout();
        return;
    }
    const int rows = m_rows->rowCount();
    m_sizingOption = viewOptionsForSizing();
    std::vector<int> heights(static_cast<size_t>(rows));
    for (int row = 0; row < rows; ++row) {
        heights[static_cast<size_t>(row)] = rowHeight(row);
    }
    m_heights.assign(std::move(heights));
    m_layoutWidth = viewport()->width();
    m_layoutValid = true;
    // Stops the pending layout, sets the scroll range and draws anew.
    QAbstractItemView::doItemsLayout();
}

void ChatMessagesView::updateGeometries() {
    updateScrollRange();
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
}

void ChatMessagesView::updateScrollRange() {
    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    const qint64 range = std::max<qint64>(m_heights.total() - page, 0);
    bar->setPageStep(page);
    bar->setRange(0, static_cast<int>(std::min<qint64>(range, std::numeric_limits<int>::max())));
}

int ChatMessagesView::verticalOffset() const {
    return verticalScrollBar()->value();
}

QRect ChatMessagesView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != m_rows || index.parent().isValid()) {
        return {};
    }
    const_cast<ChatMessagesView*>(this)->executeDelayedItemsLayout();
    const int row = index.row();
    if (row >= m_heights.count() || row >= m_rows->rowCount()) {
        return {};
    }
    return QRect(0, clampedToInt(m_heights.top(row) - verticalOffset()), viewport()->width(),
                 m_heights.height(row));
}

QModelIndex ChatMessagesView::indexAt(const QPoint& point) const {
    const_cast<ChatMessagesView*>(this)->executeDelayedItemsLayout();
    if (point.x() < 0 || point.x() >= viewport()->width()) {
        return {};
    }
    const int row = m_heights.rowAt(qint64(verticalOffset()) + point.y());
    return row >= 0 && row < m_rows->rowCount() ? m_rows->index(row, 0) : QModelIndex();
}

void ChatMessagesView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    const QRect rect = visualRect(index);
    if (rect.isNull()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const qint64 page = viewport()->height();
    const qint64 top = m_heights.top(index.row());
    const qint64 height = rect.height();
    qint64 value = bar->value();
    switch (hint) {
        case PositionAtTop:
            value = top;
            break;
        case PositionAtBottom:
            value = top + height - page;
            break;
        case PositionAtCenter:
            value = top - (page - height) / 2;
            break;
        case EnsureVisible:
            if (top < value) {
                value = top;
            } else if (top + height > value + page) {
                value = std::min(top, top + height - page);
            }
            break;
    }
    bar->setValue(static_cast<int>(std::clamp<qint64>(value, bar->minimum(), bar->maximum())));
}

// Keys move the current row (the list selects nothing) and the list follows it; without a
// current row they start from the rows in view.
QModelIndex ChatMessagesView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    executeDelayedItemsLayout();
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    if (rows == 0) {
        return {};
    }
    const qint64 offset = verticalOffset();
    const qint64 page = viewport()->height();
    const auto rowNear = [&](qint64 y) {
        const int row = m_heights.rowAt(std::clamp<qint64>(y, 0, m_heights.total() - 1));
        return row < 0 ? rows - 1 : std::min(row, rows - 1);
    };
    const QModelIndex current = currentIndex();
    const bool hasCurrent = current.isValid() && current.model() == m_rows && current.row() < rows;
    const int firstShown = rowNear(offset);
    const int lastShown = rowNear(offset + page - 1);
    int row = 0;
    switch (cursorAction) {
        case MoveUp:
        case MovePrevious:
            row = hasCurrent ? current.row() - 1 : lastShown;
            break;
        case MoveDown:
        case MoveNext:
            row = hasCurrent ? current.row() + 1 : firstShown;
            break;
        case MovePageUp:
            row = rowNear((hasCurrent ? m_heights.top(current.row()) : offset) - page);
            break;
        case MovePageDown:
            row = rowNear((hasCurrent ? m_heights.top(current.row()) : offset) + page);
            break;
        case MoveHome:
            row = 0;
            break;
        case MoveEnd:
            row = rows - 1;
            break;
        case MoveLeft:
        case MoveRight:
            return current;
    }
    return m_rows->index(std::clamp(row, 0, rows - 1), 0);
}

// What stays in view moves; only the strip that comes into view is drawn.
void ChatMessagesView::scrollContentsBy(int dx, int dy) {
    viewport()->scroll(dx, dy);
}

// Only the rows that meet the area to draw are drawn.
void ChatMessagesView::paintEvent(QPaintEvent* event) {
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    const QRect area = event->rect();
    const qint64 offset = verticalOffset();
    int row = m_heights.rowAt(offset + std::max(area.top(), 0));
    if (row < 0 || row >= rows) {
        return;
    }
    QPainter painter(viewport());
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const int width = viewport()->width();
    qint64 top = m_heights.top(row) - offset;
    for (; row < rows && top <= area.bottom(); ++row) {
        const int height = m_heights.height(row);
        if (height > 0) {
            option.rect = QRect(0, static_cast<int>(top), width, height);
            m_delegate->paint(&painter, option, m_rows->index(row, 0));
        }
        top += height;
    }
}

void ChatMessagesView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    if (viewport()->width() != m_layoutWidth) {
        relayout();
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

ChatMessagesView::ChannelSizing ChatMessagesView::channelSizing() const {
    ChannelSizing sizing;
    for (const Channel& channel : m_services.channelManager().channels())
        sizing.insert(channel.id, {channel.fontSize, channel.fontName});
    return sizing;
}

void ChatMessagesView::channelsChanged() {
    ChannelSizing sizing = channelSizing();
    if (sizing == m_channelSizing) {
        viewport()->update();
        return;
    }
    m_channelSizing = std::move(sizing);
    m_delegate->invalidateSizes();
    relayout();
}

void ChatMessagesView::relayout() {
    m_layoutValid = false;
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
    QAbstractItemView::showEvent(event);
    if (!m_appeared) {
        m_appeared = true;
        m_scroll->shown();
    }
}

void ChatMessagesView::changeEvent(QEvent* event) {
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateBackground();
    }
}
