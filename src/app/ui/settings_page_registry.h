#pragma once

#include <QList>
#include <QWidget>
#include <array>
#include <functional>

#include "app/settings_section.h"
#include "automation/midi_incoming_event.h"

class APISettingsManager;
class AlertPresenter;
class AppearanceManager;
class AudioHardware;
class AutomationManager;
class BackupManager;
class ChannelManager;
class Clock;
class ComputerNameSource;
class ExportManager;
class GestureMessageManager;
class KeywordManager;
class LANGroupShareService;
class LanguageManager;
class MessageList;
class NotificationCenter;
class NotificationManager;
class PermissionService;
class RecognitionSettings;
class ServiceBrowser;
class SettingsStore;
class WebDashboardService;
class WendrelShareService;

// What the settings pages are built from: the managers and services they use, which the
// settings window picks from the composition root. The referenced objects outlive every
// page; the context itself is a temporary, so a page keeps the references it needs, never
// the context.
struct SettingsPageContext {
    SettingsStore& settings;
    Clock& clock;
    NotificationCenter& notificationCenter;
    LanguageManager& languages;  // the interface language (also stored under its key)
    AlertPresenter& alerts;      // alerts over the settings window
    ChannelManager& channelManager;
    KeywordManager& keywordManager;
    MessageList& messages;  // the transcript
    AppearanceManager& appearanceManager;
    NotificationManager& notificationManager;
    RecognitionSettings& recognitionSettings;
    AutomationManager& automationManager;
    // Lists the MIDI input sources now, through a client of its own (the rule editor's lists).
    std::function<QList<MIDIInputSourceInfo>()> listMIDIInputSources;
    GestureMessageManager& gestureManager;
    ExportManager& exportManager;
    BackupManager& backupManager;
    PermissionService& permissions;
    AudioHardware& audioHardware;
    ServiceBrowser& serviceBrowser;
    const ComputerNameSource& computerNames;
    APISettingsManager& apiSettings;
    WebDashboardService& webDashboardService;
    LANGroupShareService& lanShareService;
    WendrelShareService& wendrelShareService;
};

// Builds the page of one section as a child of `parent`. Called each time the section is
// selected: the previous page, with its state and observers, was deleted before, so a page
// starts fresh every time. The page relabels itself when the interface language changes.
using SettingsPageFactory =
    std::function<QWidget*(const SettingsPageContext& context, QWidget* parent)>;

// Which page the settings window shows for each section. A section without a factory shows
// only its title.
//
// How a view plugs in its page: give the page a factory function (a static `create` of the
// page class fits the type), and add one line to registerSettingsPages() in
// src/settings/ui/settings_pages.cpp, in the block of its section, together with its header
// in the block of the same name at the top of that file; the page's area goes into the
// VIEWS_ABOVE of the settings area (src/settings/CMakeLists.txt) so that file may include it.
// Pages build from the parts in widgets/ (SettingsPage, SettingsCard, SettingsRow,
// SettingsRowLabel, ToggleSwitch), which every area's views may use. The window reads the
// registry each time it builds a page, so tests may hand the window a registry of their own.
//
// Thread rules: main thread only.
class SettingsPageRegistry {
public:
    void setFactory(SettingsSection section, SettingsPageFactory factory);
    bool hasPage(SettingsSection section) const;
    // The section's page, or nullptr when it has none.
    QWidget* build(SettingsSection section, const SettingsPageContext& context,
                   QWidget* parent) const;

    // The application's pages, as registerSettingsPages() lists them.
    static const SettingsPageRegistry& standard();

private:
    static constexpr std::size_t kSectionCount = 9;
    std::array<SettingsPageFactory, kSectionCount> m_factories;
};

// Registers every page the application has (src/settings/ui/settings_pages.cpp).
void registerSettingsPages(SettingsPageRegistry& registry);
