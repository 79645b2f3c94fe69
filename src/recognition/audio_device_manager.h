#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "recognition/audio_device.h"

class AudioHardware;
struct AudioSourceInfo;
template <typename T>
struct AudioHardwareResult;

// The audio input devices of this machine, for views that route channels to a device and
// a 1-based input channel. Not shared: each view that lists devices owns its own manager.
//
// Thread rules: main thread only. Hardware queries run synchronously on the calling
// thread; the new list is published on a later turn of the main loop.
class AudioDeviceManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AudioDevice> availableInputDevices READ availableInputDevices NOTIFY
                   availableInputDevicesChanged)

public:
    // `hardware` must outlive the manager.
    explicit AudioDeviceManager(AudioHardware& hardware, QObject* parent = nullptr);

    // Input devices (monitors and the system's default aggregates left out), sorted by
    // display name in plain code-unit order; empty until the first refresh is published.
    QList<AudioDevice> availableInputDevices() const { return m_devices; }

    // Enumerates now and publishes the list asynchronously on the main thread: the first
    // enumeration always, later ones only when the list (any field of a device) or the
    // server's default input differ from what was published last.
    void refreshDevices();
    // Follows device changes: joins the process's one device subscription and refreshes
    // on every "AudioDevicesChanged" while this manager lives. Idempotent.
    void startListening();

    // The first listed device whose `id` equals `uid`.
    std::optional<AudioDevice> device(const QString& uid) const;
    // The listed device that is the server's default input (as of the last refresh), else
    // the listed device whose `id` is "default", else the first listed device.
    std::optional<AudioDevice> defaultDevice() const;
    // Input channels of a device, at least 1: absent or "default" means the server's
    // default input; a UID that is not listed gives 1. Writes diagnostic console lines.
    int channelCount(const std::optional<QString>& deviceUID) const;

signals:
    void availableInputDevicesChanged();

private:
    int inputChannelCount(const AudioHardwareResult<AudioSourceInfo>& source) const;

    AudioHardware& m_hardware;
    QList<AudioDevice> m_devices;
    QString m_defaultUid;
    bool m_published = false;
    bool m_listening = false;
};
