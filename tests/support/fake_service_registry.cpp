/*
 * Holds the published services, running browses and injected failures in one State behind one
 * mutex. Adding or removing a service posts the change to each browse of its type, together with
 * the full list as it stands after the change. Reports and results go out through MainThread::post
 * rather than by a direct call, and each posted callback checks its handle's cancelled flag when
 * it runs. Cancelling a handle sets that flag first and then takes its entry, if it has one, out
 * of State.
 */
#include "fake_service_registry.h"

#include <QHash>
#include <atomic>
#include <mutex>

#include "platform/main_thread.h"

// Methods ending in Locked expect the caller to hold `mutex`. It is not recursive, so they must
// not lock it themselves.
struct FakeServiceRegistry::State {
    struct Published {
        quint64 id = 0;
        QString name;
        QString type;
        quint16 port = 0;
    };
    struct Browse {
        quint64 id = 0;
        QString type;
        const QObject* context = nullptr;
        // Shared with the handle that browse() returns, so a change already posted is dropped if
        // the handle is cancelled before it runs.
        std::shared_ptr<std::atomic<bool>> cancelled;
        ResultsHandler onResults;
    };

    mutable std::mutex mutex;
    // One counter serves services and browses. A handle removes its entry by id, so a service
    // renamed on publication is still found.
    quint64 nextId = 1;
    QList<Published> published;
    QList<Browse> browses;
    // Starts per type; cancelling does not lower the count.
    QHash<QString, int> browsesStarted;
    std::optional<MurmelotError> advertiseFailure;
    std::optional<MurmelotError> browseFailure;
    std::optional<MurmelotError> resolveFailure;

    static ServiceBrowseResult resultFor(const Published& service) {
        return ServiceBrowseResult{service.name, service.type, kDomain, kInterfaceIndex};
    }

    QList<ServiceBrowseResult> resultsLocked(const QString& type) const {
        QList<ServiceBrowseResult> results;
        for (const Published& service : published) {
            if (service.type == type)
                results.append(resultFor(service));
        }
        return results;
    }

    // Delivers a change to every running browse of the type, each on its own context.
    void notifyLocked(const QString& type, const ServiceBrowseChange& change) {
        // Built after the caller has changed `published`, so the list already holds an added
        // service and no longer holds a removed one.
        const QList<ServiceBrowseResult> results = resultsLocked(type);
        for (const Browse& browse : browses) {
            if (browse.type != type)
                continue;
            // The closure carries its own copies of the flag, handler and list, so it needs
            // neither State nor the lock when it runs.
            MainThread::post(browse.context, [cancelled = browse.cancelled,
                                              handler = browse.onResults, results, change] {
                if (!*cancelled)
                    handler(results, {change});
            });
        }
    }

    // Publishes under `name`, or the first free alternative "<name> #n".
    Published addLocked(const QString& name, const QString& type, quint16 port) {
        QString candidate = name;
        // With "Desk" and "desk #2" published for the type, a new "Desk" is taken, "Desk #2"
        // matches when case is ignored, and "Desk #3" is used. Other types do not count, so one
        // name can be published under two types.
        for (int n = 2;; ++n) {
            const bool taken = std::any_of(published.cbegin(), published.cend(), [&](auto& s) {
                return s.type == type && s.name.compare(candidate, Qt::CaseInsensitive) == 0;
            });
            if (!taken)
                break;
            candidate = name + QStringLiteral(" #") + QString::number(n);
        }
        Published service{nextId++, candidate, type, port};
        published.append(service);
        notifyLocked(type, {ServiceBrowseChange::Kind::added, resultFor(service)});
        return service;
    }

    void removeWhereLocked(const std::function<bool(const Published&)>& match) {
        // Walks backwards, so takeAt() shifts only entries that were already visited.
        for (qsizetype i = published.size() - 1; i >= 0; --i) {
            if (!match(published[i]))
                continue;
            // Taken out before notifying, one service at a time: removing two of one type posts
            // two changes, and the second list is one shorter than the first.
            const Published service = published.takeAt(i);
            notifyLocked(service.type, {ServiceBrowseChange::Kind::removed, resultFor(service)});
        }
    }
};

namespace {

// Cancelling runs `withdraw` once, while the registry still exists.
class FakeHandle : public ServiceDiscoveryHandle {
public:
    FakeHandle(std::shared_ptr<std::atomic<bool>> cancelled, std::function<void()> withdraw)
        : m_cancelled(std::move(cancelled)), m_withdraw(std::move(withdraw)) {}
    // After an explicit cancel() the flag is already set, so this does nothing more.
    ~FakeHandle() override { cancel(); }

    void cancel() override {
        // exchange() lets only the first call through, even with several threads, so `m_withdraw`
        // runs at most once. The flag is set before the withdrawal, which silences callbacks still
        // queued.
        if (m_cancelled->exchange(true))
            return;
        if (m_withdraw)
            m_withdraw();
    }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
    std::function<void()> m_withdraw;
};

}  // namespace

FakeServiceRegistry::FakeServiceRegistry() : m_state(std::make_shared<State>()) {}

FakeServiceRegistry::~FakeServiceRegistry() = default;

std::unique_ptr<ServiceDiscoveryHandle> FakeServiceRegistry::advertise(
    const QString& name, const QString& type, quint16 port, const QObject* context,
    ServiceAdvertiser::ReportHandler onReport) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto deliver = [context, cancelled, onReport](ServiceAdvertisementReport report) {
        MainThread::post(context, [cancelled, onReport, report] {
            if (!*cancelled)
                onReport(report);
        });
    };

    std::lock_guard lock(m_state->mutex);
    if (m_state->advertiseFailure) {
        deliver({ServiceDiscoveryState::failed, QString(), *m_state->advertiseFailure});
        // Nothing was published, so there is nothing to withdraw; cancelling this handle only
        // silences the failure report if it is still queued.
        return std::make_unique<FakeHandle>(cancelled, nullptr);
    }
    const State::Published service = m_state->addLocked(name, type, port);
    // Reports the name actually published, which differs from `name` after a collision.
    deliver({ServiceDiscoveryState::ready, service.name, MurmelotError()});
    std::weak_ptr<State> weak = m_state;
    return std::make_unique<FakeHandle>(cancelled, [weak, id = service.id] {
        // lock() keeps State alive for the whole removal, even if the registry is destroyed
        // meanwhile. The guard is declared after `state`, so the mutex is released before State
        // can be freed.
        if (std::shared_ptr<State> state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->removeWhereLocked([id](const State::Published& s) { return s.id == id; });
        }
    });
}

std::unique_ptr<ServiceDiscoveryHandle> FakeServiceRegistry::browse(
    const QString& type, const QObject* context, ServiceBrowser::ReportHandler onReport,
    ResultsHandler onResults) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_state->mutex);
    ++m_state->browsesStarted[type];
    if (m_state->browseFailure) {
        MainThread::post(context, [cancelled, onReport, error = *m_state->browseFailure] {
            if (!*cancelled)
                onReport({ServiceDiscoveryState::failed, error});
        });
        return std::make_unique<FakeHandle>(cancelled, nullptr);
    }
    const quint64 id = m_state->nextId++;
    // Registering, copying the list and posting the first batch happen under one lock. A service
    // published earlier is therefore in that batch and one published later arrives as a change,
    // with none missed or reported twice.
    m_state->browses.append({id, type, context, cancelled, onResults});
    // Ready first, then what is already published, as one batch of additions.
    QList<ServiceBrowseChange> initial;
    const QList<ServiceBrowseResult> results = m_state->resultsLocked(type);
    for (const ServiceBrowseResult& result : results)
        initial.append({ServiceBrowseChange::Kind::added, result});
    MainThread::post(context, [cancelled, onReport, onResults, results, initial] {
        if (!*cancelled)
            onReport({ServiceDiscoveryState::ready, MurmelotError()});
        // Checked again because onReport may have cancelled the browse. With nothing published yet
        // there is no results call, only the ready report.
        if (!*cancelled && !initial.isEmpty())
            onResults(results, initial);
    });
    std::weak_ptr<State> weak = m_state;
    return std::make_unique<FakeHandle>(cancelled, [weak, id] {
        if (std::shared_ptr<State> state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            // Stops further notifications; those already posted are stopped by the flag.
            state->browses.removeIf([id](const State::Browse& b) { return b.id == id; });
        }
    });
}

std::unique_ptr<ServiceDiscoveryHandle> FakeServiceRegistry::resolve(
    const ServiceBrowseResult& service, const QObject* context, ResolveHandler onResolved) {
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    ServiceResolution resolution;
    {
        std::lock_guard lock(m_state->mutex);
        // The iterator points into `published`, so it is used only inside this locked block, and
        // what is needed is copied into `resolution`.
        const auto found = std::find_if(
            m_state->published.cbegin(), m_state->published.cend(), [&](const auto& s) {
                // Names must match exactly here, unlike in the collision check, which ignores
                // case. An empty domain matches too.
                return s.type == service.type && s.name == service.name &&
                       (service.domain.isEmpty() || service.domain == kDomain);
            });
        // An injected failure wins even when the service is published.
        if (m_state->resolveFailure) {
            resolution.state = ServiceDiscoveryState::failed;
            resolution.error = *m_state->resolveFailure;
        } else if (found == m_state->published.cend()) {
            resolution.state = ServiceDiscoveryState::failed;
            resolution.error = ServiceDiscoveryError::make(ServiceDiscoveryError::notFound,
                                                           QStringLiteral("Not found"));
        } else {
            resolution.hostName = kHostName;
            resolution.port = found->port;
            resolution.addresses = {QHostAddress(QHostAddress::LocalHost)};
        }
    }
    MainThread::post(context, [cancelled, onResolved, resolution] {
        // Delivery sets the flag as well, so the handler runs at most once: a cancel() before this
        // point suppresses it, and one afterwards changes nothing.
        if (!cancelled->exchange(true))
            onResolved(resolution);
    });
    return std::make_unique<FakeHandle>(cancelled, nullptr);
}

// A failure is copied into the report when an operation starts, so changing it later leaves queued
// reports as they were. The same goes for the two setters below.
void FakeServiceRegistry::setAdvertiseFailure(std::optional<MurmelotError> error) {
    std::lock_guard lock(m_state->mutex);
    m_state->advertiseFailure = std::move(error);
}

void FakeServiceRegistry::setBrowseFailure(std::optional<MurmelotError> error) {
    std::lock_guard lock(m_state->mutex);
    m_state->browseFailure = std::move(error);
}

void FakeServiceRegistry::setResolveFailure(std::optional<MurmelotError> error) {
    std::lock_guard lock(m_state->mutex);
    m_state->resolveFailure = std::move(error);
}

void FakeServiceRegistry::publish(const QString& name, const QString& type, quint16 port) {
    std::lock_guard lock(m_state->mutex);
    m_state->addLocked(name, type, port);
}

void FakeServiceRegistry::withdraw(const QString& name, const QString& type) {
    std::lock_guard lock(m_state->mutex);
    // Also removes a service that came from advertise(). Cancelling that handle later finds no
    // entry with its id and changes nothing.
    m_state->removeWhereLocked(
        [&](const State::Published& s) { return s.name == name && s.type == type; });
}

QStringList FakeServiceRegistry::publishedNames(const QString& type) const {
    std::lock_guard lock(m_state->mutex);
    QStringList names;
    for (const State::Published& service : m_state->published) {
        if (service.type == type)
            names.append(service.name);
    }
    return names;
}

std::optional<quint16> FakeServiceRegistry::publishedPort(const QString& name,
                                                          const QString& type) const {
    std::lock_guard lock(m_state->mutex);
    for (const State::Published& service : m_state->published) {
        if (service.type == type && service.name == name)
            return service.port;
    }
    return std::nullopt;
}

int FakeServiceRegistry::browsesStarted(const QString& type) const {
    std::lock_guard lock(m_state->mutex);
    // value() gives 0 for a type that was never browsed and, unlike operator[], adds no entry.
    return m_state->browsesStarted.value(type);
}

int FakeServiceRegistry::activeBrowses(const QString& type) const {
    std::lock_guard lock(m_state->mutex);
    return int(std::count_if(m_state->browses.cbegin(), m_state->browses.cend(),
                             [&](const State::Browse& b) { return b.type == type; }));
}
