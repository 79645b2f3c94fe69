#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include "model/channel.h"

// The rows of a rule editor's channel menu: a first row (a label such as "Any Channel", with
// data of its own), then one row per channel of the list it was last filled with, its display
// name and its id (upper-case text) as data. Filling takes the list as it is (a shared copy),
// so a menu of the largest store costs its screenful of rows, not one item per channel; the
// id's row is found through a table made at the first look-up after a fill.
//
// Roles: Qt::DisplayRole the label or name (plain text), Qt::UserRole the data.
//
// Thread rules: main thread only.
class RuleChannelMenuModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces every row.
    void fill(const QString& firstLabel, const QVariant& firstData, const QList<Channel>& channels);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // An exact look-up of text in Qt::UserRole (what a combo box's findData() asks) is one
    // probe of the table; other look-ups go through the rows.
    QModelIndexList match(const QModelIndex& start, int role, const QVariant& value, int hits = 1,
                          Qt::MatchFlags flags = Qt::MatchFlags(Qt::MatchStartsWith |
                                                                Qt::MatchWrap)) const override;

private:
    QString m_firstLabel;
    QVariant m_firstData;
    QList<Channel> m_channels;
    mutable QHash<QString, int> m_rowOfId;  // id text -> first row; empty until looked up
    mutable bool m_indexed = false;
};
