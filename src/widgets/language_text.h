#pragma once

#include <QString>

class LanguageManager;

// Picks the English or the Chinese text of a pair by the interface language the language
// manager publishes at this moment. Views build their labels through it and call it again
// on LanguageManager::interfaceLanguageChanged, so they relabel at once.
class LanguageText {
public:
    explicit LanguageText(const LanguageManager& languages);

    bool isEnglish() const { return m_english; }
    QString pick(const QString& en, const QString& zh) const { return m_english ? en : zh; }

private:
    bool m_english;
};
