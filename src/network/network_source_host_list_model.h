#pragma once

#include <QAbstractListModel>
#include <QList>

#include "network/lan_source_browser.h"

class NetworkSourceImportState;

// The hosts of the network-source import sheet, as NetworkSourceImportState::visibleHosts()
// lists them: views ask for the rows they show. A publication of the hosts that keeps them in
// order redraws the rows (dataChanged); one that adds, drops or reorders hosts resets.
//
// Roles: Qt::DisplayRole and Qt::AccessibleTextRole the host's name, SummaryRole and
// Qt::AccessibleDescriptionRole its connection and counts, ScopeKeyRole its scope key. Names
// come from peers: draw them as plain text.
//
// Thread rules: main thread only; the state outlives the model.
class NetworkSourceHostListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        SummaryRole = Qt::UserRole + 1,
        ScopeKeyRole,
    };

    explicit NetworkSourceHostListModel(NetworkSourceImportState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    void follow();

    NetworkSourceImportState& m_state;
    QList<LANSourceBrowser::HostSession> m_hosts;
};
