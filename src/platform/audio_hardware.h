#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class SharedAudioInputRegistry;
// The audio hardware layer: the input devices of the sound server, their channel counts,
// the default input, device-list changes and capture of a device's input frames.
// The real implementation talks to PulseAudio (PipeWire desktops serve the same API);
// tests may substitute their own.

// Transport codes of an input device, as four-character codes.
namespace AudioTransport {
constexpr std::uint32_t fourCC(const char (&code)[5]) {
    return (std::uint32_t(std::uint8_t(code[0])) << 24) |
           (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
constexpr std::uint32_t kUnknown = 0;
constexpr std::uint32_t kBuiltIn = fourCC("bltn");
constexpr std::uint32_t kPCI = fourCC("pci ");
constexpr std::uint32_t kUSB = fourCC("usb ");
constexpr std::uint32_t kFireWire = fourCC("1394");
constexpr std::uint32_t kBluetooth = fourCC("blue");
constexpr std::uint32_t kThunderbolt = fourCC("thun");
constexpr std::uint32_t kAVB = fourCC("eavb");
constexpr std::uint32_t kNetwork = fourCC("ntwk");
constexpr std::uint32_t kVirtual = fourCC("virt");

// The code for a device's bus name as the sound server reports it ("usb", "pci",
// "bluetooth", …); kUnknown for a name it does not know.
std::uint32_t fromBusName(const QString& bus);
}  // namespace AudioTransport

// One source of the sound server, as the hardware layer reports it.
struct AudioSourceInfo {
    std::uint32_t index = 0;  // the server's object index; changes when the device returns
    QString uid;              // the source's unique name
    QString name;             // its description, as shown to people
    std::optional<std::uint32_t> transportType;  // absent when the server names no bus
    int inputStreamCount = 0;                    // 0 for a device without input
    QList<int> inputBufferChannels;              // channels per input buffer
    double sampleRate = 0;                       // the device's own rate
    bool isMonitor = false;  // the monitor of an output: hidden from device lists
};

// A status of 0 is success; anything else is the layer's error code.
template <typename T>
struct AudioHardwareResult {
    int status = 0;
    T value{};
    bool ok() const { return status == 0; }
};

// Receives the frames of an open input stream.
//
// Thread rules: called on the hardware layer's audio thread, one call at a time per
// stream. Implementations must not allocate, lock, log or block.
class AudioInputReceiver {
public:
    virtual ~AudioInputReceiver() = default;
    // `frames` frames of interleaved 32-bit float samples, `channels` per frame.
    virtual void receiveFrames(const float* interleaved, std::uint32_t frames,
                               std::uint32_t channels) noexcept = 0;
    // The server lost `frames` frames: the stream continues after a gap.
    virtual void receiveGap(std::uint32_t frames) noexcept = 0;
    // Reading a cycle failed with `status`; the cycle is lost.
    virtual void receiveFailure(int status) noexcept = 0;
    // The stream ended by itself with `status` (its device went away or the server was
    // lost): no frame follows. Called at most once, outside any audio cycle, on the same
    // thread; unlike the cycle calls it may hand the news to another thread.
    virtual void receiveStreamEnd(int status) noexcept { (void)status; }
};

// An open input stream. Destroying it stops it: once the destructor returns no receiver
// call is running or will start, so the receiver may then be freed.
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
};

struct AudioStreamFormat {
    double sampleRate = 0;
    int channels = 0;
    bool isFloat = false;
    bool isInterleaved = true;
    std::uint32_t formatFlags = 0;  // the server's sample format code, for diagnostics
};

struct AudioInputRequest {
    QString uid;                             // the source to record from
    double sampleRate = 0;                   // frames per second wanted
    int channels = 1;                        // all of the source's channels, in its own order
    std::uint32_t fragmentFrames = 512;      // preferred frames per cycle
    AudioInputReceiver* receiver = nullptr;  // must outlive the stream
};

enum class AudioInputFailure { none, cannotCreate, cannotStart };

struct AudioInputOpenResult {
    std::unique_ptr<AudioInputStream> stream;  // set on success
    AudioInputFailure failure = AudioInputFailure::none;
    int status = 0;
    AudioStreamFormat format;  // the format in force, on success
};

// Thread rules: every call may be made from any thread except the layer's audio thread;
// queries block the caller until the server answers or a few seconds have passed.
class AudioHardware {
public:
    AudioHardware();
    virtual ~AudioHardware();
    AudioHardware(const AudioHardware&) = delete;
    AudioHardware& operator=(const AudioHardware&) = delete;

    // Every source, monitors included, in the server's order.
    virtual AudioHardwareResult<QList<AudioSourceInfo>> sources() = 0;
    // The source with the unique name `uid`, monitors included.
    virtual AudioHardwareResult<AudioSourceInfo> source(const QString& uid) = 0;
    // The source with the object index `index`.
    virtual AudioHardwareResult<AudioSourceInfo> sourceByIndex(std::uint32_t index) = 0;
    // The unique name of the server's default input; empty when it has none.
    virtual AudioHardwareResult<QString> defaultSourceUid() = 0;

    virtual AudioInputOpenResult openInput(const AudioInputRequest& request) = 0;

    // Makes sure the process's one subscription to device changes is active. From then on
    // each change of the device list (or of the default input) is announced by one post of
    // "AudioDevicesChanged" on the default notification centre, on the main thread;
    // changes that arrive together are announced once. Idempotent.
    virtual void startDeviceNotifications() = 0;

    // The input streams the captures made on this object share (one per device and rate).
    // Every subscription is released before the object is destroyed.
    SharedAudioInputRegistry& sharedInputs() { return *m_sharedInputs; }

    // The process's PulseAudio layer, connected on first use.
    static AudioHardware& standard();

private:
    const std::unique_ptr<SharedAudioInputRegistry> m_sharedInputs;
};
