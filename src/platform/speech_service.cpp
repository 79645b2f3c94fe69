#include "speech_service.h"

#include "pocket_sphinx_speech_service.h"

std::shared_ptr<SpeechService> SpeechService::standard() {
    static const std::shared_ptr<SpeechService> service =
        std::make_shared<PocketSphinxSpeechService>();
    return service;
}
