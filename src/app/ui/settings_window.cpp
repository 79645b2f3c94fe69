#include "app/ui/settings_window.h"

#include "app/ui/app_menus.h"
#include "app/ui/language_text.h"
#include "app/ui/window_chrome.h"
#include "model/language_manager.h"

SettingsWindow::SettingsWindow(LanguageManager& languages, AppMenus& menus, QWidget* parent)
    : QMainWindow(parent), m_languages(languages) {
    WindowChrome::prepare(this, menus.isTranslucent());
    setWindowIcon(QIcon(QStringLiteral(":/app/murmelot.svg")));
    resize(kDefaultSize);

    m_pages = new QWidget(this);
    m_pages->setObjectName(QStringLiteral("settingsPages"));
    setCentralWidget(m_pages);

    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this,
            &SettingsWindow::relabel);
    connect(&menus, &AppMenus::translucencyChanged, this,
            [this](bool on) { WindowChrome::setTranslucent(this, on); });
    relabel();
}

void SettingsWindow::relabel() {
    const LanguageText text(m_languages);
    setWindowTitle(text.pick(QStringLiteral("Settings"), QStringLiteral("设置")));
    setAccessibleName(windowTitle());
    m_pages->setAccessibleName(windowTitle());
}

void SettingsWindow::paintEvent(QPaintEvent* event) {
    WindowChrome::paintBackground(this, event);
}
