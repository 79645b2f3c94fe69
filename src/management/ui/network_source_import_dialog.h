#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class NetworkSourceImportState;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

// The network-source import sheet: the hosts found on the local network, a host's default
// source channels with their Add buttons, and the manual host entry, as three screens of
// one window-modal dialog (Back returns to the host list). Starts the browser when shown
// and never stops it. Peer names are shown as plain text.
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void relabel();
    void refreshHosts();
    void refreshChannels();
    void refreshManual();

    NetworkSourceImportState& m_state;
    QPointer<NetworkSourceImportState> m_alive;
    QString m_shownHost;
    QStackedWidget* m_stack = nullptr;
    // Host list.
    QLabel* m_hostsTitle = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_manualAdd = nullptr;
    QListWidget* m_hosts = nullptr;
    QLabel* m_noHosts = nullptr;
    // A host's channels.
    QPushButton* m_back = nullptr;
    QLabel* m_channelsTitle = nullptr;
    QListWidget* m_channels = nullptr;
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
