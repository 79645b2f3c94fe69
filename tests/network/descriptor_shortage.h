#pragma once

#include <sys/resource.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

// Brings this process to the end of its descriptors, as a leak elsewhere in the application
// or a crowd would: lowers the soft limit of open files to a little above the highest
// descriptor open, then takes every one left. end() (or the destructor) gives them back and
// restores the limit.
//
// While it lasts nothing in the process can open a descriptor, so a test makes its client
// sockets first (openSocket()) and connects them during the shortage (connectTo(), which
// takes no descriptor).
//
// Nor can a thread make its event loop: Qt's event dispatcher takes a descriptor (GLib's
// wake-up eventfd) when a thread starts, and GLib ends the process when it gets none. So
// every thread that runs events during the shortage must exist, with its loop made, before
// begin(): a SerialQueue once a sync() on it has returned (the services' constructors do
// that for their queues), a SettingsStore's writer once flush() has returned (its thread is
// started by the first change, and its next write would also fail for want of a
// descriptor). Qt's thread pools (QThreadPool, QHostInfo's name lookups) make and end their
// threads as work comes and goes: nothing may hand them work during the shortage. Plain
// threads without an event loop (the console writer) need no descriptor to start.
class DescriptorShortage {
public:
    DescriptorShortage() = default;
    ~DescriptorShortage() { end(); }
    DescriptorShortage(const DescriptorShortage&) = delete;
    DescriptorShortage& operator=(const DescriptorShortage&) = delete;

    // False, with the reason in `why`, when the limit cannot be lowered or filled.
    bool begin(QString& why);
    void end();

    // True in the test run made for a shortage test alone (a shortage takes every descriptor
    // of its process, so it has a process of its own); a program's whole run skips it.
    static bool inItsOwnRun();
    // How many descriptors this process holds open.
    static int openDescriptors();
    // A blocking TCP socket, not yet connected; -1 on failure.
    static int openSocket();
    // Connects `fd` to 127.0.0.1:`port`; the system completes it from the listener's queue,
    // whether or not the server has taken it yet.
    static bool connectTo(int fd, quint16 port);
    // Runs the event loop until `fd` has delivered at least `bytes` bytes into `into` (true)
    // or is closed or the deadline passes (false).
    static bool receive(int fd, QByteArray& into, qsizetype bytes, int deadlineMs = 20000);

private:
    bool m_active = false;
    rlimit m_saved{};
    std::vector<int> m_taken;
};

// Connects a client to 127.0.0.1:`port` while the process is out of descriptors, so that it
// waits in the listener's queue, and keeps the shortage until `awaited` holds (the listener
// saying it paused) or `deadlineMs` passes, running the event loop meanwhile. Returns the
// connected socket, which the caller closes, or -1 with the reason in `why`.
int connectDuringShortage(quint16 port, const std::function<bool()>& awaited, QString& why,
                          int deadlineMs = 20000);
