#pragma once

#include <QString>
#include <optional>

// Where this computer's names come from. The system one asks the running system afresh on
// every call; tests hand the functions of local_host.h a source with fixed names.
//
// Thread rules: the system source may be called from any thread. Its computerName() may
// wait up to about a second for the host name service on the system bus, so callers on the
// main thread call it only when they apply settings, never per frame or per packet.
class ComputerNameSource {
public:
    virtual ~ComputerNameSource() = default;

    // The user-visible name of the computer as the system holds it, untrimmed: the host
    // name service's pretty host name, else its static host name (or /etc/hostname when the
    // service cannot be reached). nullopt when none can be read.
    virtual std::optional<QString> computerName() const = 0;

    // The process's host name (gethostname()), untrimmed; empty when it cannot be read.
    virtual QString processHostName() const = 0;

    static const ComputerNameSource& system();
};
