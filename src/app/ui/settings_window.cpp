#include "app/ui/settings_window.h"

#include <QEvent>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/app_menus.h"
#include "app/ui/desktop_alert_presenter.h"
#include "app/ui/window_chrome.h"
#include "model/language_manager.h"
#include "widgets/language_text.h"
#include "widgets/settings_page.h"
#include "widgets/symbol_icons.h"

namespace {

constexpr int kToolbarIconSize = 20;
constexpr int kToolbarSpacing = 14;

int rowOf(SettingsSection section) {
    return static_cast<int>(allSettingsSections().indexOf(section));
}

}  // namespace

SettingsWindow::SettingsWindow(AppServices& services, AppMenus& menus,
                               const SettingsPageRegistry& pages, QWidget* parent)
    : QMainWindow(parent),
      m_services(services),
      m_pages(pages),
      m_alerts(std::make_unique<DesktopAlertPresenter>([this] { return this; })) {
    WindowChrome::prepare(this, menus.isTranslucent());
    setWindowIcon(QIcon(QStringLiteral(":/app/murmelot.svg")));
    setMinimumSize(kMinimumSize);
    resize(kDefaultSize);

    m_state = new SettingsWindowState(services.settings(), services.notificationCenter(), this);

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("settingsToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setVisible(false);
    m_toolbar->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
    auto* spacer = new QWidget(m_toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_toolbar->addWidget(spacer);
    m_layoutToggle = new QToolButton(m_toolbar);
    m_layoutToggle->setObjectName(QStringLiteral("settingsLayoutToggle"));
    m_layoutToggle->setAutoRaise(true);
    m_layoutToggleAction = m_toolbar->addWidget(m_layoutToggle);
    auto* gap = new QWidget(m_toolbar);
    gap->setFixedWidth(kToolbarSpacing);
    m_toolbar->addWidget(gap);
    m_addButton = new QToolButton(m_toolbar);
    m_addButton->setObjectName(QStringLiteral("settingsAddButton"));
    m_addButton->setAutoRaise(true);
    m_addAction = m_toolbar->addWidget(m_addButton);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    // The bar stays in place, empty on the pages without buttons, so that the section list
    // and the page never move under the pointer when the section changes.
    m_toolbar->setMinimumHeight(m_toolbar->sizeHint().height());

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("settingsSplitter"));
    m_splitter->setChildrenCollapsible(false);
    m_sections = new QListWidget(m_splitter);
    m_sections->setObjectName(QStringLiteral("settingsSectionList"));
    m_sections->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sections->setMinimumWidth(kListMinimumWidth);
    m_sections->setMaximumWidth(kListMaximumWidth);
    m_sections->setIconSize(QSize(16, 16));
    for (SettingsSection section : allSettingsSections()) {
        auto* item = new QListWidgetItem(m_sections);
        item->setData(Qt::UserRole, settingsSectionKey(section));
    }
    m_pageHost = new QWidget(m_splitter);
    m_pageHost->setObjectName(QStringLiteral("settingsPages"));
    m_pageLayout = new QVBoxLayout(m_pageHost);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    m_splitter->addWidget(m_sections);
    m_splitter->addWidget(m_pageHost);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({kListWidth, kDefaultSize.width() - kListWidth});
    setCentralWidget(m_splitter);

    connect(m_sections, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < allSettingsSections().size())
            m_state->select(allSettingsSections().at(row));
    });
    // The selection cannot be cleared: a click beside the rows selects the current row again.
    connect(m_sections, &QListWidget::itemSelectionChanged, this, [this] {
        if (m_sections->selectedItems().isEmpty())
            syncSelection();
    });
    connect(m_layoutToggle, &QToolButton::clicked, m_state, &SettingsWindowState::toggleLayout);
    connect(m_addButton, &QToolButton::clicked, m_state, &SettingsWindowState::pressAdd);
    connect(m_state, &SettingsWindowState::selectedSectionChanged, this, [this] {
        syncSelection();
        buildPage();
        updateToolbar();
    });
    connect(m_state, &SettingsWindowState::channelsMatrixLayoutChanged, this,
            &SettingsWindow::updateToolbar);
    connect(m_state, &SettingsWindowState::showingChannelAddMenuChanged, this,
            [this] { showAddChooser(m_state->showingChannelAddMenu()); });
    connect(&services.languageManager(), &LanguageManager::interfaceLanguageChanged, this,
            &SettingsWindow::relabel);
    connect(&menus, &AppMenus::translucencyChanged, this,
            [this](bool on) { WindowChrome::setTranslucent(this, on); });

    syncSelection();
    buildPage();
    updateSectionIcons();
    relabel();
}

SettingsWindow::~SettingsWindow() {
    // The page may observe the window's state and services: it goes before them.
    delete m_page;
    m_page = nullptr;
}

void SettingsWindow::relabel() {
    const LanguageText text(m_services.languageManager());
    setWindowTitle(text.pick(QStringLiteral("Settings"), QStringLiteral("设置")));
    setAccessibleName(windowTitle());
    m_pageHost->setAccessibleName(windowTitle());
    m_sections->setAccessibleName(text.pick(QStringLiteral("Sections"), QStringLiteral("分区")));
    m_toolbar->setWindowTitle(text.pick(QStringLiteral("Toolbar"), QStringLiteral("工具栏")));
    m_toolbar->setAccessibleName(m_toolbar->windowTitle());
    for (int row = 0; row < m_sections->count(); ++row) {
        const QString title = settingsSectionTitle(allSettingsSections().at(row), text.isEnglish());
        m_sections->item(row)->setText(title);
        m_sections->item(row)->setData(Qt::AccessibleTextRole, title);
    }
    if (m_placeholder)
        static_cast<SettingsPage*>(m_page)->setTitle(
            settingsSectionTitle(m_state->selectedSection(), text.isEnglish()));
    if (m_addMenu) {
        const auto& chooser = SettingsWindowState::addChooserActions();
        for (QAction* action : m_addMenu->actions()) {
            const QVariant index = action->property("chooserIndex");
            if (index.isValid() && index.toInt() < chooser.size())
                action->setText(text.pick(chooser.at(index.toInt()).english,
                                          chooser.at(index.toInt()).chinese));
        }
    }
    updateToolbar();
}

void SettingsWindow::syncSelection() {
    const int row = rowOf(m_state->selectedSection());
    if (m_sections->currentRow() != row)
        m_sections->setCurrentRow(row);
    if (m_sections->item(row) && !m_sections->item(row)->isSelected())
        m_sections->item(row)->setSelected(true);
}

void SettingsWindow::buildPage() {
    if (m_page) {
        m_pageLayout->removeWidget(m_page);
        delete m_page;
        m_page = nullptr;
    }
    const SettingsSection section = m_state->selectedSection();
    AppServices& root = m_services;
    const SettingsPageContext context{
        .settings = root.settings(),
        .clock = root.clock(),
        .notificationCenter = root.notificationCenter(),
        .languages = root.languageManager(),
        .alerts = *m_alerts,
        .channelManager = root.channelManager(),
        .keywordManager = root.keywordManager(),
        .messages = root.messages(),
        .appearanceManager = root.appearanceManager(),
        .notificationManager = root.notificationManager(),
        .recognitionSettings = root.recognitionSettings(),
        .automationManager = root.automationManager(),
        .listMIDIInputSources = [root = &root] { return root->listMIDIInputSources(); },
        .gestureManager = root.gestureManager(),
        .exportManager = root.exportManager(),
        .backupManager = root.backupManager(),
        .permissions = root.permissions(),
        .audioHardware = root.audioHardware(),
        .serviceBrowser = root.serviceBrowser(),
        .computerNames = root.computerNames(),
        .apiSettings = root.apiSettings(),
        .webDashboardService = root.webDashboardService(),
        .lanShareService = root.lanShareService(),
        .wendrelShareService = root.wendrelShareService(),
    };
    m_page = m_pages.build(section, context, m_pageHost);
    m_placeholder = m_page == nullptr;
    if (m_placeholder) {
        auto* page = new SettingsPage(SettingsPage::Placement::centered, m_pageHost);
        page->setTitle(
            settingsSectionTitle(section, LanguageText(m_services.languageManager()).isEnglish()));
        m_page = page;
    }
    m_page->setProperty("settingsSection", settingsSectionKey(section));
    m_pageLayout->addWidget(m_page);
    m_page->show();
}

void SettingsWindow::updateToolbar() {
    const LanguageText text(m_services.languageManager());
    const QColor tint = palette().color(QPalette::WindowText);
    m_layoutToggleAction->setVisible(m_state->showsLayoutToggle());
    m_addAction->setVisible(m_state->hasToolbar());
    m_layoutToggle->setIcon(SymbolIcons::symbol(m_state->layoutToggleSymbol(), tint));
    m_layoutToggle->setProperty("symbolName", m_state->layoutToggleSymbol());
    m_layoutToggle->setToolTip(m_state->layoutToggleToolTip(text.isEnglish()));
    m_layoutToggle->setAccessibleName(m_layoutToggle->toolTip());
    m_addButton->setIcon(SymbolIcons::symbol(SettingsWindowState::kAddButtonSymbol, tint));
    m_addButton->setProperty("symbolName", SettingsWindowState::kAddButtonSymbol);
    m_addButton->setAccessibleName(text.pick(QStringLiteral("Add"), QStringLiteral("添加")));
}

void SettingsWindow::updateSectionIcons() {
    // Grey on the list; on the selected row's highlight the grey would vanish, so there the
    // icon takes the highlighted text's colour.
    const QColor tint = palette().color(QPalette::PlaceholderText);
    const QColor selected = palette().color(QPalette::HighlightedText);
    for (int row = 0; row < m_sections->count(); ++row)
        m_sections->item(row)->setIcon(SymbolIcons::selectableSymbol(
            settingsSectionSymbol(allSettingsSections().at(row)), tint, selected));
}

void SettingsWindow::showAddChooser(bool showing) {
    if (!showing) {
        if (m_addMenu && m_addMenu->isVisible())
            m_addMenu->close();
        return;
    }
    if (m_addMenu)
        return;
    const LanguageText text(m_services.languageManager());
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("settingsAddChooser"));
    const auto& actions = SettingsWindowState::addChooserActions();
    for (int i = 0; i < actions.size(); ++i) {
        if (actions.at(i).isCancel())
            menu->addSeparator();
        QAction* action = menu->addAction(text.pick(actions.at(i).english, actions.at(i).chinese));
        action->setProperty("chooserIndex", i);
        connect(action, &QAction::triggered, m_state, [this, i] { m_state->chooseAddAction(i); });
    }
    menu->setAccessibleName(m_addButton->accessibleName());
    // The menu hides before it reports the chosen action; the choice still arrives.
    connect(menu, &QMenu::aboutToHide, this, [this, menu] {
        m_addMenu = nullptr;
        m_state->dismissAddChooser();
        menu->deleteLater();
    });
    m_addMenu = menu;
    menu->popup(m_addButton->mapToGlobal(QPoint(0, m_addButton->height())));
}

void SettingsWindow::paintEvent(QPaintEvent* event) {
    WindowChrome::paintBackground(this, event);
}

void SettingsWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        updateSectionIcons();
        updateToolbar();
    }
}
