#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <cstddef>
#include <deque>

// Frames waiting for a non-blocking socket, oldest first, the first already sent up to
// `sentOfFirst` bytes. The servers hand them to the system with one sendmsg() for many frames,
// so that what is made in one turn leaves together on a socket that sends each write at once.
struct FrameQueue {
    std::deque<QByteArray> frames;
    qsizetype sentOfFirst = 0;

    static constexpr int kFramesPerWrite = 64;

    struct Sent {
        // What sendmsg() returned: the bytes the system took, or -1 with errno set.
        ssize_t taken = 0;
        // Every byte offered was taken: another call may take more.
        bool all = false;
    };
    // One sendmsg() of up to kFramesPerWrite frames from the front (MSG_NOSIGNAL,
    // MSG_DONTWAIT); drops what the system took. Not called when empty.
    Sent sendSome(int fd);
};
