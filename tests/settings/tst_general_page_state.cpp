/*
 * Drives GeneralPageState over the managers and settings store of an AppTestRig and checks both
 * directions: what the page state reports, and what its setters leave in the managers or the
 * store. The test runner calls init() and cleanup() around each test and each data row, so a test
 * starts from a reset store and a newly built rig. Tests get their state from makeState(); a value
 * that must already be held when the state is created has to be written to the store before that
 * call.
 */
#include <QSignalSpy>
#include <QtTest>

#include "../app/app_test_rig.h"
#include "model/language_manager.h"
#include "model/notification_manager.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "recognition/recognition_settings.h"
#include "settings/general_page_state.h"

using Option = GeneralPageState::Option;

class TestGeneralPageState : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void freshDefaults();
    void globalTranslationSwitch();
    void interfaceLanguageAndTheme();
    void heldValuesOutsideTheOptionsStay_data();
    void heldValuesOutsideTheOptionsStay();
    void recognitionLanguagesAreThoseAnInstalledEngineServes();
    void engineNamesThePlatformRecognizer();

private:
    std::unique_ptr<GeneralPageState> makeState(bool offlineEngine = false);

    std::unique_ptr<AppTestRig> m_rig;
};

void TestGeneralPageState::init() {
    AppTestRig::resetStore();
    m_rig = std::make_unique<AppTestRig>();
    // en-US is the single locale given to the speech fake; the two-entry list in the recognition
    // language test rests on it.
    m_rig->speech->setAvailableLocales({QStringLiteral("en-US")});
    m_rig->build();
}

void TestGeneralPageState::cleanup() {
    // States are locals of the test functions, so they are gone before the rig whose managers and
    // store they were built on.
    m_rig.reset();
}

// Each call builds a new state over the same rig, so two states in one test share managers and
// settings. The flag is captured by value because the callback outlives this call.
std::unique_ptr<GeneralPageState> TestGeneralPageState::makeState(bool offlineEngine) {
    AppServices& s = m_rig->services();
    return std::make_unique<GeneralPageState>(
        GeneralPageState::Managers{s.appearanceManager(), s.languageManager(),
                                   s.recognitionSettings(), s.notificationManager()},
        s.settings(), [offlineEngine] { return offlineEngine; });
}

void TestGeneralPageState::freshDefaults() {
    auto state = makeState();
    SettingsStore& store = m_rig->services().settings();
    // Nothing has been written since the reset in init(), so these reads yield the defaults of the
    // keys themselves.
    QCOMPARE(GeneralPageState::kLevelMeter.read(store), true);
    QCOMPARE(GeneralPageState::kRelativeTimestamp.read(store), false);
    QCOMPARE(GeneralPageState::kMaskProfanity.read(store), false);
    QCOMPARE(GeneralPageState::kAutoClearEnabled.read(store), false);
    QCOMPARE(GeneralPageState::kAutoClearReadOnly.read(store), false);
    QVERIFY(m_rig->services().notificationManager().isEnabled());
    QVERIFY(m_rig->services().notificationManager().flashSidebarIconOnNewMessage());
    QCOMPARE(state->interval(), QVariant(30.0));
    QCOMPARE(state->intervalOptions().size(), 11);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(state->intervalOptions().at(3), (Option{"30s", 30.0}));
    QVERIFY(!state->showsTranslateTo());
    QCOMPARE(state->theme(), QVariant(int(AppearanceManager::AppearanceMode::system)));
}

void TestGeneralPageState::globalTranslationSwitch() {
    auto state = makeState();
    LanguageManager& languages = m_rig->services().languageManager();
    state->setGlobalTranslation(true);
    // Switching on without a target picks en-US.
    QCOMPARE(languages.globalTranslationLocale(), std::optional<QString>("en-US"));
    QVERIFY(state->showsTranslateTo());
    state->setTranslateTo(QStringLiteral("ja-JP"));
    QCOMPARE(state->translateTo(), QVariant("ja-JP"));
    // Switching on while already on must keep the chosen ja-JP and not put the en-US default back.
    state->setGlobalTranslation(true);
    QCOMPARE(languages.globalTranslationLocale(), std::optional<QString>("ja-JP"));
    state->setGlobalTranslation(false);
    QCOMPARE(languages.globalTranslationLocale(), std::nullopt);
    QVERIFY(!state->showsTranslateTo());
    // Switching off dropped the target, so switching on again starts from en-US and does not
    // remember ja-JP.
    state->setGlobalTranslation(true);
    QCOMPARE(languages.globalTranslationLocale(), std::optional<QString>("en-US"));
    // The switch follows the target: a null one turns translation off without a call to
    // setGlobalTranslation().
    state->setTranslateTo(QString());
    QVERIFY(!state->globalTranslation());
}

void TestGeneralPageState::interfaceLanguageAndTheme() {
    auto state = makeState();
    QSignalSpy changed(state.get(), &GeneralPageState::changed);
    // Chinese is the starting language here; the same index must read "System" once English is
    // stored, so option texts are built for the current language.
    QCOMPARE(state->themeOptions().at(2).text, QStringLiteral("跟随系统"));
    state->setInterfaceLanguage(QStringLiteral("en"));
    QCOMPARE(InterfaceText::kLanguage.read(m_rig->services().settings()), QStringLiteral("en"));
    QVERIFY(state->isEnglish());
    // A lower bound, as one language change may be announced more than once.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(state->themeOptions().at(2).text, QStringLiteral("System"));

    state->setTheme(int(AppearanceManager::AppearanceMode::dark));
    QCOMPARE(m_rig->services().appearanceManager().colorScheme(),
             std::optional(AppearanceManager::ColorScheme::dark));
    state->setTheme(int(AppearanceManager::AppearanceMode::system));
    // Following the system is expressed as no colour scheme at all, while theme() still reports
    // the chosen mode.
    QCOMPARE(m_rig->services().appearanceManager().colorScheme(), std::nullopt);
    QCOMPARE(state->theme(), QVariant(int(AppearanceManager::AppearanceMode::system)));
}

void TestGeneralPageState::heldValuesOutsideTheOptionsStay_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("count");
    // 90 s is one of the 11 standard options, so the list does not grow. The values below are not,
    // and each adds one entry for itself, making 12.
    QTest::newRow("an option") << 90.0 << "1m30s" << 11;
    QTest::newRow("45 s") << 45.0 << "45s" << 12;
    // 150 s is 2 × 60 + 30, hence "2m30s"; the next row's 7200 s is exactly 2 × 3600 and shows no
    // minutes.
    QTest::newRow("150 s") << 150.0 << "2m30s" << 12;
    QTest::newRow("2 h") << 7200.0 << "2hr" << 12;
    QTest::newRow("fraction") << 2.5 << "2.5s" << 12;
}

void TestGeneralPageState::heldValuesOutsideTheOptionsStay() {
    QFETCH(double, seconds);
    QFETCH(QString, label);
    QFETCH(int, count);
    // Written before the state exists, so construction also has to leave an unusual value alone.
    GeneralPageState::kAutoClearInterval.write(m_rig->services().settings(), seconds);
    auto state = makeState();
    const QList<Option> options = state->intervalOptions();
    QCOMPARE(options.size(), count);
    // Checks membership only; where the extra entry is placed is not fixed here.
    QVERIFY(options.contains(Option{label, seconds}));
    QCOMPARE(state->interval(), QVariant(seconds));
    // Reading the options and the interval must not round the stored value to a standard option.
    QCOMPARE(GeneralPageState::kAutoClearInterval.read(m_rig->services().settings()), seconds);
}

void TestGeneralPageState::recognitionLanguagesAreThoseAnInstalledEngineServes() {
    // The global locale starts at zh-CN; only en-US has a platform model.
    auto state = makeState(false);
    // Without an offline engine the list holds en-US, which the platform serves, plus the held
    // zh-CN, kept so that the current choice can still be shown.
    QList<Option> options = state->recognitionLanguageOptions();
    QCOMPARE(options.size(), 2);
    QCOMPARE(options.at(0).value, QVariant("en-US"));
    QCOMPARE(options.at(1).value, QVariant("zh-CN"));
    QCOMPARE(state->recognitionLanguage(), QVariant("zh-CN"));

    auto offline = makeState(true);
    options = offline->recognitionLanguageOptions();
    // With an offline engine the list is as long as the common locales, so the held zh-CN adds no
    // second entry.
    QCOMPARE(options.size(), LanguageManager::commonLocales().size());
    offline->setRecognitionLanguage(QStringLiteral("ja-JP"));
    QCOMPARE(m_rig->services().languageManager().globalRecognitionLocale(),
             QStringLiteral("ja-JP"));
}

void TestGeneralPageState::engineNamesThePlatformRecognizer() {
    auto state = makeState();
    const QList<Option> options = GeneralPageState::engineOptions();
    QCOMPARE(options.size(), 5);
    // Label and stored value differ on purpose of this check: the page shows "PocketSphinx", while
    // settings keep the identifier "appleSystem".
    QCOMPARE(options.last(), (Option{"PocketSphinx", "appleSystem"}));
    QCOMPARE(options.first(), (Option{"Whisper", "whisper"}));
    state->setEngine(QStringLiteral("appleSystem"));
    QCOMPARE(m_rig->services().recognitionSettings().multiChannelEngine(),
             MultiChannelEngineKind::appleSystem);
    // An identifier that matches no engine is ignored, and the earlier choice stays.
    state->setEngine(QStringLiteral("bogus"));
    QCOMPARE(state->engine(), QVariant("appleSystem"));
}

QTEST_GUILESS_MAIN(TestGeneralPageState)
#include "tst_general_page_state.moc"
