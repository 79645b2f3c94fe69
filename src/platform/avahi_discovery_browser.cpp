#include "platform/avahi_discovery_browser.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <QByteArray>
#include <QHash>
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/console.h"
#include "platform/main_thread.h"

namespace {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The most services one browse keeps: the network is outside input, and a flood of
// announcements must not grow a browse without end. Later ones are ignored until some go.
constexpr qsizetype kMaxResults = 1024;

// What a browse has to tell its caller, in order, waiting for the context's thread. Result
// changes that follow each other are told as one batch, with the complete set as it stands
// when they are told, so a burst of announcements costs one copy of the set, not one per
// change. Shared by the browse (poll thread, under the connection's lock) and the task that
// tells (context thread); its own lock guards it.
struct Outbox {
    struct Batch {
        QList<ServiceBrowseChange> changes;
        // Set once a report follows the batch: the set as it stood then.
        std::optional<QList<ServiceBrowseResult>> results;
    };
    using Event = std::variant<ServiceBrowseReport, Batch>;

    std::mutex mutex;
    std::deque<Event> events;
    // The complete current set, in the order the services came.
    QList<ServiceBrowseResult> results;
    bool tellerPosted = false;
};
using OutboxPtr = std::shared_ptr<Outbox>;

// One browse: its Avahi browser while the daemon serves it, and what it has seen. Every
// member is touched under the connection's lock only.
class Browse : public AvahiClientConnection::StandingUser, public ServiceDiscoveryHandle {
public:
    Browse(AvahiClientConnection& connection, const QString& type, const QObject* context,
           ServiceBrowser::ReportHandler onReport, ServiceBrowser::ResultsHandler onResults)
        : StandingUser(connection, context),
          m_type(type.toUtf8()),
          m_onReport(std::move(onReport)),
          m_onResults(std::move(onResults)) {}

    ~Browse() override { stop(); }

    void cancel() override { stop(); }

    void clientStateChanged(AvahiClient* client, AvahiClientState state) override {
        if (AvahiClientConnection::isServing(state)) {
            if (!m_browser)
                open(client);
            return;
        }
        // The daemon is missing or gone; a browser made on the old client is freed with it.
        m_browser = nullptr;
        forgetAll();
        reportFailure(AvahiClientConnection::error(state == AVAHI_CLIENT_FAILURE
                                                       ? AvahiClientConnection::errorOf(client)
                                                       : AVAHI_ERR_NO_DAEMON));
    }

private:
    // What identifies a result to the caller; Avahi also tells IPv4 from IPv6.
    using Key = QPair<int, QString>;  // interface, name
    struct Seen {
        ServiceBrowseResult result;
        int sightings = 0;  // one per protocol it was seen over
    };

    static void browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain, AvahiLookupResultFlags, void* userdata) {
        static_cast<Browse*>(userdata)->handleEvent(interface, event, name, type, domain);
    }

    void open(AvahiClient* client) {
        m_browser = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              m_type.constData(), nullptr, AvahiLookupFlags(0),
                                              browseCallback, this);
        if (!m_browser) {
            reportFailure(AvahiClientConnection::error(AvahiClientConnection::errorOf(client)));
            return;
        }
        m_failureReported = false;
        report({ServiceDiscoveryState::ready, MurmelotError()});
    }

    void handleEvent(AvahiIfIndex interface, AvahiBrowserEvent event, const char* name,
                     const char* type, const char* domain) {
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                const ServiceBrowseResult result{QString::fromUtf8(name), QString::fromUtf8(type),
                                                 QString::fromUtf8(domain), int(interface)};
                const Key key(result.interfaceIndex, result.name);
                auto it = m_seen.find(key);
                if (it == m_seen.end()) {
                    if (m_seen.size() >= kMaxResults) {
                        if (!m_floodReported) {
                            m_floodReported = true;
                            Console::peerLine(
                                QStringLiteral(
                                    "⚠️ Browsing %1: more than %2 services announced; "
                                    "the others are ignored until some go")
                                    .arg(result.type)
                                    .arg(kMaxResults));
                        }
                        break;
                    }
                    it = m_seen.insert(key, Seen{result, 0});
                }
                if (++it->sightings == 1)
                    deliver({{ServiceBrowseChange::Kind::added, result}});
                break;
            }
            case AVAHI_BROWSER_REMOVE: {
                const auto it = m_seen.find(Key(int(interface), QString::fromUtf8(name)));
                if (it == m_seen.end())
                    break;
                if (--it->sightings == 0) {
                    const ServiceBrowseResult result = it->result;
                    m_seen.erase(it);
                    // Room again: a later flood is told of once more.
                    m_floodReported = false;
                    deliver({{ServiceBrowseChange::Kind::removed, result}});
                }
                break;
            }
            case AVAHI_BROWSER_FAILURE: {
                AvahiClient* client = avahi_service_browser_get_client(m_browser);
                const MurmelotError error =
                    AvahiClientConnection::error(AvahiClientConnection::errorOf(client));
                avahi_service_browser_free(m_browser);
                m_browser = nullptr;
                forgetAll();
                reportFailure(error);
                break;
            }
            default:
                break;
        }
    }

    void forgetAll() {
        QList<ServiceBrowseChange> changes;
        for (const Seen& seen : std::as_const(m_seen))
            changes.append({ServiceBrowseChange::Kind::removed, seen.result});
        m_seen.clear();
        m_floodReported = false;
        if (!changes.isEmpty())
            deliver(changes);
    }

    // Keeps the outbox's set in step and queues the changes, joining the batch that waits.
    void deliver(const QList<ServiceBrowseChange>& changes) {
        std::lock_guard lock(m_outbox->mutex);
        for (const ServiceBrowseChange& change : changes) {
            if (change.kind == ServiceBrowseChange::Kind::added)
                m_outbox->results.append(change.result);
            else
                m_outbox->results.removeOne(change.result);
        }
        auto* open = m_outbox->events.empty()
                         ? nullptr
                         : std::get_if<Outbox::Batch>(&m_outbox->events.back());
        if (!open || open->results)
            open = &std::get<Outbox::Batch>(m_outbox->events.emplace_back(Outbox::Batch{}));
        open->changes += changes;
        postTellerLocked();
    }

    void report(const ServiceBrowseReport& report) {
        std::lock_guard lock(m_outbox->mutex);
        // The batch before the report is told with the set as it stood then.
        if (!m_outbox->events.empty()) {
            if (auto* open = std::get_if<Outbox::Batch>(&m_outbox->events.back());
                open && !open->results)
                open->results = m_outbox->results;
        }
        m_outbox->events.emplace_back(report);
        postTellerLocked();
    }

    // Under the outbox's lock: one task tells everything that waits.
    void postTellerLocked() {
        if (m_outbox->tellerPosted)
            return;
        m_outbox->tellerPosted = true;
        post([outbox = m_outbox, onReport = m_onReport, onResults = m_onResults] {
            std::deque<Outbox::Event> events;
            {
                std::lock_guard lock(outbox->mutex);
                events.swap(outbox->events);
                outbox->tellerPosted = false;
                if (!events.empty()) {
                    if (auto* open = std::get_if<Outbox::Batch>(&events.back());
                        open && !open->results)
                        open->results = outbox->results;
                }
            }
            for (const Outbox::Event& event : events) {
                if (const auto* batch = std::get_if<Outbox::Batch>(&event))
                    onResults(*batch->results, batch->changes);
                else
                    onReport(std::get<ServiceBrowseReport>(event));
            }
        });
    }

    void reportFailure(const MurmelotError& error) {
        if (m_failureReported)
            return;
        m_failureReported = true;
        report({ServiceDiscoveryState::failed, error});
    }

    void releaseObjects() override {
        if (m_browser)
            avahi_service_browser_free(m_browser);
        m_browser = nullptr;
    }

    const QByteArray m_type;
    const ServiceBrowser::ReportHandler m_onReport;
    const ServiceBrowser::ResultsHandler m_onResults;
    ::AvahiServiceBrowser* m_browser = nullptr;
    QHash<Key, Seen> m_seen;
    const OutboxPtr m_outbox = std::make_shared<Outbox>();
    bool m_failureReported = false;
    // The flood beyond kMaxResults has been told of; cleared when there is room again.
    bool m_floodReported = false;
};

// One resolve: answered once, then its Avahi resolver is freed.
class Resolve : public AvahiClientConnection::User, public ServiceDiscoveryHandle {
public:
    Resolve(AvahiClientConnection& connection, const ServiceBrowseResult& service,
            const QObject* context, ServiceBrowser::ResolveHandler onResolved)
        : m_connection(connection),
          m_service(service),
          m_context(context),
          m_onResolved(std::move(onResolved)) {}

    ~Resolve() override { cancel(); }

    void start() {
        m_connection.withLock([this](AvahiClient* client, AvahiClientState state) {
            if (!AvahiClientConnection::isServing(state)) {
                fail(AvahiClientConnection::error(AVAHI_ERR_NO_DAEMON));
                return;
            }
            m_resolver = avahi_service_resolver_new(
                client, m_service.interfaceIndex > 0 ? m_service.interfaceIndex : AVAHI_IF_UNSPEC,
                AVAHI_PROTO_UNSPEC, m_service.name.toUtf8().constData(),
                m_service.type.toUtf8().constData(),
                m_service.domain.isEmpty() ? nullptr : m_service.domain.toUtf8().constData(),
                AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), resolveCallback, this);
            if (!m_resolver) {
                fail(AvahiClientConnection::error(AvahiClientConnection::errorOf(client)));
                return;
            }
            m_connection.addUser(this);
        });
    }

    void cancel() override {
        if (m_cancelled->exchange(true))
            return;
        m_connection.withLock([this](AvahiClient*, AvahiClientState) { finish(); });
    }

    void clientStateChanged(AvahiClient*, AvahiClientState state) override {
        if (state == AVAHI_CLIENT_FAILURE || state == AVAHI_CLIENT_CONNECTING) {
            m_resolver = nullptr;  // freed with the client
            fail(AvahiClientConnection::error(AVAHI_ERR_DISCONNECTED));
        }
    }

private:
    static void resolveCallback(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol,
                                AvahiResolverEvent event, const char*, const char*, const char*,
                                const char* hostName, const AvahiAddress* address, uint16_t port,
                                AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Resolve*>(userdata);
        if (event != AVAHI_RESOLVER_FOUND) {
            AvahiClient* client = avahi_service_resolver_get_client(self->m_resolver);
            self->fail(AvahiClientConnection::error(AvahiClientConnection::errorOf(client)));
            return;
        }
        ServiceResolution resolution;
        resolution.hostName = QString::fromUtf8(hostName);
        resolution.port = port;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        if (address && avahi_address_snprint(text, sizeof(text), address))
            resolution.addresses.append(QHostAddress(QString::fromLatin1(text)));
        self->answer(resolution);
    }

    void fail(const MurmelotError& error) {
        ServiceResolution resolution;
        resolution.state = ServiceDiscoveryState::failed;
        resolution.error = error;
        answer(resolution);
    }

    // The one answer; afterwards nothing of Avahi is held.
    void answer(const ServiceResolution& resolution) {
        if (m_answered)
            return;
        m_answered = true;
        finish();
        MainThread::post(m_context,
                         [cancelled = m_cancelled, onResolved = m_onResolved, resolution] {
                             if (!cancelled->exchange(true))
                                 onResolved(resolution);
                         });
    }

    // Under the lock.
    void finish() {
        m_connection.removeUser(this);
        if (m_resolver)
            avahi_service_resolver_free(m_resolver);
        m_resolver = nullptr;
    }

    AvahiClientConnection& m_connection;
    const ServiceBrowseResult m_service;
    const QObject* const m_context;
    const ServiceBrowser::ResolveHandler m_onResolved;
    AvahiServiceResolver* m_resolver = nullptr;
    bool m_answered = false;
    const CancelFlag m_cancelled = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

AvahiDiscoveryBrowser::AvahiDiscoveryBrowser(AvahiClientConnection& connection)
    : m_connection(connection) {}

std::unique_ptr<ServiceDiscoveryHandle> AvahiDiscoveryBrowser::browse(const QString& type,
                                                                      const QObject* context,
                                                                      ReportHandler onReport,
                                                                      ResultsHandler onResults) {
    auto browse = std::make_unique<Browse>(m_connection, type, context, std::move(onReport),
                                           std::move(onResults));
    browse->start();
    return browse;
}

std::unique_ptr<ServiceDiscoveryHandle> AvahiDiscoveryBrowser::resolve(
    const ServiceBrowseResult& service, const QObject* context, ResolveHandler onResolved) {
    auto resolve = std::make_unique<Resolve>(m_connection, service, context, std::move(onResolved));
    resolve->start();
    return resolve;
}
