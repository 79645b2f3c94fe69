#pragma once

#include <QList>
#include <QString>

#include "platform/computer_name_source.h"

// This computer's names on the local network and its IPv4 interfaces. Nothing is cached:
// every call reads the system afresh. Nothing is reported; each function falls back as
// stated.

// The name used when the computer's own name is unavailable or blank.
inline const QString kFallbackComputerName = QStringLiteral("Murmelot-Mac");

// The user-visible name of the computer, trimmed of white space and line breaks and
// otherwise unchanged (spaces, apostrophes, any script); kFallbackComputerName when it is
// unavailable or blank. Never empty.
QString localComputerName(const ComputerNameSource& source = ComputerNameSource::system());

// `name` trimmed, every space turned into "-", and then only letters and numbers of any
// script, "-" and "_" kept. No length limit, repeated "-" stay. May be empty.
QString sanitizeHostLabel(const QString& name);

// The host name shown to the operator: the first dot-separated label of the process's host
// name followed by ".local" (a name already ending in ".local" gets it once). A blank host
// name, or one of dots only, falls back to the sanitised computer name; the result may be
// ".local" alone.
QString localHostDisplayName(const ComputerNameSource& source = ComputerNameSource::system());

// One IPv4 interface: its name ("en0", "eth0") and one address in dotted-decimal text.
struct NetworkInterfaceEntry {
    QString name;
    QString ipv4;

    friend bool operator==(const NetworkInterfaceEntry&, const NetworkInterfaceEntry&) = default;
};

// The interfaces that are up, not loopback, and carry an IPv4 address other than 0.0.0.0
// (whether the link is running is not consulted), one entry per interface name with the
// first address the system reports for it, sorted by name as plain strings ("en10" before
// "en2"). Empty when the system's list cannot be read.
QList<NetworkInterfaceEntry> activeIPv4Interfaces();
