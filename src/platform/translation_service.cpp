/*
 * Binds the abstract service to Apertium; each call creates a separate instance.
 */
#include "platform/translation_service.h"

#include "platform/apertium_translation_service.h"

std::shared_ptr<TranslationService> TranslationService::createDefault() {
    return std::make_shared<ApertiumTranslationService>();
}
