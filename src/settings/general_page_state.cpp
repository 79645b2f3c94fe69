/*
 * Turns the settings held by the managers into menu entries, and the operator's picks back into
 * settings. A menu is fed by an option list and a current value, which must carry the same
 * QVariant type and content for the pick to be found among the options. A setter hands the new
 * value straight to its manager or to the interval binding and keeps no copy. The news comes back
 * through the signals joined in the constructor, which all end in the one changed(), so a listener
 * rereads what it shows.
 */
#include "settings/general_page_state.h"

#include "engines/tool_locations.h"
#include "model/language_info.h"
#include "model/language_manager.h"
#include "model/notification_manager.h"
#include "recognition/recognition_settings.h"

namespace {

// One row of the interval menu. The label is read as Latin-1, so it must stay plain ASCII.
struct Interval {
    const char* label;
    double seconds;
};

// The menu shows the rows in this order. The seconds are whole numbers, which a double holds
// exactly, so the == tests against a stored value are reliable here.
const Interval kIntervals[] = {{"5s", 5},    {"10s", 10},   {"20s", 20},  {"30s", 30},
                               {"1m", 60},   {"1m30s", 90}, {"2m", 120},  {"5m", 300},
                               {"10m", 600}, {"30m", 1800}, {"1hr", 3600}};

}  // namespace

GeneralPageState::GeneralPageState(Managers managers, SettingsStore& store,
                                   std::function<bool()> offlineEngineFound, QObject* parent)
    : QObject(parent),
      m_managers(managers),
      m_store(store),
      m_offlineEngineFound(std::move(offlineEngineFound)),
      m_interval(store, kAutoClearInterval) {
    // Calling an empty std::function throws, so a missing one is replaced before the option list
    // can ask it.
    if (!m_offlineEngineFound)
        m_offlineEngineFound = [] { return isExecutableFile(resolveWhisperCLIPath()); };
    connect(&m_managers.appearance, &AppearanceManager::colorSchemeChanged, this,
            &GeneralPageState::changed);
    connect(&m_managers.languages, &LanguageManager::interfaceLanguageChanged, this,
            &GeneralPageState::changed);
    connect(&m_managers.languages, &LanguageManager::globalRecognitionLocaleChanged, this,
            &GeneralPageState::changed);
    connect(&m_managers.languages, &LanguageManager::globalTranslationLocaleChanged, this,
            &GeneralPageState::changed);
    connect(&m_managers.recognition, &RecognitionSettings::multiChannelEngineChanged, this,
            &GeneralPageState::changed);
    connect(&m_interval, &SettingBindingBase::changed, this, &GeneralPageState::changed);
}

bool GeneralPageState::isEnglish() const {
    return m_managers.languages.interfaceLanguage() == LanguageManager::InterfaceLanguage::en;
}

// The values are plain ints because theme() answers an int; another type here could keep the
// current mode from matching its option.
QList<GeneralPageState::Option> GeneralPageState::themeOptions() const {
    using Mode = AppearanceManager::AppearanceMode;
    const bool en = isEnglish();
    return {{en ? QStringLiteral("Light") : QStringLiteral("浅色"), int(Mode::light)},
            {en ? QStringLiteral("Dark") : QStringLiteral("深色"), int(Mode::dark)},
            {en ? QStringLiteral("System") : QStringLiteral("跟随系统"), int(Mode::system)}};
}

QVariant GeneralPageState::theme() const {
    return int(m_managers.appearance.currentMode());
}

void GeneralPageState::setTheme(const QVariant& value) {
    const int mode = value.toInt();
    // The upper bound relies on system being the last mode. A mode added after it would be refused
    // until this test is changed.
    if (mode >= 0 && mode <= int(AppearanceManager::AppearanceMode::system))
        m_managers.appearance.setAppearanceMode(AppearanceManager::AppearanceMode(mode));
}

// Each language is named in its own script, so the list needs no interface language and can be
// static.
QList<GeneralPageState::Option> GeneralPageState::interfaceLanguageOptions() {
    return {{QStringLiteral("中文"), QStringLiteral("zh")},
            {QStringLiteral("English"), QStringLiteral("en")}};
}

QVariant GeneralPageState::interfaceLanguage() const {
    return m_managers.languages.interfaceLanguageRawValue();
}

void GeneralPageState::setInterfaceLanguage(const QVariant& value) {
    // A text that names no known language gives an empty optional, and the setting stays as it
    // was.
    if (const auto language = LanguageManager::interfaceLanguageFromRawValue(value.toString()))
        m_managers.languages.setInterfaceLanguage(*language);
}

QList<GeneralPageState::Option> GeneralPageState::recognitionLanguageOptions() const {
    // Asked again on each call, so a change in the answer shows the next time the list is built.
    const bool offline = m_offlineEngineFound();
    QStringList platform;
    for (const LanguageInfo& info : m_managers.languages.commonRecognitionLanguagesCache())
        platform << info.locale;
    QList<Option> options;
    for (const QString& locale : LanguageManager::commonLocales()) {
        // The order comes from commonLocales(); the platform list only filters. With no offline
        // engine and a platform list of just "en-US", that is the one common locale offered.
        if (offline || platform.contains(locale))
            options.append({LanguageInfo::nativeDisplayName(locale), locale});
    }
    const QString held = m_managers.languages.globalRecognitionLocale();
    return withHeldValue(options, held, LanguageInfo::nativeDisplayName(held));
}

QVariant GeneralPageState::recognitionLanguage() const {
    return m_managers.languages.globalRecognitionLocale();
}

void GeneralPageState::setRecognitionLanguage(const QVariant& value) {
    // An empty value is ignored, so this setter cannot clear the recognition locale.
    if (!value.toString().isEmpty())
        m_managers.languages.setGlobalRecognitionLocale(value.toString());
}

QList<GeneralPageState::Option> GeneralPageState::engineOptions() {
    QList<Option> options;
    for (MultiChannelEngineKind kind : allMultiChannelEngineKinds()) {
        // The platform recogniser here is PocketSphinx; the stored raw value stays.
        const QString text = kind == MultiChannelEngineKind::appleSystem
                                 ? QStringLiteral("PocketSphinx")
                                 : multiChannelEngineTitle(kind);
        options.append({text, multiChannelEngineRawValue(kind)});
    }
    return options;
}

QVariant GeneralPageState::engine() const {
    return m_managers.recognition.multiChannelEngineRawValue();
}

void GeneralPageState::setEngine(const QVariant& value) {
    if (const auto kind = multiChannelEngineFromRawValue(value.toString()))
        m_managers.recognition.setMultiChannelEngine(*kind);
}

// The switch has no flag of its own: it is on exactly while a target locale is set.
bool GeneralPageState::globalTranslation() const {
    return m_managers.languages.globalTranslationLocale().has_value();
}

void GeneralPageState::setGlobalTranslation(bool on) {
    // Switching on again while a target is set does nothing; without the test a chosen "ja-JP"
    // would be replaced by the default.
    if (on && !globalTranslation())
        m_managers.languages.setGlobalTranslationLocale(kDefaultTranslationLocale);
    else if (!on)
        m_managers.languages.setGlobalTranslationLocale(std::nullopt);
}

QList<GeneralPageState::Option> GeneralPageState::translateToOptions() const {
    QList<Option> options;
    for (const LanguageInfo& info : m_managers.languages.commonTranslationLanguagesCache())
        options.append({info.displayName, info.locale});
    const QString held = m_managers.languages.globalTranslationLocaleText();
    return withHeldValue(options, held, LanguageInfo::nativeDisplayName(held));
}

QVariant GeneralPageState::translateTo() const {
    return m_managers.languages.globalTranslationLocaleText();
}

void GeneralPageState::setTranslateTo(const QVariant& value) {
    const QString locale = value.toString();
    // An empty locale clears the target, which also makes globalTranslation() false.
    m_managers.languages.setGlobalTranslationLocale(locale.isEmpty() ? std::nullopt
                                                                     : std::optional(locale));
}

QList<GeneralPageState::Option> GeneralPageState::intervalOptions() const {
    QList<Option> options;
    for (const Interval& interval : kIntervals)
        options.append({QString::fromLatin1(interval.label), interval.seconds});
    // Kept as a double, like the seconds in the options, so a stored 30.0 finds the "30s" row.
    const double held = m_interval.value();
    return withHeldValue(options, held, intervalLabel(held));
}

QVariant GeneralPageState::interval() const {
    return m_interval.value();
}

void GeneralPageState::setInterval(const QVariant& value) {
    m_interval.setValue(value.toDouble());
}

// The table is tried first, so 90 gives "1m30s" from its row. Other values are composed below: 45
// gives "45s", 150 gives "2m30s" and 7200 gives "2hr".
QString GeneralPageState::intervalLabel(double seconds) {
    for (const Interval& interval : kIntervals)
        if (interval.seconds == seconds)
            return QString::fromLatin1(interval.label);
    // Infinity and NaN must leave before the cast below, because converting them to an integer is
    // undefined.
    if (!std::isfinite(seconds))
        return QString::number(seconds);
    const qint64 whole = qint64(seconds);
    // Fractions and values under a minute stay in seconds: 0.5 gives "0.5s" and 90.5 gives
    // "90.5s", where whole minutes and seconds would lose the half.
    if (whole != seconds || whole < 60)
        return QString::number(seconds) + QLatin1Char('s');
    // Tested before the minutes, or 7200 would read "120m". Only full hours get this form: 5400
    // leaves 1800 over and becomes "90m".
    if (whole % 3600 == 0)
        return QString::number(whole / 3600) + QStringLiteral("hr");
    const qint64 minutes = whole / 60;
    const qint64 rest = whole % 60;
    return QString::number(minutes) + QLatin1Char('m') +
           (rest ? QString::number(rest) + QLatin1Char('s') : QString());
}

QList<GeneralPageState::Option> GeneralPageState::withHeldValue(QList<Option> options,
                                                                const QVariant& held,
                                                                const QString& heldText) {
    // In Qt 6 a QVariant holding an empty QString is not null, so the empty text needs its own
    // test. Neither case adds an option, which would otherwise be a blank entry.
    if (held.isNull() || (held.typeId() == QMetaType::QString && held.toString().isEmpty()))
        return options;
    for (const Option& option : options)
        if (option.value == held)
            return options;
    // Added at the end, so the order of the regular options stays. A held 45.0 becomes a last
    // entry "45s", while 30.0 already matched and returned above.
    options.append({heldText, held});
    return options;
}
