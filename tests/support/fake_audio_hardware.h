#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>

#include "platform/audio_hardware.h"

// An AudioHardware whose devices a test sets by hand. Opened inputs do nothing by
// themselves: the test drives their receivers (from any one thread at a time) through
// receiver(). Main thread use, apart from receiver calls.
class FakeAudioHardware : public AudioHardware {
public:
    // A source with `channels` input channels in one buffer, at 48 kHz.
    static AudioSourceInfo makeSource(std::uint32_t index, const QString& uid, const QString& name,
                                      int channels,
                                      std::optional<std::uint32_t> transport = std::nullopt);

    QList<AudioSourceInfo> sourceList;
    int sourcesStatus = 0;  // non-zero: sources() fails with it
    QString defaultUid;     // the server's default input
    int defaultStatus = 0;  // non-zero: defaultSourceUid() fails with it
    AudioInputFailure openFailure = AudioInputFailure::none;  // make openInput() fail
    int openStatus = 0;
    AudioStreamFormat openFormat{0, 0, true, true, 0};  // rate/channels 0: as requested

    AudioHardwareResult<QList<AudioSourceInfo>> sources() override;
    AudioHardwareResult<AudioSourceInfo> source(const QString& uid) override;
    AudioHardwareResult<AudioSourceInfo> sourceByIndex(std::uint32_t index) override;
    AudioHardwareResult<QString> defaultSourceUid() override;
    AudioInputOpenResult openInput(const AudioInputRequest& request) override;
    void startDeviceNotifications() override;

    // Posts "AudioDevicesChanged" as the real layer does for a device change.
    void announceChange();

    int notificationStarts() const { return m_notificationStarts; }
    // Calls of source() and sourceByIndex(): the hardware queries of one device.
    int sourceQueries() const { return m_sourceQueries.load(); }
    // Streams opened and not yet closed.
    int openStreams() const;
    // The receiver of the most recent open stream; null when none is open.
    AudioInputReceiver* receiver() const;
    // The receiver of the most recent open stream of a source; null when none is open.
    AudioInputReceiver* receiver(const QString& uid) const;
    // The request of the most recent openInput() call.
    AudioInputRequest lastRequest() const;

private:
    friend class FakeAudioInputStream;
    void closed(AudioInputReceiver* receiver);

    int m_notificationStarts = 0;
    std::atomic<int> m_sourceQueries = 0;  // asked from the recognisers' queues too
    mutable std::mutex m_mutex;
    QList<AudioInputReceiver*> m_receivers;
    QStringList m_receiverUids;  // the source of each receiver, in step
    AudioInputRequest m_lastRequest;
};
