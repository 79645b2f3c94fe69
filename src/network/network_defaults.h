#pragma once

class SettingsStore;

// Registers the defaults of the two services that listen on the local network: LAN group
// sharing on ("Murmelot.lanSharing.enabled" true, port 38383) and the plug-in link off
// ("Murmelot.wendrel.enabled" false, port 38384), both broadcast names empty. The
// application object calls it once at start-up, before anything reads these settings.
void registerNetworkDefaults(SettingsStore& store);
