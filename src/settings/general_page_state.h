#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

#include "model/appearance_manager.h"
#include "platform/setting_binding.h"
#include "recognition/multi_channel_engine_kind.h"

class LanguageManager;
class NotificationManager;
class RecognitionSettings;
class SettingsStore;

// The general page: appearance, languages, the engine of all channels, the global translation
// target, the notification switches and the automatic clearing of old messages. It owns no
// data: every choice goes at once to its manager or its stored setting.
//
// Menus list their options; a held value that none of them has (an interval of 45 s stored
// by hand, a recognition locale no installed engine serves) is shown as one more option of
// its own, never as a blank menu, and is never rewritten until the operator picks another.
//
// Recognition languages: the common locales an installed engine can serve, that is those
// the platform recogniser has a model for (the language manager's recognition languages),
// and all of them when an offline engine's tool is
// found (the offline engines take every common language).
//
// Thread rules: main thread only; the managers and the store outlive the state.
class GeneralPageState : public QObject {
    Q_OBJECT

public:
    static inline const SettingKey<bool> kAutoClearEnabled{
        "Murmelot.general.autoClearMessagesEnabled", false};
    static inline const SettingKey<double> kAutoClearInterval{
        "Murmelot.general.autoClearMessagesIntervalSeconds", 30.0};
    static inline const SettingKey<bool> kAutoClearReadOnly{"Murmelot.general.autoClearReadOnly",
                                                            false};
    static inline const SettingKey<bool> kLevelMeter{
        "Murmelot.appearance.sidebarChannelInputLevelMeter", true};
    static inline const SettingKey<bool> kRelativeTimestamp{
        "Murmelot.appearance.messageTimestampRelative", false};
    static inline const SettingKey<bool> kMaskProfanity{"Murmelot.appearance.maskProfanity", false};
    static inline const QString kDefaultTranslationLocale = QStringLiteral("en-US");

    struct Option {
        QString text;
        QVariant value;
        friend bool operator==(const Option&, const Option&) = default;
    };

    struct Managers {
        AppearanceManager& appearance;
        LanguageManager& languages;
        RecognitionSettings& recognition;
        NotificationManager& notifications;
    };

    // `offlineEngineFound` defaults to looking for the offline engine's tool.
    GeneralPageState(Managers managers, SettingsStore& store,
                     std::function<bool()> offlineEngineFound = {}, QObject* parent = nullptr);

    bool isEnglish() const;

    // Options: their text in the interface language and the value they select.
    QList<Option> themeOptions() const;
    QVariant theme() const;  // AppearanceManager::AppearanceMode as int
    void setTheme(const QVariant& value);
    static QList<Option> interfaceLanguageOptions();
    QVariant interfaceLanguage() const;  // "zh" or "en"
    void setInterfaceLanguage(const QVariant& value);
    QList<Option> recognitionLanguageOptions() const;
    QVariant recognitionLanguage() const;
    void setRecognitionLanguage(const QVariant& value);
    static QList<Option> engineOptions();
    QVariant engine() const;  // raw value
    void setEngine(const QVariant& value);

    bool globalTranslation() const;
    // On sets "en-US" when no target is set; off clears the target.
    void setGlobalTranslation(bool on);
    bool showsTranslateTo() const { return globalTranslation(); }
    QList<Option> translateToOptions() const;
    QVariant translateTo() const;
    void setTranslateTo(const QVariant& value);

    QList<Option> intervalOptions() const;
    QVariant interval() const;  // seconds, double
    void setInterval(const QVariant& value);
    // "5s", "1m30s", "1hr", …; a held value shows in the same style.
    static QString intervalLabel(double seconds);

    // The value an option list shows as chosen: `held` itself, added as one more option when
    // no option carries it.
    static QList<Option> withHeldValue(QList<Option> options, const QVariant& held,
                                       const QString& heldText);

signals:
    // Any shown value or the interface language changed.
    void changed();

private:
    Managers m_managers;
    SettingsStore& m_store;
    std::function<bool()> m_offlineEngineFound;
    SettingBinding<double> m_interval;
};
