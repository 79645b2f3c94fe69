/*
 * Presents the keyword manager's missed detections as list rows, from copies of its detections and
 * keywords. The two manager signals feed separate paths: reload replaces the detections and
 * inserts rows or resets, while refreshKeywords replaces the keywords and repaints the existing
 * rows. A row holds no keyword of its own; data looks it up by id at each request. Clearing goes
 * to the manager, and the rows follow through its signal.
 */
#include "transcript/missed_keywords_model.h"

#include <QLocale>

MissedKeywordsModel::MissedKeywordsModel(KeywordManager& keywords, QObject* parent)
    : QAbstractListModel(parent),
      m_keywords(keywords),
      m_records(keywords.missedKeywords()),
      m_keywordList(keywords.keywords()) {
    connect(&keywords, &KeywordManager::missedKeywordsChanged, this, &MissedKeywordsModel::reload);
    connect(&keywords, &KeywordManager::keywordsChanged, this,
            &MissedKeywordsModel::refreshKeywords);
    indexKeywords();
}

void MissedKeywordsModel::indexKeywords() {
    m_keywordRows.clear();
    m_keywordRows.reserve(m_keywordList.size());
    for (qsizetype i = 0; i < m_keywordList.size(); ++i) {
        // With duplicate ids the first keyword wins, the one a search from the front would find.
        if (!m_keywordRows.contains(m_keywordList.at(i).id))
            m_keywordRows.insert(m_keywordList.at(i).id, i);
    }
}

int MissedKeywordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

std::optional<Keyword> MissedKeywordsModel::keywordFor(const MissedKeyword& record) const {
    const auto found = m_keywordRows.constFind(record.keywordId);
    if (found == m_keywordRows.cend())
        return std::nullopt;
    // The stored positions fit only the list they were made from, so m_keywordList and
    // m_keywordRows must be renewed together.
    return m_keywordList.at(*found);
}

QVariant MissedKeywordsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= m_records.size()) {
        return {};
    }
    const MissedKeyword& record = m_records.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case kMessageTextRole:
            return record.messageText;
        case kHasKeywordRole:
            return keywordFor(record).has_value();
        case kKeywordTextRole: {
            const std::optional<Keyword> keyword = keywordFor(record);
            return keyword ? QVariant(keyword->text) : QVariant();
        }
        case kKeywordColorRole: {
            const std::optional<Keyword> keyword = keywordFor(record);
            return keyword ? QVariant::fromValue(keyword->displayColor()) : QVariant();
        }
        case kDetectedAtRole:
            return record.detectedAt;
        case kTimeTextRole:
            return QLocale().toString(record.detectedAt.toLocalTime().time(), QLocale::ShortFormat);
        case kRecordIdRole:
            return record.id;
        default:
            return {};
    }
}

QHash<int, QByteArray> MissedKeywordsModel::roleNames() const {
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(kMessageTextRole, "messageText");
    names.insert(kHasKeywordRole, "hasKeyword");
    names.insert(kKeywordTextRole, "keywordText");
    names.insert(kKeywordColorRole, "keywordColor");
    names.insert(kDetectedAtRole, "detectedAt");
    names.insert(kTimeTextRole, "timeText");
    names.insert(kRecordIdRole, "recordId");
    return names;
}

void MissedKeywordsModel::clear() {
    // An empty list is left alone, so the manager is not asked to clear nothing.
    if (!m_keywords.missedKeywords().isEmpty()) {
        m_keywords.clearMissedKeywords();
    }
}

void MissedKeywordsModel::reload() {
    const QList<MissedKeyword> next = m_keywords.missedKeywords();
    // The manager's list only grows at its end or is emptied, and every detection has an id
    // of its own: a longer list that still holds the first and the last of ours at their
    // places is ours with detections appended. Keep the rows above them (and the sheet's
    // scroll position).
    const qsizetype kept = m_records.size();
    // With 3 rows held and 5 arriving, ids are compared at places 0 and 2, then rows 3 to 4 are
    // inserted. The kept == 0 test comes first because first() and last() need a list that is not
    // empty. A list of equal or smaller size takes the reset below.
    const bool appended =
        next.size() > kept && (kept == 0 || (next.first().id == m_records.first().id &&
                                             next.at(kept - 1).id == m_records.last().id));
    if (appended) {
        beginInsertRows({}, static_cast<int>(m_records.size()), static_cast<int>(next.size()) - 1);
        m_records = next;
        endInsertRows();
        return;
    }
    beginResetModel();
    m_records = next;
    endResetModel();
}

void MissedKeywordsModel::refreshKeywords() {
    m_keywordList = m_keywords.keywords();
    indexKeywords();
    if (!m_records.isEmpty()) {
        // No roles are named, so views take every role as changed, which covers text, colour and
        // whether the keyword exists. Without rows there is no valid range to announce, hence the
        // check.
        emit dataChanged(index(0), index(static_cast<int>(m_records.size()) - 1));
    }
}
