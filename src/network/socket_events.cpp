/*
 * Lets a single Qt notifier watch many descriptors: they join an epoll set, whose own descriptor
 * becomes readable when one of them has events. The caller's key is stored with each descriptor
 * and returns to the callback beside the event bits.
 */
#include "network/socket_events.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <QSocketNotifier>

SocketEvents::SocketEvents(QObject* context, Ready ready)
    : m_ready(std::move(ready)), m_epoll(::epoll_create1(EPOLL_CLOEXEC)) {
    // Without an epoll descriptor there is no notifier, and add(), modify() and remove() return
    // false.
    if (m_epoll < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_epoll, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, context, [this] { onReady(); });
}

SocketEvents::~SocketEvents() {
    // The notifier goes first, so it never watches a closed descriptor.
    m_notifier.reset();
    if (m_epoll >= 0)
        ::close(m_epoll);
}

bool SocketEvents::add(int fd, quint64 key, quint32 events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return m_epoll >= 0 && ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

bool SocketEvents::modify(int fd, quint64 key, quint32 events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    return m_epoll >= 0 && ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event) == 0;
}

bool SocketEvents::remove(int fd) {
    return m_epoll >= 0 && ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr) == 0;
}

void SocketEvents::onReady() {
    epoll_event events[kEventsPerWake];
    // The zero timeout keeps the event loop from blocking. A failed wait gives -1, and the loop
    // below then does nothing.
    const int count = ::epoll_wait(m_epoll, events, kEventsPerWake, 0);
    for (int i = 0; i < count; ++i)
        m_ready(events[i].data.u64, events[i].events);
}
