#pragma once

#include <sys/resource.h>

#include <QString>
#include <optional>

// The open-file limit the application asks for at start: the listeners size their slots from
// the soft limit, which a default session sets far below what the system allows.
class OpenFileLimit {
public:
    // The soft limit is raised no further than this, however high the hard limit is.
    static constexpr rlim_t kCeiling = 65536;

    // Raises the soft limit of open files to the hard limit (at most kCeiling); a soft limit
    // already at or above that is left alone. Returns the error text when the system refuses.
    // Call once at start, before any thread or listener starts.
    static std::optional<QString> raise();
};
