#include "platform/termination_signal_notifier.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace {

// The write end, read by the handler; -1 while no notifier is installed.
volatile sig_atomic_t g_writeEnd = -1;

void onTerminationSignal(int signalNumber) {
    const int saved = errno;
    const int fd = g_writeEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        // Non-blocking: with the pipe full, the quit is already on its way.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Installs `handler` for the signal and keeps the action it replaces in `previous`.
bool setHandler(int signalNumber, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signalNumber, &action, previous) == 0;
}

// Whether the signal is ignored now (as nohup leaves SIGHUP for the programs it starts).
bool isIgnored(int signalNumber) {
    struct sigaction current = {};
    return sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

TerminationSignalNotifier::TerminationSignalNotifier(QObject* parent) : QObject(parent) {
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignalNotifier::drain);
    g_writeEnd = m_pipe[1];
    m_installed = true;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        // Someone who started us with SIGHUP ignored wants the program to outlive its
        // terminal; that choice is kept.
        if (signalNumber == SIGHUP && isIgnored(SIGHUP))
            continue;
        Handled handled{signalNumber, {}, false};
        handled.installed = setHandler(signalNumber, onTerminationSignal, &handled.previous);
        m_installed = m_installed && handled.installed;
        m_handled.push_back(handled);
    }
}

TerminationSignalNotifier::~TerminationSignalNotifier() {
    for (Handled& handled : m_handled) {
        if (handled.installed)
            sigaction(handled.signalNumber, &handled.previous, nullptr);
    }
    g_writeEnd = -1;
    m_notifier.reset();
    for (int& fd : m_pipe) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

void TerminationSignalNotifier::drain() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t count = ::read(m_pipe[0], bytes, sizeof bytes);
        if (count <= 0) {
            return;
        }
        for (ssize_t i = 0; i < count; ++i) {
            emit terminationRequested(bytes[i]);
        }
    }
}
