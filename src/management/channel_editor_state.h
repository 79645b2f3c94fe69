#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "model/channel.h"
#include "model/channel_manager.h"
#include "model/rgba_color.h"

class AudioDeviceManager;
class AudioHardware;
class ChannelInputLevelMonitor;
class Clock;
class LanguageManager;

// The channel editor's working copy of one channel: loaded from the record it was opened
// with, changed by the editor's controls, written back only by save(). It owns the level
// monitor of the editor's meter, which captures the selected input while the editor is
// active and the plug-in switch is off.
//
// The noise-gate threshold is shown within 0.001…0.2 but written only after the operator
// dragged the bar (then within 0.001…0.05); untouched, the stored value is saved again.
// save() re-reads `icon` and `fontSize` from the stored channel, so what other views changed
// while the editor was open survives.
//
// Thread rules: main thread only.
class ChannelEditorState : public QObject {
    Q_OBJECT

public:
    static constexpr double kDefaultThreshold = 0.012;
    static constexpr double kMinLoadedThreshold = 0.001;
    static constexpr double kMaxLoadedThreshold = 0.2;

    // Loads `channel` at once. The managers, `hardware` and `clock` must outlive the state.
    ChannelEditorState(const Channel& channel, ChannelManager& channels, LanguageManager& languages,
                       AudioDeviceManager& devices, AudioHardware& hardware, Clock& clock,
                       QObject* parent = nullptr);
    ~ChannelEditorState() override;

    const Channel& channel() const { return m_channel; }
    ChannelInputLevelMonitor& monitor() const { return *m_monitor; }
    AudioDeviceManager& devices() const { return m_devices; }
    LanguageManager& languages() const { return m_languages; }

    // The editor is shown / hidden: the meter captures only in between.
    void activate();
    void deactivate();
    bool isActive() const { return m_active; }

    // True once the operator changed a value since the load.
    bool hasUnsavedChanges() const { return m_touched; }
    // Save needs a name; spaces count as one.
    bool canSave() const { return !m_name.isEmpty(); }

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString abbreviation() const { return m_abbreviation; }
    void setAbbreviation(const QString& abbreviation);

    bool wendrelEnabled() const { return m_wendrelEnabled; }
    void setWendrelEnabled(bool enabled);
    // The device and input pickers are disabled while the plug-in feeds the channel.
    bool devicePickersEnabled() const { return !m_wendrelEnabled; }
    bool inputPickerEnabled() const { return !m_wendrelEnabled && m_availableChannelCount > 0; }

    std::optional<QString> selectedAudioDeviceUID() const { return m_deviceUID; }
    // Another device: the input goes back to 1 (none for a device without inputs).
    void chooseDevice(const std::optional<QString>& uid);
    std::optional<int> selectedAudioInputChannel() const { return m_inputChannel; }
    void setAudioInputChannel(std::optional<int> channel);
    int availableChannelCount() const { return m_availableChannelCount; }
    QList<int> availableChannels() const { return m_availableChannels; }

    double noiseGateThreshold() const { return m_threshold; }
    QString thresholdText() const;
    // The bar was dragged to `threshold` (already within the bar's range).
    void dragThreshold(double threshold);
    bool thresholdDragged() const { return m_thresholdDragged; }

    bool intercomOptimizationEnabled() const { return m_intercom; }
    void setIntercomOptimizationEnabled(bool enabled);

    ChannelColor color() const { return m_color; }
    RgbaColor customColor() const { return m_customColor; }
    // sRGB components; each is kept finite within 0…1.
    void setCustomColor(const RgbaColor& color);

    bool useCustomFont() const { return m_useCustomFont; }
    void setUseCustomFont(bool use);
    QString selectedFontName() const { return m_fontName; }
    void setSelectedFontName(const QString& name);

    bool useCustomRecognitionLanguage() const { return m_useRecognitionLocale; }
    void setUseCustomRecognitionLanguage(bool use);
    QString selectedRecognitionLocale() const { return m_recognitionLocale; }
    void setSelectedRecognitionLocale(const QString& locale);

    bool useTranslation() const { return m_useTranslation; }
    void setUseTranslation(bool use);
    // None stands for "No Translation".
    std::optional<QString> selectedTranslationLocale() const { return m_translationLocale; }
    void setSelectedTranslationLocale(const std::optional<QString>& locale);

    // The record save() would write (id: the edited id while it is stored, else a new one).
    Channel builtChannel() const;
    // Writes the record: replaces the stored channel with the same id, or appends it under
    // a fresh id and makes it the active channel. Returns the id written; nullopt when the
    // store refused the record (the list is full, or the settings file has no room for it):
    // refusal() says so and the edits stay.
    std::optional<QUuid> save();
    // Why the last save() was refused; none after a save that wrote.
    std::optional<ChannelManager::Refusal> refusal() const { return m_refusal; }

signals:
    // Any value of the form changed (by the operator or by a load).
    void changed();

private:
    void load();
    void updateAvailableChannels();
    void refreshLevelMonitor();
    void touch();

    Channel m_channel;
    ChannelManager& m_channels;
    LanguageManager& m_languages;
    AudioDeviceManager& m_devices;
    ChannelInputLevelMonitor* m_monitor = nullptr;  // child
    bool m_active = false;
    bool m_touched = false;
    std::optional<ChannelManager::Refusal> m_refusal;

    QString m_name;
    QString m_abbreviation;
    std::optional<int> m_inputChannel;
    std::optional<QString> m_deviceUID;
    int m_availableChannelCount = 1;
    QList<int> m_availableChannels{1};
    ChannelColor m_color = ChannelColor::blue;
    RgbaColor m_customColor;
    bool m_useCustomFont = false;
    QString m_fontName;
    bool m_useRecognitionLocale = false;
    QString m_recognitionLocale = QStringLiteral("zh-CN");
    bool m_useTranslation = false;
    std::optional<QString> m_translationLocale;
    double m_threshold = kDefaultThreshold;
    bool m_thresholdDragged = false;
    bool m_intercom = false;
    bool m_wendrelEnabled = true;
};
