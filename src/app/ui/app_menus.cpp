/*
 * Builds one set of QAction objects and places those same objects in the menu bar of whichever
 * window asks for it. The constructor makes the actions and ties them to a posted notification, a
 * signal of this class or the stored translucency setting. populate() then builds four menus for
 * one bar and records them, and relabel() writes the texts of the actions and of the recorded
 * menus. Actions and menus start without text, so relabel() runs at the end of construction, after
 * each populate() and whenever the interface language changes.
 */
#include "app/ui/app_menus.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "model/language_manager.h"
#include "platform/notification_center.h"
#include "widgets/language_text.h"

AppMenus::AppMenus(LanguageManager& languages, NotificationCenter& notifications,
                   SettingsStore& store, QObject* parent)
    : QObject(parent),
      m_languages(languages),
      m_notifications(notifications),
      m_translucentSetting(store, kTranslucent) {
    m_addChannel = makeAction("addChannelAction");
    m_addChannel->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_addChannel, &QAction::triggered, this,
            [this] { m_notifications.post(QStringLiteral("RequestCreateChannelFromFileMenu")); });

    m_addGroup = makeAction("addGroupAction");
    m_addGroup->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    connect(m_addGroup, &QAction::triggered, this,
            [this] { m_notifications.post(QStringLiteral("RequestCreateGroupFromFileMenu")); });

    m_addNetworkSource = makeAction("addNetworkSourceAction");
    m_addNetworkSource->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N));
    connect(m_addNetworkSource, &QAction::triggered, this, [this] {
        m_notifications.post(QStringLiteral("RequestCreateNetworkSourceFromFileMenu"));
    });

    m_settings = makeAction("settingsAction");
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // On macOS Qt moves an action with a menu role into the application menu; elsewhere it stays
    // where populate() puts it. The roles of Quit and About work the same way.
    m_settings->setMenuRole(QAction::PreferencesRole);
    connect(m_settings, &QAction::triggered, this,
            [this] { m_notifications.post(QStringLiteral("OpenSettings")); });

    m_quit = makeAction("quitAction");
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    // One signal is connected straight to the other, so the action itself ends nothing: the
    // receiver of quitRequested() decides how the program quits.
    connect(m_quit, &QAction::triggered, this, &AppMenus::quitRequested);

    m_hideToolbar = makeAction("hideToolbarAction");
    m_hideToolbar->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T));
    connect(m_hideToolbar, &QAction::triggered, this, &AppMenus::toggleToolbarRequested);

    m_hideSidebar = makeAction("hideSidebarAction");
    m_hideSidebar->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    connect(m_hideSidebar, &QAction::triggered, this, &AppMenus::toggleSidebarRequested);

    m_floatOnTop = makeAction("floatOnTopAction");
    connect(m_floatOnTop, &QAction::triggered, this, &AppMenus::floatOnTopRequested);

    m_translucent = makeAction("translucentAction");
    m_translucent->setCheckable(true);
    // The stored value is read before toggled is connected, so showing it at start does not write
    // it back to the store.
    m_translucent->setChecked(m_translucentSetting.value());
    // toggled also fires when code calls setChecked(), unlike triggered, so the setting follows
    // the check mark however the mark was changed.
    connect(m_translucent, &QAction::toggled, this,
            [this](bool on) { m_translucentSetting.setValue(on); });
    // The way back from the store to the menu. If another writer stores true while the mark is
    // off, setChecked(true) runs and its toggled handler stores the same true again. If the
    // operator clicked the menu, the mark already equals the value and just the signal goes out.
    connect(&m_translucentSetting, &SettingBindingBase::changed, this, [this] {
        const bool on = m_translucentSetting.value();
        if (m_translucent->isChecked() != on) {
            m_translucent->setChecked(on);
        }
        // Emitted after the check mark is brought in line, so a listener finds the action and
        // isTranslucent() in agreement.
        emit translucencyChanged(on);
    });

    m_mainWindow = makeAction("mainWindowAction");
    connect(m_mainWindow, &QAction::triggered, this, &AppMenus::mainWindowRequested);

    m_about = makeAction("aboutAction");
    m_about->setMenuRole(QAction::AboutRole);
    connect(m_about, &QAction::triggered, this, &AppMenus::aboutRequested);

    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this, &AppMenus::relabel);
    relabel();
}

AppMenus::~AppMenus() = default;

// The action is a child of this object, not of a menu, so it outlives the windows that show it.
// The text stays empty until relabel().
QAction* AppMenus::makeAction(const char* objectName) {
    auto* action = new QAction(this);
    action->setObjectName(QString::fromLatin1(objectName));
    // Every window's menu bar holds the action, so its shortcut works in whichever
    // transcript window is active.
    action->setShortcutContext(Qt::WindowShortcut);
    return action;
}

// The menu bar owns the menus made here, while the actions are merely added to them. The order of
// the calls is the order on screen. Call it once per bar: a second call would append another four
// menus.
void AppMenus::populate(QMenuBar* menuBar) {
    BuiltMenus menus;
    menus.file = menuBar->addMenu(QString());
    menus.file->setObjectName(QStringLiteral("fileMenu"));
    menus.file->addAction(m_addChannel);
    menus.file->addAction(m_addGroup);
    menus.file->addAction(m_addNetworkSource);
    menus.file->addSeparator();
    menus.file->addAction(m_settings);
    menus.file->addSeparator();
    menus.file->addAction(m_quit);

    menus.view = menuBar->addMenu(QString());
    menus.view->setObjectName(QStringLiteral("viewMenu"));
    menus.view->addAction(m_hideToolbar);
    menus.view->addAction(m_hideSidebar);

    menus.window = menuBar->addMenu(QString());
    menus.window->setObjectName(QStringLiteral("windowMenu"));
    menus.window->addAction(m_floatOnTop);
    menus.window->addAction(m_translucent);
    menus.window->addSeparator();
    menus.window->addAction(m_mainWindow);

    menus.help = menuBar->addMenu(QString());
    menus.help->setObjectName(QStringLiteral("helpMenu"));
    menus.help->addAction(m_about);

    // The record holds QPointers, so menus destroyed along with their window turn null here
    // instead of dangling.
    m_menus.append(menus);
    relabel();
}

void AppMenus::relabel() {
    const LanguageText text(m_languages);
    // The literals hold Chinese text in UTF-8, so both variants are decoded with fromUtf8 before
    // one is picked.
    auto label = [&text](QAction* action, const char* en, const char* zh) {
        action->setText(text.pick(QString::fromUtf8(en), QString::fromUtf8(zh)));
        // Menu labels carry no mnemonic markers, so the text is the accessible name.
        action->setToolTip(action->text());
    };
    label(m_addChannel, "Add Channel...", "添加频道...");
    label(m_addGroup, "Add Group...", "添加组...");
    label(m_addNetworkSource, "Add Network Source...", "添加网络源...");
    label(m_settings, "Settings...", "设置...");
    label(m_quit, "Quit Murmelot", "退出 Murmelot");
    label(m_hideToolbar, "Hide Toolbar", "隐藏工具栏");
    label(m_hideSidebar, "Hide Sidebar", "隐藏边栏");
    label(m_floatOnTop, "Float on Top", "窗口置顶");
    label(m_translucent, "Translucent", "窗口半透明");
    label(m_mainWindow, "Murmelot", "Murmelot本窗口");
    label(m_about, "About Murmelot", "关于 Murmelot");

    auto title = [&text](QMenu* menu, const char* en, const char* zh) {
        // Null for a menu whose window is gone; the remaining menus are still titled.
        if (menu != nullptr) {
            menu->setTitle(text.pick(QString::fromUtf8(en), QString::fromUtf8(zh)));
            menu->setAccessibleName(menu->title());
        }
    };
    for (const BuiltMenus& menus : m_menus) {
        title(menus.file, "File", "文件");
        title(menus.view, "View", "显示");
        title(menus.window, "Window", "窗口");
        title(menus.help, "Help", "帮助");
    }
}
