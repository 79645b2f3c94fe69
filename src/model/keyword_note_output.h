#pragma once

// Where a detected keyword's MIDI note goes. The MIDI controller implements it; whoever
// builds the keyword manager hands it one, which the manager then owns for its lifetime.
// Called on the keyword manager's thread (the main thread).
class KeywordNoteOutput {
public:
    virtual ~KeywordNoteOutput() = default;
    // `channel` 1…16; the receiver clamps out-of-range values.
    virtual void sendNoteOn(int channel, int note, int velocity) = 0;
};
