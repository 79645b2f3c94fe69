#pragma once

class SpeechRecognizer;

// Recognition of the default input by the platform speech recogniser, used while no
// channel is defined. The speech recogniser drives it; the path reports its live text
// through SpeechRecognizer::setLiveText(), its failures through setErrorMessage() and its
// running state through setListening(), and ends a segment with
// SpeechRecognizer::finalizeCurrentSegment(true) (which calls restart() afterwards).
//
// Thread rules: start() and tearDown() run on the speech recogniser's audio queue
// ("com.murmelot.audio"), in call order; restart() and endSegment() on the main thread.
class SingleChannelRecognitionPath {
public:
    virtual ~SingleChannelRecognitionPath() = default;

    // Starts the audio engine and a recognition task for the recogniser's locale.
    virtual void start(SpeechRecognizer& recognizer) = 0;
    // Cancels the task, ends the request and stops the audio engine.
    virtual void tearDown(SpeechRecognizer& recognizer) = 0;
    // Begins a new recognition task after a finished segment.
    virtual void restart(SpeechRecognizer& recognizer) = 0;
    // Main thread, when Stop finishes the live text: whatever the running task still
    // reports is ignored from now on.
    virtual void endSegment() = 0;
};
