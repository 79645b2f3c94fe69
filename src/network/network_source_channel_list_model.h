#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include "network/lan_shared_snapshot.h"

class NetworkSourceImportState;

// The default source channels one host of the import sheet offers, each with whether it is
// added already (NetworkSourceImportState::addableChannels() and isRemoteChannelAdded()).
// Views ask for the rows they show, and an added state is worked out when a row is drawn, so
// a host offering the most channels costs a screenful. A publication that leaves the host's
// channels as they were, or a change of the local channels, redraws the rows; other changes
// of the host's channels reset the model.
//
// Roles: Qt::DisplayRole and Qt::AccessibleTextRole the channel's name (peer text, cut to
// NetworkSourceImportState::kMaxPeerNameLength: draw it as plain text); AddedRole whether it
// is added; ActionTextRole and Qt::AccessibleDescriptionRole what its button says ("Add
// Channel" or "Added" in the interface language).
//
// Thread rules: main thread only; the state outlives the model.
class NetworkSourceChannelListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        AddedRole = Qt::UserRole + 1,
        ActionTextRole,
    };

    explicit NetworkSourceChannelListModel(NetworkSourceImportState& state,
                                           QObject* parent = nullptr);

    // Shows the channels of the host with `scopeKey` (none for an empty key).
    void setHost(const QString& scopeKey);
    QString host() const { return m_host; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Imports the channel of `row` unless it is added already; false when nothing was
    // imported (the state's refusalText() says why when the list is full). Either way the
    // row is announced as changed.
    bool add(int row);

private:
    void follow();
    void redraw();

    NetworkSourceImportState& m_state;
    QString m_host;
    QList<LANSharedChannel> m_channels;
};
