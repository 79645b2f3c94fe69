#pragma once

#include <QMetaType>
#include <QString>

#include "automation/automation_enums.h"

// One decoded incoming MIDI message.
struct MIDIIncomingEvent {
    QString sourceID;  // the source's unique id as signed decimal text, or "unknown"
    AutomationMIDIEventType eventType = AutomationMIDIEventType::noteOn;
    int channel = 1;   // 1…16
    int note = 0;      // note, controller or program number (the second byte)
    int velocity = 0;  // velocity or controller value (the third byte); 0 for a program change

    friend bool operator==(const MIDIIncomingEvent&, const MIDIIncomingEvent&) = default;
};
Q_DECLARE_METATYPE(MIDIIncomingEvent)

// One MIDI source offered by the pickers. When the source's unique id can be read, `id`
// equals the `sourceID` of the events it sends.
struct MIDIInputSourceInfo {
    QString id;
    QString name;
    quint32 endpoint = 0;

    friend bool operator==(const MIDIInputSourceInfo&, const MIDIInputSourceInfo&) = default;
};
