/*
 * Builds the matrix page: a title above either the framed table or an empty state, inside a
 * vertically scrolling area. Clicks, keys and menu choices are passed to the model, which reports
 * back through signals: contentChanged runs relabel, modelReset runs updateTableSize, and refused
 * shows an alert. relabel ends by updating the table's size, and that in turn places the corner
 * button, so the corner follows each change. Deleting is the one menu action that goes through a
 * confirmation here first.
 */
#include "management/ui/routing_matrix_view.h"

#include <QActionGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "management/routing_matrix_metrics.h"
#include "management/routing_matrix_model.h"
#include "management/ui/management_style.h"
#include "management/ui/routing_matrix_cell_delegate.h"
#include "management/ui/routing_matrix_header_view.h"
#include "management/ui/routing_matrix_painting.h"
#include "platform/alert_presenter.h"

namespace {
// The outline around the grid: radius 10, 1 px, secondary colour at 0.25.
class GridFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor outline = ManagementStyle::secondary(palette());
        outline.setAlphaF(0.25f);
        painter.setPen(QPen(outline, 1));
        // The half-pixel inset centres the 1-px pen on the outermost pixels, so the outline is
        // sharp and not cut at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
};

// The corner cell: the row kind with its two symbols, on a faint tint with the grid
// stroke; the whole corner opens the menu.
class CornerButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF area = rect();
        painter.fillRect(area, palette().color(QPalette::Base));
        QColor tint = ManagementStyle::secondary(palette());
        tint.setAlphaF(underMouse() ? 0.14f : 0.08f);
        painter.fillRect(area, tint);
        const QColor secondary = ManagementStyle::secondary(palette());
        QFont title = font();
        title.setPointSizeF(title.pointSizeF() * 1.25);
        title.setWeight(QFont::Medium);
        const QFontMetricsF metrics(title);
        const double iconSide = metrics.height() * 0.9;
        // Room for the text after 28 px of margin and two icons with their 10-px gaps. At a width
        // of 240 px and 18-px icons that is 240 - 28 - 56 = 156 px.
        const double available = area.width() - 28 - 2 * (iconSide + 10);
        const QString label = metrics.elidedText(text(), Qt::ElideRight, available);
        const double total = iconSide + 10 + metrics.horizontalAdvance(label) + 10 + iconSide;
        // Icon, text and chevron are centred as one group, and x then moves through them from left
        // to right. With 18-px icons and a 100-px label the group is 156 px wide and starts 78 px
        // left of the centre.
        double x = area.center().x() - total / 2;
        const double y = area.center().y();
        ManagementStyle::symbol(QStringLiteral("arrow.left.arrow.right"), secondary)
            .paint(&painter, QRectF(x, y - iconSide / 2, iconSide, iconSide).toRect());
        x += iconSide + 10;
        painter.setFont(title);
        painter.setPen(palette().color(QPalette::WindowText));
        // The extra pixel leaves room for rounding in the measured text width.
        painter.drawText(QRectF(x, area.top(), metrics.horizontalAdvance(label) + 1, area.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, label);
        x += metrics.horizontalAdvance(label) + 10;
        ManagementStyle::symbol(QStringLiteral("chevron.down"), secondary)
            .paint(&painter, QRectF(x, y - iconSide / 2, iconSide, iconSide).toRect());
        RoutingMatrixPainting::innerGridStroke(painter, area, palette());
    }
};
}  // namespace

// Members are initialised in the order the class declares them, not in the order of this list.
// m_model must therefore be declared before both header views, which are given a reference to it,
// and m_table before m_corner, which is its child.
RoutingMatrixView::RoutingMatrixView(ChannelManager& channels, LanguageManager& languages,
                                     AudioDeviceManager& devices, SettingsStore& settings,
                                     AlertPresenter& alerts, Editors editors, QWidget* parent)
    : QWidget(parent),
      m_model(new RoutingMatrixModel(channels, languages, devices, settings, this)),
      m_alerts(alerts),
      m_title(new QLabel),
      m_gridFrame(new GridFrame),
      m_table(new QTableView),
      m_columnHeaders(new RoutingMatrixHeaderView(Qt::Horizontal, *m_model)),
      m_rowHeaders(new RoutingMatrixHeaderView(Qt::Vertical, *m_model)),
      m_corner(new CornerButton(m_table)),
      m_cornerMenu(new QMenu(this)),
      m_empty(new QWidget),
      m_emptyIcon(new QLabel),
      m_emptyTitle(new QLabel),
      m_emptyDescription(new QLabel),
      m_refresh(new QPushButton) {
    setObjectName(QStringLiteral("routingMatrix"));
    m_model->setOnEditChannel(std::move(editors.editChannel));
    m_model->setOnEditGroup(std::move(editors.editGroup));

    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    m_title->setFont(headline);

    m_table->setObjectName(QStringLiteral("routingMatrixTable"));
    m_table->setModel(m_model);
    // The headers were created without a parent; the table takes ownership of them here and in the
    // next call.
    m_table->setHorizontalHeader(m_columnHeaders);
    m_table->setVerticalHeader(m_rowHeaders);
    // A view does not own its delegate, so the table is also passed as the parent that deletes it.
    m_table->setItemDelegate(new RoutingMatrixCellDelegate(m_table));
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The delegate and the header views paint the grid stroke themselves; the table's own lines
    // would double it.
    m_table->setShowGrid(false);
    // The table's built-in corner gives way to m_corner, which lies over the same spot.
    m_table->setCornerButtonEnabled(false);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so that updateTableSize can count on its height whether or not the columns
    // fit.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setMouseTracking(true);
    // Lets eventFilter handle the activation keys and put the corner back after a layout change.
    m_table->installEventFilter(this);

    m_corner->setObjectName(QStringLiteral("matrixRowKind"));
    m_corner->setPopupMode(QToolButton::InstantPopup);
    m_corner->setMenu(m_cornerMenu);
    m_corner->setAutoRaise(true);
    m_corner->setFixedSize(int(RoutingMatrixSizes::kRowHeaderWidth),
                           int(RoutingMatrixSizes::kColumnHeaderHeight));
    // An action group is exclusive by default, so choosing one row kind unchecks the other.
    auto* kinds = new QActionGroup(m_cornerMenu);
    for (bool groups : {false, true}) {
        QAction* action = m_cornerMenu->addAction(QString());
        action->setCheckable(true);
        // relabel reads this flag back to give the action its text and check mark; until then the
        // text is empty.
        action->setData(groups);
        kinds->addAction(action);
        // Connected to triggered, not toggled: setChecked() in relabel does not emit triggered, so
        // updating the check mark does not call back into the model.
        connect(action, &QAction::triggered, m_model,
                [this, groups] { m_model->setRowsAreGroups(groups); });
    }

    auto* frameLayout = new QVBoxLayout(m_gridFrame);
    frameLayout->setContentsMargins(10, 10, 10, 10);
    frameLayout->addWidget(m_table);

    m_empty->setObjectName(QStringLiteral("matrixEmptyState"));
    m_empty->setMinimumHeight(160);
    m_emptyTitle->setObjectName(QStringLiteral("emptyTitle"));
    m_emptyDescription->setObjectName(QStringLiteral("emptyDescription"));
    m_refresh->setObjectName(QStringLiteral("refreshDevicesButton"));
    QFont emptyTitleFont = m_emptyTitle->font();
    emptyTitleFont.setBold(true);
    emptyTitleFont.setPointSizeF(emptyTitleFont.pointSizeF() * 1.3);
    m_emptyTitle->setFont(emptyTitleFont);
    m_emptyDescription->setWordWrap(true);
    m_emptyDescription->setAlignment(Qt::AlignHCenter);
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    emptyLayout->addWidget(m_emptyDescription);
    emptyLayout->addWidget(m_refresh, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);

    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(16, 16, 16, 16);
    pageLayout->setSpacing(12);
    pageLayout->addWidget(m_title);
    // The frame and the empty state share this place. relabel shows one and hides the other, and a
    // hidden widget takes no room in the layout.
    pageLayout->addWidget(m_gridFrame);
    pageLayout->addWidget(m_empty);
    pageLayout->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Sideways scrolling is left to the table, so the title and the frame stay where they are.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(page);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(m_table, &QTableView::clicked, m_model,
            [this](const QModelIndex& index) { m_model->clickCell(index); });
    connect(m_columnHeaders, &QHeaderView::sectionClicked, m_model,
            [this](int section) { m_model->clickHeader(Qt::Horizontal, section); });
    connect(m_rowHeaders, &QHeaderView::sectionClicked, m_model,
            [this](int section) { m_model->clickHeader(Qt::Vertical, section); });
    for (RoutingMatrixHeaderView* header : {m_columnHeaders, m_rowHeaders}) {
        // A null menu means that the section has none, and the request is then dropped.
        connect(header, &QWidget::customContextMenuRequested, this, [this, header](QPoint pos) {
            if (QMenu* menu = headerMenu(header->orientation(), header->logicalIndexAt(pos)))
                menu->popup(header->mapToGlobal(pos));
        });
    }
    connect(m_refresh, &QPushButton::clicked, m_model, &RoutingMatrixModel::refreshDevices);
    connect(m_model, &RoutingMatrixModel::refused, this,
            [this](const AlertPresenter::Alert& alert) { m_alerts.present(alert, {}); });
    connect(m_model, &RoutingMatrixModel::contentChanged, this, &RoutingMatrixView::relabel);
    // A reset can change the number of rows and columns, on which the table's fixed height and
    // maximum width depend.
    connect(m_model, &QAbstractItemModel::modelReset, this, &RoutingMatrixView::updateTableSize);
    // Signals sent while the model was being constructed came before these connections, so the
    // first texts and sizes are set directly.
    relabel();
}

// Builds the menu for one section, or returns null when the model has none for it. The caller has
// to show the menu, since closing is what deletes it; one that is not shown stays until this view
// is destroyed.
QMenu* RoutingMatrixView::headerMenu(Qt::Orientation orientation, int section) {
    if (!m_model->headerHasMenu(orientation, section))
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* edit = menu->addAction(m_model->pick(QStringLiteral("Edit"), QStringLiteral("编辑")));
    edit->setObjectName(QStringLiteral("edit"));
    // A locked section blocks editing alone; Duplicate and Delete stay enabled.
    edit->setEnabled(!m_model->headerLocked(orientation, section));
    // The model is asked for its callables while the menu is being built, here and for the other
    // two items, so `section` is not looked up again when an item is chosen.
    connect(edit, &QAction::triggered, m_model, m_model->editAction(orientation, section));
    QAction* duplicate =
        menu->addAction(m_model->pick(QStringLiteral("Duplicate"), QStringLiteral("复制")));
    duplicate->setObjectName(QStringLiteral("duplicate"));
    connect(duplicate, &QAction::triggered, m_model,
            m_model->duplicateAction(orientation, section));
    QAction* remove =
        menu->addAction(m_model->pick(QStringLiteral("Delete"), QStringLiteral("删除")));
    remove->setObjectName(QStringLiteral("delete"));
    const AlertPresenter::Confirmation question = m_model->deleteConfirmation(orientation, section);
    std::function<void()> deletion = m_model->deleteAction(orientation, section);
    // Question and callable are captured by value because this function has returned, and its
    // locals are gone, by the time Delete is chosen. The inner lambda takes its own copy of the
    // callable for the same reason: it holds no reference to the outer one.
    connect(remove, &QAction::triggered, this, [this, question, deletion] {
        m_alerts.confirm(question, [deletion](bool confirmed) {
            if (confirmed)
                deletion();
        });
    });
    return menu;
}

// Copies the model's present texts and mode into the widgets. It sets all of them again instead of
// tracking what changed, so it can run at any time after construction has created the actions.
void RoutingMatrixView::relabel() {
    m_title->setText(m_model->title());
    const bool groups = m_model->rowsAreGroups();
    m_corner->setText(m_model->rowKindName(groups));
    m_corner->setToolTip(m_model->cornerHelp());
    m_corner->setAccessibleName(m_model->rowKindName(groups));
    m_corner->setAccessibleDescription(m_model->cornerHelp());
    for (QAction* action : m_cornerMenu->actions()) {
        const bool kind = action->data().toBool();
        action->setText(m_model->rowKindName(kind));
        action->setChecked(kind == groups);
    }
    const bool grid = m_model->isGrid();
    m_gridFrame->setVisible(grid);
    m_empty->setVisible(!grid);
    // The empty state is filled in just when it is shown; behind a visible grid its widgets keep
    // their earlier content. The icon is a pixmap in the palette's colour at this moment, not one
    // drawn anew on each paint.
    if (!grid) {
        const RoutingMatrixModel::EmptyState empty = m_model->emptyState();
        m_emptyTitle->setText(empty.title);
        m_emptyDescription->setText(empty.description);
        m_emptyIcon->setPixmap(
            ManagementStyle::symbol(empty.symbol, ManagementStyle::secondary(palette()))
                .pixmap(QSize(40, 40)));
        // Some empty states offer no refresh, and the button is then hidden.
        m_refresh->setVisible(empty.refreshAction);
        m_refresh->setText(m_model->refreshDevicesText());
        m_refresh->setAccessibleName(m_model->refreshDevicesText());
    }
    updateTableSize();
    m_corner->update();
}

void RoutingMatrixView::updateTableSize() {
    // The table is as tall as its rows, so the page's vertical scroll moves the header
    // row away with the body; only sideways scrolling belongs to the table.
    const int frame = 2 * m_table->frameWidth();
    // The sections have fixed sizes, so a product replaces a sum over the rows. A 150-px header, 8
    // rows of 30 px and a 15-px scroll bar give 405 px when the frame is 0.
    const int height = m_columnHeaders->height() +
                       m_model->rowCount() * m_rowHeaders->defaultSectionSize() +
                       m_table->horizontalScrollBar()->sizeHint().height() + frame;
    m_table->setFixedHeight(height);
    const int width = m_rowHeaders->width() +
                      m_model->columnCount() * m_columnHeaders->defaultSectionSize() + frame;
    // A maximum, not a fixed width: the table does not stretch beyond its last column, but in a
    // narrow window it shrinks and scrolls sideways.
    m_table->setMaximumWidth(width);
    // The 20 px are the frame layout's margins, 10 on each side.
    m_gridFrame->setMaximumWidth(width + 20);
    placeCorner();
}

void RoutingMatrixView::placeCorner() {
    const int frame = m_table->frameWidth();
    m_corner->move(frame, frame);
    // The corner is a child of the table next to the headers and the viewport, and has to lie
    // above them to be seen and clicked.
    m_corner->raise();
}

void RoutingMatrixView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Channel rows alone ask for this refresh; with group rows, showing the page leaves the
    // devices as they are.
    if (!m_model->rowsAreGroups())
        m_model->refreshDevicesIfEmpty();
    placeCorner();
}

bool RoutingMatrixView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_table) {
        // The corner is in no layout, so it is placed again by hand. The event itself still goes
        // on to the table.
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
            placeCorner();
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                // The keys take the same path as a mouse click, applied to the cell that has the
                // focus frame.
                m_model->clickCell(m_table->currentIndex());
                // Returning true stops the key here, so the table does not handle it as well.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}
