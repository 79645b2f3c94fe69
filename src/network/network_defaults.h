#pragma once

class SettingsStore;

// Registers the defaults of the two services that listen on the local network: LAN group
// sharing on ("Murmelot.lanSharing.enabled" true, port 38383) and the plug-in link off
// ("Murmelot.wendrel.enabled" false, port 38384), both broadcast names empty, and the
// sharing page's interface choice "Murmelot.lanSharing.interfaceName" empty (automatic).
// Registered values are fall-backs only; nothing is written to the settings file. The
// composition root calls it first, before anything reads these settings.
void registerNetworkDefaults(SettingsStore& store);
