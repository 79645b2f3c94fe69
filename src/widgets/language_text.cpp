/*
 * Samples the interface language at construction; a kept instance doesn't follow later changes.
 */
#include "widgets/language_text.h"

#include "model/language_manager.h"

LanguageText::LanguageText(const LanguageManager& languages)
    : m_english(languages.interfaceLanguage() == LanguageManager::InterfaceLanguage::en) {}
