/*
 * Keeps the key, both titles and the symbol of each settings section in one table whose row order
 * is also the list order, so a new section needs a row here as well as its enumerator.
 */
#include "app/settings_section.h"

namespace {

struct SectionInfo {
    SettingsSection section;
    const char* key;
    const char* english;
    const char* chinese;
    const char* symbol;
};

const SectionInfo kSections[] = {
    {SettingsSection::general, "general", "General", "通用", "gearshape"},
    {SettingsSection::channels, "channels", "Channels", "频道", "waveform"},
    {SettingsSection::keywords, "keywords", "Keywords", "关键词", "key"},
    {SettingsSection::automation, "automation", "Automation", "自动化", "wand.and.stars"},
    {SettingsSection::permissions, "permissions", "Permissions", "权限", "lock.shield"},
    {SettingsSection::gestures, "gestures", "Gestures", "手势", "hand.raised"},
    {SettingsSection::api, "api", "HTTP Service", "HTTP服务", "network"},
    {SettingsSection::sharing, "sharing", "Sharing", "共享", "antenna.radiowaves.left.and.right"},
    {SettingsSection::exportBackup, "exportBackup", "Export & Backup", "导出与备份",
     "square.and.arrow.up"},
};

// Matches by value, so rows may be moved without breaking a lookup; a section without a row falls
// back to the first one, general.
const SectionInfo& info(SettingsSection section) {
    for (const SectionInfo& entry : kSections)
        if (entry.section == section)
            return entry;
    return kSections[0];
}

}  // namespace

const QList<SettingsSection>& allSettingsSections() {
    // Built on the first call and then shared, so the returned reference stays valid between
    // calls.
    static const QList<SettingsSection> sections = [] {
        QList<SettingsSection> list;
        for (const SectionInfo& entry : kSections)
            list.append(entry.section);
        return list;
    }();
    return sections;
}

QString settingsSectionTitle(SettingsSection section, bool english) {
    const SectionInfo& entry = info(section);
    // The Chinese titles need UTF-8; the symbols and keys are plain ASCII, for which Latin-1 is
    // enough.
    return QString::fromUtf8(english ? entry.english : entry.chinese);
}

QString settingsSectionSymbol(SettingsSection section) {
    return QString::fromLatin1(info(section).symbol);
}

QString settingsSectionKey(SettingsSection section) {
    return QString::fromLatin1(info(section).key);
}
