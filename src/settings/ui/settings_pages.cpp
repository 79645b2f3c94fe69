// The application's settings pages. One block per section, in list order, both here and in
// registerSettingsPages(): a view that brings a page adds its header and its line to the
// block of its section only, so pages from different areas never touch the same lines.
// Example line: registry.setFactory(SettingsSection::api, &ApiSettingsPage::create);

#include "app/ui/settings_page_registry.h"

// general

// channels

// keywords

// automation

// permissions

// gestures
#include "app/app_services.h"
#include "app/ui/symbol_icons.h"
#include "gesture/ui/gesture_settings_page.h"

// api

// sharing

// exportBackup

void registerSettingsPages(SettingsPageRegistry& registry) {
    // general

    // channels

    // keywords

    // automation

    // permissions

    // gestures
    registry.setFactory(SettingsSection::gestures,
                        [](const SettingsPageContext& context, QWidget* parent) -> QWidget* {
                            return new GestureSettingsPage(
                                context.services.gestureManager(), context.languages,
                                qOverload<const QString&, const QColor&>(&SymbolIcons::symbol),
                                parent);
                        });

    // api

    // sharing

    // exportBackup

    (void)registry;
}
