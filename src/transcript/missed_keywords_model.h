#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>

#include "model/keyword_manager.h"
#include "platform/uuid_key.h"

// The rows of the missed-keywords sheet: one per recorded detection, oldest first. A row
// shows the detected keyword as it is now (its current text and colour, found by id; no
// label once the keyword is deleted), the time of the detection and the message text.
// The model follows the keyword manager, so detections that arrive, keywords that change
// and clearing from any window show at once.
//
// Roles: Qt::DisplayRole and kMessageTextRole the message text (peer text: draw it as
// plain text); kHasKeywordRole whether the keyword still exists; kKeywordTextRole its
// current text; kKeywordColorRole its colour (RgbaColor); kDetectedAtRole the QDateTime;
// kTimeTextRole that time in the locale's short time format; kRecordIdRole the detection's
// id (QUuid), which stays with its row.
//
// A detection costs one inserted row whatever the number before it, and a row's keyword is
// one look-up in a table of the keywords (made once per change of the keywords).
//
// Thread rules: main thread only. The keyword manager must outlive the model.
class MissedKeywordsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        kMessageTextRole = Qt::UserRole + 1,
        kHasKeywordRole,
        kKeywordTextRole,
        kKeywordColorRole,
        kDetectedAtRole,
        kTimeTextRole,
        kRecordIdRole,
    };

    explicit MissedKeywordsModel(KeywordManager& keywords, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Empties the shared list of detections (every window's sheet and toolbar follow). The
    // keywords and the keyword memory stay.
    void clear();

private:
    void reload();
    void refreshKeywords();
    std::optional<Keyword> keywordFor(const MissedKeyword& record) const;

    void indexKeywords();

    KeywordManager& m_keywords;
    QList<MissedKeyword> m_records;
    QList<Keyword> m_keywordList;
    UuidHash<qsizetype> m_keywordRows;  // id -> first keyword of m_keywordList with it
};
