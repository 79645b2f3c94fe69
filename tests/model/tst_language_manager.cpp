/*
 * Checks how the interface language is loaded, corrected and stored, and which languages are
 * offered for translation and for speech recognition. Each manager gets a settings store and a
 * speech service, and the service decides which recognition languages are listed. A scripted
 * service lets a test change availability under a running manager. The last test uses the
 * PocketSphinx service on a folder of made-up model files.
 */
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "model/language_manager.h"
#include "platform/interface_text.h"
#include "platform/pocket_sphinx_speech_service.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

namespace {
// Tests set this entry before building a manager and read it afterwards, past the manager's own
// accessors.
const QString kKey = QStringLiteral("Murmelot.interfaceLanguage");

// A speech service whose availability a test switches.
class ScriptedSpeech : public SpeechService {
public:
    QSet<QString> available;
    // Counts calls of supportsLocale only, not of isAvailable. It is mutable because the counted
    // method is const.
    mutable int queries = 0;
    bool supportsLocale(const QString& locale) const override {
        ++queries;
        return available.contains(locale);
    }
    bool isAvailable(const QString& locale) const override { return available.contains(locale); }
};

// Keeps the order of the list, so comparing the result checks order as well as content.
QStringList locales(const QList<LanguageInfo>& list) {
    QStringList result;
    for (const LanguageInfo& info : list)
        result.append(info.locale);
    return result;
}
}  // namespace

class TestLanguageManager : public QObject {
    Q_OBJECT

private:
    SettingsTestFolder m_folder;
    QString freshPath() { return m_folder.freshPath(); }

private slots:
    void firstLaunchStartsChineseAndWritesZh() {
        SettingsStore store(freshPath());
        LanguageManager manager(store, std::make_shared<ScriptedSpeech>());
        QCOMPARE(manager.interfaceLanguage(), LanguageManager::InterfaceLanguage::zh);
        QCOMPARE(manager.globalRecognitionLocale(), QStringLiteral("zh-CN"));
        QVERIFY(!manager.globalTranslationLocale());
        // Building the manager is enough to write the default; no setter is called.
        QCOMPARE(store.stringValue(kKey), std::optional<QString>(QStringLiteral("zh")));
    }

    void storedValueIsNormalised_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("after");
        QTest::newRow("en stays") << QVariant(QStringLiteral("en")) << "en";
        // Only the exact lower-case code is accepted, so even a known language in capitals falls
        // back to Chinese.
        QTest::newRow("EN becomes zh") << QVariant(QStringLiteral("EN")) << "zh";
        QTest::newRow("fr becomes zh") << QVariant(QStringLiteral("fr")) << "zh";
        QTest::newRow("empty becomes zh") << QVariant(QString()) << "zh";
        QTest::newRow("not a string") << QVariant(true) << "zh";
    }
    void storedValueIsNormalised() {
        QFETCH(QVariant, stored);
        QFETCH(QString, after);
        SettingsStore store(freshPath());
        store.setValue(kKey, stored);
        LanguageManager manager(store, std::make_shared<ScriptedSpeech>());
        QCOMPARE(LanguageManager::rawValue(manager.interfaceLanguage()), after);
        // The corrected value also replaces the stored one, so others reading the key see what the
        // manager uses.
        QCOMPARE(store.stringValue(kKey), std::optional<QString>(after));
    }

    void assigningStoresAtOnceForBoundViews() {
        SettingsStore store(freshPath());
        LanguageManager manager(store, std::make_shared<ScriptedSpeech>());
        // Attached after the manager is built, so the default written on first launch is not
        // counted.
        QSignalSpy writes(&store, &SettingsStore::valueChanged);
        manager.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        QVERIFY(InterfaceText::isEnglish(store));  // a view bound to the key follows
        QCOMPARE(writes.count(), 1);
        QVERIFY(!LanguageManager::interfaceLanguageFromRawValue(QStringLiteral("EN")));
    }

    void languageLists() {
        SettingsStore store(freshPath());
        auto speech = std::make_shared<ScriptedSpeech>();
        // The test keeps its own pointer to the service it hands over, so it can change this set
        // later.
        speech->available = {QStringLiteral("en-US"), QStringLiteral("ja-JP")};
        LanguageManager manager(store, speech);

        const QList<LanguageInfo>& translation = manager.commonTranslationLanguagesCache();
        // The translation list does not depend on the speech service: all 15 common languages are
        // there although only two can be recognised.
        QCOMPARE(locales(translation), LanguageManager::commonLocales());
        QCOMPARE(translation.size(), 15);
        for (const LanguageInfo& info : translation)
            QVERIFY(!info.displayName.isEmpty());

        QCOMPARE(locales(manager.commonRecognitionLanguagesCache()),
                 (QStringList{"en-US", "ja-JP"}));
        // Built once: a later change of availability is not seen.
        speech->available.insert(QStringLiteral("zh-CN"));
        const int queries = speech->queries;
        QCOMPARE(locales(manager.commonRecognitionLanguagesCache()),
                 (QStringList{"en-US", "ja-JP"}));
        // An unchanged count shows that the second call did not ask the service again, not merely
        // that it returned the same list.
        QCOMPARE(speech->queries, queries);
    }

    void languageInfoIsIdentifiedByLocaleAlone() {
        const LanguageInfo a{QStringLiteral("en-US"), QStringLiteral("English")};
        const LanguageInfo b{QStringLiteral("en-US"), QStringLiteral("Englisch")};
        QCOMPARE(a, b);
        // Equal values must have equal hashes, or the set below could keep both.
        QCOMPARE(qHash(a), qHash(b));
        QCOMPARE(QSet<LanguageInfo>({a, b}).size(), 1);
        // A locale without a known name is returned as it is, so there is always something to
        // show.
        QCOMPARE(LanguageInfo::nativeDisplayName(QStringLiteral("xx-YY")), QStringLiteral("xx-YY"));
    }

    void pocketSphinxAvailabilityFollowsInstalledModels() {
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("en-us/en-us"));
        QDir(root.path()).mkpath(QStringLiteral("de-de/de-de"));  // incomplete: no dictionary
        // The files stay empty, since availability depends on which of them exist. English has its
        // model folder, language model and dictionary; German lacks the dictionary and must not be
        // offered.
        for (const char* file :
             {"en-us/en-us.lm.bin", "en-us/cmudict-en-us.dict", "de-de/de-de.lm.bin"}) {
            QFile f(root.filePath(QString::fromLatin1(file)));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        PocketSphinxSpeechService service(root.path());
        // The folder is in lower case while the locale is en-US, so the service has to map one to
        // the other.
        QVERIFY(service.isAvailable(QStringLiteral("en-US")));
        QVERIFY(!service.isAvailable(QStringLiteral("de-DE")));
        QVERIFY(!service.isAvailable(QStringLiteral("zh-CN")));
        QVERIFY(!service.isAvailable(QStringLiteral("../en-us")));  // never a path

        SettingsStore store(freshPath());
        LanguageManager manager(store, std::make_shared<PocketSphinxSpeechService>(root.path()));
        // The manager's list is filtered by the same check, so one complete model gives one
        // language.
        QCOMPARE(locales(manager.commonRecognitionLanguagesCache()), QStringList{"en-US"});
    }
};

QTEST_GUILESS_MAIN(TestLanguageManager)
#include "tst_language_manager.moc"
