#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

// The connections of one server in one epoll set, which the thread's event loop watches as a
// single descriptor: registering, changing and dropping a connection costs the same however
// many are held, and a wake-up hands over only the connections that are ready, at most
// kEventsPerWake of them (the rest wake it again at once, after the thread's other work).
//
// Each connection is registered under a key of the owner's choosing, handed back with its
// events. A descriptor leaves the set when it is closed; a key whose connection was dropped
// earlier in the same wake-up may still be handed over, so keys are not reused while the
// owner could mistake one connection for another (a running number, or a descriptor that is
// closed only between wake-ups).
//
// Thread rules: lives on the thread of `context`, which must outlive it; `ready` runs there.
class SocketEvents {
public:
    static constexpr int kEventsPerWake = 64;
    using Ready = std::function<void(quint64 key, quint32 events)>;

    SocketEvents(QObject* context, Ready ready);
    ~SocketEvents();
    SocketEvents(const SocketEvents&) = delete;
    SocketEvents& operator=(const SocketEvents&) = delete;

    // False when the system gave no epoll set (out of descriptors).
    bool isValid() const { return m_epoll >= 0; }
    // `events` are EPOLLIN, EPOLLOUT, EPOLLRDHUP and the like, level-triggered; EPOLLHUP and
    // EPOLLERR are always reported. False with errno set when the system refuses.
    bool add(int fd, quint64 key, quint32 events);
    bool modify(int fd, quint64 key, quint32 events);
    // Takes `fd` out of the set before it is closed: for a connection whose end stays ready
    // for good (a broken or hung-up one), which would otherwise wake every turn.
    bool remove(int fd);

private:
    void onReady();

    const Ready m_ready;
    int m_epoll = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
