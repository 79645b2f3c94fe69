#include "transcript/selection_message_model.h"

#include <algorithm>

#include "model/channel_manager.h"
#include "model/message_list.h"

namespace {

template <typename T>
QVariant optionalValue(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}

}  // namespace

SelectionMessageModel::SelectionMessageModel(MessageList& messages, ChannelManager& channels,
                                             QObject* parent)
    : QAbstractListModel(parent), m_list(&messages), m_channels(channels) {
    connect(&messages, &MessageList::messageAppended, this,
            &SelectionMessageModel::onMessageAppended);
    connect(&messages, &MessageList::messageUpdated, this,
            &SelectionMessageModel::onMessageUpdated);
    connect(&messages, &MessageList::messagesRemoved, this,
            &SelectionMessageModel::onMessagesRemoved);
    connect(&messages, &MessageList::messagesChanged, this,
            &SelectionMessageModel::onMessagesChanged);
    connect(&messages, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_sourceRows.clear();
        m_ids.clear();
        endResetModel();
    });
    // Only a group selection reads the channels and groups; an edit that leaves its
    // channels as they were keeps the rows (and the list's scroll position). One that only
    // takes channels out of it (a channel deleted) removes their rows like a removal from
    // the list.
    const auto refilter = [this] {
        const MessageSelectionFilter before = m_filter;
        rebuildFilter();
        if (!(m_filter == before))
            followRows();
    };
    connect(&channels, &ChannelManager::channelsChanged, this, refilter);
    connect(&channels, &ChannelManager::groupsChanged, this, refilter);
    resetRows();
}

void SelectionMessageModel::setSelection(const std::optional<QUuid>& groupId,
                                         const std::optional<QUuid>& channelId) {
    m_groupId = groupId;
    m_channelId = channelId;
    rebuildFilter();
    resetRows();
}

void SelectionMessageModel::rebuildFilter() {
    m_filter = MessageSelectionFilter(m_channels, m_groupId, m_channelId);
}

QList<int> SelectionMessageModel::matchingSourceRows() const {
    QList<int> rows;
    if (!m_list)
        return rows;
    const MessageSequence& all = m_list->messages();
    rows.reserve(all.size());
    for (int i = 0; i < all.size(); ++i)
        if (m_filter.accepts(all.at(i)))
            rows.append(i);
    return rows;
}

void SelectionMessageModel::resetRows() {
    beginResetModel();
    m_sourceRows = matchingSourceRows();
    m_ids.clear();
    m_ids.reserve(m_sourceRows.size());
    for (int source : std::as_const(m_sourceRows))
        m_ids.append(m_list->messages().at(source).id);
    endResetModel();
}

void SelectionMessageModel::onMessageAppended(const Message& message) {
    m_changeHandled = true;
    if (!m_filter.accepts(message))
        return;
    const int row = static_cast<int>(m_sourceRows.size());
    beginInsertRows(QModelIndex(), row, row);
    m_sourceRows.append(m_list->count() - 1);
    m_ids.append(message.id);
    endInsertRows();
}

void SelectionMessageModel::onMessageUpdated(int sourceIndex) {
    m_changeHandled = true;
    const auto it = std::lower_bound(m_sourceRows.cbegin(), m_sourceRows.cend(), sourceIndex);
    if (it == m_sourceRows.cend() || *it != sourceIndex)
        return;
    const QModelIndex changed = index(static_cast<int>(it - m_sourceRows.cbegin()));
    emit dataChanged(changed, changed);
}

void SelectionMessageModel::onMessagesChanged() {
    if (std::exchange(m_changeHandled, false))
        return;
    // Messages were removed, or the list was replaced.
    followRows();
}

void SelectionMessageModel::onMessagesRemoved(const std::vector<qsizetype>& positions) {
    m_changeHandled = true;
    // A removal only takes rows out: each row's new position follows from how many of the
    // removed positions lie before its own (both ascending), without reading a message.
    QList<int> remapped(m_sourceRows.size(), -1);
    auto next = positions.cbegin();
    qsizetype before = 0;
    for (qsizetype row = 0; row < m_sourceRows.size(); ++row) {
        const qsizetype source = m_sourceRows.at(row);
        while (next != positions.cend() && *next < source) {
            ++next;
            ++before;
        }
        if (next == positions.cend() || *next != source)
            remapped[row] = int(source - before);
    }
    keepRows(std::move(remapped));
}

// When the new matches are the old rows with some left out (matched by id, in order), the
// removal is announced (see the class comment); anything else resets. Equal rows announce
// nothing. Every step is one pass.
void SelectionMessageModel::followRows() {
    const QList<int> fresh = matchingSourceRows();
    const MessageSequence all = m_list ? m_list->messages() : MessageSequence();
    QList<int> remapped(m_ids.size(), -1);  // each old row's new position in the list
    qsizetype matched = 0;
    for (int old = 0; old < m_ids.size(); ++old) {
        if (matched < fresh.size() && m_ids.at(old) == all.at(fresh.at(matched)).id)
            remapped[old] = fresh.at(matched++);
    }
    if (matched != fresh.size()) {
        QList<QUuid> freshIds;
        freshIds.reserve(fresh.size());
        for (int source : fresh)
            freshIds.append(all.at(source).id);
        beginResetModel();
        m_sourceRows = fresh;
        m_ids = std::move(freshIds);
        endResetModel();
        return;
    }
    keepRows(std::move(remapped));
}

void SelectionMessageModel::keepRows(QList<int> remapped) {
    QList<std::pair<int, int>> gaps;  // [first, last] old rows that went, while few
    qsizetype places = 0;             // how many separate runs of rows went
    qsizetype kept = 0;
    for (int old = 0; old < remapped.size(); ++old) {
        if (remapped.at(old) >= 0) {
            ++kept;
            continue;
        }
        if (old == 0 || remapped.at(old - 1) >= 0) {
            if (++places <= kMaxRemovedRanges)
                gaps.append({old, old});
        } else if (places <= kMaxRemovedRanges) {
            gaps.last().second = old;
        }
    }
    if (places == 0) {
        m_sourceRows = std::move(remapped);  // the same rows, maybe at new positions
        return;
    }
    if (places > kMaxRemovedRanges) {
        QList<int> keptRows;  // old rows that stay, ascending
        keptRows.reserve(kept);
        for (int old = 0; old < remapped.size(); ++old)
            if (remapped.at(old) >= 0)
                keptRows.append(old);
        m_rowsKept = RowsKept{static_cast<int>(m_ids.size()), std::move(keptRows)};
        beginResetModel();
        // The rows that stay move forward in both lists, in place.
        qsizetype write = 0;
        for (int old : std::as_const(m_rowsKept->oldRows)) {
            remapped[write] = remapped.at(old);
            m_ids[write] = m_ids.at(old);
            ++write;
        }
        remapped.resize(write);
        m_ids.resize(write);
        m_sourceRows = std::move(remapped);
        endResetModel();
        m_rowsKept.reset();
        return;
    }
    // The list has changed already: the rows that stay must read their new positions while
    // the removals are announced, and the rows that went read as nothing.
    m_sourceRows = std::move(remapped);
    // Last gap first, so the earlier rows keep their numbers while the later ones go.
    for (auto gap = gaps.crbegin(); gap != gaps.crend(); ++gap) {
        beginRemoveRows(QModelIndex(), gap->first, gap->second);
        m_sourceRows.remove(gap->first, gap->second - gap->first + 1);
        m_ids.remove(gap->first, gap->second - gap->first + 1);
        endRemoveRows();
    }
}

int SelectionMessageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_sourceRows.size());
}

const Message* SelectionMessageModel::messageAt(int row) const {
    if (!m_list || row < 0 || row >= m_sourceRows.size())
        return nullptr;
    const int source = m_sourceRows.at(row);
    if (source < 0 || source >= m_list->count())
        return nullptr;
    return &m_list->messages().at(source);
}

int SelectionMessageModel::rowOf(const QUuid& id) const {
    return static_cast<int>(m_ids.lastIndexOf(id));
}

QList<Message> SelectionMessageModel::messages() const {
    QList<Message> result;
    result.reserve(m_sourceRows.size());
    for (int row = 0; row < m_sourceRows.size(); ++row)
        if (const Message* message = messageAt(row))
            result.append(*message);
    return result;
}

QVariant SelectionMessageModel::data(const QModelIndex& index, int role) const {
    const Message* message = index.isValid() ? messageAt(index.row()) : nullptr;
    if (!message)
        return {};
    switch (role) {
        case Qt::DisplayRole:
        case TextRole:
            return message->text;
        case MessageRole:
            return QVariant::fromValue(*message);
        case IdRole:
            return message->id;
        case TimestampRole:
            return message->timestamp;
        case ChannelIdRole:
            return optionalValue(message->channelId);
        case GroupIdRole:
            return optionalValue(message->groupId);
        case ChannelDisplayNameOverrideRole:
            return optionalValue(message->channelDisplayNameOverride);
        case TranslatedTextRole:
            return optionalValue(message->translatedText);
        case SourceLocaleRole:
            return optionalValue(message->sourceLocale);
        case TargetLocaleRole:
            return optionalValue(message->targetLocale);
        case DetectedKeywordsRole:
            return QVariant::fromValue(message->detectedKeywords);
        case IsKeyboardInputRole:
            return message->isKeyboardInput;
        case IsGestureInputRole:
            return message->isGestureInput;
        case TriggeredAutomationRole:
            return message->triggeredAutomation;
        case SourceIndexRole:
            return m_sourceRows.at(index.row());
        default:
            return {};
    }
}

QHash<int, QByteArray> SelectionMessageModel::roleNames() const {
    return {
        {Qt::DisplayRole, "display"},
        {TextRole, "text"},
        {MessageRole, "message"},
        {IdRole, "id"},
        {TimestampRole, "timestamp"},
        {ChannelIdRole, "channelId"},
        {GroupIdRole, "groupId"},
        {ChannelDisplayNameOverrideRole, "channelDisplayNameOverride"},
        {TranslatedTextRole, "translatedText"},
        {SourceLocaleRole, "sourceLocale"},
        {TargetLocaleRole, "targetLocale"},
        {DetectedKeywordsRole, "detectedKeywords"},
        {IsKeyboardInputRole, "isKeyboardInput"},
        {IsGestureInputRole, "isGestureInput"},
        {TriggeredAutomationRole, "triggeredAutomation"},
        {SourceIndexRole, "sourceIndex"},
    };
}
