#include "platform/audio_hardware.h"

#include <QCoreApplication>

#include "platform/pulse_audio_hardware.h"
#include "platform/shared_audio_input_registry.h"

AudioHardware::AudioHardware()
    : m_sharedInputs(std::make_unique<SharedAudioInputRegistry>(*this)) {}

AudioHardware::~AudioHardware() = default;

std::uint32_t AudioTransport::fromBusName(const QString& bus) {
    const QString name = bus.trimmed().toLower();
    if (name == QLatin1String("usb"))
        return kUSB;
    if (name == QLatin1String("pci") || name == QLatin1String("isa"))
        return kPCI;
    if (name == QLatin1String("bluetooth"))
        return kBluetooth;
    if (name == QLatin1String("firewire") || name == QLatin1String("ieee1394"))
        return kFireWire;
    if (name == QLatin1String("thunderbolt"))
        return kThunderbolt;
    if (name == QLatin1String("avb"))
        return kAVB;
    if (name == QLatin1String("network"))
        return kNetwork;
    if (name == QLatin1String("virtual"))
        return kVirtual;
    return kUnknown;
}

AudioHardware& AudioHardware::standard() {
    static PulseAudioHardware hardware;
    // The main loop's thread posts to the application object: it stops while that object
    // is still whole (post routines run first in its destructor), not at exit.
    static const bool shutDownWithApplication = [] {
        qAddPostRoutine([] { hardware.shutDown(); });
        return true;
    }();
    Q_UNUSED(shutDownWithApplication);
    return hardware;
}
