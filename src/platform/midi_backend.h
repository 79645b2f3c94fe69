#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <optional>
#include <span>

// One MIDI endpoint (a source the application can receive from, or a destination it can
// send to) as the backend sees it at the moment of the call.
struct MIDIEndpoint {
    quint32 ref = 0;                 // the backend's reference; 0 never names an endpoint
    std::optional<qint32> uniqueId;  // stable across runs when the backend can tell one
    QString displayName;             // empty when unknown
    QString name;                    // empty when unknown
};

// One received MIDI packet: a time stamp and the bytes of one or more messages.
struct MIDIPacket {
    quint64 timeStamp = 0;
    std::span<const quint8> data;
};

// The MIDI client of one controller: one client, an output port, an input port to which
// sources are connected, and the lists of sources and destinations.
//
// The application's own ports (of any client of this process' name) are never listed as
// sources or destinations, so a message the application sends cannot come back to it.
//
// Status codes: 0 is success, anything else is the backend's failure code (printed by the
// caller in signed decimal).
//
// Thread rules: every call except the receive handler comes from the owner's thread. The
// receive handler runs on the backend's receive thread(s), one packet list at a time per
// source; after disconnectSource() or disposeInputPort() returns, no delivery for that
// source is running or will start. send() may be called from any thread.
class MIDIBackend {
public:
    using ReceiveHandler =
        std::function<void(std::span<const MIDIPacket> packets, const void* connectionContext)>;

    virtual ~MIDIBackend() = default;

    virtual int createClient(const QString& name) = 0;
    virtual int createOutputPort(const QString& name) = 0;
    virtual int createInputPort(const QString& name, ReceiveHandler handler) = 0;

    // Publishes an output of our own that other programs can connect to, and returns its
    // reference for send(); 0 when it could not be made.
    virtual quint32 openVirtualOutput(const QString& name) = 0;

    virtual QList<MIDIEndpoint> sources() const = 0;
    virtual QList<MIDIEndpoint> destinations() const = 0;

    // Connects a source to the input port; its packets reach the handler with `context`.
    virtual int connectSource(quint32 sourceRef, const void* context) = 0;
    virtual void disconnectSource(quint32 sourceRef) = 0;

    // Sends one packet, delivered at once, through the output port.
    virtual int send(quint32 destinationRef, std::span<const quint8> bytes) = 0;

    virtual void disposeInputPort() = 0;
    virtual void disposeOutputPort() = 0;
    virtual void disposeClient() = 0;

    // The backend the application uses: RtMidi on the ALSA sequencer, or on JACK when
    // the environment variable MURMELOT_MIDI_API is "jack". Tests may install a factory.
    static std::unique_ptr<MIDIBackend> createDefault();
    using Factory = std::function<std::unique_ptr<MIDIBackend>()>;
    static void setDefaultFactory(Factory factory);  // an empty factory restores RtMidi
};
