#pragma once

#include <QString>

// The device key of a channel fed by a LAN sender: "lan-source:" + the sender's name,
// trimmed and lower-cased. Every place that matches a channel against a LAN sender or a
// LAN host compares the two sides through normalizedLANKey() (or lanMatchKey() for a bare
// name), so a key written by any version, in any letter case or spacing finds the same
// channel and no writer rewrites another's key.
inline constexpr const char* kLANSourcePrefix = "lan-source:";

// The key for a sender name: "lan-source:" + the name trimmed and lower-cased.
QString lanSourceKey(const QString& senderName);
// Whether a device UID names a LAN sender (begins with "lan-source:").
bool isLANSourceUID(const QString& audioDeviceUID);
// The matching key of a host, sender or channel name: case and diacritics folded, then
// only the letters and digits of every script kept ("Studio iPad" and "studio-ipad" give
// "studioipad", "导播台" stays "导播台"). Empty when nothing is left.
QString lanMatchKey(const QString& name);
// The comparable form of a key or of a bare sender name: the "lan-source:" prefix (in any
// letter case, repeated or not) exactly once, followed by lanMatchKey() of the rest.
QString normalizedLANKey(const QString& keyOrName);
