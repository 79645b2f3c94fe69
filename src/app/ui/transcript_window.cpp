#include "app/ui/transcript_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/app_services.h"
#include "app/application_handlers.h"
#include "app/main_window_services.h"
#include "app/ui/app_menus.h"
#include "app/ui/desktop_alert_presenter.h"
#include "app/ui/permission_gate.h"
#include "app/ui/view_services.h"
#include "app/ui/window_chrome.h"
#include "app/usage_reporter.h"
#include "model/language_manager.h"
#include "transcript/transcript_scope.h"
#include "transcript/ui/transcript_view.h"
#include "widgets/appearance_palette.h"
#include "widgets/language_text.h"
#include "widgets/symbol_icons.h"

namespace {

// The panel the transcript view will fill: the text background in the light scheme, the
// window background in the dark one.
class TranscriptArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        AppearancePalette::paintTranscriptBackground(this, false);
    }
};

}  // namespace

TranscriptWindow::TranscriptWindow(AppServices& services, AppMenus& menus, bool chatOnly,
                                   OpenSettings openSettings, QWidget* parent)
    : QMainWindow(parent), m_services(services), m_menus(menus), m_chatOnly(chatOnly) {
    setAttribute(Qt::WA_DeleteOnClose);
    WindowChrome::prepare(this, menus.isTranslucent());
    setWindowIcon(QIcon(QStringLiteral(":/app/murmelot.svg")));

    m_menus.populate(menuBar());

    m_toolbar = new QToolBar(this);
    m_toolbar->setObjectName(QStringLiteral("transcriptToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setIconSize(QSize(20, 20));
    m_toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    m_area = new TranscriptArea(this);
    m_area->setObjectName(QStringLiteral("transcriptArea"));
    m_area->setMinimumSize(m_chatOnly ? 460 : 800, 600);
    setCentralWidget(m_area);
    // Covers the transcript until recognition is allowed.
    createPermissionGate(m_services, this);

    TranscriptView::WindowActions actions;
    actions.openChatWindow = [this](const ChatWindowSelection& selection) {
        if (m_commands.openChatWindow)
            m_commands.openChatWindow(selection);
    };
    if (!m_chatOnly)
        actions.openSettings = [this] { m_menus.settingsAction()->trigger(); };
    actions.showMainWindow = [this] {
        if (m_commands.showMainWindow)
            m_commands.showMainWindow();
    };
    actions.hideMainWindow = [this] {
        if (m_commands.hideMainWindow)
            m_commands.hideMainWindow();
    };
    actions.isPinned = [this] { return isFloating(); };
    actions.setPinned = [this](bool pinned) { setFloating(pinned); };
    if (!m_chatOnly)
        actions.sidebarSheets = ViewServices::sidebarSheets(services);
    actions.alert = [this](const AlertPresenter::Alert& alert) {
        DesktopAlertPresenter([this] { return this; }).present(alert, {});
    };
    m_view = new TranscriptView(ViewServices::transcript(services), m_chatOnly, *m_toolbar,
                                std::move(actions), m_area);
    auto* areaLayout = new QVBoxLayout(m_area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(m_view);

    TranscriptWindowHooks hooks;
    hooks.chatOnly = m_chatOnly;
    hooks.openSettings = std::move(openSettings);
    hooks.selectedGroupId = [this] { return selectedGroupId(); };
    m_services.handlers().addWindow(this, std::move(hooks));

    connect(&m_services.languageManager(), &LanguageManager::interfaceLanguageChanged, this,
            &TranscriptWindow::relabel);
    connect(&m_menus, &AppMenus::translucencyChanged, this,
            [this](bool on) { WindowChrome::setTranslucent(this, on); });
}

TranscriptWindow::~TranscriptWindow() {
    if (!m_closed) {
        m_services.handlers().removeWindow(this);
    }
}

void TranscriptWindow::setSelection(std::optional<QUuid> groupId, std::optional<QUuid> channelId) {
    m_view->scope().setSelection(groupId, channelId);
}

std::optional<QUuid> TranscriptWindow::selectedGroupId() const {
    return m_view->scope().selectedGroupId();
}

std::optional<QUuid> TranscriptWindow::selectedChannelId() const {
    return m_view->scope().selectedChannelId();
}

void TranscriptWindow::setWindowCommands(WindowCommands commands) {
    m_commands = std::move(commands);
}

void TranscriptWindow::relabel() {
    const LanguageText text(m_services.languageManager());
    setWindowTitle(titleText(text.isEnglish()));
    setAccessibleName(windowTitle());
    menuBar()->setAccessibleName(text.pick(QStringLiteral("Menu bar"), QStringLiteral("菜单栏")));
    m_toolbar->setWindowTitle(text.pick(QStringLiteral("Toolbar"), QStringLiteral("工具栏")));
    m_toolbar->setAccessibleName(m_toolbar->windowTitle());
    m_area->setAccessibleName(text.pick(QStringLiteral("Transcript"), QStringLiteral("转写")));

    QAction* settings = m_menus.settingsAction();
    if (QWidget* button = m_toolbar->widgetForAction(settings)) {
        const QString name = text.pick(QStringLiteral("Settings"), QStringLiteral("设置"));
        button->setAccessibleName(name);
        button->setToolTip(name);
        const QColor tint = palette().color(QPalette::WindowText);
        static_cast<QToolButton*>(button)->setIcon(SymbolIcons::tinted(
            SymbolIcons::themeIcon(QStringLiteral("emblem-system-symbolic")), tint));
    }
}

void TranscriptWindow::toggleToolbar() {
    m_toolbar->setVisible(!m_toolbar->isVisible());
}

void TranscriptWindow::toggleSidebar() {
    m_view->toggleSidebar();
}

void TranscriptWindow::setFloating(bool floating) {
    if (isFloating() == floating) {
        return;
    }
    const bool wasVisible = isVisible();
    const bool wasActive = isActiveWindow();
    m_changingFlags = true;  // the hide that follows is no trip to the background
    setWindowFlag(Qt::WindowStaysOnTopHint, floating);
    if (wasVisible) {
        show();
    }
    if (wasActive) {
        // The operator's window stays the one in front; asked once the window system has
        // handled the hide and the show of the re-made window.
        QTimer::singleShot(0, this, [this] {
            activateWindow();
            // The window system may keep the focus on the re-made window without telling
            // Qt again, while hiding it cleared Qt's active window.
            if (QGuiApplication::focusWindow() == windowHandle() &&
                QApplication::activeWindow() != this) {
                QApplication::setActiveWindow(this);
            }
        });
    }
    m_changingFlags = false;
}

bool TranscriptWindow::isFloating() const {
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void TranscriptWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (event->spontaneous()) {
        return;
    }
    if (!m_appeared) {
        m_appeared = true;
        relabel();
        m_services.windowAppeared();
        if (!m_chatOnly) {
            m_services.mainWindowServices().mainWindowAppeared();
        }
    }
    m_services.handlers().windowShown(this);
}

void TranscriptWindow::hideEvent(QHideEvent* event) {
    QMainWindow::hideEvent(event);
    // A minimise also arrives here, as a hide sent before its state change; it is reported
    // once, with the state change.
    if (!m_closed && !m_changingFlags && !isMinimized()) {
        m_services.usageReporter().reportUsageNow();
    }
}

void TranscriptWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized()) {
        m_services.usageReporter().reportUsageNow();
    } else if (event->type() == QEvent::PaletteChange && m_appeared) {
        relabel();  // the toolbar's symbols are tinted from the palette
    }
}

void TranscriptWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (!event->isAccepted() || m_closed) {
        return;
    }
    m_closed = true;
    if (!m_chatOnly) {
        m_services.mainWindowServices().mainWindowClosed();
    }
    m_services.handlers().removeWindow(this);
    emit closed(this);
}

void TranscriptWindow::paintEvent(QPaintEvent* event) {
    WindowChrome::paintBackground(this, event);
}
