#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "platform/speech_service.h"

class AudioHardware;
class Clock;

// What the two platform speech paths (the default input's and the multi-channel
// coordinator) run on. Handed in by whoever chose the platform services.
struct PlatformSpeechDependencies {
    // Both required.
    std::shared_ptr<SpeechService> speechService;
    AudioHardware* hardware = nullptr;  // must outlive the path
    Clock* clock = nullptr;             // Clock::system() when null
    // The hotwords of every request; none when empty.
    std::function<QStringList()> contextualStrings;
    // The multi-channel coordinator's global recognition locale, callable on any thread (a
    // copy its owner keeps in step on the main thread). When empty the coordinator keeps
    // its own copy of the language manager's, and must then be made on the main thread.
    // The default input's path recognises in its own locale and does not read it.
    std::function<QString()> globalRecognitionLocale;
};
