/*
 * Answers device queries from lists and status codes that a test sets, and hands out input streams
 * that produce no sound of their own. openInput() records the receiver and its source, and
 * destroying the returned stream removes both again. A mutex guards these records and the last
 * request; the public device fields have no lock.
 */
#include "fake_audio_hardware.h"

#include "platform/main_thread.h"
#include "platform/notification_center.h"

namespace {
// The status for a source that is not in the list. Zero means success, so it only has to be
// non-zero.
constexpr int kNoEntity = 5;
}

// Ties a receiver's registration to the life of the stream. It keeps a plain pointer to the
// hardware, which therefore has to outlive every stream it opened.
class FakeAudioInputStream : public AudioInputStream {
public:
    FakeAudioInputStream(FakeAudioHardware* hardware, AudioInputReceiver* receiver)
        : m_hardware(hardware), m_receiver(receiver) {}
    ~FakeAudioInputStream() override { m_hardware->closed(m_receiver); }

private:
    FakeAudioHardware* m_hardware;
    AudioInputReceiver* m_receiver;
};

AudioSourceInfo FakeAudioHardware::makeSource(std::uint32_t index, const QString& uid,
                                              const QString& name, int channels,
                                              std::optional<std::uint32_t> transport) {
    AudioSourceInfo info;
    info.index = index;
    info.uid = uid;
    info.name = name;
    info.transportType = transport;
    info.inputStreamCount = 1;
    info.inputBufferChannels = {channels};
    info.sampleRate = 48000;
    return info;
}

AudioHardwareResult<QList<AudioSourceInfo>> FakeAudioHardware::sources() {
    AudioHardwareResult<QList<AudioSourceInfo>> result;
    result.status = sourcesStatus;
    if (result.ok())
        result.value = sourceList;
    return result;
}

// Each call counts as a query, whether or not it finds a source. The first entry with the uid
// wins.
AudioHardwareResult<AudioSourceInfo> FakeAudioHardware::source(const QString& uid) {
    ++m_sourceQueries;
    AudioHardwareResult<AudioSourceInfo> result;
    result.status = kNoEntity;
    for (const AudioSourceInfo& info : sourceList) {
        if (info.uid == uid) {
            result.status = 0;
            result.value = info;
            break;
        }
    }
    return result;
}

AudioHardwareResult<AudioSourceInfo> FakeAudioHardware::sourceByIndex(std::uint32_t index) {
    ++m_sourceQueries;
    AudioHardwareResult<AudioSourceInfo> result;
    result.status = kNoEntity;
    for (const AudioSourceInfo& info : sourceList) {
        if (info.index == index) {
            result.status = 0;
            result.value = info;
            break;
        }
    }
    return result;
}

// On a failing status the value stays empty, so a test sees no uid beside an error.
AudioHardwareResult<QString> FakeAudioHardware::defaultSourceUid() {
    AudioHardwareResult<QString> result;
    result.status = defaultStatus;
    if (result.ok())
        result.value = defaultUid;
    return result;
}

AudioInputOpenResult FakeAudioHardware::openInput(const AudioInputRequest& request) {
    AudioInputOpenResult result;
    {
        // Recorded before the failure check, so lastRequest() also shows a request that was
        // refused.
        std::lock_guard lock(m_mutex);
        m_lastRequest = request;
    }
    // A refused open registers no receiver and leaves the stream null.
    if (openFailure != AudioInputFailure::none) {
        result.failure = openFailure;
        result.status = openStatus;
        return result;
    }
    // Zero or less means "as requested": with openFormat at rate 0 and a request for 48000, the
    // result is 48000, while a rate of 44100 set by the test is kept.
    result.format = openFormat;
    if (result.format.sampleRate <= 0)
        result.format.sampleRate = request.sampleRate;
    if (result.format.channels <= 0)
        result.format.channels = request.channels;
    {
        // Both lists grow under one lock, because receiver(uid) and closed() use the same index in
        // each.
        std::lock_guard lock(m_mutex);
        m_receivers.append(request.receiver);
        m_receiverUids.append(request.uid);
    }
    result.stream = std::make_unique<FakeAudioInputStream>(this, request.receiver);
    return result;
}

void FakeAudioHardware::startDeviceNotifications() {
    ++m_notificationStarts;
}

void FakeAudioHardware::announceChange() {
    MainThread::post(
        [] { NotificationCenter::defaultCenter().post(QStringLiteral("AudioDevicesChanged")); });
}

int FakeAudioHardware::openStreams() const {
    std::lock_guard lock(m_mutex);
    return int(m_receivers.size());
}

AudioInputReceiver* FakeAudioHardware::receiver() const {
    std::lock_guard lock(m_mutex);
    return m_receivers.isEmpty() ? nullptr : m_receivers.last();
}

AudioInputRequest FakeAudioHardware::lastRequest() const {
    std::lock_guard lock(m_mutex);
    return m_lastRequest;
}

AudioInputReceiver* FakeAudioHardware::receiver(const QString& uid) const {
    std::lock_guard lock(m_mutex);
    // Walks from the newest to the oldest: with streams opened for A, B and A, asking for A gives
    // the receiver at index 2.
    for (qsizetype i = m_receivers.size() - 1; i >= 0; --i) {
        if (m_receiverUids.at(i) == uid)
            return m_receivers.at(i);
    }
    return nullptr;
}

// Called from the stream's destructor. An unknown receiver is ignored, and both lists lose the
// same index to stay in step.
void FakeAudioHardware::closed(AudioInputReceiver* receiver) {
    std::lock_guard lock(m_mutex);
    const qsizetype at = m_receivers.indexOf(receiver);
    if (at < 0)
        return;
    m_receivers.removeAt(at);
    m_receiverUids.removeAt(at);
}
