#pragma once

#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <memory>

#include "app/ui/settings_page_registry.h"

class AppMenus;
class AppServices;
class DesktopAlertPresenter;
class QAction;
class QListWidget;

class QSplitter;
class QToolBar;
class QToolButton;
class QVBoxLayout;
class SettingsWindowState;

// The one settings window: the list of the nine sections on the left, the page of the
// selected section on the right, and a toolbar with the add button (and, on the channels
// page, the layout toggle) for the channels, keywords and automation pages.
//
// The page is built anew from the registry each time its section is selected; the previous
// page is deleted first, with its state and its observers. A section without a page shows
// its title alone.
//
// Thread rules: main thread only. `services` and `pages` outlive the window.
class SettingsWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{800, 680};
    static constexpr QSize kMinimumSize{800, 600};
    static constexpr int kListMinimumWidth = 180;
    static constexpr int kListWidth = 220;
    static constexpr int kListMaximumWidth = 260;

    SettingsWindow(AppServices& services, AppMenus& menus,
                   const SettingsPageRegistry& pages = SettingsPageRegistry::standard(),
                   QWidget* parent = nullptr);
    ~SettingsWindow() override;

    SettingsWindowState& state() const { return *m_state; }
    // The page on show (the title-only page for a section without one).
    QWidget* currentPage() const { return m_page; }
    // The add chooser while it is open, else null.
    QMenu* addChooser() const { return m_addMenu; }

    void relabel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildPage();
    void updateToolbar();
    void updateSectionIcons();
    void syncSelection();
    void showAddChooser(bool showing);

    AppServices& m_services;
    const SettingsPageRegistry& m_pages;
    std::unique_ptr<DesktopAlertPresenter> m_alerts;
    SettingsWindowState* m_state = nullptr;
    QToolBar* m_toolbar = nullptr;
    QToolButton* m_layoutToggle = nullptr;
    QToolButton* m_addButton = nullptr;
    QAction* m_layoutToggleAction = nullptr;
    QAction* m_addAction = nullptr;
    QSplitter* m_splitter = nullptr;
    QListWidget* m_sections = nullptr;
    QWidget* m_pageHost = nullptr;
    QVBoxLayout* m_pageLayout = nullptr;
    QWidget* m_page = nullptr;
    bool m_placeholder = false;
    QPointer<QMenu> m_addMenu;
};
