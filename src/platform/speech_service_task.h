#pragma once

// A running recognition task of the speech service, kept by its owner to cancel it.
//
// Thread rules: every function may be called from any thread. The task keeps running when
// the owner drops its handle; a buffer task ends only with endAudio() on its request or
// with cancel().
class SpeechServiceTask {
public:
    virtual ~SpeechServiceTask() = default;

    // Stops the task. Unless it had already finished, its handler receives exactly one more
    // call, with the error SpeechServiceError::canceled, and nothing after it. Harmless
    // when called again or after the end.
    virtual void cancel() = 0;

    // True once the handler has received its last call.
    virtual bool isFinished() const = 0;
};
