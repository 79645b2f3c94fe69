/*
 * Presents the import state's visible hosts as a flat list, using a copy taken at construction and
 * replaced whenever the hosts or the language change. Scope keys are read from that copy, while
 * names and summaries are worked out by the state when a view asks. follow() compares old and new
 * scope keys to choose between redrawing the rows and resetting the model.
 */
#include "network/network_source_host_list_model.h"

#include "network/network_source_import_state.h"

NetworkSourceHostListModel::NetworkSourceHostListModel(NetworkSourceImportState& state,
                                                       QObject* parent)
    : QAbstractListModel(parent), m_state(state), m_hosts(state.visibleHosts()) {
    connect(&state, &NetworkSourceImportState::hostsChanged, this,
            &NetworkSourceHostListModel::follow);
    // A language change also goes through follow(), because the fallback name of a nameless host
    // depends on the language and can move that host in the sort order.
    connect(&state, &NetworkSourceImportState::textsChanged, this,
            &NetworkSourceHostListModel::follow);
}

int NetworkSourceHostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_hosts.size());
}

QVariant NetworkSourceHostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_hosts.size())
        return {};
    const LANSourceBrowser::HostSession& host = m_hosts.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return m_state.hostDisplayName(host);
        case SummaryRole:
        case Qt::AccessibleDescriptionRole:
            return m_state.hostSummaryText(host);
        case ScopeKeyRole:
            return host.scopeKey;
        default:
            return {};
    }
}

void NetworkSourceHostListModel::follow() {
    QList<LANSourceBrowser::HostSession> next = m_state.visibleHosts();
    bool sameKeys = next.size() == m_hosts.size();
    for (qsizetype i = 0; sameKeys && i < next.size(); ++i)
        sameKeys = next.at(i).scopeKey == m_hosts.at(i).scopeKey;
    if (!sameKeys) {
        beginResetModel();
        m_hosts = std::move(next);
        endResetModel();
        return;
    }
    // The keys match in order, so row numbers still mean the same hosts and only their contents
    // may differ. An empty list has no last row to announce.
    m_hosts = std::move(next);
    if (!m_hosts.isEmpty())
        emit dataChanged(index(0), index(int(m_hosts.size()) - 1));
}
