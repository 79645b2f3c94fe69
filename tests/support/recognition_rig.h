#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "automation/automation_manager.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "fake_speech_service.h"
#include "fake_translation_service.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/settings_store.h"
#include "recognition/message_data.h"
#include "recognition/recognition_settings.h"
#include "recognition/translation_manager.h"

// The managers a recogniser is wired to, real and on a private settings file, with the
// doubles they stand on: the clock, MIDI, the audio hardware (one 4-channel default input,
// deviceUid()), the speech and the translation services. Tests add the recogniser they
// drive. Test thread only.
struct RecognitionRig {
    explicit RecognitionRig(double sourceRate = 48000);

    // The uid of the default input.
    static QString deviceUid();

    QTemporaryDir dir;
    SettingsStore store;
    FakeClock clock;
    std::shared_ptr<FakeMIDIBackend::World> midi = std::make_shared<FakeMIDIBackend::World>();
    FakeAudioHardware hardware;
    std::shared_ptr<FakeSpeechService> speech = std::make_shared<FakeSpeechService>();
    ChannelManager channels;
    AutomationManager automation;
    KeywordManager keywords;
    LanguageManager languages;
    std::shared_ptr<FakeTranslationService> translationService =
        std::make_shared<FakeTranslationService>();
    TranslationManager translation;
    RecognitionSettings settings;
};

// The effects of one finished text in the order they become visible: handOver() is the
// hand-over step and notes "automation" and "keywords" when they are already done there,
// then "hand-over" and "no translation yet"; afterFinish() notes "reset" and "translation"
// once the road has returned. kInOrder is what a sound road gives.
struct FinishedTextEffects {
    FinishedTextEffects(RecognitionRig& rig, QString text, QList<QUuid> keywords);

    std::function<void(const MessageData&)> handOver();
    void afterFinish();

    static const QStringList kInOrder;

    RecognitionRig& rig;
    const QString text;
    const QList<QUuid> keywords;
    QStringList order;
    QList<MessageData> handed;
};
