#include "network/lan_source_browser.h"

#include <QPointer>
#include <QTcpSocket>
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

#include "model/lan_source_key.h"
#include "network/lan_frame_reader.h"
#include "platform/console.h"
#include "platform/console_condition_line.h"
#include "platform/free_memory.h"
#include "platform/main_thread.h"
#include "platform/peer_text.h"
#include "platform/serial_queue.h"

namespace {
// What a link's socket buffers before the link takes it: the budget then sees every byte
// a host sends within this much.
constexpr qint64 kSocketReadBuffer = 256 * 1024;
constexpr qint64 kReadChunk = 64 * 1024;
const QString kHostSource = QStringLiteral("局域网主机");

// What a block of `bytes` takes from the allocator, its bookkeeping included; erring high.
qint64 heapBlock(qint64 bytes) {
    return bytes <= 0 ? 0 : std::max<qint64>(32, (bytes + 8 + 15) & ~qint64(15));
}

qint64 heapBytes(const QString& text) {
    return text.isNull() ? 0 : heapBlock(32 + (text.capacity() + 1) * qint64(sizeof(QChar)));
}

template <typename T>
qint64 arrayBytes(const QList<T>& list) {
    return list.capacity() == 0 ? 0 : heapBlock(32 + list.capacity() * qint64(sizeof(T)));
}

// What one group's strings and lists take beyond its place in its list.
qint64 groupBytes(const LANSharedGroup& group) {
    qint64 bytes = heapBytes(group.id) + heapBytes(group.name) + arrayBytes(group.channels) +
                   arrayBytes(group.messages);
    if (group.accessPassword)
        bytes += heapBytes(*group.accessPassword);
    for (const LANSharedChannel& channel : group.channels)
        bytes += heapBytes(channel.id) + heapBytes(channel.name);
    for (const LANSharedMessage& message : group.messages) {
        bytes += heapBytes(message.id) + heapBytes(message.text) +
                 heapBytes(message.translatedText.value_or(QString())) +
                 heapBytes(message.channelId.value_or(QString())) +
                 heapBytes(message.channelName.value_or(QString()));
    }
    return bytes;
}

}  // namespace

// What the links of one browser hold: unfinished snapshots, each link charged with its own,
// and the snapshots they delivered and keep (the newest of each link, shown or waiting for
// the main thread). Used on the browser's queue only, but for the counts published for any
// thread; shared by the links, so it outlives the last.
struct LANSourceBrowser::HeldBytes {
    // One total with its limit, each link charged with its part.
    struct Budget {
        explicit Budget(qint64 limit) : limit(limit) {}

        // Charges `link` with `now` instead of `before`; other threads see the total once
        // it is back within the limit (publish()).
        void charge(HostConnection* link, qint64 before, qint64 now) {
            total += now - before;
            if (now > 0)
                charges.insert(link, now);
            else
                charges.remove(link);
        }
        void publish() { published.store(total, std::memory_order_relaxed); }
        // The link charged with the most while the total is over the limit, else none.
        HostConnection* largestOver() const {
            if (total <= limit || charges.isEmpty())
                return nullptr;
            auto largest = charges.cbegin();
            for (auto it = charges.cbegin(); it != charges.cend(); ++it) {
                if (it.value() > largest.value())
                    largest = it;
            }
            return largest.key();
        }

        const qint64 limit;
        qint64 total = 0;
        std::atomic<qint64> published{0};        // `total`, for any thread
        QHash<HostConnection*, qint64> charges;  // links charged with something
    };

    HeldBytes(qint64 limit, qint64 keptLimit, SerialQueue& queue)
        : unfinished(limit), kept(keptLimit), queue(queue) {}

    // Gives freed memory back to the system once the tasks queued now have run, so that a
    // burst of releases costs one walk of the heaps.
    void returnFreedMemorySoon() {
        if (trimPending)
            return;
        trimPending = true;
        queue.async([this] {
            trimPending = false;
            returnFreeMemoryToSystem();
        });
    }

    Budget unfinished;
    Budget kept;
    SerialQueue& queue;
    std::atomic<int> awaitingMainThread{0};  // snapshots handed over, not yet applied
    std::atomic<int> pausedLinks{0};         // links not reading until they are
    bool trimPending = false;
};

// One link to one host. Made on the main thread, then used and destroyed on the browser's
// queue only. Each connection attempt has a number; events of an attempt that is no longer
// the current one, or that has already broken, are dropped here, so a break reported
// several times (read failure, error, state change) is handled once and the link keeps one
// socket and one reader at a time.
class LANSourceBrowser::HostConnection {
public:
    struct Reports {
        std::function<void(bool connected)> connected;
        // A snapshot the host sent, or none when the link let go of the one it kept (its
        // host's groups go with it). `taken` must be called once the main thread is done with
        // it, with the records it let go of: the link reads no further until then.
        std::function<void(std::optional<Delivery> snapshot, Taken taken)> snapshot;
    };

    HostConnection(Target target, ServiceBrowser& discovery, SerialQueue& queue, Clock& clock,
                   const Limits& limits, std::shared_ptr<HeldBytes> held, Reports reports)
        : m_target(std::move(target)),
          m_discovery(discovery),
          m_queue(queue),
          m_clock(clock),
          m_limits(limits),
          m_held(std::move(held)),
          m_reports(std::move(reports)),
          m_label(m_target.service
                      ? PeerText::name(m_target.service->name, kHostSource)
                      : m_target.host + QLatin1Char(':') + QString::number(m_target.port)) {}

    ~HostConnection() { stop(); }

    void setSelf(std::weak_ptr<HostConnection> self) { m_self = std::move(self); }

    void connect() {
        m_shouldAutoReconnect = true;
        m_reconnectTimer.reset();
        closeSocket();
        const quint64 attempt = ++m_attempt;
        m_live = true;
        if (!m_target.service) {
            open(attempt, m_target.host, m_target.port);
            return;
        }
        // A found service is resolved afresh at every attempt: its host may have moved.
        std::weak_ptr<HostConnection> weak = m_self;
        m_resolve = m_discovery.resolve(
            *m_target.service, m_queue.context(), [weak, attempt](const ServiceResolution& answer) {
                std::shared_ptr<HostConnection> self = weak.lock();
                if (!self || self->m_attempt != attempt || !self->m_live)
                    return;
                self->m_resolve.reset();
                if (answer.state != ServiceDiscoveryState::ready || answer.port == 0) {
                    self->handleBreak(attempt);
                    return;
                }
                self->open(attempt, hostOf(answer), answer.port);
            });
    }

    void stop() {
        m_shouldAutoReconnect = false;
        m_live = false;
        ++m_attempt;
        m_reconnectTimer.reset();
        closeSocket();
        setAwaited(0);
        // The link's host is forgotten with it.
        forgetKept();
        m_overBound.end();
    }

private:
    // An IPv4 address when the service has one, else any address, else its host name.
    static QString hostOf(const ServiceResolution& answer) {
        for (const QHostAddress& address : answer.addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol)
                return address.toString();
        }
        return answer.addresses.isEmpty() ? answer.hostName : answer.addresses.first().toString();
    }

    void open(quint64 attempt, const QString& host, quint16 port) {
        setAwaited(0);
        m_reader = std::make_unique<LANFrameReader>(m_limits.maxSnapshotBytes);
        m_socket = new QTcpSocket();
        m_socket->setReadBufferSize(kSocketReadBuffer);
        QTcpSocket* socket = m_socket;
        std::weak_ptr<HostConnection> weak = m_self;
        auto guarded = [weak, attempt](auto action) {
            return [weak, attempt, action] {
                if (std::shared_ptr<HostConnection> self = weak.lock();
                    self && self->m_attempt == attempt && self->m_live)
                    action(*self);
            };
        };
        QObject::connect(socket, &QTcpSocket::connected, socket,
                         guarded([](HostConnection& self) { self.m_reports.connected(true); }));
        QObject::connect(
            socket, &QTcpSocket::readyRead, socket,
            guarded([attempt](HostConnection& self) { self.readAvailable(attempt, false); }));
        QObject::connect(socket, &QTcpSocket::disconnected, socket,
                         guarded([attempt](HostConnection& self) { self.handleBreak(attempt); }));
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                         [run = guarded([attempt](HostConnection& self) {
                              self.handleBreak(attempt);
                          })](QAbstractSocket::SocketError) { run(); });
        socket->connectToHost(host, port);
    }

    // Takes what the socket holds, a chunk at a time so that the budget sees each, and keeps
    // the deadline of the snapshot under way. Once a chunk has completed a snapshot, the
    // link reads no further until the main thread has applied what it was handed (the host
    // then waits in TCP), unless `rest` asks for what a closed connection still holds.
    void readAvailable(quint64 attempt, bool rest) {
        int completed = 0;
        std::vector<LANSharedSnapshot> decoded;
        const auto onBody = [this, &completed, &decoded](QByteArray body) {
            ++completed;
            const qint64 bodyBytes = body.size();
            // A body that does not decode is skipped; the link stays up. One over a count
            // bound is skipped as well, and said once while the host keeps sending such.
            LANSharedSnapshot::GroupsReading reading =
                LANSharedSnapshot::decodeGroups(std::move(body), m_limits.counts);
            if (!reading.overBound.isEmpty()) {
                m_overBound.report(QStringLiteral("⚠️ LAN source %1 sent a snapshot of %2: "
                                                  "not read, its last groups stay")
                                       .arg(Console::outsideText(m_label), reading.overBound));
            } else if (reading.snapshot) {
                m_overBound.end();
                decoded.push_back(std::move(*reading.snapshot));
            }
            if (bodyBytes >= kLargeFreedBuffer)
                m_held->returnFreedMemorySoon();
        };
        while (isCurrent(attempt) && m_socket && m_reader && m_socket->bytesAvailable() > 0 &&
               (rest || m_awaited == 0)) {
            const QByteArray chunk = m_socket->read(kReadChunk);
            if (chunk.isEmpty())
                break;
            completed = 0;
            decoded.clear();
            const LANFrameReader::State state = m_reader->feed(chunk, onBody);
            if (state == LANFrameReader::State::tooLong) {
                breakLink(attempt, false);
                return;
            }
            // Charged after the reader is done with the chunk: a bound passed here may end
            // this link, and with it the reader.
            for (LANSharedSnapshot& snapshot : decoded) {
                Delivery delivery = prepare(std::move(snapshot));
                const quint64 serial = ++m_lastSerial;
                m_pendingKept.push_back({serial, delivery.recordBytes, delivery.freshBytes});
                chargeKept();
                if (!isCurrent(attempt))
                    return;  // it kept the most and let go of it
                m_lastGroups = delivery.groups;
                deliver(attempt, serial, std::move(delivery));
            }
            // A frame that began in this chunk is timed from now.
            if (!m_reader->midFrame())
                m_frameSince.reset();
            else if (!m_frameSince || completed > 0)
                m_frameSince = m_clock.uptime();
            // Timed before what the reader holds is published: whoever reads that may move
            // the clock on at once.
            keepDeadline(attempt);
            chargeHeld();
        }
        if (!isCurrent(attempt) || !m_reader)
            return;
        setPaused(m_awaited > 0 && m_socket && m_socket->bytesAvailable() > 0);
        keepDeadline(attempt);
    }

    // The deadline runs while a snapshot is under way, from its first byte.
    void keepDeadline(quint64 attempt) {
        if (!m_frameSince)
            m_deadline.reset();
        else if (!m_deadline)
            armDeadline(attempt, m_limits.snapshotDeadline);
    }

    void armDeadline(quint64 attempt, Clock::Duration delay) {
        std::weak_ptr<HostConnection> weak = m_self;
        m_deadline = m_clock.singleShot(delay, m_queue.context(), [weak, attempt] {
            if (std::shared_ptr<HostConnection> self = weak.lock();
                self && self->isCurrent(attempt))
                self->deadlinePassed(attempt);
        });
    }

    // The timer runs from the first snapshot it was armed for; a later one gets its own time.
    void deadlinePassed(quint64 attempt) {
        m_deadline.reset();
        if (!m_frameSince)
            return;
        const Clock::Duration elapsed = m_clock.uptime() - *m_frameSince;
        const Clock::Duration deadline = m_limits.snapshotDeadline;
        if (elapsed < deadline)
            armDeadline(attempt, deadline - elapsed);
        else
            breakLink(attempt, false);
    }

    // Charges what the reader holds now; when the total passes the limit, the links holding
    // the most break until it holds again, this one included when it is the largest.
    void chargeHeld() {
        const qint64 held = m_reader ? m_reader->heldBytes() : 0;
        m_held->unfinished.charge(this, std::exchange(m_charge, held), held);
        while (HostConnection* largest = m_held->unfinished.largestOver())
            largest->dropForBudget();
        m_held->unfinished.publish();
    }

    // Ends the link at once; whatever its state, it holds nothing afterwards.
    void dropForBudget() {
        if (isCurrent(m_attempt))
            breakLink(m_attempt, false);
        else
            closeSocket();
    }

    // What the main thread is handed of a snapshot: its groups sorted by name, those equal
    // to ones this link handed over last being those very records (so the main thread can
    // tell what changed without looking into them, and unchanged records are held once),
    // the whole list being the last one when nothing changed.
    Delivery prepare(LANSharedSnapshot snapshot) const {
        QList<LANSharedGroup> groups = std::move(snapshot.groups);
        std::stable_sort(
            groups.begin(), groups.end(),
            [](const LANSharedGroup& a, const LANSharedGroup& b) { return a.name < b.name; });
        qint64 fresh = 0;
        if (groups == m_lastGroups) {
            groups = m_lastGroups;
        } else {
            fresh = arrayBytes(groups);
            QHash<QString, qsizetype> previous;
            previous.reserve(m_lastGroups.size());
            // The first of equal ids wins.
            for (qsizetype i = m_lastGroups.size() - 1; i >= 0; --i)
                previous.insert(m_lastGroups.at(i).id, i);
            for (LANSharedGroup& group : groups) {
                const auto it = previous.constFind(group.id);
                if (it != previous.cend() && m_lastGroups.at(*it) == group)
                    group = m_lastGroups.at(*it);
                else
                    fresh += groupBytes(group);
            }
        }
        Sources sources = Sources::of(groups);
        // The sources are made afresh each time; the strings they hold are the groups'.
        const qint64 sourceBytes = arrayBytes(sources.channels) +
                                   heapBlock(32 + sources.keys.capacity() * 8) +
                                   std::accumulate(sources.keys.cbegin(), sources.keys.cend(),
                                                   qint64(0), [](qint64 sum, const QString& key) {
                                                       return sum + heapBlock(48) + heapBytes(key);
                                                   });
        const qint64 bytes = recordBytes(groups) + sourceBytes;
        return Delivery{std::move(snapshot.hostName), std::move(groups), std::move(sources), bytes,
                        fresh + sourceBytes};
    }

    // Hands a snapshot to the main thread; reading resumes once every one handed over by
    // this connection attempt has been applied.
    void deliver(quint64 attempt, quint64 serial, Delivery delivery) {
        setAwaited(m_awaited + 1);
        m_reports.snapshot(std::move(delivery), takenReport(attempt, serial));
    }

    // Called by the main thread once it is done with a delivery, with the records it let go
    // of: they are freed here, off the main thread.
    Taken takenReport(quint64 attempt, quint64 serial) {
        std::weak_ptr<HostConnection> weak = m_self;
        std::shared_ptr<HeldBytes> held = m_held;
        SerialQueue* queue = &m_queue;
        return [weak, held, queue, attempt, serial](Delivery released) {
            queue->async([weak, held, attempt, serial, released = std::move(released)]() mutable {
                const bool large = released.groups.isDetached() &&
                                   recordBytes(released.groups) >= kLargeFreedBuffer;
                released = {};
                if (large)
                    held->returnFreedMemorySoon();
                // Serial 0: a report that the link let go, which awaits nothing.
                if (std::shared_ptr<HostConnection> self = weak.lock(); self && serial != 0)
                    self->taken(attempt, serial);
            });
        };
    }

    void taken(quint64 attempt, quint64 serial) {
        // The main thread now shows this delivery's records, and no longer any before it.
        while (!m_pendingKept.empty() && m_pendingKept.front().serial <= serial) {
            if (m_pendingKept.front().serial == serial)
                m_shownKept = m_pendingKept.front().records;
            m_pendingKept.pop_front();
        }
        chargeKept();
        if (attempt != m_attempt || m_awaited == 0)
            return;
        setAwaited(m_awaited - 1);
        // What arrived meanwhile waits in the socket, which announces nothing new for it.
        if (m_awaited == 0 && isCurrent(attempt))
            readAvailable(attempt, false);
    }

    void setAwaited(int awaited) {
        m_held->awaitingMainThread.fetch_add(awaited - m_awaited, std::memory_order_relaxed);
        m_awaited = awaited;
        if (awaited == 0)
            setPaused(false);
    }

    // Whether bytes wait in the socket because the main thread has not applied what the
    // link handed over.
    void setPaused(bool paused) {
        if (std::exchange(m_paused, paused) != paused)
            m_held->pausedLinks.fetch_add(paused ? 1 : -1, std::memory_order_relaxed);
    }

    // Charges the records this link keeps: those the main thread shows and those handed
    // over to it and not yet applied (each counted once: records a delivery shares with
    // the one before count with that one). When the kept total passes its limit, the links
    // keeping the most let go of theirs (their hosts' groups go) and break, until it holds
    // again, this one included when it keeps the most.
    void chargeKept() {
        qint64 bytes = m_shownKept;
        for (const PendingKept& pending : m_pendingKept)
            bytes += pending.fresh;
        m_held->kept.charge(this, std::exchange(m_kept, bytes), bytes);
        while (HostConnection* largest = m_held->kept.largestOver())
            largest->dropKept();
        m_held->kept.publish();
    }

    // Forgets what the link keeps; the main thread lets go of it with the next report.
    void forgetKept() {
        m_shownKept = 0;
        m_pendingKept.clear();
        m_lastGroups = {};
        chargeKept();
    }

    void dropKept() {
        forgetKept();
        m_reports.snapshot(std::nullopt, takenReport(m_attempt, 0));
        dropForBudget();
    }

    bool isCurrent(quint64 attempt) const { return attempt == m_attempt && m_live; }

    // A break of the current attempt: what already arrived is applied first, then the host is
    // marked disconnected and one reconnect is scheduled.
    void handleBreak(quint64 attempt) { breakLink(attempt, true); }

    // A break; with `readRest` what the socket still holds is read first (a host that closed
    // after its last snapshot), without it the link ends at once (a bound was passed).
    void breakLink(quint64 attempt, bool readRest) {
        if (!isCurrent(attempt))
            return;
        if (readRest && m_socket && m_reader && m_reader->state() == LANFrameReader::State::reading)
            readAvailable(attempt, true);
        if (!isCurrent(attempt))
            return;  // the rest passed a bound and broke the link already
        m_live = false;
        closeSocket();
        m_reports.connected(false);
        if (m_shouldAutoReconnect && !m_reconnectTimer) {
            std::weak_ptr<HostConnection> weak = m_self;
            m_reconnectTimer = m_clock.singleShot(kReconnectDelay, m_queue.context(), [weak] {
                if (std::shared_ptr<HostConnection> self = weak.lock();
                    self && self->m_shouldAutoReconnect)
                    self->connect();
            });
        }
    }

    void closeSocket() {
        setPaused(false);
        if (m_resolve) {
            m_resolve->cancel();
            m_resolve.reset();
        }
        if (!m_socket)
            return;
        QTcpSocket* socket = m_socket;
        m_socket = nullptr;
        QObject::disconnect(socket, nullptr, nullptr, nullptr);
        socket->abort();
        // Deferred: this may run inside one of the socket's own signals.
        socket->deleteLater();
        m_deadline.reset();
        m_frameSince.reset();
        const bool large = m_charge >= kLargeFreedBuffer;
        m_reader.reset();
        chargeHeld();
        if (large)
            m_held->returnFreedMemorySoon();
    }

    const Target m_target;
    ServiceBrowser& m_discovery;
    SerialQueue& m_queue;
    Clock& m_clock;
    const Limits m_limits;
    const std::shared_ptr<HeldBytes> m_held;
    const Reports m_reports;
    std::weak_ptr<HostConnection> m_self;
    bool m_shouldAutoReconnect = true;
    bool m_live = false;
    quint64 m_attempt = 0;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<LANFrameReader> m_reader;
    std::unique_ptr<Timer> m_reconnectTimer;
    std::unique_ptr<Timer> m_deadline;            // of the snapshot under way
    std::optional<Clock::Duration> m_frameSince;  // when the snapshot under way began
    std::unique_ptr<ServiceDiscoveryHandle> m_resolve;
    qint64 m_charge = 0;     // what m_held counts for this link
    qint64 m_kept = 0;       // what m_held counts as kept for this link
    qint64 m_shownKept = 0;  // the records of the delivery the main thread shows
    struct PendingKept {
        quint64 serial = 0;
        qint64 records = 0;  // all its records
        qint64 fresh = 0;    // those it does not share with the delivery before
    };
    std::deque<PendingKept> m_pendingKept;  // deliveries not yet applied
    quint64 m_lastSerial = 0;
    QList<LANSharedGroup> m_lastGroups;  // those of the last delivery
    const QString m_label;               // the host as console lines name it
    ConsoleConditionLine m_overBound;
    int m_awaited = 0;  // snapshots of this attempt the main thread has not applied yet
    bool m_paused = false;
};

LANSourceBrowser::Sources LANSourceBrowser::Sources::of(const QList<LANSharedGroup>& groups) {
    static const QString marker = QStringLiteral("|channel|source-default");
    Sources sources;
    for (const LANSharedGroup& group : groups) {
        for (const LANSharedChannel& channel : group.channels) {
            if (!channel.id.contains(marker))
                continue;
            sources.channels.append(channel);
            if (const QString key = lanMatchKey(channel.name.trimmed()); !key.isEmpty())
                sources.keys.insert(key);
        }
    }
    return sources;
}

qint64 LANSourceBrowser::recordBytes(const QList<LANSharedGroup>& groups) {
    qint64 bytes = arrayBytes(groups);
    for (const LANSharedGroup& group : groups)
        bytes += groupBytes(group);
    return bytes;
}

LANSourceBrowser::LANSourceBrowser(ServiceBrowser& discovery, Clock& clock, QObject* parent)
    : LANSourceBrowser(discovery, clock, Limits(), parent) {}

LANSourceBrowser::LANSourceBrowser(ServiceBrowser& discovery, Clock& clock, Limits limits,
                                   QObject* parent)
    : QObject(parent),
      m_discovery(discovery),
      m_clock(clock),
      m_limits(limits),
      m_queue(std::make_unique<SerialQueue>(QStringLiteral("com.murmelot.mac.lan.source.browser"))),
      m_held(std::make_shared<HeldBytes>(limits.maxHeldBytes, limits.maxKeptBytes, *m_queue)) {}

LANSourceBrowser::~LANSourceBrowser() {
    if (m_browse)
        m_browse->cancel();
    m_browse.reset();
    // The links go first, on their queue, so no socket, timer or report outlives the browser.
    QHash<QString, Link> links;
    links.swap(m_links);
    m_queue->sync([&] {
        for (Link& link : links) {
            link.connection->stop();
            link.connection.reset();
        }
    });
    m_queue.reset();
}

void LANSourceBrowser::startBrowsing() {
    if (m_browse)
        return;
    // Results arrive on the queue and are merged on the main thread while this browser
    // exists; the browse's own state is not watched.
    const quint64 browse = ++m_browseGeneration;
    m_browse = m_discovery.browse(
        kServiceType, m_queue->context(), [](const ServiceBrowseReport&) {},
        [this, browse](const QList<ServiceBrowseResult>& results,
                       const QList<ServiceBrowseChange>&) {
            MainThread::post(this, [this, browse, results] {
                // Results of a browse that stop() has since ended are dropped.
                if (m_browse && browse == m_browseGeneration)
                    mergeBrowseResults(results);
            });
        });
}

QString LANSourceBrowser::scopeKey(const ServiceBrowseResult& service) {
    return QStringLiteral("service:") + service.name.toLower() + QLatin1Char('|') + service.type +
           QLatin1Char('|') + service.domain;
}

void LANSourceBrowser::mergeBrowseResults(const QList<ServiceBrowseResult>& services) {
    QList<HostRuntime> released;
    QHash<QString, Target> found;
    for (const ServiceBrowseResult& service : services)
        found.insert(scopeKey(service), Target{service, QString(), 0});
    for (auto it = m_manualEndpoints.cbegin(); it != m_manualEndpoints.cend(); ++it)
        found.insert(it.key(), it.value());
    for (const QString& key : std::as_const(m_previousScopeKeys)) {
        if (found.contains(key))
            continue;
        if (m_links.contains(key))
            stopLink(m_links.take(key));
        released.append(m_runtime.take(key));
    }
    QSet<QString> current;
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        current.insert(it.key());
        if (!m_runtime.contains(it.key()))
            m_runtime.insert(it.key(), HostRuntime{});
        if (!m_links.contains(it.key()))
            makeLink(it.key(), it.value());
    }
    m_previousScopeKeys = std::move(current);
    publishSessions();
    release(std::move(released));
}

void LANSourceBrowser::addManualEndpoint(const QString& host, quint16 port) {
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty() || port == 0)
        return;
    const QString key =
        QStringLiteral("manual:") + trimmed.toLower() + QLatin1Char(':') + QString::number(port);
    m_manualEndpoints.insert(key, Target{std::nullopt, trimmed, port});
    auto runtime = m_runtime.find(key);
    if (runtime == m_runtime.end())
        m_runtime.insert(key, HostRuntime{trimmed, false, {}, {}});
    else if (runtime->hostName.trimmed().isEmpty())
        runtime->hostName = trimmed;
    // An existing link keeps the endpoint of the first add.
    if (!m_links.contains(key))
        makeLink(key, Target{std::nullopt, trimmed, port});
    m_previousScopeKeys.insert(key);
    publishSessions();
}

void LANSourceBrowser::stop() {
    if (m_browse)
        m_browse->cancel();
    m_browse.reset();
    const QHash<QString, Link> links = std::exchange(m_links, {});
    for (const Link& link : links)
        stopLink(link);
    QList<HostRuntime> released = m_runtime.values();
    m_runtime.clear();
    m_previousScopeKeys.clear();
    m_manualEndpoints.clear();
    m_hostSessions.clear();
    emit hostSessionsChanged();
    release(std::move(released));
}

void LANSourceBrowser::makeLink(const QString& key, const Target& target) {
    const quint64 id = m_nextLinkId++;
    HostConnection::Reports reports;
    // Reports leave the queue as main-thread tasks bound to this browser; the link id drops
    // those of a link that has since been stopped or replaced.
    reports.connected = [this, key, id](bool connected) {
        MainThread::post(this, [this, key, id, connected] { setConnected(key, id, connected); });
    };
    reports.snapshot = [this, key, id](std::optional<Delivery> snapshot, Taken taken) {
        MainThread::post(this, [this, key, id, snapshot = std::move(snapshot),
                                taken = std::move(taken)]() mutable {
            taken(applySnapshot(key, id, std::move(snapshot)));
        });
    };
    auto connection = std::make_shared<HostConnection>(target, m_discovery, *m_queue, m_clock,
                                                       m_limits, m_held, std::move(reports));
    connection->setSelf(connection);
    m_links.insert(key, Link{id, connection});
    m_queue->async([connection] { connection->connect(); });
}

void LANSourceBrowser::stopLink(Link link) {
    // The last reference is let go on the queue, where the socket lives.
    m_queue->async([connection = std::move(link.connection)]() mutable {
        connection->stop();
        connection.reset();
    });
}

qint64 LANSourceBrowser::unfinishedSnapshotBytes() const {
    return m_held->unfinished.published.load(std::memory_order_relaxed);
}

qint64 LANSourceBrowser::keptSnapshotBytes() const {
    return m_held->kept.published.load(std::memory_order_relaxed);
}

int LANSourceBrowser::snapshotsAwaitingMainThread() const {
    return m_held->awaitingMainThread.load(std::memory_order_relaxed);
}

int LANSourceBrowser::linksWaitingForMainThread() const {
    return m_held->pausedLinks.load(std::memory_order_relaxed);
}

bool LANSourceBrowser::isCurrent(const QString& key, quint64 linkId) const {
    auto it = m_links.constFind(key);
    return it != m_links.cend() && it->id == linkId;
}

void LANSourceBrowser::setConnected(const QString& key, quint64 linkId, bool connected) {
    if (!isCurrent(key, linkId))
        return;
    m_runtime[key].isConnected = connected;
    publishSessions();
}

LANSourceBrowser::Delivery LANSourceBrowser::applySnapshot(const QString& key, quint64 linkId,
                                                           std::optional<Delivery> snapshot) {
    if (!isCurrent(key, linkId))
        return snapshot ? std::move(*snapshot) : Delivery();
    HostRuntime& runtime = m_runtime[key];
    Delivery released;
    if (!snapshot) {
        if (runtime.groups.isEmpty())
            return released;
        released.groups = std::exchange(runtime.groups, {});
        released.sources = std::exchange(runtime.sources, {});
    } else {
        // The link hands over the list it handed over last when no group changed.
        if (runtime.isConnected && runtime.hostName == snapshot->hostName &&
            runtime.groups.isSharedWith(snapshot->groups))
            return std::move(*snapshot);
        runtime.hostName = snapshot->hostName;
        runtime.isConnected = true;
        released.groups = std::exchange(runtime.groups, std::move(snapshot->groups));
        released.sources = std::exchange(runtime.sources, std::move(snapshot->sources));
    }
    publishSessions();
    return released;
}

void LANSourceBrowser::release(QList<HostRuntime> entries) {
    // Freed on the queue, where the heaps are then walked if that was much, off the main
    // thread.
    m_queue->async([held = m_held, entries = std::move(entries)]() mutable {
        qint64 bytes = 0;
        for (const HostRuntime& entry : std::as_const(entries)) {
            if (entry.groups.isDetached())
                bytes += recordBytes(entry.groups);
        }
        entries = {};
        if (bytes >= kLargeFreedBuffer)
            held->returnFreedMemorySoon();
    });
}

void LANSourceBrowser::publishSessions() {
    QStringList keys = m_runtime.keys();
    std::sort(keys.begin(), keys.end());
    QList<HostSession> sessions;
    sessions.reserve(keys.size());
    for (const QString& key : keys) {
        const HostRuntime& runtime = m_runtime[key];
        sessions.append(
            {key, runtime.hostName, runtime.isConnected, runtime.groups, runtime.sources});
    }
    m_hostSessions = std::move(sessions);
    emit hostSessionsChanged();
}
