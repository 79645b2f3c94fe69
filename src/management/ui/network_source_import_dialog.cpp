/*
 * Shows a shared import state as three pages of one stack: the hosts, one host's channels and the
 * manual entry form. User actions go to the state or to the channel model; the state's signals
 * come back through the two list models and the refresh methods, which only update what surrounds
 * the lists. The shown host's key decides whether the channel page is refreshed at all. The state
 * is held by reference but may die first, so code that can run later tests the guarded pointer
 * before touching it. The delegates paint their buttons instead of creating widgets, and painting,
 * hit testing and the public button rectangle share one geometry function.
 */
#include "management/ui/network_source_import_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "network/network_source_channel_list_model.h"
#include "network/network_source_host_list_model.h"
#include "network/network_source_import_state.h"

namespace {

// The font is taken by value, so the caller's font stays as it was. A 10-point font with factor
// 1.1 comes back at 11 points.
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
    // The two stretches share the space left over by the buttons, so the title is centred between
    // them; with a button on one side only it sits off the middle of the bar. The bar has no
    // parent until the caller adds it to a layout.
    bar->addStretch();
    bar->addWidget(title);
    bar->addStretch();
    if (trailing)
        bar->addWidget(trailing);
    return bar;
}

constexpr int kRowSideMargin = 8;

// A row of the sheet's lists: the view's own panel (hover, selection) under what the row
// draws itself.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Call this first in paint(), since the panel would cover anything drawn before it. The option
    // is copied because initStyleOption() fills it with the item's own data, and the caller still
    // needs the original.
    void paintPanel(QPainter* painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const {
        QStyleOptionViewItem panel = option;
        initStyleOption(&panel, index);
        panel.text.clear();
        const QWidget* view = option.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, view);
    }
};

// A host: its name in bold over its connection and counts, as two plain-text lines.
class HostRowDelegate : public RowDelegate {
public:
    using RowDelegate::RowDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const QFontMetrics title(scaled(option.font, 1.0, true));
        const QFontMetrics caption(scaled(option.font, 0.9, false));
        // The height depends on the two fonts and not on the item, which the view's uniform item
        // sizes rely on. The paddings must match those in paint(): a title of 18 and a caption of
        // 16 give 6 + 18 + 4 + 16 + 6 = 50.
        return {option.rect.width(), 6 + title.height() + 4 + caption.height() + 6};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        paintPanel(painter, option, index);
        const QFont titleFont = scaled(option.font, 1.0, true);
        const QFont captionFont = scaled(option.font, 0.9, false);
        const QRect area = option.rect.adjusted(kRowSideMargin, 6, -kRowSideMargin, -6);
        const int titleHeight = QFontMetrics(titleFont).height();
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        painter->save();
        painter->setFont(titleFont);
        painter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::WindowText));
        const QRect title(area.left(), area.top(), area.width(), titleHeight);
        painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(titleFont).elidedText(index.data().toString(),
                                                             Qt::ElideRight, title.width()));
        painter->setFont(captionFont);
        painter->setPen(
            option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
        // QRect::bottom() is the last row inside the rectangle, hence the + 1 before the gap of 4.
        // In a row at y 0 with a title height of 18, the title covers 6 to 23 and the caption
        // starts at 28.
        const QRect caption(area.left(), title.bottom() + 1 + 4, area.width(),
                            QFontMetrics(captionFont).height());
        painter->drawText(
            caption, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            QFontMetrics(captionFont)
                .elidedText(index.data(NetworkSourceHostListModel::SummaryRole).toString(),
                            Qt::ElideRight, caption.width()));
        painter->restore();
    }
};

// The button of a remote channel's row, at its trailing end.
QStyleOptionButton addButtonOption(const QWidget* view, const QRect& row, const QString& text,
                                   bool enabled) {
    QStyleOptionButton button;
    // Copies the list's state, palette and font metrics, so the lines below have to correct what
    // is true of the list but not of this button. `view` must not be null.
    button.initFrom(view);
    button.text = text;
    if (enabled) {
        button.state |= QStyle::State_Enabled | QStyle::State_Raised;
    } else {
        // Drawn as a disabled button is: dimmed text and frame.
        button.state &= ~QStyle::State_Enabled;
        button.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    // The list's focus would otherwise be drawn on every row's button at once.
    button.state &= ~QStyle::State_HasFocus;
    // A push button's own room around its text.
    const QSize textSize = view->fontMetrics().size(Qt::TextShowMnemonic, text) +
                           QSize(2 * view->fontMetrics().horizontalAdvance(u'x'), 0);
    // The style adds its own frame and padding to the text size, so the button is as large as the
    // current style wants it.
    const QSize size =
        view->style()->sizeFromContents(QStyle::CT_PushButton, &button, textSize, view);
    // QRect::right() is the last column inside the row, hence the + 1. In a row 300 wide from x 0,
    // a button 80 wide starts at 299 - 8 - 80 + 1 = 212 and ends at 291, leaving the margin of 8.
    button.rect =
        QRect(row.right() - kRowSideMargin - size.width() + 1,
              row.top() + (row.height() - size.height()) / 2, size.width(), size.height());
    return button;
}

QStyleOptionButton addButtonOption(const QWidget* view, const QRect& row,
                                   const QModelIndex& index) {
    return addButtonOption(view, row,
                           index.data(NetworkSourceChannelListModel::ActionTextRole).toString(),
                           !index.data(NetworkSourceChannelListModel::AddedRole).toBool());
}

// A remote channel: its name and, at the trailing end, its Add Channel (or Added) button.
// A click on the button imports it (the dialog takes the keys).
class RemoteChannelRowDelegate : public RowDelegate {
public:
    using RowDelegate::RowDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Only the button's height is used here; its position means nothing until the row has its
        // real rectangle.
        const QStyleOptionButton button = addButtonOption(option.widget, option.rect, index);
        return {option.rect.width(),
                std::max(button.rect.height(), option.fontMetrics.height()) + 8};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        paintPanel(painter, option, index);
        const QWidget* view = option.widget;
        const QStyleOptionButton button = addButtonOption(view, option.rect, index);
        // The name keeps one margin to the row's edge and one to the button. With the button at x
        // 212 in a row from 0, it is 212 - 16 = 196 wide and covers 8 to 203.
        const QRect name(option.rect.left() + kRowSideMargin, option.rect.top(),
                         button.rect.left() - option.rect.left() - 2 * kRowSideMargin,
                         option.rect.height());
        painter->save();
        painter->setFont(option.font);
        painter->setPen(option.palette.color(option.state.testFlag(QStyle::State_Selected)
                                                 ? QPalette::HighlightedText
                                                 : QPalette::WindowText));
        painter->drawText(
            name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight, name.width()));
        painter->restore();
        view->style()->drawControl(QStyle::CE_PushButton, &button, painter, view);
    }

    // The view hands mouse events to the delegate even though its edit triggers are off, which is
    // what makes a painted button clickable. Returning true marks the event as handled. The cast
    // needs the channel model to be set on the view directly; behind a proxy model clicks would do
    // nothing.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        auto* channels = qobject_cast<NetworkSourceChannelListModel*>(model);
        if (!channels)
            return false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The button's rectangle is computed again as in paint(), so the clickable area is the
            // drawn one. AddedRole is not tested, so a click on a dimmed button reaches add() as
            // well.
            if (mouse->button() != Qt::LeftButton ||
                !addButtonOption(option.widget, option.rect, index)
                     .rect.contains(mouse->position().toPoint()))
                return false;
            channels->add(index.row());
            return true;
        }
        return false;
    }
};

}  // namespace

NetworkSourceImportDialog::NetworkSourceImportDialog(NetworkSourceImportState& state,
                                                     QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_alive(&state),
      m_hostRows(new NetworkSourceHostListModel(state, this)),
      m_channelRows(new NetworkSourceChannelListModel(state, this)) {
    setObjectName(QStringLiteral("networkSourceImport"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(kMinimumSize);
    // Creates the widgets that the three calls after it fill in, so it has to come first.
    build();
    relabel();
    refreshHosts();
    refreshManual();
    // The lists follow the state through their models; what lies around them here.
    connect(&m_state, &NetworkSourceImportState::hostsChanged, this, [this] {
        refreshHosts();
        refreshChannels();
    });
    connect(&m_state, &NetworkSourceImportState::textsChanged, this, [this] {
        relabel();
        refreshHosts();
        refreshChannels();
    });
    connect(&m_state, &NetworkSourceImportState::localChannelsChanged, this,
            &NetworkSourceImportDialog::refreshChannels);
    connect(&m_state, &NetworkSourceImportState::manualInputChanged, this,
            &NetworkSourceImportDialog::refreshManual);
    // QPointers are cleared before destroyed() is emitted, so m_alive is already null here and
    // anything hide() sets off leaves the state alone. The deletion is deferred to the event loop,
    // which requires a dialog created with new.
    connect(&m_state, &QObject::destroyed, this, [this] {
        hide();
        deleteLater();
    });
}

// The pages are added in the order hosts, channels, manual, and the show methods select them by
// the resulting indexes 0, 1 and 2. Moving a page here means changing those numbers too.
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
    // Push buttons in a dialog are auto-default unless told otherwise, and Return could then press
    // this one while the user means to open a host.
    m_close->setAutoDefault(false);
    m_manualAdd = new QPushButton(hosts);
    m_manualAdd->setObjectName(QStringLiteral("manualAdd"));
    m_manualAdd->setAutoDefault(false);
    hostsLayout->addLayout(topBar(m_hostsTitle, m_close, m_manualAdd));
    m_hosts = new QListView(hosts);
    m_hosts->setObjectName(QStringLiteral("hosts"));
    m_hosts->setSpacing(2);
    // The view measures one row and uses that size for all of them, so the delegate must not let a
    // row's height vary with its content.
    m_hosts->setUniformItemSizes(true);
    m_hosts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A view does not own its delegate; the parent given here deletes it.
    m_hosts->setItemDelegate(new HostRowDelegate(m_hosts));
    m_hosts->setModel(m_hostRows);
    hostsLayout->addWidget(m_hosts, 1);
    m_noHosts = new QLabel(hosts);
    m_noHosts->setAlignment(Qt::AlignCenter);
    m_noHosts->setMinimumHeight(220);
    m_noHosts->setForegroundRole(QPalette::PlaceholderText);
    // The list and this label have the same stretch and refreshHosts() shows one of them at a
    // time. A hidden widget takes no room in the layout, so each fills the same place.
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
    m_channels = new QListView(channels);
    m_channels->setObjectName(QStringLiteral("remoteChannels"));
    m_channels->setUniformItemSizes(true);
    m_channels->setSelectionMode(QAbstractItemView::NoSelection);
    m_channels->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_channels->setItemDelegate(new RemoteChannelRowDelegate(m_channels));
    m_channels->setModel(m_channelRows);
    // The filter sees keys before the list does, so eventFilter() can treat Return and Space as a
    // press of the row's button.
    m_channels->installEventFilter(this);
    channelsLayout->addWidget(m_channels, 1);
    m_noChannels = new QLabel(channels);
    m_noChannels->setAlignment(Qt::AlignCenter);
    m_noChannels->setMinimumHeight(220);
    m_noChannels->setForegroundRole(QPalette::PlaceholderText);
    channelsLayout->addWidget(m_noChannels, 1);
    m_refusal = new QLabel(channels);
    m_refusal->setObjectName(QStringLiteral("importRefusal"));
    // A label guesses the format by default; plain text keeps markup in the message from being
    // interpreted.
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
    // Return in either field presses this button. A dialog only presses its default button while
    // that is visible and enabled, so Return does not trigger it from the other pages or with
    // invalid input.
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
    const auto openHost = [this](const QModelIndex& index) {
        showHost(index.data(NetworkSourceHostListModel::ScopeKeyRole).toString());
    };
    // Return arrives as activated and a mouse click as clicked. Where the platform activates items
    // on a single click, one click sends both and showHost() runs twice with the same key.
    connect(m_hosts, &QListView::activated, this, openHost);
    connect(m_hosts, &QListView::clicked, this, openHost);
    // A refused import says why under the list.
    connect(m_channelRows, &QAbstractItemModel::dataChanged, this,
            &NetworkSourceImportDialog::showRefusal);
    // textEdited is sent for the user's typing only, not for setText(), so refreshManual() can
    // write to the fields without sending the text back to the state.
    connect(m_host, &QLineEdit::textEdited, &m_state, &NetworkSourceImportState::setManualHost);
    connect(m_port, &QLineEdit::textEdited, &m_state, &NetworkSourceImportState::setManualPort);
    connect(m_manualCancel, &QPushButton::clicked, this, &NetworkSourceImportDialog::showHostList);
    connect(m_manualConfirm, &QPushButton::clicked, this, [this] {
        // If the state does not accept the host, the form stays open with what was typed.
        if (m_alive && m_state.addManualHost())
            showHostList();
    });
}

// Sets the fixed texts again in the state's current language, at construction and on each
// textsChanged. The order matters where a text is reused: the window title is set before it is
// copied to the heading and the list's accessible name. The refusal message is not set here; it
// comes from the state through showRefusal().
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

// Chooses between the list and the "none found" label by the model's row count. Once the state is
// gone it leaves the page as it was.
void NetworkSourceImportDialog::refreshHosts() {
    if (!m_alive)
        return;
    const bool none = m_hostRows->rowCount() == 0;
    m_hosts->setVisible(!none);
    m_noHosts->setVisible(none);
}

void NetworkSourceImportDialog::refreshChannels() {
    // An empty key means another page is showing, so state signals that arrive then change nothing
    // here; showHost() refreshes the page when it is opened.
    if (!m_alive || m_shownHost.isEmpty())
        return;
    const bool none = m_channelRows->rowCount() == 0;
    m_channels->setVisible(!none);
    m_noChannels->setVisible(none);
    showRefusal();
}

void NetworkSourceImportDialog::showRefusal() {
    if (!m_alive)
        return;
    // An empty text hides the label, so clearing the refusal in the state and calling this is
    // enough to remove the message.
    m_refusal->setText(m_state.refusalText());
    m_refusal->setVisible(!m_refusal->text().isEmpty());
}

bool NetworkSourceImportDialog::eventFilter(QObject* watched, QEvent* event) {
    // Return, Enter or Space on a remote channel's row presses its button.
    if (watched == m_channels && event->type() == QEvent::KeyPress && m_alive) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The current row is tracked apart from the selection, so this works although the list
        // allows no selection. Returning true stops the key from going on to the list or the
        // dialog.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
            m_channels->currentIndex().isValid()) {
            m_channelRows->add(m_channels->currentIndex().row());
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

QRect NetworkSourceImportDialog::addButtonRect(int row) const {
    // `row` must be a row of the model. visualRect() is in viewport coordinates, so a row scrolled
    // out of sight gives a rectangle outside the viewport.
    const QModelIndex index = m_channelRows->index(row);
    return addButtonOption(m_channels, m_channels->visualRect(index), index).rect;
}

void NetworkSourceImportDialog::refreshManual() {
    if (!m_alive)
        return;
    // setText() moves the cursor to the end. Writing only when the text differs lets the user type
    // in the middle of a field while the state reports each edit back.
    if (m_host->text() != m_state.manualHost())
        m_host->setText(m_state.manualHost());
    if (m_port->text() != m_state.manualPort())
        m_port->setText(m_state.manualPort());
    m_manualConfirm->setEnabled(m_state.isManualInputValid());
}

void NetworkSourceImportDialog::showHost(const QString& scopeKey) {
    // The key is stored first because refreshChannels() returns at once while it is empty. The old
    // refusal is cleared and the model moved to the new host before that call, which counts the
    // rows and shows the refusal text.
    m_shownHost = scopeKey;
    if (m_alive) {
        m_state.clearRefusal();
        m_channelRows->setHost(scopeKey);
    }
    refreshChannels();
    m_stack->setCurrentIndex(1);
}

void NetworkSourceImportDialog::showHostList() {
    // Clearing the key and the model's host together stops channel updates while the list of hosts
    // is showing. The refusal stays in the state until the next showHost().
    m_shownHost.clear();
    if (m_alive)
        m_channelRows->setHost(QString());
    refreshHosts();
    m_stack->setCurrentIndex(0);
}

void NetworkSourceImportDialog::showManualAdd() {
    m_shownHost.clear();
    if (m_alive)
        m_channelRows->setHost(QString());
    // Fills the form from the state, so text entered earlier and still held there appears again.
    refreshManual();
    m_stack->setCurrentIndex(2);
    // Switching pages can move the focus by itself, so the host field is given it afterwards.
    m_host->setFocus();
}

void NetworkSourceImportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs on each show event, including when the dialog is opened again after being hidden, so
    // appear() can be called more than once for one dialog.
    if (m_alive)
        m_state.appear();
}
