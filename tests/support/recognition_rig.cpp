/*
 * Wires the managers to their doubles, and notes the steps a finished text goes through by
 * sampling the managers' state at two moments: inside the hand-over callback and after the
 * finishing call has returned.
 */
#include "recognition_rig.h"

#include "automation/midi_controller.h"

// Members are built in the order the header declares them: dir and store come before the managers
// that read settings, and midi before the two backends that share its World.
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

FinishedTextEffects::FinishedTextEffects(RecognitionRig& rig, QString text, QList<QUuid> keywords)
    : rig(rig), text(std::move(text)), keywords(std::move(keywords)) {}

const QStringList FinishedTextEffects::kInOrder{
    QStringLiteral("automation"), QStringLiteral("keywords"),
    QStringLiteral("hand-over"),  QStringLiteral("no translation yet"),
    QStringLiteral("reset"),      QStringLiteral("translation")};

// The callback captures this, so the object must stay in place as long as the callback can be
// called.
std::function<void(const MessageData&)> FinishedTextEffects::handOver() {
    return [this](const MessageData& record) {
        // Checked and detected before the hand-over; reset and translation after it.
        if (rig.automation.lastAutomationCheckedFinalText() == text)
            order << QStringLiteral("automation");
        if (record.detectedKeywords == keywords)
            order << QStringLiteral("keywords");
        order << QStringLiteral("hand-over");
        // No waiting caller yet shows that translation was not requested before the hand-over;
        // otherwise this entry is missing and order differs from kInOrder.
        if (rig.translation.waitingCallerCount() == 0)
            order << QStringLiteral("no translation yet");
        handed << record;
    };
}

void FinishedTextEffects::afterFinish() {
    if (rig.automation.lastAutomationCheckedFinalText().isEmpty())
        order << QStringLiteral("reset");
    if (rig.translation.waitingCallerCount() == 1)
        order << QStringLiteral("translation");
}
