// The application's settings pages. One block per section, in list order, both here and in
// registerSettingsPages(): a view that brings a page adds its header and its line to the
// block of its section only, so pages from different areas never touch the same lines.
// Example line: registry.setFactory(SettingsSection::api, &ApiSettingsPage::create);

#include "app/ui/settings_page_registry.h"

// general
#include "settings/ui/general_settings_page.h"

// channels
#include "app/app_services.h"
#include "management/ui/channels_page.h"

// keywords
#include "app/app_services.h"
#include "management/ui/keyword_management_view.h"

// automation
#include "app/app_services.h"
#include "automation/ui/automation_page.h"

// permissions
#include "settings/ui/permissions_settings_page.h"

// gestures
#include "app/app_services.h"
#include "gesture/ui/gesture_settings_page.h"
#include "platform/ui/symbol_icons.h"

// api
#include "settings/ui/api_settings_page.h"

// sharing
#include "settings/ui/sharing_settings_page.h"

// exportBackup
#include "backup/ui/export_backup_settings_view.h"

void registerSettingsPages(SettingsPageRegistry& registry) {
    // general
    registry.setFactory(SettingsSection::general, &GeneralSettingsPage::create);

    // channels
    registry.setFactory(SettingsSection::channels,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            AppServices& services = context.services;
                            return new ChannelsPage(
                                {services.channelManager(), context.languages, services.settings(),
                                 services.audioHardware(), services.serviceBrowser(),
                                 services.clock(), context.alerts, services.notificationCenter()},
                                parent);
                        });

    // keywords
    registry.setFactory(SettingsSection::keywords,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            AppServices& services = context.services;
                            return new KeywordManagementView(services.keywordManager(),
                                                             services.settings(), context.alerts,
                                                             services.notificationCenter(), parent);
                        });

    // automation
    registry.setFactory(SettingsSection::automation,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            AppServices& services = context.services;
                            return new AutomationPage(
                                services.automationManager(), &services.channelManager(),
                                services.settings(), services.notificationCenter(),
                                [root = &services] { return root->listMIDIInputSources(); },
                                parent);
                        });

    // permissions
    registry.setFactory(SettingsSection::permissions, &PermissionsSettingsPage::create);

    // gestures
    registry.setFactory(SettingsSection::gestures,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            return new GestureSettingsPage(
                                context.services.gestureManager(), context.languages,
                                qOverload<const QString&, const QColor&>(&SymbolIcons::symbol),
                                parent);
                        });

    // api
    registry.setFactory(SettingsSection::api, &ApiSettingsPage::create);

    // sharing
    registry.setFactory(SettingsSection::sharing, &SharingSettingsPage::create);

    // exportBackup
    registry.setFactory(
        SettingsSection::exportBackup,
        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
            AppServices& root = context.services;
            return new ExportBackupSettingsView(
                ExportBackupPageState::Managers{root.exportManager(), root.backupManager(),
                                                root.channelManager(), root.keywordManager(),
                                                root.languageManager(), root.automationManager(),
                                                root.appearanceManager()},
                root.messages(), root.settings(), context.alerts, parent);
        });
}
