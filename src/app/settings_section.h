#pragma once

#include <QList>
#include <QString>

// The sections of the settings window, in the order of its section list.
enum class SettingsSection {
    general,
    channels,
    keywords,
    automation,
    permissions,
    gestures,
    api,
    sharing,
    exportBackup,
};

// Every section, in list order.
const QList<SettingsSection>& allSettingsSections();
// The section's title in the interface language (`english` or Chinese).
QString settingsSectionTitle(SettingsSection section, bool english);
// The symbol name of the section's list row.
QString settingsSectionSymbol(SettingsSection section);
// A stable ASCII name ("general", "exportBackup"), for object names and logs.
QString settingsSectionKey(SettingsSection section);
