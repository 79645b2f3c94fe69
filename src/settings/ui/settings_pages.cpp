// The application's settings pages. One block per section, in list order, both here and in
// registerSettingsPages(): a view that brings a page adds its header and its line to the
// block of its section only, so pages from different areas never touch the same lines.
// Example line: registry.setFactory(SettingsSection::api, &ApiSettingsPage::create);

#include "app/ui/settings_page_registry.h"

// general
#include "settings/ui/general_settings_page.h"

// channels
#include "management/ui/channels_page.h"

// keywords
#include "management/ui/keyword_management_view.h"

// automation
#include "automation/ui/automation_page.h"

// permissions
#include "settings/ui/permissions_settings_page.h"

// gestures
#include "gesture/ui/gesture_settings_page.h"
#include "widgets/symbol_icons.h"

// api
#include "settings/ui/api_settings_page.h"

// sharing
#include "settings/ui/sharing_settings_page.h"

// exportBackup
#include "backup/ui/export_backup_settings_view.h"

// Stores one page-building function per section; no page is built here. A class whose static
// create() already has the factory signature is passed directly, while the others get a lambda
// that picks their constructor arguments out of the context. The lambdas capture nothing, so they
// depend only on the context and parent given in the call.
void registerSettingsPages(SettingsPageRegistry& registry) {
    // general
    registry.setFactory(SettingsSection::general, &GeneralSettingsPage::create);

    // channels
    registry.setFactory(
        SettingsSection::channels,
        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
            // The inner braces form the constructor's first argument by position, so the order of
            // these eight values must follow that type's own order.
            return new ChannelsPage(
                {context.channelManager, context.languages, context.settings, context.audioHardware,
                 context.serviceBrowser, context.clock, context.alerts, context.notificationCenter},
                parent);
        });

    // keywords
    registry.setFactory(SettingsSection::keywords,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            // This page takes single objects instead of the whole context, so a
                            // new dependency has to be added both to its constructor and to this
                            // call.
                            return new KeywordManagementView(context.keywordManager,
                                                             context.settings, context.alerts,
                                                             context.notificationCenter, parent);
                        });

    // automation
    registry.setFactory(SettingsSection::automation,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            // The channel manager is handed over as a pointer, while the other
                            // arguments go in just as the context holds them.
                            return new AutomationPage(context.automationManager,
                                                      &context.channelManager, context.settings,
                                                      context.notificationCenter,
                                                      context.listMIDIInputSources, parent);
                        });

    // permissions
    registry.setFactory(SettingsSection::permissions, &PermissionsSettingsPage::create);

    // gestures
    registry.setFactory(SettingsSection::gestures,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            // The symbol function itself is an argument here. Its name is
                            // overloaded, so qOverload has to pick the version taking a name and a
                            // colour.
                            return new GestureSettingsPage(
                                context.gestureManager, context.languages,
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
            // The managers travel as one group, again filled by position; the message list,
            // settings and alerts follow as separate arguments, so a new manager belongs inside
            // the braces and in the matching place of Managers.
            return new ExportBackupSettingsView(
                ExportBackupPageState::Managers{context.exportManager, context.backupManager,
                                                context.channelManager, context.keywordManager,
                                                context.languages, context.automationManager,
                                                context.appearanceManager},
                context.messages, context.settings, context.alerts, parent);
        });
}
