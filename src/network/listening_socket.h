#pragma once

#include <QHostAddress>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/clock.h"

class QObject;
class QSocketNotifier;

// The listening side of the three servers (the LAN share, the plug-in link, the dashboard):
// a listening TCP socket whose clients are handed over as plain non-blocking descriptors,
// each with its peer's address, taken from the system's queue in rounds of a bounded size.
//
// Running out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM) is no reason to stop
// for good: accepting pauses for kPause and then resumes by itself, the waiting clients
// staying in the system's queue meanwhile, and one console line of `lineKind` says so
// (folded while the shortage lasts). A client that failed on its way in (aborted, refused by
// a firewall rule, a network gone) is skipped. Only an error of the listening socket itself
// stops it: `failed` is told once and the socket is closed.
//
// Thread rules: lives on the thread of `context`, which must outlive it; made, used and
// destroyed there. The callbacks run there; `accepted` may close this listener.
class ListeningSocket {
public:
    static constexpr std::chrono::milliseconds kPause{500};

    struct Events {
        // The owner takes the descriptor, non-blocking, close-on-exec and sending each write
        // at once (TCP_NODELAY): what goes out together must be handed over in one call.
        std::function<void(int fd, const QHostAddress& peer)> accepted;
        std::function<void(const QString& error)> failed;
    };

    // `name` starts the console line of a pause ("LAN share", "Wendrel", "Web dashboard").
    ListeningSocket(QString name, QString lineKind, Clock& clock, QObject* context, Events events);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    // Closes any socket held, then listens on `address`:`port` (local address reuse allowed;
    // the any-address takes IPv6 and IPv4 together where the system has IPv6). Returns the
    // system's description of why not.
    std::optional<QString> listen(const QHostAddress& address, quint16 port, int backlog);
    void close();

    bool isListening() const { return m_fd >= 0; }
    // The bound port; 0 when not listening.
    quint16 port() const { return m_port; }
    bool isPaused() const { return m_pause != nullptr; }

private:
    void acceptWaiting();
    void pause(int error);
    void resume();

    const QString m_name;
    const QString m_lineKind;
    Clock& m_clock;
    QObject* const m_context;
    const Events m_events;
    int m_fd = -1;
    quint16 m_port = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<Timer> m_pause;
};
