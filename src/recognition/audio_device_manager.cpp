/*
 * Turns the hardware layer's sources into a filtered, sorted device list and answers look-ups and
 * channel counts. A refresh has two halves: the query and filtering run at once, then a posted
 * task compares the result with the published state, stores the list and the default UID together
 * and emits the signal. Look-ups therefore see the last published state. channelCount() asks the
 * hardware afresh and uses the list only to turn a UID into an index and a name. A device
 * notification starts the same refresh again.
 */
#include "recognition/audio_device_manager.h"

#include <algorithm>

#include "platform/audio_hardware.h"
#include "platform/console.h"
#include "platform/main_thread.h"
#include "platform/notification_center.h"

namespace {
// Frames per cycle of a capture; the sample bytes reported per input buffer.
constexpr int kCycleFrames = 512;
// Bytes of an audio buffer list: a count (padded to 8) and 16 bytes per buffer.
constexpr int kBufferListHeaderBytes = 8;
constexpr int kBufferDescriptionBytes = 16;

// Every field alike: AudioDevice's own == compares the UID alone.
bool sameDevices(const QList<AudioDevice>& a, const QList<AudioDevice>& b) {
    // This form of std::equal also compares the lengths, so a list is not taken as equal to a
    // longer one that begins with it.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const AudioDevice& x, const AudioDevice& y) {
                          return x.id == y.id && x.name == y.name && x.deviceID == y.deviceID &&
                                 x.transportType == y.transportType;
                      });
}
}  // namespace

AudioDeviceManager::AudioDeviceManager(AudioHardware& hardware, QObject* parent)
    : QObject(parent), m_hardware(hardware) {
    refreshDevices();
    startListening();
}

void AudioDeviceManager::refreshDevices() {
    const auto sources = m_hardware.sources();
    const auto defaultUid = m_hardware.defaultSourceUid();

    QList<AudioDevice> devices;
    // A failed query counts as no devices: the empty list goes through the same comparison and
    // publication as any other.
    if (sources.ok()) {
        for (const AudioSourceInfo& source : sources.value) {
            if (source.isMonitor || source.inputStreamCount <= 0)
                continue;
            // Only a null name is refused, so an empty one passes. An empty UID is refused because
            // the UID is the device's identity.
            if (source.name.isNull() || source.uid.isEmpty())
                continue;
            AudioDevice device;
            device.id = source.uid;
            device.name = AudioDevice::displayName(source.name, source.uid, source.transportType);
            device.deviceID = source.index;
            device.transportType = source.transportType;
            // The tag test takes the source's raw name and comes first: an aggregate called
            // "Default Aggregate AVB" stays listed, while "Default Aggregate" without a tag is
            // left out.
            if (!AudioDevice::isTagged(source.name, source.uid, source.transportType) &&
                AudioDevice::isHiddenAggregate(device.id, device.name))
                continue;
            devices.append(device);
        }
    }
    // Stable, so devices with the same display name keep the hardware layer's order and do not
    // swap places between refreshes, which would count as a change.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const AudioDevice& a, const AudioDevice& b) { return a.name < b.name; });

    const QString defaultId = defaultUid.ok() ? defaultUid.value : QString();
    MainThread::post(this, [this, devices = std::move(devices), defaultId] {
        // Views rebuild what they show from the list; an enumeration that found what the
        // last one found publishes nothing (the hardware layer reports changes of sources
        // that are not listed, such as a new output's monitor).
        if (m_published && m_defaultUid == defaultId && sameDevices(devices, m_devices))
            return;
        // Without this flag, a first enumeration that finds nothing would equal the initial empty
        // members, and the signal would not be sent.
        m_published = true;
        m_devices = devices;
        m_defaultUid = defaultId;
        emit availableInputDevicesChanged();
    });
}

void AudioDeviceManager::startListening() {
    // A second observer would run every refresh twice per notification.
    if (m_listening)
        return;
    m_listening = true;
    m_hardware.startDeviceNotifications();
    NotificationCenter::defaultCenter().observe(QStringLiteral("AudioDevicesChanged"), this,
                                                [this](const Notification&) { refreshDevices(); });
}

std::optional<AudioDevice> AudioDeviceManager::device(const QString& uid) const {
    for (const AudioDevice& device : m_devices)
        if (device.id == uid)
            return device;
    return std::nullopt;
}

std::optional<AudioDevice> AudioDeviceManager::defaultDevice() const {
    // The server's default can be absent from the list, for example when it is a monitor that
    // refreshDevices() filtered out; the next choices then apply.
    if (!m_defaultUid.isEmpty())
        if (auto serverDefault = device(m_defaultUid))
            return serverDefault;
    if (auto named = device(QStringLiteral("default")))
        return named;
    if (m_devices.isEmpty())
        return std::nullopt;
    return m_devices.first();
}

int AudioDeviceManager::channelCount(const std::optional<QString>& deviceUID) const {
    if (!deviceUID || *deviceUID == QLatin1String("default")) {
        int count = 1;
        // The default is queried by its UID without consulting the list, so it is counted even
        // when it is not listed. If it is unknown, the count stays 1.
        const auto defaultUid = m_hardware.defaultSourceUid();
        if (defaultUid.ok() && !defaultUid.value.isEmpty())
            count = inputChannelCount(m_hardware.source(defaultUid.value));
        Console::line(QStringLiteral("🔊 默认设备通道数量: %1").arg(count));
        return count;
    }
    const std::optional<AudioDevice> listed = device(*deviceUID);
    if (!listed) {
        Console::line(QStringLiteral("⚠️ 找不到设备 UID: ") +
                      Console::outsideText(*deviceUID));
        return 1;
    }
    const int count = inputChannelCount(m_hardware.sourceByIndex(listed->deviceID));
    Console::line(QStringLiteral("🔊 设备 '%1' (UID: %2) 通道数量: %3")
                      .arg(Console::outsideText(listed->name), Console::outsideText(*deviceUID))
                      .arg(count));
    return count;
}

// Adds up the channels of the source's buffers: buffers of 2 and 1 channels give 3. A failed query
// or a source without buffers returns 1 at once and does not reach the estimate from streams.
int AudioDeviceManager::inputChannelCount(
    const AudioHardwareResult<AudioSourceInfo>& source) const {
    const int buffers = source.ok() ? int(source.value.inputBufferChannels.size()) : 0;
    if (!source.ok() || buffers == 0) {
        Console::line(
            QStringLiteral("⚠️ 无法获取流配置大小 (status: %1), 返回默认值 1")
                .arg(source.status));
        return 1;
    }
    // Two buffers give 8 + 16 * 2 = 40 bytes.
    Console::line(QStringLiteral("  📏 流配置数据大小: %1 字节")
                      .arg(kBufferListHeaderBytes + kBufferDescriptionBytes * buffers));
    Console::line(QStringLiteral("  📊 缓冲区数量: %1").arg(buffers));
    int total = 0;
    for (int i = 0; i < buffers; ++i) {
        const int channels = source.value.inputBufferChannels.at(i);
        // With four-byte floats, 2 channels give 2 * 512 * 4 = 4096 bytes.
        Console::line(QStringLiteral("  📊 缓冲区 %1: %2 个通道 (数据大小: %3 字节)")
                          .arg(i)
                          .arg(channels)
                          .arg(channels * kCycleFrames * int(sizeof(float))));
        total += channels;
    }
    // Reached when there are buffers but their channels add up to zero.
    if (total == 0) {
        Console::line(QStringLiteral(
            "  ⚠️ 从流配置中未找到通道，尝试使用流数量估算"));
        const int streams = source.value.inputStreamCount;
        if (streams > 0) {
            // Each stream counts as one channel: 1 stream gives 1, 3 streams give 3.
            const int estimate = streams >= 2 ? streams : 1;
            Console::line(QStringLiteral("  📊 使用流数量估算: %1 个流，估计 %2 个通道")
                              .arg(streams)
                              .arg(estimate));
            total = estimate;
        } else {
            Console::line(QStringLiteral("  ⚠️ 无法获取流数量 (status: 0)"));
        }
    }
    Console::line(QStringLiteral("  ✅ 总通道数: %1").arg(total));
    // Raises a total of 0 to 1, so the line printed above can show 0 while the caller gets 1.
    return total < 2 ? 1 : total;
}
