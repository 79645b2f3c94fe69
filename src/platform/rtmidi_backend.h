#pragma once

#include <QHash>
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "platform/midi_backend.h"

class RtMidiIn;
class RtMidiOut;

// MIDIBackend on RtMidi. Each RtMidi object is a client of the MIDI system of its own:
// one output object (the output port, bound to one destination at a time or published as
// a virtual port), one input object per connected source (RtMidi connects an input object
// to a single port), and one idle input object that only lists the sources.
//
// Endpoint references are handed out per backend from the port's name without the ALSA
// client:port numbers, so a reference keeps naming the same port while ports come and go;
// the unique id is a 32-bit hash of that name, stable across runs.
//
// Making the first backend silences the ALSA library's own error printer for the process, and
// RtMidi's own error print is discarded: failures reach the caller as status codes, and the
// caller prints what it means.
class RtMidiBackend : public MIDIBackend {
public:
    enum class Api { alsa, jack };

    explicit RtMidiBackend(Api api = Api::alsa);
    ~RtMidiBackend() override;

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

    // The name of a port without the ALSA address suffix (" 14:0"), as it is keyed here.
    static QString stableName(const QString& portName);
    // True when `portName` belongs to a client named `clientName` (JACK may add "-01", …).
    static bool isOwnPort(const QString& portName, const QString& clientName);

private:
    struct Connection;
    quint32 refFor(const QString& key) const;
    QList<MIDIEndpoint> listPorts(bool inputs) const;
    int findPortIndex(bool inputs, const QString& key) const;

    const Api m_api;
    QString m_clientName;
    QString m_inputPortName;
    QString m_outputPortName;
    ReceiveHandler m_handler;  // set before any connection, read-only afterwards
    bool m_hasInputPort = false;

    mutable std::mutex m_mutex;  // guards the RtMidi objects and the reference table
    std::unique_ptr<RtMidiIn> m_sourceLister;
    std::unique_ptr<RtMidiOut> m_output;
    quint32 m_boundDestination = 0;  // the destination m_output is connected to
    quint32 m_virtualOutput = 0;
    std::map<quint32, std::unique_ptr<Connection>> m_connections;
    mutable QHash<QString, quint32> m_refs;
    mutable quint32 m_nextRef = 1;
    std::atomic<int> m_lastError{0};
};
