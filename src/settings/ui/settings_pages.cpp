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

    // api

    // sharing

    // exportBackup

    (void)registry;
}
