#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>

#include "platform/midi_backend.h"

// A MIDIBackend for tests: a scripted MIDI system shared by any number of clients
// (controllers), recording every message sent and delivering packets on demand.
//
// Typical use:
//   auto world = std::make_shared<FakeMIDIBackend::World>();
//   world->addDestination("Synth");
//   MIDIController controller(std::make_unique<FakeMIDIBackend>(world));
//   controller.sendNoteOn(10, 36, 127);
//   world->sent();  // {destination, bytes, client}
class FakeMIDIBackend : public MIDIBackend {
public:
    struct Sent {
        quint32 destination = 0;
        QByteArray bytes;
        int client = 0;  // which backend sent it, in order of creation (1, 2, …)
    };

    class World {
    public:
        // Endpoints get references 1, 2, … in order of addition (shared by both kinds).
        quint32 addSource(const QString& displayName, std::optional<qint32> uniqueId = {},
                          const QString& name = {});
        quint32 addDestination(const QString& displayName);
        void removeEndpoint(quint32 ref);

        // Delivers a packet list from `source` to every input port it is connected to,
        // synchronously on the calling thread (call it from another thread to stand in
        // for the receive thread). Returns the number of connections that received it.
        int deliver(quint32 source, const QList<QByteArray>& packets);
        // Delivers to every connection of `source` as if the connection had no context.
        int deliverWithoutContext(quint32 source, const QList<QByteArray>& packets);

        QList<Sent> sent() const;
        void clearSent();
        // How many (client, source) connections are open now.
        int openConnections() const;
        // Names of virtual outputs opened so far, as "client:name".
        QStringList virtualOutputs() const;

        // Failure codes the next operations return (0 = succeed).
        int failCreateClient = 0;
        int failCreateOutputPort = 0;
        int failCreateInputPort = 0;
        int failSend = 0;
        bool failVirtualOutput = false;

    private:
        friend class FakeMIDIBackend;
        struct Endpoint {
            MIDIEndpoint info;
            bool isSource = false;
        };
        struct Connection {
            FakeMIDIBackend* backend = nullptr;
            quint32 source = 0;
            const void* context = nullptr;
        };
        int deliverImpl(quint32 source, const QList<QByteArray>& packets, bool withContext);

        mutable std::mutex m_mutex;
        QList<Endpoint> m_endpoints;
        QList<Connection> m_connections;
        QList<Sent> m_sent;
        QStringList m_virtualOutputs;
        quint32 m_nextRef = 1;
        int m_nextClient = 1;
    };

    explicit FakeMIDIBackend(std::shared_ptr<World> world);
    ~FakeMIDIBackend() override;

    int createClient(const QString& name) override;
    int createOutputPort(const QString& name) override;
    int createInputPort(const QString& name, ReceiveHandler handler) override;
    quint32 openVirtualOutput(const QString& name) override;
    QList<MIDIEndpoint> sources() const override;
    QList<MIDIEndpoint> destinations() const override;
    int connectSource(quint32 sourceRef, const void* context) override;
    void disconnectSource(quint32 sourceRef) override;
    int send(quint32 destinationRef, std::span<const quint8> bytes) override;
    void disposeInputPort() override;
    void disposeOutputPort() override;
    void disposeClient() override;

private:
    QList<MIDIEndpoint> endpoints(bool sources) const;

    std::shared_ptr<World> m_world;
    int m_client = 0;
    QString m_clientName;
    ReceiveHandler m_handler;
    bool m_hasOutput = false;
    std::mutex m_deliveryMutex;  // held while a delivery runs, so disconnects wait for it
};
