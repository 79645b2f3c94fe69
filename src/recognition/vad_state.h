#pragma once

// Voice-activity state of one channel's backlog.
struct VADState {
    bool isSpeaking = false;
    double trailingSilenceSec = 0;  // below-gate audio since the last speech chunk

    bool operator==(const VADState&) const = default;
};
