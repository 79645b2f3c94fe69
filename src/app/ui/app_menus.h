#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "platform/setting_binding.h"

class LanguageManager;
class NotificationCenter;
class QAction;
class QMenu;
class QMenuBar;
class SettingsStore;

// The application's menu commands. Every transcript window shows the same QAction objects
// in its own menu bar, so a shortcut, a check mark or a label is the same wherever the
// operator looks. Labels follow the interface language at once.
//
// The create and settings commands post their request to the notification centre; the
// transcript windows act on it. The commands that act on windows are signals for the
// window layer. "Translucent" is the stored setting "Murmelot.window.translucent".
//
// Thread rules: main thread only.
class AppMenus : public QObject {
    Q_OBJECT

public:
    static inline const SettingKey<bool> kTranslucent{"Murmelot.window.translucent", false};

    AppMenus(LanguageManager& languages, NotificationCenter& notifications, SettingsStore& store,
             QObject* parent = nullptr);
    ~AppMenus() override;

    // Builds File, View, Window and Help in `menuBar` from the shared actions.
    void populate(QMenuBar* menuBar);

    QAction* addChannelAction() const { return m_addChannel; }
    QAction* addGroupAction() const { return m_addGroup; }
    QAction* addNetworkSourceAction() const { return m_addNetworkSource; }
    QAction* settingsAction() const { return m_settings; }
    QAction* quitAction() const { return m_quit; }
    QAction* hideToolbarAction() const { return m_hideToolbar; }
    QAction* hideSidebarAction() const { return m_hideSidebar; }
    QAction* floatOnTopAction() const { return m_floatOnTop; }
    QAction* translucentAction() const { return m_translucent; }
    QAction* mainWindowAction() const { return m_mainWindow; }
    QAction* aboutAction() const { return m_about; }

    bool isTranslucent() const { return m_translucentSetting.value(); }

    void relabel();

signals:
    void aboutRequested();
    void floatOnTopRequested();
    void mainWindowRequested();
    void quitRequested();
    void toggleToolbarRequested();
    void toggleSidebarRequested();
    // The stored translucency changed (from the menu or any other writer).
    void translucencyChanged(bool translucent);

private:
    QAction* makeAction(const char* objectName);

    LanguageManager& m_languages;
    NotificationCenter& m_notifications;
    SettingBinding<bool> m_translucentSetting;

    QAction* m_addChannel = nullptr;
    QAction* m_addGroup = nullptr;
    QAction* m_addNetworkSource = nullptr;
    QAction* m_settings = nullptr;
    QAction* m_quit = nullptr;
    QAction* m_hideToolbar = nullptr;
    QAction* m_hideSidebar = nullptr;
    QAction* m_floatOnTop = nullptr;
    QAction* m_translucent = nullptr;
    QAction* m_mainWindow = nullptr;
    QAction* m_about = nullptr;

    struct BuiltMenus {
        QPointer<QMenu> file;
        QPointer<QMenu> view;
        QPointer<QMenu> window;
        QPointer<QMenu> help;
    };
    QList<BuiltMenus> m_menus;
};
