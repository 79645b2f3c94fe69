#include "management/ui/network_source_import_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "network/network_source_import_state.h"

namespace {

QFont scaled(QFont font, double factor, bool bold) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setBold(bold);
    return font;
}

// A screen's top bar: title in the middle, optional buttons at the sides.
QHBoxLayout* topBar(QLabel* title, QPushButton* leading, QPushButton* trailing) {
    auto* bar = new QHBoxLayout;
    if (leading)
        bar->addWidget(leading);
    bar->addStretch();
    bar->addWidget(title);
    bar->addStretch();
    if (trailing)
        bar->addWidget(trailing);
    return bar;
}

}  // namespace

NetworkSourceImportDialog::NetworkSourceImportDialog(NetworkSourceImportState& state,
                                                     QWidget* parent)
    : QDialog(parent), m_state(state), m_alive(&state) {
    setObjectName(QStringLiteral("networkSourceImport"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(kMinimumSize);
    build();
    relabel();
    refreshHosts();
    refreshManual();
    connect(&m_state, &NetworkSourceImportState::hostsChanged, this, [this] {
        refreshHosts();
        refreshChannels();
    });
    connect(&m_state, &NetworkSourceImportState::textsChanged, this, [this] {
        refreshHosts();
        refreshChannels();
    });
    connect(&m_state, &NetworkSourceImportState::manualInputChanged, this,
            &NetworkSourceImportDialog::refreshManual);
    connect(&m_state, &QObject::destroyed, this, [this] {
        hide();
        deleteLater();
    });
}

void NetworkSourceImportDialog::build() {
    auto* outer = new QVBoxLayout(this);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    auto* hosts = new QWidget(m_stack);
    auto* hostsLayout = new QVBoxLayout(hosts);
    m_hostsTitle = new QLabel(hosts);
    m_hostsTitle->setFont(scaled(font(), 1.1, true));
    m_close = new QPushButton(hosts);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setAutoDefault(false);
    m_manualAdd = new QPushButton(hosts);
    m_manualAdd->setObjectName(QStringLiteral("manualAdd"));
    m_manualAdd->setAutoDefault(false);
    hostsLayout->addLayout(topBar(m_hostsTitle, m_close, m_manualAdd));
    m_hosts = new QListWidget(hosts);
    m_hosts->setObjectName(QStringLiteral("hosts"));
    m_hosts->setSpacing(2);
    hostsLayout->addWidget(m_hosts, 1);
    m_noHosts = new QLabel(hosts);
    m_noHosts->setAlignment(Qt::AlignCenter);
    m_noHosts->setMinimumHeight(220);
    m_noHosts->setForegroundRole(QPalette::PlaceholderText);
    hostsLayout->addWidget(m_noHosts, 1);
    m_stack->addWidget(hosts);

    auto* channels = new QWidget(m_stack);
    auto* channelsLayout = new QVBoxLayout(channels);
    m_channelsTitle = new QLabel(channels);
    m_channelsTitle->setFont(scaled(font(), 1.1, true));
    m_back = new QPushButton(channels);
    m_back->setObjectName(QStringLiteral("back"));
    m_back->setAutoDefault(false);
    channelsLayout->addLayout(topBar(m_channelsTitle, m_back, nullptr));
    m_channels = new QListWidget(channels);
    m_channels->setObjectName(QStringLiteral("remoteChannels"));
    channelsLayout->addWidget(m_channels, 1);
    m_noChannels = new QLabel(channels);
    m_noChannels->setAlignment(Qt::AlignCenter);
    m_noChannels->setMinimumHeight(220);
    m_noChannels->setForegroundRole(QPalette::PlaceholderText);
    channelsLayout->addWidget(m_noChannels, 1);
    m_refusal = new QLabel(channels);
    m_refusal->setObjectName(QStringLiteral("importRefusal"));
    m_refusal->setTextFormat(Qt::PlainText);
    m_refusal->setWordWrap(true);
    m_refusal->hide();
    channelsLayout->addWidget(m_refusal);
    m_stack->addWidget(channels);

    auto* manual = new QWidget(m_stack);
    auto* manualLayout = new QVBoxLayout(manual);
    m_manualTitle = new QLabel(manual);
    m_manualTitle->setFont(scaled(font(), 1.1, true));
    m_manualCancel = new QPushButton(manual);
    m_manualCancel->setObjectName(QStringLiteral("manualCancel"));
    m_manualCancel->setAutoDefault(false);
    m_manualConfirm = new QPushButton(manual);
    m_manualConfirm->setObjectName(QStringLiteral("manualConfirm"));
    m_manualConfirm->setDefault(true);
    manualLayout->addLayout(topBar(m_manualTitle, m_manualCancel, m_manualConfirm));
    auto* form = new QGridLayout;
    form->setContentsMargins(20, 20, 20, 20);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(12);
    m_connection = new QLabel(manual);
    m_connection->setFont(scaled(font(), 1.0, true));
    form->addWidget(m_connection, 0, 0, 1, 2);
    m_hostLabel = new QLabel(manual);
    m_hostLabel->setMinimumWidth(64);
    m_host = new QLineEdit(manual);
    m_host->setObjectName(QStringLiteral("manualHost"));
    m_hostLabel->setBuddy(m_host);
    form->addWidget(m_hostLabel, 1, 0);
    form->addWidget(m_host, 1, 1);
    m_portLabel = new QLabel(manual);
    m_port = new QLineEdit(manual);
    m_port->setObjectName(QStringLiteral("manualPort"));
    m_port->setMaximumWidth(140);
    m_port->setPlaceholderText(QStringLiteral("1 - 65535"));
    m_portLabel->setBuddy(m_port);
    form->addWidget(m_portLabel, 2, 0);
    form->addWidget(m_port, 2, 1, Qt::AlignLeft);
    form->setColumnStretch(1, 1);
    manualLayout->addLayout(form);
    manualLayout->addStretch();
    m_stack->addWidget(manual);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_manualAdd, &QPushButton::clicked, this, &NetworkSourceImportDialog::showManualAdd);
    connect(m_back, &QPushButton::clicked, this, &NetworkSourceImportDialog::showHostList);
    connect(m_hosts, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { showHost(item->data(Qt::UserRole).toString()); });
    connect(m_hosts, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { showHost(item->data(Qt::UserRole).toString()); });
    connect(m_host, &QLineEdit::textEdited, &m_state, &NetworkSourceImportState::setManualHost);
    connect(m_port, &QLineEdit::textEdited, &m_state, &NetworkSourceImportState::setManualPort);
    connect(m_manualCancel, &QPushButton::clicked, this, &NetworkSourceImportDialog::showHostList);
    connect(m_manualConfirm, &QPushButton::clicked, this, [this] {
        if (m_alive && m_state.addManualHost())
            showHostList();
    });
}

void NetworkSourceImportDialog::relabel() {
    const bool english = m_state.isEnglish();
    auto pick = [english](const char* en, const char* zh) {
        return english ? QString::fromUtf8(en) : QString::fromUtf8(zh);
    };
    auto button = [](QPushButton* b, const QString& text) {
        b->setText(text);
        b->setAccessibleName(text);
    };
    setWindowTitle(pick("Add Network Source", "添加网络源"));
    setAccessibleName(windowTitle());
    m_hostsTitle->setText(windowTitle());
    button(m_close, pick("Close", "关闭"));
    button(m_manualAdd, pick("Manual Add", "手动添加"));
    m_hosts->setAccessibleName(windowTitle());
    m_noHosts->setText(pick("No network sources found", "未发现网络源"));
    button(m_back, pick("Back", "返回"));
    m_channelsTitle->setText(pick("Choose Group or Channel", "选择组或频道"));
    m_channels->setAccessibleName(m_channelsTitle->text());
    m_noChannels->setText(
        pick("No addable channels on this host", "该主机暂无可添加频道") + u'\n' +
        pick("Only iOS default source channel is supported", "仅支持添加 iOS 默认频道"));
    m_manualTitle->setText(pick("Manual Add", "手动添加"));
    m_connection->setText(pick("Connection", "连接信息"));
    m_hostLabel->setText(pick("IP Address", "IP 地址"));
    m_host->setAccessibleName(m_hostLabel->text());
    m_host->setPlaceholderText(pick("e.g. 192.168.1.23", "例如 192.168.1.23"));
    m_portLabel->setText(pick("Port", "端口"));
    m_port->setAccessibleName(m_portLabel->text());
    button(m_manualCancel, pick("Cancel", "取消"));
    button(m_manualConfirm, pick("Add", "添加"));
}

void NetworkSourceImportDialog::refreshHosts() {
    if (!m_alive)
        return;
    relabel();
    m_hosts->clear();
    for (const auto& host : m_state.visibleHosts()) {
        auto* item = new QListWidgetItem(m_hosts);
        item->setData(Qt::UserRole, host.scopeKey);
        const QString name = m_state.hostDisplayName(host);
        const QString summary = m_state.hostSummaryText(host);
        item->setData(Qt::AccessibleTextRole, name);
        item->setData(Qt::AccessibleDescriptionRole, summary);
        auto* row = new QWidget;
        auto* layout = new QVBoxLayout(row);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(4);
        auto* title = new QLabel(name, row);
        title->setTextFormat(Qt::PlainText);
        title->setFont(scaled(font(), 1.0, true));
        auto* caption = new QLabel(summary, row);
        caption->setTextFormat(Qt::PlainText);
        caption->setFont(scaled(font(), 0.9, false));
        caption->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(title);
        layout->addWidget(caption);
        item->setSizeHint(row->sizeHint());
        m_hosts->setItemWidget(item, row);
    }
    const bool none = m_hosts->count() == 0;
    m_hosts->setVisible(!none);
    m_noHosts->setVisible(none);
}

void NetworkSourceImportDialog::refreshChannels() {
    if (!m_alive || m_shownHost.isEmpty())
        return;
    const bool english = m_state.isEnglish();
    m_channels->clear();
    const auto channels = m_state.addableChannels(m_shownHost);
    for (int i = 0; i < channels.size(); ++i) {
        const LANSharedChannel remote = channels.at(i);
        auto* item = new QListWidgetItem(m_channels);
        const QString name = NetworkSourceImportState::boundedPeerName(remote.name);
        item->setData(Qt::AccessibleTextRole, name);
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 4, 8, 4);
        auto* label = new QLabel(name, row);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label, 1);
        auto* add = new QPushButton(row);
        add->setObjectName(QStringLiteral("addRemoteChannel"));
        add->setAutoDefault(false);
        const bool added = m_state.isRemoteChannelAdded(remote, m_shownHost);
        add->setText(added
                         ? (english ? QStringLiteral("Added") : QStringLiteral("已添加"))
                         : (english ? QStringLiteral("Add Channel") : QStringLiteral("添加频道")));
        add->setAccessibleName(add->text() + QStringLiteral(": ") + name);
        add->setEnabled(!added);
        connect(add, &QPushButton::clicked, this, [this, remote] {
            if (!m_alive)
                return;
            m_state.addRemoteChannel(remote, m_shownHost);
            // Rebuilt after the click has been handled: the button is inside the list.
            QMetaObject::invokeMethod(this, &NetworkSourceImportDialog::refreshChannels,
                                      Qt::QueuedConnection);
        });
        layout->addWidget(add);
        item->setSizeHint(row->sizeHint());
        m_channels->setItemWidget(item, row);
    }
    const bool none = m_channels->count() == 0;
    m_channels->setVisible(!none);
    m_noChannels->setVisible(none);
    m_refusal->setText(m_state.refusalText());
    m_refusal->setVisible(!m_refusal->text().isEmpty());
}

void NetworkSourceImportDialog::refreshManual() {
    if (!m_alive)
        return;
    if (m_host->text() != m_state.manualHost())
        m_host->setText(m_state.manualHost());
    if (m_port->text() != m_state.manualPort())
        m_port->setText(m_state.manualPort());
    m_manualConfirm->setEnabled(m_state.isManualInputValid());
}

void NetworkSourceImportDialog::showHost(const QString& scopeKey) {
    m_shownHost = scopeKey;
    if (m_alive)
        m_state.clearRefusal();
    refreshChannels();
    m_stack->setCurrentIndex(1);
}

void NetworkSourceImportDialog::showHostList() {
    m_shownHost.clear();
    refreshHosts();
    m_stack->setCurrentIndex(0);
}

void NetworkSourceImportDialog::showManualAdd() {
    m_shownHost.clear();
    refreshManual();
    m_stack->setCurrentIndex(2);
    m_host->setFocus();
}

void NetworkSourceImportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_alive)
        m_state.appear();
}
