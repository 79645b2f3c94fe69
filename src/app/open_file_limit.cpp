/*
 * Reads both limits, works out the target and writes back only the soft one; the hard limit is
 * passed on unchanged.
 */
#include "app/open_file_limit.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

std::optional<QString> OpenFileLimit::raise() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    // A hard limit of 4096 gives 4096; an unlimited one gives 65536.
    const rlim_t wanted =
        limit.rlim_max == RLIM_INFINITY ? kCeiling : std::min(limit.rlim_max, kCeiling);
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted)
        return std::nullopt;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt;
}
