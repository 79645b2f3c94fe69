/*
 * Builds the rules, steps and wired-up manager that the automation tests start from. The other
 * step builders extend uiStep(), and midiRule() extends textRule(), so a test overrides just the
 * fields it is about. Harness holds the clock, the settings store and the MIDI world that a
 * manager works on; a test calls make() to get the manager and drainEvents() to run what has been
 * posted since.
 */
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>

#include "automation/automation_manager.h"
#include "automation/automation_rule.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "platform/settings_store.h"

// Rules and a manager wired to test doubles: a settings file in a private folder, the
// fake clock and a fake MIDI system with one destination.
namespace automation_test {

inline AutomationActionStep uiStep(AutomationActionType operation, qint64 delayMs = 0) {
    AutomationActionStep step;
    step.id = QUuid::createUuid();
    step.operation = operation;
    step.delayMs = delayMs;
    step.oscHost = QStringLiteral("localhost");
    step.oscPort = 53000;
    return step;
}

inline AutomationActionStep oscStep(const QString& address, qint64 port, qint64 delayMs = 0) {
    AutomationActionStep step = uiStep(AutomationActionType::osc, delayMs);
    step.oscAddress = address;
    step.oscPort = port;
    return step;
}

inline AutomationActionStep flashStep(qint64 count, double duration, qint64 delayMs = 0) {
    AutomationActionStep step = uiStep(AutomationActionType::flashScreen, delayMs);
    step.flashCount = count;
    step.flashDuration = duration;
    return step;
}

inline AutomationRule textRule(const QString& phrase, bool quick = false,
                               QList<AutomationActionStep> steps = {}) {
    AutomationRule rule;
    rule.id = QUuid::createUuid();
    rule.name = phrase;
    rule.triggerPhrase = phrase;
    rule.quickMatch = quick;
    rule.oscAddress = QStringLiteral("/cue/1/start");
    rule.oscHost = QStringLiteral("localhost");
    rule.oscPort = 53000;
    // With no steps given, the rule gets a single showWindow step. A test that wants an empty
    // sequence has to clear it afterwards.
    rule.actionSequence =
        steps.isEmpty() ? QList<AutomationActionStep>{uiStep(AutomationActionType::showWindow)}
                        : steps;
    return rule;
}

inline AutomationRule midiRule(AutomationMIDIEventType type, qint64 channel, qint64 note,
                               qint64 velocity) {
    AutomationRule rule = textRule(QStringLiteral("midi %1").arg(note));
    rule.triggerType = AutomationTriggerType::midi;
    rule.midiTriggerEventType = type;
    rule.midiTriggerChannel = channel;
    rule.midiTriggerNote = note;
    rule.midiTriggerVelocity = velocity;
    return rule;
}

// Runs every event already posted to this thread, and those they post in turn.
inline void drainEvents() {
    // Posted events only: timers and sockets are not served here, so what arrives over a real
    // socket needs a real wait.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents();
}

struct Harness {
    explicit Harness(const QString& settingsPath)
        : store(settingsPath), world(std::make_shared<FakeMIDIBackend::World>()) {
        world->addDestination(QStringLiteral("Synth"));
        midiSource = world->addSource(QStringLiteral("Pads"), 4242);
    }
    // The new manager is built before the old one, if there is one, is destroyed by the
    // assignment.
    AutomationManager& make() {
        manager = std::make_unique<AutomationManager>(clock, store,
                                                      std::make_unique<FakeMIDIBackend>(world));
        return *manager;
    }

    // Members are destroyed in reverse order, so the manager, declared last, goes before the
    // clock, store and world it uses.
    FakeClock clock;
    SettingsStore store;
    std::shared_ptr<FakeMIDIBackend::World> world;
    quint32 midiSource = 0;
    std::unique_ptr<AutomationManager> manager;
};

}  // namespace automation_test
