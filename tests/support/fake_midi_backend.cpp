/*
 * Keeps one table of endpoints, connections and sent messages in World, shared by its backends and
 * guarded by World's mutex. A backend needs an input handler before connectSource() succeeds and
 * an output port before openVirtualOutput() does; send() asks for neither. Delivery copies the
 * matching connections, then calls each backend's handler with only that backend's delivery mutex
 * held. Where both mutexes are needed, the delivery mutex is taken first and World's second; keep
 * that order, or two threads can block each other.
 */
#include "fake_midi_backend.h"

#include <mutex>
#include <vector>

quint32 FakeMIDIBackend::World::addSource(const QString& displayName,
                                          std::optional<qint32> uniqueId, const QString& name) {
    std::unique_lock lock(m_mutex);
    Endpoint endpoint;
    endpoint.info.ref = m_nextRef++;
    endpoint.info.uniqueId = uniqueId;
    endpoint.info.displayName = displayName;
    endpoint.info.name = name;
    endpoint.isSource = true;
    m_endpoints.append(endpoint);
    return endpoint.info.ref;
}

quint32 FakeMIDIBackend::World::addDestination(const QString& displayName) {
    std::unique_lock lock(m_mutex);
    Endpoint endpoint;
    endpoint.info.ref = m_nextRef++;
    endpoint.info.displayName = displayName;
    // isSource keeps its default of false, which is what makes destinations() list this entry.
    m_endpoints.append(endpoint);
    return endpoint.info.ref;
}

void FakeMIDIBackend::World::removeEndpoint(quint32 ref) {
    std::unique_lock lock(m_mutex);
    // Only the listing goes: connections from this reference stay in m_connections until a backend
    // disconnects them.
    m_endpoints.removeIf([ref](const Endpoint& e) { return e.info.ref == ref; });
}

int FakeMIDIBackend::World::deliver(quint32 source, const QList<QByteArray>& packets) {
    return deliverImpl(source, packets, true);
}

int FakeMIDIBackend::World::deliverWithoutContext(quint32 source,
                                                  const QList<QByteArray>& packets) {
    return deliverImpl(source, packets, false);
}

int FakeMIDIBackend::World::deliverImpl(quint32 source, const QList<QByteArray>& packets,
                                        bool withContext) {
    // The snapshot lets the handlers run without m_mutex, so a handler may call send() or
    // connectSource(), which lock it.
    QList<Connection> targets;
    {
        std::unique_lock lock(m_mutex);
        for (const Connection& c : m_connections)
            if (c.source == source)
                targets.append(c);
    }
    int delivered = 0;
    for (const Connection& target : targets) {
        // Held from the check below through the handler call, so a disconnectSource() on another
        // thread returns only once the handler is done. The mutex is not recursive: a handler must
        // not disconnect its own backend from inside the call.
        std::unique_lock delivery(target.backend->m_deliveryMutex);
        {
            // Still connected? A disconnect between the snapshot and now wins.
            std::unique_lock lock(m_mutex);
            bool stillThere = false;
            for (const Connection& c : m_connections)
                if (c.backend == target.backend && c.source == source)
                    stillThere = true;
            if (!stillThere)
                continue;
        }
        // The packets are views into the caller's byte arrays. They last for this synchronous
        // call, so a handler that wants the bytes later must copy them.
        std::vector<MIDIPacket> list;
        for (const QByteArray& bytes : packets)
            list.push_back(MIDIPacket{
                0, std::span<const quint8>(reinterpret_cast<const quint8*>(bytes.constData()),
                                           static_cast<size_t>(bytes.size()))});
        target.backend->m_handler(list, withContext ? target.context : nullptr);
        // Counts handler calls, not snapshot entries: with two connections copied and one dropped
        // before its turn, the result is 1.
        ++delivered;
    }
    return delivered;
}

QList<FakeMIDIBackend::Sent> FakeMIDIBackend::World::sent() const {
    std::unique_lock lock(m_mutex);
    return m_sent;
}

void FakeMIDIBackend::World::clearSent() {
    std::unique_lock lock(m_mutex);
    m_sent.clear();
}

int FakeMIDIBackend::World::openConnections() const {
    std::unique_lock lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

QStringList FakeMIDIBackend::World::virtualOutputs() const {
    std::unique_lock lock(m_mutex);
    return m_virtualOutputs;
}

FakeMIDIBackend::FakeMIDIBackend(std::shared_ptr<World> world) : m_world(std::move(world)) {}

FakeMIDIBackend::~FakeMIDIBackend() {
    // World holds plain pointers to its backends, so this one's connections must go, and a running
    // handler must end, before the members are destroyed.
    disposeInputPort();
}

int FakeMIDIBackend::createClient(const QString& name) {
    std::unique_lock lock(m_world->m_mutex);
    if (m_world->failCreateClient != 0)
        return m_world->failCreateClient;
    // Reached only on success, so a failed attempt uses up no number: fail once, then succeed, and
    // the first client is still 1.
    m_client = m_world->m_nextClient++;
    m_clientName = name;
    return 0;
}

int FakeMIDIBackend::createOutputPort(const QString&) {
    std::unique_lock lock(m_world->m_mutex);
    if (m_world->failCreateOutputPort != 0)
        return m_world->failCreateOutputPort;
    m_hasOutput = true;
    return 0;
}

int FakeMIDIBackend::createInputPort(const QString&, ReceiveHandler handler) {
    std::unique_lock lock(m_world->m_mutex);
    if (m_world->failCreateInputPort != 0)
        return m_world->failCreateInputPort;
    m_handler = std::move(handler);
    return 0;
}

quint32 FakeMIDIBackend::openVirtualOutput(const QString& name) {
    std::unique_lock lock(m_world->m_mutex);
    // Zero means failure. References are counted from 1, so a caller can tell the two apart.
    if (m_world->failVirtualOutput || !m_hasOutput)
        return 0;
    m_world->m_virtualOutputs.append(m_clientName + QLatin1Char(':') + name);
    // Our own port: it gets a reference but is never listed as an endpoint.
    return m_world->m_nextRef++;
}

QList<MIDIEndpoint> FakeMIDIBackend::endpoints(bool sources) const {
    std::unique_lock lock(m_world->m_mutex);
    QList<MIDIEndpoint> result;
    for (const World::Endpoint& e : m_world->m_endpoints)
        if (e.isSource == sources)
            result.append(e.info);
    return result;
}

QList<MIDIEndpoint> FakeMIDIBackend::sources() const {
    return endpoints(true);
}
QList<MIDIEndpoint> FakeMIDIBackend::destinations() const {
    return endpoints(false);
}

int FakeMIDIBackend::connectSource(quint32 sourceRef, const void* context) {
    std::unique_lock lock(m_world->m_mutex);
    if (!m_handler)
        return -1;
    // Connecting again replaces the earlier entry, so a backend has at most one connection per
    // source and the latest context is the one delivered.
    m_world->m_connections.removeIf(
        [&](const World::Connection& c) { return c.backend == this && c.source == sourceRef; });
    m_world->m_connections.append(World::Connection{this, sourceRef, context});
    return 0;
}

void FakeMIDIBackend::disconnectSource(quint32 sourceRef) {
    std::unique_lock delivery(m_deliveryMutex);  // waits for a delivery in progress
    std::unique_lock lock(m_world->m_mutex);
    m_world->m_connections.removeIf(
        [&](const World::Connection& c) { return c.backend == this && c.source == sourceRef; });
}

int FakeMIDIBackend::send(quint32 destinationRef, std::span<const quint8> bytes) {
    std::unique_lock lock(m_world->m_mutex);
    // An injected failure returns before anything is recorded. The destination is not looked up,
    // so an unknown reference is recorded like a known one.
    if (m_world->failSend != 0)
        return m_world->failSend;
    m_world->m_sent.append(Sent{destinationRef,
                                QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size())),
                                m_client});
    return 0;
}

void FakeMIDIBackend::disposeInputPort() {
    std::unique_lock delivery(m_deliveryMutex);
    std::unique_lock lock(m_world->m_mutex);
    m_world->m_connections.removeIf([&](const World::Connection& c) { return c.backend == this; });
}

void FakeMIDIBackend::disposeOutputPort() {
    // openVirtualOutput() checks this flag and returns 0 until an output port is created again.
    m_hasOutput = false;
}

void FakeMIDIBackend::disposeClient() {}
