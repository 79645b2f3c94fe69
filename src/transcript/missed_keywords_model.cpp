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
}

int MissedKeywordsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_records.size());
}

std::optional<Keyword> MissedKeywordsModel::keywordFor(const MissedKeyword& record) const {
    for (const Keyword& keyword : m_keywordList) {
        if (keyword.id == record.keywordId) {
            return keyword;
        }
    }
    return std::nullopt;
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
    return names;
}

void MissedKeywordsModel::clear() {
    if (!m_keywords.missedKeywords().isEmpty()) {
        m_keywords.clearMissedKeywords();
    }
}

void MissedKeywordsModel::reload() {
    const QList<MissedKeyword> next = m_keywords.missedKeywords();
    // A new detection is appended: keep the rows above it (and the sheet's scroll position).
    if (next.size() > m_records.size() && next.mid(0, m_records.size()) == m_records) {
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
    if (!m_records.isEmpty()) {
        emit dataChanged(index(0), index(static_cast<int>(m_records.size()) - 1));
    }
}
