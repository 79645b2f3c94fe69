#include "transcript/ui/sidebar_view.h"

#include <QAction>
#include <QEvent>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <algorithm>
#include <optional>
#include <utility>

#include "model/language_manager.h"
#include "network/lan_source_browser.h"
#include "recognition/audio_device_manager.h"
#include "recognition/speech_recognizer.h"
#include "transcript/lan_channels.h"
#include "transcript/sidebar_model.h"
#include "transcript/ui/sidebar_row_delegate.h"

namespace {

// The floating add button: a plus in a circle on a capsule of the control background with
// a faint outline.
class AddButton : public QToolButton {
public:
    AddButton(SymbolSource symbols, QWidget* parent)
        : QToolButton(parent), m_symbols(std::move(symbols)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor outline = palette().color(QPalette::Text);
        outline.setAlphaF(0.35f * 0.6f);
        painter.setPen(QPen(outline, 1));
        painter.setBrush(palette().color(isDown() ? QPalette::Midlight : QPalette::Button));
        painter.drawRoundedRect(body, body.height() / 2, body.height() / 2);
        const QColor tint =
            palette().color(hasFocus() ? QPalette::Highlight : QPalette::ButtonText);
        const QRect glyph = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
        // Kept per tint: the button repaints with every row painted beneath it, and looking
        // a symbol up in the icon theme touches the disk.
        if (m_symbols && (m_icon.isNull() || tint != m_iconTint)) {
            m_icon = m_symbols(QStringLiteral("plus.circle.fill"), tint);
            m_iconTint = tint;
        }
        m_icon.paint(&painter, glyph);
    }

private:
    SymbolSource m_symbols;
    QIcon m_icon;
    QColor m_iconTint;

public:
    static constexpr int kGlyph = 30;
    static constexpr int kPadding = 8;
};

// The first and last rows the list shows; none when it shows no row.
std::optional<std::pair<int, int>> shownRows(const QListView& list) {
    const QRect shown = list.viewport()->rect();
    const QModelIndex top = list.indexAt(QPoint(shown.center().x(), shown.top()));
    if (!top.isValid())
        return std::nullopt;
    const QModelIndex bottom = list.indexAt(QPoint(shown.center().x(), shown.bottom()));
    return std::pair(top.row(), bottom.isValid() ? bottom.row() : list.model()->rowCount() - 1);
}

// The list of rows. A row's values change far more often than its height (unread counts,
// badges, the pulse, a LAN sender's name taken over with its post), and a plain list view
// lays every row out again for any change of any row: with ten thousand rows that costs more
// than all else a new message does. Here a change of one row whose height stays as laid out
// only repaints the row; a change of values no size is made of, over a span of rows (the
// counts of thousands of groups at once), repaints and announces only the rows on screen, as
// asking where each row of the span lies would cost what the span is long; any other change
// lays the list out as before.
class SidebarListView : public QListView {
public:
    using QListView::QListView;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles) override {
        if (topLeft != bottomRight && SidebarRowDelegate::sizeIgnores(roles)) {
            const std::optional<std::pair<int, int>> shown =
                isVisible() ? shownRows(*this) : std::nullopt;
            const int top = shown ? std::max(topLeft.row(), shown->first) : 0;
            const int bottom = shown ? std::min(bottomRight.row(), shown->second) : -1;
            if (top <= bottom)
                QAbstractItemView::dataChanged(model()->index(top, 0), model()->index(bottom, 0),
                                               roles);
        } else if (keepsHeight(topLeft, bottomRight)) {
            QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
        } else {
            QListView::dataChanged(topLeft, bottomRight, roles);
        }
    }

private:
    // Whether the one row's height now is the height it was laid out with. A row's rectangle
    // takes its height from the delegate as asked now, so what was laid out is read from
    // where the next row starts (for the last row, where the list ends).
    bool keepsHeight(const QModelIndex& topLeft, const QModelIndex& bottomRight) const {
        if (!topLeft.isValid() || topLeft != bottomRight || !itemDelegate())
            return false;
        const QRect rect = visualRect(topLeft);
        if (!rect.isValid())
            return false;
        const int next = topLeft.row() + 1;
        const int laidOut = next < model()->rowCount()
                                ? visualRect(model()->index(next, 0)).top() - spacing() - rect.top()
                                : contentsSize().height() - verticalOffset() - rect.top();
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        return itemDelegate()->sizeHint(option, topLeft).height() == laidOut;
    }
};

// The English or the Chinese text of a pair.
struct Words {
    bool english;
    QString pick(const QString& en, const QString& zh) const { return english ? en : zh; }
};

}  // namespace

SidebarView::SidebarView(Dependencies dependencies, SidebarActions::Callbacks callbacks,
                         QWidget* parent)
    : QWidget(parent), m_deps(dependencies) {
    setObjectName(QStringLiteral("sidebarView"));
    m_model = std::make_unique<SidebarModel>(SidebarModel::Dependencies{
        m_deps.channels, m_deps.messages, m_deps.unread, m_deps.notifications, m_deps.settings,
        m_deps.clock, m_deps.localHostName});
    m_actions = std::make_unique<SidebarActions>(*m_model, m_deps.channels, m_deps.unread,
                                                 std::move(callbacks));
    connect(m_model.get(), &SidebarModel::selectionChanged, this, &SidebarView::selectionChanged);

    m_list = new SidebarListView(this);
    m_list->setObjectName(QStringLiteral("sidebarList"));
    m_list->setModel(m_model.get());
    m_delegate = new SidebarRowDelegate(*m_model, m_deps.symbols, m_list);
    m_list->setItemDelegate(m_delegate);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(false);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->viewport()->installEventFilter(this);
    // The row of the shown group or channel is the list's selected row, so assistive
    // technologies hear which one it is (the rows draw it from the model). Only the model's
    // selection sets it: the list takes none from clicks or keys.
    connect(m_model.get(), &SidebarModel::selectionChanged, this, &SidebarView::markSelectedRow);
    connect(m_model.get(), &QAbstractItemModel::modelReset, this, &SidebarView::markSelectedRow);
    connect(m_model.get(), &QAbstractItemModel::layoutChanged, this, &SidebarView::markSelectedRow);
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { m_actions->activateRow(index.row()); });
    connect(m_list, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { m_actions->doubleClickRow(index.row()); });
    connect(m_list, &QWidget::customContextMenuRequested, this, &SidebarView::showContextMenu);
    // Levels and the pulse repaint only the parts of the rows they change.
    connect(m_model.get(), &SidebarModel::metersChanged, this, [this](const QList<int>& rows) {
        for (const int row : rows) {
            const QRect item = m_list->visualRect(m_model->index(row));
            if (item.intersects(m_list->viewport()->rect()))
                m_list->viewport()->update(m_delegate->meterRect(item, row));
        }
    });
    // Only the rows on screen are asked whether they ring: thousands may.
    connect(m_model.get(), &SidebarModel::ringPhaseChanged, this, [this] {
        const std::optional<std::pair<int, int>> shown = shownRows(*m_list);
        if (!shown)
            return;
        for (const int row : m_model->ringingRows(shown->first, shown->second))
            m_list->viewport()->update(
                m_delegate->iconRect(m_list->visualRect(m_model->index(row)), row));
    });

    m_addButton = new AddButton(m_deps.symbols, this);
    m_addButton->setObjectName(QStringLiteral("sidebarAddButton"));
    m_addButton->setFixedSize(AddButton::kGlyph + 2 * AddButton::kPadding,
                              AddButton::kGlyph + 2 * AddButton::kPadding);
    m_addButton->setPopupMode(QToolButton::InstantPopup);
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addMenu = new QMenu(m_addButton);
    m_addMenu->setObjectName(QStringLiteral("sidebarAddMenu"));
    m_addButton->setMenu(m_addMenu);
    // Filled when opened, so it speaks the language of that moment, and by relabel() at the
    // end of construction, so it is never found empty.
    connect(m_addMenu, &QMenu::aboutToShow, this,
            [this] { fillMenu(m_addMenu, SidebarActions::Menu::addButton, std::nullopt); });
    m_addButton->raise();

    if (m_deps.audioHardware) {
        m_devices = std::make_unique<AudioDeviceManager>(*m_deps.audioHardware);
        connect(m_devices.get(), &AudioDeviceManager::availableInputDevicesChanged, this,
                [this] { m_model->setAudioDevices(m_devices->availableInputDevices()); });
        m_devices->refreshDevices();
        m_devices->startListening();
    }
    if (m_deps.browser) {
        connect(m_deps.browser, &LANSourceBrowser::hostSessionsChanged, this,
                &SidebarView::followHosts);
        followHosts();
    }
    if (m_deps.recognizer) {
        connect(
            m_deps.recognizer, &SpeechRecognizer::sidebarChannelInputLevelsChanged, this,
            [this] { m_model->setInputLevels(m_deps.recognizer->sidebarChannelInputLevels()); });
    }
    connect(&m_deps.languages, &LanguageManager::interfaceLanguageChanged, this,
            &SidebarView::relabel);
    relabel();
}

SidebarView::~SidebarView() {
    // The list and its delegate read the model: they go first, without this filter, which
    // would otherwise see the viewport's last events while the list is half destroyed.
    m_list->viewport()->removeEventFilter(this);
    delete m_list;
    m_list = nullptr;
}

void SidebarView::markSelectedRow() {
    if (!m_list)
        return;
    QItemSelectionModel* selection = m_list->selectionModel();
    for (const std::optional<QUuid>& id :
         {m_model->selectedGroupId(), m_model->selectedChannelId()}) {
        const std::optional<int> row = id ? m_model->rowOf(*id) : std::nullopt;
        if (row && m_model->row(*row).isSelected) {
            if (!selection->isRowSelected(*row))
                selection->select(m_model->index(*row), QItemSelectionModel::ClearAndSelect);
            return;
        }
    }
    selection->clearSelection();
}

void SidebarView::setSelection(std::optional<QUuid> groupId, std::optional<QUuid> channelId) {
    m_model->setSelection(groupId, channelId);
}

void SidebarView::setFontSize(double fontSize) {
    m_model->setFontSize(fontSize);
}

bool SidebarView::isEnglish() const {
    return m_deps.languages.interfaceLanguage() == LanguageManager::InterfaceLanguage::en;
}

void SidebarView::relabel() {
    const Words text{isEnglish()};
    m_model->setEnglish(text.english);
    m_list->setAccessibleName(
        text.pick(QStringLiteral("Groups and channels"), QStringLiteral("分组与频道")));
    const QString add = text.pick(QStringLiteral("Add"), QStringLiteral("添加"));
    m_addButton->setAccessibleName(add);
    m_addButton->setToolTip(add);
    m_addMenu->setAccessibleName(add);
    fillMenu(m_addMenu, SidebarActions::Menu::addButton, std::nullopt);
    setAccessibleName(text.pick(QStringLiteral("Sidebar"), QStringLiteral("侧边栏")));
}

void SidebarView::fillMenu(QMenu* menu, SidebarActions::Menu kind, std::optional<int> row) {
    menu->clear();
    const QColor tint = palette().color(QPalette::WindowText);
    for (const SidebarActions::MenuItem& item : m_actions->menuItems(kind, isEnglish(), row)) {
        if (item.action == SidebarActions::Action::separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.title);
        if (m_deps.symbols)
            action->setIcon(
                m_deps.symbols(item.symbol, item.destructive ? QColor(0xff, 0x3b, 0x30) : tint));
        action->setEnabled(item.enabled);
        action->setIconVisibleInMenu(true);
        const SidebarActions::Action what = item.action;
        connect(action, &QAction::triggered, this, [this, what, row] {
            // The menu may outlive the row it was opened on; the action finds the row anew.
            m_actions->trigger(what, row);
        });
    }
}

void SidebarView::showContextMenu(const QPoint& position) {
    const QModelIndex index = m_list->indexAt(position);
    SidebarActions::Menu kind = SidebarActions::Menu::sidebar;
    std::optional<int> row;
    if (index.isValid()) {
        row = index.row();
        kind = m_model->row(index.row()).kind == SidebarRow::Kind::group
                   ? SidebarActions::Menu::group
                   : SidebarActions::Menu::channel;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("sidebarContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(
        Words{isEnglish()}.pick(QStringLiteral("Sidebar menu"), QStringLiteral("侧边栏菜单")));
    fillMenu(menu, kind, row);
    menu->popup(m_list->viewport()->mapToGlobal(position));
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    if (m_list && event->type() == QEvent::MouseButtonRelease && watched == m_list->viewport()) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            !m_list->indexAt(mouse->position().toPoint()).isValid())
            m_actions->clearSelection();
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_list->setGeometry(rect());
    placeAddButton();
}

void SidebarView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_devices && m_devices->availableInputDevices().isEmpty())
        m_devices->refreshDevices();
}

void SidebarView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        m_list->viewport()->update();
}

void SidebarView::placeAddButton() {
    m_addButton->move(10, height() - 8 - m_addButton->height());
    m_addButton->raise();
}

void SidebarView::followHosts() {
    const LanChannels::Hosts hosts = m_deps.browser->hostSessions();
    m_model->setHosts(hosts);
    LanChannels::syncLANSourceChannels(hosts, m_deps.channels, m_deps.localHostName);
}
