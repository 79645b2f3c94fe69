#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "model/language_info.h"

class SettingsStore;
class SpeechService;

// The languages the application works in: the interface language (stored under
// "Murmelot.interfaceLanguage"), the global recognition and translation locales (memory
// only: every launch starts with "zh-CN" and no translation), and the lists of common
// locales the pickers offer.
//
// Thread rules: main thread only.
class LanguageManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString globalRecognitionLocale READ globalRecognitionLocale WRITE
                   setGlobalRecognitionLocale NOTIFY globalRecognitionLocaleChanged)
    Q_PROPERTY(QString globalTranslationLocale READ globalTranslationLocaleText NOTIFY
                   globalTranslationLocaleChanged)
    Q_PROPERTY(
        QString interfaceLanguage READ interfaceLanguageRawValue NOTIFY interfaceLanguageChanged)

public:
    enum class InterfaceLanguage { zh, en };
    static QString rawValue(InterfaceLanguage language);
    // Exact, case-sensitive: "EN" is not `en`.
    static std::optional<InterfaceLanguage> interfaceLanguageFromRawValue(const QString& raw);
    static QList<InterfaceLanguage> allInterfaceLanguages();

    // The global recognition locale every launch starts with, and the one recognisers fall
    // back to when no language manager is wired.
    static inline const QString kDefaultRecognitionLocale = QStringLiteral("zh-CN");
    static const QStringList& commonLocales();  // the 15 common locales, in order

    // Loads the interface language and writes it back normalised ("en" or "zh").
    explicit LanguageManager(SettingsStore& store, std::shared_ptr<SpeechService> speech,
                             QObject* parent = nullptr);

    QString globalRecognitionLocale() const { return m_globalRecognitionLocale; }
    void setGlobalRecognitionLocale(const QString& locale);
    std::optional<QString> globalTranslationLocale() const { return m_globalTranslationLocale; }
    QString globalTranslationLocaleText() const {
        return m_globalTranslationLocale.value_or(QString());
    }
    void setGlobalTranslationLocale(const std::optional<QString>& locale);

    InterfaceLanguage interfaceLanguage() const { return m_interfaceLanguage; }
    QString interfaceLanguageRawValue() const { return rawValue(m_interfaceLanguage); }
    // Publishes, then stores the raw value (on every call, also when unchanged).
    void setInterfaceLanguage(InterfaceLanguage language);

    // Built at the first read and kept for the manager's life.
    const QList<LanguageInfo>& commonRecognitionLanguagesCache();
    const QList<LanguageInfo>& commonTranslationLanguagesCache();

signals:
    void globalRecognitionLocaleChanged();
    void globalTranslationLocaleChanged();
    void interfaceLanguageChanged();

private:
    void saveInterfaceLanguage();
    QList<LanguageInfo> buildCommonRecognitionLanguages() const;
    QList<LanguageInfo> buildCommonTranslationLanguages() const;

    SettingsStore& m_store;
    std::shared_ptr<SpeechService> m_speech;
    QString m_globalRecognitionLocale = kDefaultRecognitionLocale;
    std::optional<QString> m_globalTranslationLocale;
    InterfaceLanguage m_interfaceLanguage = InterfaceLanguage::zh;
    std::optional<QList<LanguageInfo>> m_recognitionCache;
    std::optional<QList<LanguageInfo>> m_translationCache;
};
