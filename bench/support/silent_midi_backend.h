#pragma once

#include "platform/midi_backend.h"

// A MIDI system with no endpoints on which every call succeeds, so a benchmark needs no
// sequencer. Header only: the benchmarks that use it need none of the support library's
// replaced allocation functions.
class SilentMIDIBackend : public MIDIBackend {
public:
    int createClient(const QString&) override { return 0; }
    int createOutputPort(const QString&) override { return 0; }
    int createInputPort(const QString&, ReceiveHandler) override { return 0; }
    quint32 openVirtualOutput(const QString&) override { return 0; }
    QList<MIDIEndpoint> sources() const override { return {}; }
    QList<MIDIEndpoint> destinations() const override { return {}; }
    int connectSource(quint32, const void*) override { return 0; }
    void disconnectSource(quint32) override {}
    int send(quint32, std::span<const quint8>) override { return 0; }
    void disposeInputPort() override {}
    void disposeOutputPort() override {}
    void disposeClient() override {}
};
