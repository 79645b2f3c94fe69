/*
 * Holds the form values of one channel between load and save. load() fills them from the record
 * given to the constructor; a setter that finds its value different stores it, marks the form
 * touched and emits changed(). A device change runs in a fixed order, first the device, then its
 * input list, then the level monitor, since each step reads the result of the one before.
 * builtChannel() assembles the record from the form and the stored channel, and save() hands it to
 * the channel manager.
 */
#include "management/channel_editor_state.h"

#include <algorithm>
#include <cmath>

#include "management/channel_input_level_monitor.h"
#include "management/level_scale.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "model/standard_colors.h"
#include "recognition/audio_device_manager.h"

namespace {

// NaN and both infinities become 0. A NaN never compares equal to itself, so letting one in would
// upset the comparison in assign().
double finiteUnit(double component) {
    return std::isfinite(component) ? std::clamp(component, 0.0, 1.0) : 0.0;
}

// Returns true only when the field changed, which lets the setters skip touch() when a control
// hands back the value it was just given.
template <typename T>
bool assign(T& field, const T& value) {
    if (field == value)
        return false;
    field = value;
    return true;
}

}  // namespace

ChannelEditorState::ChannelEditorState(const Channel& channel, ChannelManager& channels,
                                       LanguageManager& languages, AudioDeviceManager& devices,
                                       AudioHardware& hardware, Clock& clock, QObject* parent)
    : QObject(parent),
      m_channel(channel),
      m_channels(channels),
      m_languages(languages),
      m_devices(devices),
      m_monitor(new ChannelInputLevelMonitor(hardware, clock, this)) {
    load();
    // A list that arrives after the load gives an unrouted channel its default device, as
    // a load at that moment would, unless the operator has chosen since.
    connect(&m_devices, &AudioDeviceManager::availableInputDevicesChanged, this, [this] {
        if (m_deviceUID || m_channel.audioDeviceUID || m_touched)
            return;
        const auto device = m_devices.defaultDevice();
        if (!device)
            return;
        m_deviceUID = device->id;
        updateAvailableChannels();
        refreshLevelMonitor();
        // This emits changed() without touch(): a default filled in by the program is no edit, so
        // hasUnsavedChanges() stays false.
        emit changed();
    });
}

ChannelEditorState::~ChannelEditorState() = default;

void ChannelEditorState::load() {
    const Channel& c = m_channel;
    m_name = c.name;
    m_abbreviation = c.abbreviation.value_or(QString());
    m_inputChannel = c.audioInputChannel;
    if (c.audioDeviceUID) {
        m_deviceUID = c.audioDeviceUID;
    } else {
        const auto device = m_devices.defaultDevice();
        m_deviceUID = device ? std::optional<QString>(device->id) : std::nullopt;
    }
    updateAvailableChannels();
    m_color = c.color;
    // A custom colour needs all three components; with one missing, the channel's standard colour
    // is used.
    if (c.customColorRed && c.customColorGreen && c.customColorBlue)
        setCustomColor(RgbaColor{*c.customColorRed, *c.customColorGreen, *c.customColorBlue, 1});
    else
        m_customColor = standardColor(StandardColor(int(c.color)));
    m_useCustomFont = c.fontName.has_value();
    if (c.fontName)
        m_fontName = *c.fontName;
    m_useRecognitionLocale = c.recognitionLocale.has_value();
    m_recognitionLocale = c.recognitionLocale.value_or(m_languages.globalRecognitionLocale());
    m_useTranslation = c.translationLocale.has_value();
    m_translationLocale = c.translationLocale;
    // An absent threshold loads as 0.012 and a stored 0.5 as 0.2. Only the form's value is
    // clamped; the stored one is left alone.
    m_threshold = std::clamp(c.noiseGateThreshold.value_or(kDefaultThreshold), kMinLoadedThreshold,
                             kMaxLoadedThreshold);
    m_thresholdDragged = false;
    m_intercom = c.intercomOptimizationEnabled.value_or(false);
    m_wendrelEnabled = c.wendrelEnabled.value_or(false);
    // Cleared near the end because setCustomColor() above may have called touch(), and loading
    // must not count as an edit.
    m_touched = false;
    emit changed();
}

// Rebuilds the input list for m_deviceUID and keeps the chosen input if the device has it. With 2
// inputs, a choice of 2 stays and 5 becomes 1. With none, the list still holds the single entry 1,
// but the choice is cleared.
void ChannelEditorState::updateAvailableChannels() {
    const int n = m_devices.channelCount(m_deviceUID);
    m_availableChannelCount = n;
    m_availableChannels.clear();
    for (int i = 1; i <= std::max(n, 1); ++i)
        m_availableChannels.append(i);
    if (n < 1)
        m_inputChannel.reset();
    else if (!m_inputChannel || *m_inputChannel > n || *m_inputChannel < 1)
        m_inputChannel = 1;
}

void ChannelEditorState::refreshLevelMonitor() {
    if (!m_active || m_wendrelEnabled)
        m_monitor->stop();
    else
        m_monitor->start(m_deviceUID, m_inputChannel);
}

void ChannelEditorState::touch() {
    m_touched = true;
    emit changed();
}

void ChannelEditorState::activate() {
    m_active = true;
    refreshLevelMonitor();
}

void ChannelEditorState::deactivate() {
    m_active = false;
    m_monitor->stop();
}

void ChannelEditorState::setName(const QString& name) {
    if (assign(m_name, name))
        touch();
}

void ChannelEditorState::setAbbreviation(const QString& abbreviation) {
    if (assign(m_abbreviation, abbreviation))
        touch();
}

void ChannelEditorState::setWendrelEnabled(bool enabled) {
    if (!assign(m_wendrelEnabled, enabled))
        return;
    refreshLevelMonitor();
    touch();
}

void ChannelEditorState::chooseDevice(const std::optional<QString>& uid) {
    if (uid == m_deviceUID)
        return;
    m_deviceUID = uid;
    // The old number is dropped so that the new device starts at input 1, even if it also has,
    // say, an input 2.
    m_inputChannel.reset();
    updateAvailableChannels();
    refreshLevelMonitor();
    touch();
}

void ChannelEditorState::setAudioInputChannel(std::optional<int> channel) {
    if (channel && !m_availableChannels.contains(*channel))
        return;
    // The count is checked as well because a device without inputs still lists 1, and accepting
    // that would undo the cleared choice.
    if (m_availableChannelCount < 1 || !assign(m_inputChannel, channel))
        return;
    refreshLevelMonitor();
    touch();
}

QString ChannelEditorState::thresholdText() const {
    return LevelScale::thresholdText(m_threshold);
}

void ChannelEditorState::dragThreshold(double threshold) {
    const LevelScale scale = LevelScale::editorScale();
    const double value = std::isfinite(threshold)
                             ? std::clamp(threshold, scale.minThreshold, scale.maxThreshold)
                             : scale.minThreshold;
    // Set even when the value does not move, since this flag decides which threshold
    // builtChannel() writes.
    m_thresholdDragged = true;
    m_threshold = value;
    touch();
}

void ChannelEditorState::setIntercomOptimizationEnabled(bool enabled) {
    if (assign(m_intercom, enabled))
        touch();
}

void ChannelEditorState::setCustomColor(const RgbaColor& color) {
    const RgbaColor finite{finiteUnit(color.red), finiteUnit(color.green), finiteUnit(color.blue),
                           1};
    if (assign(m_customColor, finite))
        touch();
}

void ChannelEditorState::setUseCustomFont(bool use) {
    if (assign(m_useCustomFont, use))
        touch();
}

void ChannelEditorState::setSelectedFontName(const QString& name) {
    if (assign(m_fontName, name))
        touch();
}

void ChannelEditorState::setUseCustomRecognitionLanguage(bool use) {
    if (assign(m_useRecognitionLocale, use))
        touch();
}

void ChannelEditorState::setSelectedRecognitionLocale(const QString& locale) {
    if (assign(m_recognitionLocale, locale))
        touch();
}

void ChannelEditorState::setUseTranslation(bool use) {
    if (assign(m_useTranslation, use))
        touch();
}

void ChannelEditorState::setSelectedTranslationLocale(const std::optional<QString>& locale) {
    // An empty string is stored as none, so both ways of saying no translation compare equal in
    // assign().
    const std::optional<QString> value =
        locale && !locale->isEmpty() ? locale : std::optional<QString>();
    if (assign(m_translationLocale, value))
        touch();
}

Channel ChannelEditorState::builtChannel() const {
    const std::optional<Channel> stored = m_channels.channel(m_channel.id);
    Channel c;
    // The channel may have left the store while it was being edited; the new id then makes save()
    // append a record.
    c.id = stored ? m_channel.id : QUuid::createUuid();
    c.name = m_name;
    // Fields this editor has no control for come from the stored record as it is now.
    c.icon = stored ? stored->icon : std::nullopt;
    c.fontSize = stored ? stored->fontSize : m_channel.fontSize;
    c.abbreviation = m_abbreviation.isEmpty() ? std::nullopt : std::optional(m_abbreviation);
    // With the plug-in on, the device and input picked in the form are not written; both fields
    // stay as a new Channel has them.
    if (!m_wendrelEnabled) {
        c.audioInputChannel = m_inputChannel;
        c.audioDeviceUID = m_deviceUID;
    }
    c.color = m_color;
    c.customColorRed = m_customColor.red;
    c.customColorGreen = m_customColor.green;
    c.customColorBlue = m_customColor.blue;
    // A stored 0.1 is written back as 0.1 if the bar was not dragged, although a dragged value
    // ends at 0.05.
    if (m_thresholdDragged) {
        const LevelScale scale = LevelScale::editorScale();
        c.noiseGateThreshold = std::clamp(m_threshold, scale.minThreshold, scale.maxThreshold);
    } else {
        const Channel& source = stored ? *stored : m_channel;
        c.noiseGateThreshold = source.noiseGateThreshold.value_or(kDefaultThreshold);
    }
    c.intercomOptimizationEnabled = m_intercom;
    // For the font and both languages, a switch that is off leaves the choice out of the record
    // while the form keeps it, so switching back on brings it back.
    if (m_useCustomFont)
        c.fontName = m_fontName;
    if (m_useRecognitionLocale)
        c.recognitionLocale = m_recognitionLocale;
    if (m_useTranslation)
        c.translationLocale = m_translationLocale;
    c.wendrelEnabled = m_wendrelEnabled;
    return c;
}

std::optional<QUuid> ChannelEditorState::save() {
    const Channel c = builtChannel();
    // builtChannel() keeps the edited id only when it found that channel in the store, so equal
    // ids mean an update.
    const bool stored = c.id == m_channel.id;
    m_refusal = stored ? m_channels.updateChannel(c) : m_channels.addChannel(c);
    // m_touched is not cleared on this path, so edits the store refused still count as unsaved.
    if (m_refusal) {
        emit changed();
        return std::nullopt;
    }
    if (!stored)
        m_channels.setActiveChannelId(c.id);
    m_touched = false;
    return c.id;
}
