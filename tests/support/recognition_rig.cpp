#include "recognition_rig.h"

#include "automation/midi_controller.h"

RecognitionRig::RecognitionRig(double sourceRate)
    : store(dir.filePath(QStringLiteral("settings.json"))),
      channels(store),
      automation(clock, store, std::make_unique<FakeMIDIBackend>(midi)),
      keywords(store, std::make_unique<MIDIController>(std::make_unique<FakeMIDIBackend>(midi))),
      languages(store, speech),
      translation(translationService, clock),
      settings(store) {
    AudioSourceInfo source =
        FakeAudioHardware::makeSource(1, deviceUid(), QStringLiteral("Four"), 4);
    source.sampleRate = sourceRate;
    hardware.sourceList = {source};
    hardware.defaultUid = deviceUid();
}

QString RecognitionRig::deviceUid() {
    return QStringLiteral("dev4");
}
