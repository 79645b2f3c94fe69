/*
 * Offers frames from the front of the queue to the socket in one gathered write, then removes
 * exactly the bytes the system took, leaving a partly sent frame in front with its offset.
 */
#include "network/frame_queue.h"

#include <sys/socket.h>
#include <sys/uio.h>

FrameQueue::Sent FrameQueue::sendSome(int fd) {
    iovec parts[kFramesPerWrite];
    int count = 0;
    size_t offered = 0;
    for (auto frame = frames.cbegin(); frame != frames.cend() && count < kFramesPerWrite;
         ++frame, ++count) {
        const qsizetype from = count == 0 ? sentOfFirst : 0;
        parts[count].iov_base = const_cast<char*>(frame->constData() + from);
        parts[count].iov_len = size_t(frame->size() - from);
        offered += parts[count].iov_len;
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    const ssize_t taken = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (taken < 0)
        return {taken, false};
    // With frames of 10 and 20 bytes, an offset of 4 and 15 bytes taken, the first frame's last 6
    // go and 9 becomes the offset into the second.
    for (qsizetype left = taken; left > 0;) {
        const qsizetype rest = frames.front().size() - sentOfFirst;
        if (left < rest) {
            sentOfFirst += left;
            break;
        }
        left -= rest;
        frames.pop_front();
        sentOfFirst = 0;
    }
    return {taken, size_t(taken) == offered};
}
