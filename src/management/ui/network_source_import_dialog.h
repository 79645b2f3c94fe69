#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class NetworkSourceChannelListModel;
class NetworkSourceHostListModel;
class NetworkSourceImportState;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

// The network-source import sheet: the hosts found on the local network, a host's default
// source channels with their Add buttons, and the manual host entry, as three screens of
// one window-modal dialog (Back returns to the host list). Starts the browser when shown
// and never stops it. Peer names are shown as plain text.
//
// Both lists draw only the rows on screen (models over the state), so a host that offers
// the most channels costs a screenful. A host opens with a click or Return; a channel is
// imported by a click on its button, or Return, Enter or Space on its row. Rows are
// accessible items named after the host or channel, described by the host's summary or
// what the channel's button says.
//
// When the state is destroyed first the dialog hides and deletes itself later.
// Thread rules: main thread only.
class NetworkSourceImportDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize kMinimumSize{560, 460};

    explicit NetworkSourceImportDialog(NetworkSourceImportState& state, QWidget* parent = nullptr);

    NetworkSourceImportState& state() const { return m_state; }
    // The host whose channels are shown; empty on the other screens.
    QString shownHost() const { return m_shownHost; }
    void showHost(const QString& scopeKey);
    void showHostList();
    void showManualAdd();
    // The Add button of remote channel `row` of the shown host, in the channel list's viewport.
    QRect addButtonRect(int row) const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void relabel();
    void refreshHosts();
    void refreshChannels();
    void refreshManual();
    void showRefusal();

    NetworkSourceImportState& m_state;
    QPointer<NetworkSourceImportState> m_alive;
    QString m_shownHost;
    QStackedWidget* m_stack = nullptr;
    // Host list.
    QLabel* m_hostsTitle = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_manualAdd = nullptr;
    NetworkSourceHostListModel* m_hostRows;
    NetworkSourceChannelListModel* m_channelRows;
    QListView* m_hosts = nullptr;
    QLabel* m_noHosts = nullptr;
    // A host's channels.
    QPushButton* m_back = nullptr;
    QLabel* m_channelsTitle = nullptr;
    QListView* m_channels = nullptr;
    QLabel* m_noChannels = nullptr;
    QLabel* m_refusal = nullptr;  // why the last import was refused
    // Manual add.
    QLabel* m_manualTitle = nullptr;
    QLabel* m_connection = nullptr;
    QLabel* m_hostLabel = nullptr;
    QLineEdit* m_host = nullptr;
    QLabel* m_portLabel = nullptr;
    QLineEdit* m_port = nullptr;
    QPushButton* m_manualCancel = nullptr;
    QPushButton* m_manualConfirm = nullptr;
};
