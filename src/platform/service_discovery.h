#pragma once

#include <QString>

#include "platform/murmelot_error.h"

// What an advertisement, a browse or a resolve reports about itself.
enum class ServiceDiscoveryState {
    // The advertisement is published, the browse is running or the resolve has an answer.
    ready,
    // It could not be done (no daemon, a refused name or type, a daemon that went away);
    // the report carries the error. An advertisement or browse that failed because the
    // daemon is missing is retried by the real layer when a daemon appears, and then
    // reports ready.
    failed,
};

// The domain and codes of service discovery errors.
struct ServiceDiscoveryError {
    static constexpr const char* kDomain = "ServiceDiscovery";

    enum Code {
        // No discovery daemon is reachable (not installed, not started or gone).
        daemonNotRunning = 1,
        // The daemon refused the name, type or request.
        refused = 2,
        // Anything else the daemon reported.
        failure = 3,
        // The service disappeared or did not answer before a resolve finished.
        notFound = 4,
    };

    static MurmelotError make(Code code, const QString& description);
};

// A running advertisement, browse or resolve. Destroying the handle cancels it.
class ServiceDiscoveryHandle {
public:
    virtual ~ServiceDiscoveryHandle() = default;

    // Withdraws the advertisement, ends the browse or abandons the resolve. After cancel()
    // returns no handler call starts; one already running on the context's thread (when
    // cancel() comes from another thread) finishes. Safe from any thread, more than once.
    virtual void cancel() = 0;
};
