/*
 * Chooses the MIDI backend: an installed factory wins, otherwise RtMidi with the API picked by the
 * environment. A mutex guards the factory.
 */
#include "platform/midi_backend.h"

#include <mutex>

#include "platform/rtmidi_backend.h"

namespace {
std::mutex g_factoryMutex;
MIDIBackend::Factory g_factory;
}  // namespace

std::unique_ptr<MIDIBackend> MIDIBackend::createDefault() {
    {
        std::unique_lock lock(g_factoryMutex);
        // The factory runs under the lock, so it must not call createDefault() or
        // setDefaultFactory() itself.
        if (g_factory)
            return g_factory();
    }
    const bool jack = qEnvironmentVariable("MURMELOT_MIDI_API")
                          .compare(QLatin1String("jack"), Qt::CaseInsensitive) == 0;
    return std::make_unique<RtMidiBackend>(jack ? RtMidiBackend::Api::jack
                                                : RtMidiBackend::Api::alsa);
}

void MIDIBackend::setDefaultFactory(Factory factory) {
    std::unique_lock lock(g_factoryMutex);
    g_factory = std::move(factory);
}
