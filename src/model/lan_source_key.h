#pragma once

#include <QString>

// The device key of a channel fed by a LAN sender: "lan-source:" + the sender's name,
// trimmed and lower-cased. Every place that matches a channel against a LAN sender
// compares the two sides through normalizedLANKey(), so a key written by any version or
// in any letter case finds the same channel.
inline constexpr const char* kLANSourcePrefix = "lan-source:";

// The key for a sender name: "lan-source:" + the name trimmed and lower-cased.
QString lanSourceKey(const QString& senderName);
// Whether a device UID names a LAN sender (begins with "lan-source:").
bool isLANSourceUID(const QString& audioDeviceUID);
// The comparable form of a key or of a bare sender name: trimmed, lower-cased, with the
// "lan-source:" prefix (in any letter case) always present exactly once.
QString normalizedLANKey(const QString& keyOrName);
