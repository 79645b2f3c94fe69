#pragma once

#include <QList>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "automation/midi_incoming_event.h"
#include "model/keyword_note_output.h"
#include "platform/midi_backend.h"

// The application's MIDI input and output. Each instance owns one MIDI client
// ("MurmelotMIDI") with an output port ("MurmelotOutput") bound, at set-up, to the first
// destination present (or, when there is none, to a virtual output port of that name that
// other programs can connect to), and an input port ("MurmelotInput") connected to every
// source present when connectAllSources() runs. Every outcome is a console line; nothing
// is returned or thrown.
//
// Thread rules: construct, use and destroy on one thread (the owner's, normally the main
// thread). Incoming messages are decoded on the backend's receive thread and handed to
// onIncomingEvent on the owner's thread, in arrival order; events still queued when the
// controller is destroyed are dropped. Sends may come from any thread.
class MIDIController : public KeywordNoteOutput {
public:
    using IncomingHandler = std::function<void(const MIDIIncomingEvent&)>;

    static constexpr const char* kClientName = "MurmelotMIDI";
    static constexpr const char* kOutputPortName = "MurmelotOutput";
    static constexpr const char* kInputPortName = "MurmelotInput";

    // Set-up runs inside the constructor; `backend` must not be null.
    explicit MIDIController(std::unique_ptr<MIDIBackend> backend);
    ~MIDIController() override;
    MIDIController(const MIDIController&) = delete;
    MIDIController& operator=(const MIDIController&) = delete;

    bool hasClient() const { return m_hasClient; }
    bool hasOutputPort() const { return m_hasOutputPort; }
    bool hasInputPort() const { return m_hasInputPort; }
    // The endpoint every send goes to; 0 when none.
    quint32 destination() const { return m_destination; }
    // Number of sources connected by the last connectAllSources().
    int connectedSourceCount() const { return static_cast<int>(m_sourceRefCons.size()); }

    const IncomingHandler& onIncomingEvent() const { return m_onIncomingEvent; }
    // Events decoded from now on reach `handler`; an empty handler drops them.
    void setOnIncomingEvent(IncomingHandler handler);

    // Reconnects the input port to every source present now (each once).
    void connectAllSources();

    void sendNoteOn(int channel, int note, int velocity) override;
    void sendNoteOff(int channel, int note);
    void sendControlChange(int channel, int controller, int value);
    void sendProgramChange(int channel, int program);

    // The sources present now, in the system's order, for pickers. Opens a client of its
    // own on `backend` (a fresh one, not any controller's), so it works whatever state any
    // controller is in; empty when the client cannot be made.
    static QList<MIDIInputSourceInfo> listInputSources(std::unique_ptr<MIDIBackend> backend);
    static QList<MIDIInputSourceInfo> listInputSources(const MIDIBackend& backend);

    // Decodes the first message of a packet; nullopt for what is not one of the four kinds.
    static std::optional<MIDIIncomingEvent> parseMIDIMessage(std::span<const quint8> bytes,
                                                             const QString& sourceID);

private:
    void setupMIDI();
    void setupInputPort();
    // Receive thread.
    void handlePacketList(std::span<const MIDIPacket> packets, const void* context);
    void sendMessage(std::span<const quint8> bytes, const QString& successLine,
                     const QString& failurePrefix);

    std::unique_ptr<MIDIBackend> m_backend;
    bool m_hasClient = false;
    bool m_hasOutputPort = false;
    bool m_hasInputPort = false;
    std::atomic<quint32> m_destination{0};
    // One block per connected source, holding its unique id; the block's address is the
    // connection's context. Freed only after the source is disconnected.
    std::vector<std::unique_ptr<qint32>> m_sourceRefCons;
    std::vector<quint32> m_connectedSources;
    IncomingHandler m_onIncomingEvent;      // owner's thread only
    std::atomic<bool> m_hasHandler{false};  // lets the receive thread skip the hop
    std::unique_ptr<QObject> m_deliveryContext;
};
