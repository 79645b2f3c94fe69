#include "transcript/ui/chat_messages_view.h"

#include <QAccessible>
#include <QConcatenateTablesProxyModel>
#include <QEvent>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QScopedValueRollback>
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
#include "widgets/styled_text_layout.h"

using namespace std::chrono_literals;

namespace {

constexpr int kPaddingSide = 6;
constexpr int kPaddingTop = 6;
constexpr int kPaddingBottom = 12;
constexpr auto kTimelineInterval = 10s;
// The most pages of rows an animated scroll shows on its way to the target; from farther
// away it starts that close to it.
constexpr qint64 kAnimatedPages = 2;

int clampedToInt(qint64 value) {
    return static_cast<int>(std::clamp<qint64>(value, std::numeric_limits<int>::min() / 2,
                                               std::numeric_limits<int>::max() / 2));
}

// Where the row `old` of the list (the messages, then the live row) went through a reset that
// only removed messages: its row now when it stayed (`stayed`), else the row of the first one
// after it that stayed (the live row, or one past the last row, when none did).
int rowThroughRemoval(const SelectionMessageModel::RowsKept& kept, int old, bool& stayed) {
    if (old >= kept.oldRowCount) {
        stayed = true;
        return static_cast<int>(kept.oldRows.size()) + (old - kept.oldRowCount);
    }
    const auto next = std::lower_bound(kept.oldRows.cbegin(), kept.oldRows.cend(), old);
    stayed = next != kept.oldRows.cend() && *next == old;
    return static_cast<int>(next - kept.oldRows.cbegin());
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
                    index.row() < m_heights.count()) {
                    const int row = index.row();
                    keepingPlace([&] { return placeRow(row) ? row : -1; });
                }
            });
    setModel(m_rows);
    connect(m_rows, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (parent.isValid() || m_tearingDown)
                    return;
                const int keyRow = std::exchange(m_keyRowBeforeRemoval, -1);
                {
                    const QScopedValueRollback hold(m_holdingKeyRow, true);
                    rowsRemovedFromList(first, last, keyRow);
                }
                // Rows that went are announced by the base class before this: the focus
                // event that follows names a row the screen reader can find.
                if (keyRow >= first && keyRow <= last)
                    keepKeyRowInView(first, true);
                else if (m_keyRow.isValid())
                    keepKeyRowInView(m_keyRow.row(), false);
            });
    // A reset drops every persistent index; one that only removed rows maps these through.
    connect(m_rows, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        m_keyRowBeforeReset = m_keyRow.isValid() ? m_keyRow.row() : -1;
        m_aimRowBeforeReset = m_aim && m_aim->row.isValid() ? m_aim->row.row() : -1;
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
    connect(m_animation, &QAbstractAnimation::finished, this, &ChatMessagesView::animationFinished);

    connect(m_scroll.get(), &ScrollController::scrollRequested, this,
            &ChatMessagesView::requestScroll);
    connect(m_scroll.get(), &ScrollController::pendingScrollsRan, this,
            &ChatMessagesView::announceOwedFocus);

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

    // Whatever changes a row's height measures the rows in view again.
    connect(&services.keywordManager(), &KeywordManager::keywordsChanged, this, [this] {
        m_delegate->invalidateSizes();
        sizingChanged();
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

int ChatMessagesView::rowThroughReset(int oldRow) const {
    const SelectionMessageModel::RowsKept* kept = m_messages.rowsKeptByReset();
    if (!kept || oldRow < 0) {
        return -1;
    }
    bool stayed = false;
    const int row = rowThroughRemoval(*kept, oldRow, stayed);
    return stayed && row < m_rows->rowCount() ? row : -1;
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
    announceOwedFocus();
}

bool ChatMessagesView::isScrollAnimating() const {
    // Asked from the base class's scrolls while the list is built, before the animation is.
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

// The view passes through places it does not stay at: the key row is looked at where the
// scroll lands, now or when its animation ends (animationFinished()).
void ChatMessagesView::applyScroll(const ScrollRequest& request) {
    std::optional<int> landed;
    {
        const QScopedValueRollback hold(m_holdingKeyRow, true);
        landed = startScroll(request);
    }
    if (landed) {
        keyRowFollowsScroll(*landed);
    }
}

// Rows far from the viewport are placed by estimates. Before the list moves, the rows it will
// show are measured: those of the landing view and, for an animated scroll, those it passes
// on the way (at most kAnimatedPages pages of them; a farther start is brought that close to
// the target first). So nothing shown on the way changes height and the target lands at its
// anchor; whatever is still placed anew while it runs moves its end (keepingPlace()), and its
// end is aimed once more when it stops.
std::optional<int> ChatMessagesView::startScroll(const ScrollRequest& request) {
    const QModelIndex target = rowIndex(request.targetId());
    if (!target.isValid()) {
        return std::nullopt;
    }
    ++m_scrollsApplied;
    m_animation->stop();
    m_aim.reset();
    executeDelayedItemsLayout();
    if (m_sizingPlace) {
        placeShownRows();
    }
    if (!m_layoutValid || target.row() >= m_heights.count()) {
        return std::nullopt;
    }
    const bool animated = request.duration.count() > 0;
    const qint64 page = viewport()->height();
    const qint64 span = animated ? kAnimatedPages * page : 0;
    const std::pair<int, qint64> shown = shownAnchor();
    const int above = measureRows(target.row(), -1, page + span);
    const int below = measureRows(target.row() + 1, +1, page + span);
    const int changed = above < 0 ? below : (below < 0 ? above : std::min(above, below));
    if (changed >= 0) {
        updateScrollRange();
        // What is shown now stays where it is until the list moves.
        restoreShownAnchor(shown);
        viewport()->update();
    }
    QScrollBar* bar = verticalScrollBar();
    const Aim aim{QPersistentModelIndex(target), request.anchor};
    const int to = aimValue(aim);
    int from = bar->value();
    if (!animated || from == to) {
        bar->setValue(to);
        return target.row();
    }
    if (qint64(to) - from > span) {
        from = static_cast<int>(to - span);
    } else if (qint64(from) - to > span) {
        from = static_cast<int>(to + span);
    }
    m_aim = aim;
    bar->setValue(from);
    m_animation->setDuration(static_cast<int>(request.duration.count()));
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    m_animation->start();
    return std::nullopt;
}

int ChatMessagesView::aimValue(const Aim& aim) const {
    QScrollBar* bar = verticalScrollBar();
    const int row = aim.row.row();
    if (!aim.row.isValid() || row >= m_heights.count()) {
        return bar->value();
    }
    const qint64 page = viewport()->height();
    const qint64 top = m_heights.top(row);
    const qint64 height = m_heights.height(row);
    const qint64 value = aim.anchor == ScrollRequest::Anchor::bottom ? top + height - page
                                                                     : top - (page - height) / 2;
    return static_cast<int>(std::clamp<qint64>(value, bar->minimum(), bar->maximum()));
}

void ChatMessagesView::animationFinished() {
    if (const std::optional<Aim> aim = std::exchange(m_aim, std::nullopt)) {
        {
            const QScopedValueRollback hold(m_holdingKeyRow, true);
            verticalScrollBar()->setValue(aimValue(*aim));
        }
        keyRowFollowsScroll(aim->row.isValid() ? aim->row.row() : -1);
    }
    announceOwedFocus();
}

int ChatMessagesView::measureRows(int row, int step, qint64 reach) {
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    const int width = viewport()->width();
    int changedFrom = -1;
    qint64 covered = 0;
    for (; row >= 0 && row < rows && covered < reach; row += step) {
        m_delegate->measure(m_rows->index(row, 0), width);
        if (placeRow(row)) {
            changedFrom = changedFrom < 0 ? row : std::min(changedFrom, row);
        }
        covered += m_heights.height(row);
    }
    return changedFrom;
}

std::pair<int, qint64> ChatMessagesView::shownAnchor() const {
    const int rows = m_heights.count();
    const qint64 value = verticalOffset();
    int row = m_heights.rowAt(value);
    if (row < 0) {
        return {-1, 0};
    }
    // The row cut by the top edge may itself be the one placed anew: the next one, when it
    // starts inside the view, is held instead.
    if (m_heights.top(row) < value && row + 1 < rows &&
        m_heights.top(row + 1) < value + viewport()->height()) {
        ++row;
    }
    return {row, m_heights.top(row) - value};
}

void ChatMessagesView::restoreShownAnchor(const std::pair<int, qint64>& anchor) {
    if (anchor.first < 0 || anchor.first >= m_heights.count()) {
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const qint64 value = m_heights.top(anchor.first) - anchor.second;
    bar->setValue(static_cast<int>(std::clamp<qint64>(value, bar->minimum(), bar->maximum())));
}

template <typename Place>
void ChatMessagesView::keepingPlace(Place&& place) {
    const std::pair<int, qint64> anchor = shownAnchor();
    {
        const QScopedValueRollback hold(m_holdingKeyRow, true);
        const int first = place();
        if (first < 0) {
            return;
        }
        updateScrollRange();
        if (m_aim && isScrollAnimating()) {
            m_animation->setEndValue(aimValue(*m_aim));
        } else if (anchor.first >= 0 && first < anchor.first) {
            restoreShownAnchor(anchor);
        }
        if (m_heights.top(first) < qint64(verticalOffset()) + viewport()->height()) {
            viewport()->update();
        }
    }
    keepKeyRowShown();
}

ChatMessagesView::ReadingPlace ChatMessagesView::readingPlace(qint64 page) const {
    ReadingPlace place;
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    const qint64 value = verticalOffset();
    place.bottom = autoScrollEnabled() && value >= std::max<qint64>(m_heights.total() - page, 0);
    const int row = m_heights.rowAt(value);
    if (row >= 0 && row < rows) {
        place.row = QPersistentModelIndex(m_rows->index(row, 0));
        place.offset = value - m_heights.top(row);
    }
    return place;
}

void ChatMessagesView::sizingChanged() {
    if (!m_layoutValid) {
        return;  // every row is placed anew anyway
    }
    if (!m_sizingPlace) {
        m_sizingPlace = readingPlace(viewport()->height());
        QMetaObject::invokeMethod(
            this, [this] { placeShownRows(); }, Qt::QueuedConnection);
    }
    viewport()->update();
}

void ChatMessagesView::placeShownRows() {
    if (const std::optional<ReadingPlace> place = std::exchange(m_sizingPlace, std::nullopt)) {
        if (m_layoutValid) {
            placeAround(*place);
        }
    }
}

// The rows the reader will see are measured at the current width and size; the others keep
// their heights until they come near the view.
void ChatMessagesView::placeAround(const ReadingPlace& place) {
    {
        const QScopedValueRollback hold(m_holdingKeyRow, true);
        placeRowsAround(place);
    }
    keepKeyRowShown();
}

void ChatMessagesView::placeRowsAround(const ReadingPlace& place) {
    m_sizingOption = viewOptionsForSizing();
    m_layoutWidth = viewport()->width();
    m_placedSize = viewport()->size();
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    if (rows == 0) {
        updateScrollRange();
        return;
    }
    const qint64 page = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    const auto setValue = [bar](qint64 value) {
        bar->setValue(static_cast<int>(std::clamp<qint64>(value, bar->minimum(), bar->maximum())));
    };
    if (place.bottom) {
        measureRows(rows - 1, -1, 2 * page);
        updateScrollRange();
        bar->setValue(bar->maximum());
    } else if (place.row.isValid() && place.row.row() < rows) {
        const int row = place.row.row();
        measureRows(row, +1, page + place.offset);
        updateScrollRange();
        const qint64 offset =
            std::min<qint64>(place.offset, std::max(m_heights.height(row) - 1, 0));
        setValue(m_heights.top(row) + offset);
    } else {
        const int row = std::max(m_heights.rowAt(verticalOffset()), 0);
        measureRows(row, +1, page);
        updateScrollRange();
    }
    viewport()->update();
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
    if (first < 0 || removed < 0 || first + removed > count || inserted > kEstimatedRows) {
        return false;
    }
    std::vector<int> heights(static_cast<size_t>(inserted));
    for (int i = 0; i < inserted; ++i) {
        heights[static_cast<size_t>(i)] = rowHeight(first + i);
    }
    m_heights.replace(first, removed, heights);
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
    keepingPlace([&] {
        int changedFrom = -1;
        int covered = 0;
        for (int row = rows - 1; row >= oldest && covered < reach; --row) {
            if (m_delegate->measure(m_rows->index(row, 0), width) && placeRow(row)) {
                changedFrom = row;
            }
            covered += m_heights.height(row);
        }
        return changedFrom;
    });
}

void ChatMessagesView::rowsRemovedFromList(int first, int last, int keyRow) {
    if (m_tearingDown || !m_layoutValid) {
        return;
    }
    const int removed = last - first + 1;
    if (m_heights.count() - removed != m_rows->rowCount()) {
        relayout();
        return;
    }
    // Rows that went above the reader's row (the screen reader's, else the one at the top of
    // the view) move the view up by their height, so that row stays where it is on screen.
    // When the screen reader's row went, the first row after it that stayed takes its place.
    // When the top row went, the row after them stays where it is; one that was out of view
    // below takes the top row's place instead. With no row left after them, the end of the
    // list comes to the bottom edge.
    const qint64 value = verticalOffset();
    const int key = readerKeyRow(keyRow);
    const int reader = key >= 0 ? key : m_heights.rowAt(value);
    qint64 above = reader >= first ? m_heights.top(last + 1) - m_heights.top(first) : 0;
    if (reader >= first && reader <= last &&
        (key >= 0 || m_heights.top(last + 1) - value >= qint64(viewport()->height()))) {
        above = m_heights.top(reader) - m_heights.top(first);
    }
    if (!spliceRows(first, removed, 0)) {
        relayout();
        return;
    }
    if (above > 0) {
        keepReaderAt(value - above);
    }
    rowsPlacedFrom(first);
}

// A reset that only removed rows keeps the heights of the rows that stayed and the reader's
// row where it is on screen, as a removal from one place does (rowsRemovedFromList()): one
// pass over the rows, nothing measured.
bool ChatMessagesView::keepRowsThroughRemoval(int keyRow) {
    const SelectionMessageModel::RowsKept* kept = m_messages.rowsKeptByReset();
    if (!kept || m_tearingDown || !m_layoutValid) {
        return false;
    }
    const int live = m_heights.count() - kept->oldRowCount;
    const int rows = static_cast<int>(kept->oldRows.size());
    if (live < 0 || live != m_live->rowCount() || m_rows->rowCount() != rows + live) {
        return false;
    }
    const qint64 value = verticalOffset();
    const int key = readerKeyRow(keyRow);
    const int reader = key >= 0 ? key : m_heights.rowAt(value);
    // The reader's row, or the first row after it that stayed: it stays where it is on screen,
    // or takes the reader's row's place (always the screen reader's; the top row's when it
    // was out of view below).
    const auto anchor = std::lower_bound(kept->oldRows.cbegin(), kept->oldRows.cend(), reader);
    const int anchorRow = reader >= 0 && anchor != kept->oldRows.cend()
                              ? static_cast<int>(anchor - kept->oldRows.cbegin())
                              : -1;
    qint64 anchorTop = anchorRow >= 0 ? m_heights.top(*anchor) : 0;
    if (anchorRow >= 0 && (key >= 0 || anchorTop - value >= qint64(viewport()->height()))) {
        anchorTop = m_heights.top(reader);
    }
    std::vector<int> heights;
    heights.reserve(static_cast<size_t>(rows + live));
    for (int old : kept->oldRows) {
        heights.push_back(m_heights.height(old));
    }
    for (int row = kept->oldRowCount; row < m_heights.count(); ++row) {
        heights.push_back(m_heights.height(row));
    }
    m_heights.assign(std::move(heights));
    if (anchorRow >= 0) {
        keepReaderAt(value + m_heights.top(anchorRow) - anchorTop);
    } else if (reader >= 0) {
        keepReaderAt(m_heights.total());  // every row from the reader's on went
    } else {
        updateScrollRange();
    }
    viewport()->update();
    return true;
}

void ChatMessagesView::keepReaderAt(qint64 value) {
    updateScrollRange();
    // An animated scroll under way aims anew instead: its target moved with the rows.
    if (m_aim && isScrollAnimating()) {
        m_animation->setEndValue(aimValue(*m_aim));
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(static_cast<int>(std::clamp<qint64>(value, bar->minimum(), bar->maximum())));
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
    if (to >= m_heights.count() || to - from >= kEstimatedRows) {
        relayout();
        return;
    }
    const int width = viewport()->width();
    keepingPlace([&] {
        int changedFrom = -1;
        for (int row = from; row <= to; ++row) {
            m_delegate->measure(m_rows->index(row, 0), width);
            if (placeRow(row) && changedFrom < 0) {
                changedFrom = row;
            }
        }
        return changedFrom;
    });
}

void ChatMessagesView::reset() {
    const int keyRow = std::exchange(m_keyRowBeforeReset, -1);
    const int aimRow = std::exchange(m_aimRowBeforeReset, -1);
    const SelectionMessageModel::RowsKept* kept = m_messages.rowsKeptByReset();
    bool stayed = false;
    if (kept && aimRow >= 0 && m_aim) {
        // An animated scroll keeps its target (re-aimed as the rows are kept below).
        const int row = rowThroughRemoval(*kept, aimRow, stayed);
        m_aim->row =
            stayed ? QPersistentModelIndex(m_rows->index(row, 0)) : QPersistentModelIndex();
    }
    bool keptRows = false;
    {
        const QScopedValueRollback hold(m_holdingKeyRow, true);
        keptRows = keepRowsThroughRemoval(keyRow);
    }
    if (!keptRows) {
        m_heights.clear();
        relayout();
    }
    // Announces the reset: the interfaces of rows that stayed are kept (rowThroughReset()).
    QAbstractItemView::reset();
    if (keyRow < 0 || m_tearingDown) {
        return;
    }
    if (keptRows) {
        // A key row that stayed is the row the screen reader has: it is not announced again.
        const int row = rowThroughRemoval(*kept, keyRow, stayed);
        if (stayed && row < m_rows->rowCount()) {
            m_keyRow = QPersistentModelIndex(m_rows->index(row, 0));
        }
        keepKeyRowInView(row, !stayed);
    } else {
        // Other rows altogether: no row takes the key row's place, the list has the focus.
        m_keyRow = QPersistentModelIndex();
        announceListFocus();
    }
}

// Every row placed anew (a reset, a move): the newest rows, where the list opens, by their
// estimates, the older ones at the typical height of those; each is measured when it comes
// near the view.
void ChatMessagesView::doItemsLayout() {
    if (!m_delegate || !m_rows) {
        QAbstractItemView::doItemsLayout();
        return;
    }
    const int rows = m_rows->rowCount();
    if (!m_layoutValid || m_heights.count() != rows) {
        m_sizingOption = viewOptionsForSizing();
        std::vector<int> heights(static_cast<size_t>(rows));
        const int estimated = std::min(rows, kEstimatedRows);
        qint64 sum = 0;
        for (int row = rows - estimated; row < rows; ++row) {
            heights[static_cast<size_t>(row)] = rowHeight(row);
            sum += heights[static_cast<size_t>(row)];
        }
        const int typical = estimated > 0 ? static_cast<int>(sum / estimated) : 0;
        std::fill(heights.begin(), heights.begin() + (rows - estimated), typical);
        m_heights.assign(std::move(heights));
        m_layoutWidth = viewport()->width();
        m_layoutValid = true;
        m_placedSize = viewport()->size();
        m_sizingPlace.reset();
    }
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
    if (visualRect(index).isNull()) {
        return;
    }
    // The rows the view will show are measured first, so the row lands where it is asked.
    const qint64 page = viewport()->height();
    keepingPlace([&] {
        const int above = measureRows(index.row(), -1, page);
        const int below = measureRows(index.row() + 1, +1, page);
        return above < 0 ? below : (below < 0 ? above : std::min(above, below));
    });
    QScrollBar* bar = verticalScrollBar();
    const qint64 top = m_heights.top(index.row());
    const qint64 height = m_heights.height(index.row());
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

// The list has no current row: the keys move the view (keyPressEvent()), never a row.
QModelIndex ChatMessagesView::moveCursor(CursorAction, Qt::KeyboardModifiers) {
    return {};
}

// The keys a scroll view answers to, from what is shown: the arrows a row, PageUp/PageDown
// a page, Home/End to the ends. The rows the view lands on are measured before it moves.
void ChatMessagesView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp &&
        key != Qt::Key_PageDown && key != Qt::Key_Home && key != Qt::Key_End) {
        QAbstractItemView::keyPressEvent(event);
        return;
    }
    event->accept();
    executeDelayedItemsLayout();
    m_animation->stop();
    m_aim.reset();
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    if (rows == 0) {
        return;
    }
    // The row the key brings into view becomes the key row below, whatever it passes.
    const QScopedValueRollback hold(m_holdingKeyRow, true);
    const qint64 value = verticalOffset();
    const qint64 page = viewport()->height();
    const int top = std::max(m_heights.rowAt(value), 0);
    const auto landAt = [&](qint64 y) {
        const int row = m_heights.rowAt(std::clamp<qint64>(y, 0, m_heights.total() - 1));
        const int at = row < 0 ? rows - 1 : row;
        scrollToRowTop(at, std::max<qint64>(y - m_heights.top(at), 0));
    };
    switch (key) {
        case Qt::Key_Up:
            scrollToRowTop(m_heights.top(top) < value ? top : std::max(top - 1, 0), 0);
            break;
        case Qt::Key_Down:
            // From the row that has (or would get) the focus, so each Down moves it a row.
            scrollToRowTop(std::min(rowMostlyShown() + 1, rows - 1), 0);
            break;
        case Qt::Key_PageUp:
            landAt(value - page);
            break;
        case Qt::Key_PageDown:
            landAt(value + page);
            break;
        case Qt::Key_Home:
            scrollToRowTop(0, 0);
            break;
        default:  // End
            measureRows(rows - 1, -1, page);
            updateScrollRange();
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
            viewport()->update();
            break;
    }
    setKeyRow(key == Qt::Key_End ? rows - 1 : rowMostlyShown());
}

int ChatMessagesView::rowMostlyShown() const {
    const int rows = std::min(m_heights.count(), m_rows->rowCount());
    const qint64 value = verticalOffset();
    const qint64 page = viewport()->height();
    int row = std::max(m_heights.rowAt(value), 0);
    int most = row;
    qint64 mostShown = -1;
    for (; row < rows && m_heights.top(row) < value + page; ++row) {
        const qint64 top = m_heights.top(row);
        const qint64 height = m_heights.height(row);
        const qint64 shown = std::min(top + height, value + page) - std::max(top, value);
        if (height > 0 && (2 * shown > height || shown >= page)) {
            return row;
        }
        if (shown > mostShown) {
            most = row;
            mostShown = shown;
        }
    }
    return most;
}

void ChatMessagesView::rowsAboutToBeRemoved(const QModelIndex& parent, int first, int last) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, first, last);
    if (!parent.isValid()) {
        m_keyRowBeforeRemoval = m_keyRow.isValid() ? m_keyRow.row() : -1;
    }
}

int ChatMessagesView::readerKeyRow(int row) const {
    return row >= 0 && hasFocus() && rowShown(row) ? row : -1;
}

void ChatMessagesView::keepKeyRowInView(int row, bool announce) {
    const int rows = m_rows->rowCount();
    if (rows == 0) {
        m_keyRow = QPersistentModelIndex();
        if (announce) {
            announceListFocus();
        }
        return;
    }
    executeDelayedItemsLayout();
    int at = std::clamp(row, 0, std::min(m_heights.count(), rows) - 1);
    if (!rowShown(at)) {
        if (!announce && isScrollAnimating()) {
            return;  // the list's own scroll is under way: where it lands decides
        }
        // Out of view below or above: the shown row nearest to it.
        const qint64 value = verticalOffset();
        const bool below = m_heights.top(at) >= value;
        const int edge = m_heights.rowAt(below ? value + viewport()->height() - 1 : value);
        at = edge < 0 ? std::min(m_heights.count(), rows) - 1 : edge;
    }
    if (!announce && m_keyRow.isValid() && at == m_keyRow.row()) {
        return;
    }
    handFocusTo(at);
}

// The scroll controller hears a change of the messages before the list does (it follows them
// from before the list's model over them existed): whether a scroll of its own follows the
// change is known here.
void ChatMessagesView::handFocusTo(int row) {
    if (!ownScrollDue()) {
        setKeyRow(row);
        return;
    }
    m_keyRow = QPersistentModelIndex(m_rows->index(row, 0));
    m_focusOwed = true;
    viewport()->update();
}

bool ChatMessagesView::ownScrollDue() const {
    return m_scroll->hasPendingScrolls() || m_pendingScroll.has_value() || isScrollAnimating();
}

void ChatMessagesView::announceOwedFocus() {
    if (!m_focusOwed || ownScrollDue()) {
        return;
    }
    m_focusOwed = false;
    if (m_keyRow.isValid()) {
        keepKeyRowInView(m_keyRow.row(), true);
    }
}

void ChatMessagesView::setKeyRow(int row) {
    m_keyRow = QPersistentModelIndex(m_rows->index(row, 0));
    m_focusOwed = false;
    viewport()->update();
    // A key event can be sent to a list without the focus: only the focus is announced.
    if (hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(row);
        QAccessible::updateAccessibility(&event);
    }
}

void ChatMessagesView::keyRowFollowsScroll(int target) {
    if (!m_keyRow.isValid() || rowShown(m_keyRow.row())) {
        return;
    }
    if (rowShown(target)) {
        setKeyRow(target);
    } else {
        keepKeyRowInView(m_keyRow.row(), false);
    }
}

void ChatMessagesView::keepKeyRowShown() {
    if (m_holdingKeyRow || !m_keyRow.isValid() || isScrollAnimating() || !m_layoutValid ||
        rowShown(m_keyRow.row())) {
        return;
    }
    keepKeyRowInView(m_keyRow.row(), false);
}

void ChatMessagesView::announceListFocus() {
    m_focusOwed = false;
    if (hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

bool ChatMessagesView::rowShown(int row) const {
    if (row < 0 || row >= m_heights.count()) {
        return false;
    }
    const qint64 top = m_heights.top(row) - verticalOffset();
    return m_heights.height(row) > 0 && top < viewport()->height() &&
           top + m_heights.height(row) > 0;
}

QModelIndex ChatMessagesView::keyRow() const {
    if (!m_keyRow.isValid() || !hasFocus()) {
        return {};
    }
    const_cast<ChatMessagesView*>(this)->executeDelayedItemsLayout();
    return rowShown(m_keyRow.row()) ? QModelIndex(m_keyRow) : QModelIndex();
}

void ChatMessagesView::scrollToRowTop(int row, qint64 offset) {
    measureRows(row, +1, viewport()->height() + offset);
    updateScrollRange();
    QScrollBar* bar = verticalScrollBar();
    const qint64 value = m_heights.top(row) + offset;
    bar->setValue(static_cast<int>(std::clamp<qint64>(value, bar->minimum(), bar->maximum())));
    viewport()->update();
}

// A click only takes the focus: the list has no current row to set.
void ChatMessagesView::mousePressEvent(QMouseEvent* event) {
    QAbstractScrollArea::mousePressEvent(event);
}

// What stays in view moves; only the strip that comes into view is drawn. A key row scrolled
// out of view by hand (the wheel, the scroll bar) stops being the key row, and the screen
// reader is told that the list itself has the focus; the list's own moves hold it.
void ChatMessagesView::scrollContentsBy(int dx, int dy) {
    viewport()->scroll(dx, dy);
    if (!m_holdingKeyRow && m_keyRow.isValid() && !isScrollAnimating() &&
        !rowShown(m_keyRow.row())) {
        m_keyRow = QPersistentModelIndex();
        announceListFocus();
    }
}

// Only the rows that meet the area to draw are drawn. A row drawn at a height other than its
// measure (placed by an estimate, or at another width or size) is placed anew after the frame.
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
    bool misplaced = false;
    // Only the key row carries the focus mark, and only while the list has the focus.
    const bool marked = hasFocus() && m_keyRow.isValid();
    for (; row < rows && top <= area.bottom(); ++row) {
        const int height = m_heights.height(row);
        const QModelIndex index = m_rows->index(row, 0);
        if (height > 0) {
            option.rect = QRect(0, static_cast<int>(top), width, height);
            option.state.setFlag(QStyle::State_HasFocus, marked && row == m_keyRow.row());
            m_delegate->paint(&painter, option, index);
        }
        const int known = m_delegate->knownHeight(index, width);
        misplaced = misplaced || (known >= 0 && known != height);
        top += height;
    }
    if (misplaced && !m_shownCheckPosted) {
        m_shownCheckPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_shownCheckPosted = false;
                if (!m_layoutValid) {
                    return;
                }
                const int first = std::max(m_heights.rowAt(verticalOffset()), 0);
                keepingPlace([&] { return measureRows(first, +1, viewport()->height()); });
            },
            Qt::QueuedConnection);
    }
}

// The reader's place is kept through a resize: the row at the top and its offset, or the
// bottom while auto-scroll is on. Only the rows then in view are measured at the new width. A
// key row the view no longer shows hands the focus to the nearest shown row.
void ChatMessagesView::resizeEvent(QResizeEvent* event) {
    // Called for the viewport and for the frame around it: only a new viewport size counts.
    const QSize size = viewport()->size();
    std::optional<ReadingPlace> place;
    if (m_layoutValid && size != m_placedSize) {
        place = m_sizingPlace
                    ? *m_sizingPlace
                    : readingPlace(m_placedSize.isValid() ? m_placedSize.height() : size.height());
        m_sizingPlace.reset();
    }
    m_placedSize = size;
    {
        // The base class may clamp the view on its way to the place kept below.
        const QScopedValueRollback hold(m_holdingKeyRow, true);
        QAbstractItemView::resizeEvent(event);
        if (place) {
            placeAround(*place);
        }
    }
    keepKeyRowShown();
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
        sizingChanged();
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
    sizingChanged();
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
