/*
 * Holds the interface language and the global recognition and translation locales, and offers the
 * language lists to choose from. Only the interface language is written to the settings store
 * here; the two locales just signal a change. Both language lists come from commonLocales() and
 * are built on first request, the recognition one narrowed by the speech service.
 */
#include "model/language_manager.h"

#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "platform/speech_service.h"

QString LanguageManager::rawValue(InterfaceLanguage language) {
    return language == InterfaceLanguage::en ? QStringLiteral("en") : QStringLiteral("zh");
}

// Reverses rawValue() by exact match: "EN" or "en-US" gives nullopt.
std::optional<LanguageManager::InterfaceLanguage> LanguageManager::interfaceLanguageFromRawValue(
    const QString& raw) {
    if (raw == QLatin1String("zh"))
        return InterfaceLanguage::zh;
    if (raw == QLatin1String("en"))
        return InterfaceLanguage::en;
    return std::nullopt;
}

QList<LanguageManager::InterfaceLanguage> LanguageManager::allInterfaceLanguages() {
    return {InterfaceLanguage::zh, InterfaceLanguage::en};
}

// The order here is the order of both language lists.
const QStringList& LanguageManager::commonLocales() {
    static const QStringList locales{
        QStringLiteral("zh-CN"), QStringLiteral("zh-TW"), QStringLiteral("en-US"),
        QStringLiteral("ja-JP"), QStringLiteral("ko-KR"), QStringLiteral("es-ES"),
        QStringLiteral("fr-FR"), QStringLiteral("de-DE"), QStringLiteral("it-IT"),
        QStringLiteral("pt-BR"), QStringLiteral("ru-RU"), QStringLiteral("ar-SA"),
        QStringLiteral("hi-IN"), QStringLiteral("th-TH"), QStringLiteral("vi-VN")};
    return locales;
}

LanguageManager::LanguageManager(SettingsStore& store, std::shared_ptr<SpeechService> speech,
                                 QObject* parent)
    : QObject(parent), m_store(store), m_speech(std::move(speech)) {
    // Goes through the setter, so the language settled on is also written back to the store at
    // construction.
    setInterfaceLanguage(InterfaceText::isEnglish(m_store) ? InterfaceLanguage::en
                                                           : InterfaceLanguage::zh);
}

void LanguageManager::setGlobalRecognitionLocale(const QString& locale) {
    // An equal value ends here without a signal, which stops two bound sides from notifying each
    // other endlessly.
    if (m_globalRecognitionLocale == locale)
        return;
    m_globalRecognitionLocale = locale;
    emit globalRecognitionLocaleChanged();
}

void LanguageManager::setGlobalTranslationLocale(const std::optional<QString>& locale) {
    if (m_globalTranslationLocale == locale)
        return;
    m_globalTranslationLocale = locale;
    emit globalTranslationLocaleChanged();
}

void LanguageManager::setInterfaceLanguage(InterfaceLanguage language) {
    const bool changed = m_interfaceLanguage != language;
    m_interfaceLanguage = language;
    if (changed)
        emit interfaceLanguageChanged();
    // Saved even when unchanged, as the constructor's value may equal the member's initial one. It
    // follows the signal, so slots should read the member, not the store.
    saveInterfaceLanguage();
}

void LanguageManager::saveInterfaceLanguage() {
    InterfaceText::kLanguage.write(m_store, rawValue(m_interfaceLanguage));
}

const QList<LanguageInfo>& LanguageManager::commonRecognitionLanguagesCache() {
    // The optional tells "not built yet" from "built but empty", so an empty list is not built
    // again.
    if (!m_recognitionCache)
        m_recognitionCache = buildCommonRecognitionLanguages();
    return *m_recognitionCache;
}

const QList<LanguageInfo>& LanguageManager::commonTranslationLanguagesCache() {
    if (!m_translationCache)
        m_translationCache = buildCommonTranslationLanguages();
    return *m_translationCache;
}

QList<LanguageInfo> LanguageManager::buildCommonRecognitionLanguages() const {
    QList<LanguageInfo> list;
    for (const QString& locale : commonLocales()) {
        // The null test must come first; with no speech service the list is empty.
        if (!m_speech || !m_speech->supportsLocale(locale) || !m_speech->isAvailable(locale))
            continue;
        list.append(LanguageInfo{locale, LanguageInfo::nativeDisplayName(locale)});
    }
    return list;
}

QList<LanguageInfo> LanguageManager::buildCommonTranslationLanguages() const {
    QList<LanguageInfo> list;
    for (const QString& locale : commonLocales())
        list.append(LanguageInfo{locale, LanguageInfo::nativeDisplayName(locale)});
    return list;
}
