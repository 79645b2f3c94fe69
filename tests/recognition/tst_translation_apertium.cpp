/*
 * Runs translations through the installed Apertium tool, from locale mapping up to the full queue.
 * The lower tests call the service's static mapping functions or open one session through
 * translateOnce(), which pumps the event loop until an outcome arrives. The last test joins
 * manager, bridge and service, then reads the captured console lines to prove the order of events.
 * Results depend on which language pairs the machine has: eng-spa must be installed, and the
 * Chinese to English pair must not be.
 */
#include <QFile>
#include <QTest>
#include <future>

#include "platform/apertium_translation_service.h"
#include "platform/console.h"
#include "platform/uuid_text.h"
#include "recognition/translation_bridge_host.h"
#include "recognition/translation_manager.h"

// Translation through the real Apertium tool (packages apertium and apertium-eng-spa).
// Real clock: results are awaited with generous deadlines, never timed.

namespace {

// An upper bound, not a delay: the waits return as soon as their condition holds, so a large value
// costs time only when an answer fails to come.
constexpr int kDeadlineMs = 60000;

struct Answers {
    QList<std::optional<QString>> values;

    // The closure keeps a pointer to this object, so the object must stay in place until its
    // answers have arrived.
    TranslationManager::Completion collector() {
        return [this](const std::optional<QString>& result) { values.append(result); };
    }
};

// One translation through a session, waited for on the event loop.
TranslationOutcome translateOnce(TranslationService& service, const QString& from,
                                 const QString& to, const QString& text) {
    // Held in a local until the function returns, so the session stays alive for the whole wait.
    std::unique_ptr<TranslationSession> session = service.makeSession(from, to);
    std::optional<TranslationOutcome> outcome;
    session->translate(text, [&](const TranslationOutcome& o) { outcome = o; });
    // qWaitFor runs the event loop, which lets the outcome be delivered while this function waits.
    // A timeout becomes a failed outcome with domain "test" and code -1, so a caller that checks
    // domain or code can tell it from an error of the service.
    if (!QTest::qWaitFor([&] { return outcome.has_value(); }, kDeadlineMs))
        return {std::nullopt, {QStringLiteral("test"), -1, QStringLiteral("no answer")}};
    return *outcome;
}

}  // namespace

class TestTranslationApertium : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A failure in initTestCase() makes Qt Test skip the test functions, so a missing tool
        // shows up as one clear message instead of a series of failed translations.
        QVERIFY2(ApertiumTranslationService().isAvailable(),
                 "apertium is not installed: run scripts/install-deps.sh");
    }

    void localesMapToApertiumLanguageCodes_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("code");
        QTest::newRow("en-US") << "en-US"
                               << "eng";
        QTest::newRow("es-ES") << "es-ES"
                               << "spa";
        QTest::newRow("underscore form") << "en_GB"
                                         << "eng";
        QTest::newRow("language only, upper case") << "ES"
                                                   << "spa";
        // The script part in the middle must not disturb the mapping: zh alone decides the result,
        // zho.
        QTest::newRow("script and region") << "zh-Hans-CN"
                                           << "zho";
        QTest::newRow("three-letter code") << "spa"
                                           << "spa";
        QTest::newRow("unknown language") << "xx-YY"
                                          << "";
        QTest::newRow("unknown three-letter code") << "abc"
                                                   << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("an option") << "-d/tmp"
                                   << "";
        QTest::newRow("a path") << "../../etc/passwd"
                                << "";
        QTest::newRow("language followed by junk") << "en US"
                                                   << "";
    }
    void localesMapToApertiumLanguageCodes() {
        QFETCH(QString, locale);
        QFETCH(QString, code);
        // value_or() turns a missing code into an empty QString, so one string column can describe
        // both accepted and rejected locales.
        QCOMPARE(ApertiumTranslationService::languageCode(locale).value_or(QString()), code);
    }

    void aPairIsServedByItsMode() {
        // The mode name joins the two mapped codes, source first: en-US gives eng, es-ES gives
        // spa, together eng-spa. The second check has a target without a code, so there is no name
        // to build and the result is nullopt.
        QCOMPARE(
            ApertiumTranslationService::modeFor(QStringLiteral("en-US"), QStringLiteral("es-ES")),
            std::optional<QString>(QStringLiteral("eng-spa")));
        QCOMPARE(
            ApertiumTranslationService::modeFor(QStringLiteral("en-US"), QStringLiteral("tlh")),
            std::nullopt);
        ApertiumTranslationService service;
        // The query runs on another thread while get() blocks this one without running its event
        // loop. installedModes() must therefore finish without help from this thread's loop.
        auto modes = std::async(std::launch::async, [&] { return service.installedModes(); });
        const QStringList installed = modes.get();
        QVERIFY2(installed.contains(QStringLiteral("eng-spa")), qPrintable(installed.join(',')));
    }

    void sessionsTranslateOrFailWithTheirReason_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // 0 marks a row that must succeed; the other rows carry an error enumerator cast to int,
        // because the column holds a plain int.
        QTest::addColumn<int>("errorCode");
        QTest::newRow("en to es") << "en-US"
                                  << "es-ES"
                                  << "hello world"
                                  << "hola Mundo" << 0;
        // The text mixes HTML tags, characters with a meaning in Apertium's stream format and a
        // shell substitution. They must come back unchanged, with just the article "a" translated
        // to "Un"; $(id) in the result shows that no shell expanded it.
        QTest::newRow("markup characters arrive as text") << "en-US"
                                                          << "es-ES"
                                                          << "a <b>c</b> [x] \\ ^$ / $(id)"
                                                          << "Un <b>c</b> [x] \\ ^$ / $(id)" << 0;
        // Both languages have codes, so the failure has to come from the missing pair. Installing
        // a Chinese to English mode on the test machine would break this row.
        QTest::newRow("pair not installed")
            << "zh-CN"
            << "en-US"
            << "你好"
            << "" << int(ApertiumTranslationService::pairNotInstalled);
        // Here the target has no code at all, which must be reported under a different error than
        // a known pair that is not installed.
        QTest::newRow("language without a code")
            << "en-US"
            << "tlh"
            << "hello"
            << "" << int(ApertiumTranslationService::unsupportedLanguage);
    }
    void sessionsTranslateOrFailWithTheirReason() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(int, errorCode);
        ApertiumTranslationService service;
        const TranslationOutcome outcome = translateOnce(service, from, to, text);
        if (errorCode == 0) {
            QVERIFY2(outcome.succeeded(), qPrintable(outcome.error.description));
            // Safe to dereference because the QVERIFY2 above leaves the function when the outcome
            // failed.
            QCOMPARE(*outcome.text, expected);
        } else {
            QVERIFY(!outcome.succeeded());
            QCOMPARE(outcome.error.domain, QStringLiteral("Murmelot.ApertiumTranslationService"));
            QCOMPARE(outcome.error.code, errorCode);
            QVERIFY(!outcome.error.description.isEmpty());
        }
    }

    void aMissingToolIsUnavailable() {
        ApertiumTranslationService::Options options;
        // The path names no program, so the availability check and the run itself can both be
        // tested without removing the real tool.
        options.program = QStringLiteral("/nonexistent/apertium");
        ApertiumTranslationService service(options);
        QVERIFY(!service.isAvailable());
        // A session can still be made and used without the tool; the failure arrives as an outcome
        // with toolFailed, through the same callback as a translation.
        const TranslationOutcome outcome = translateOnce(
            service, QStringLiteral("en-US"), QStringLiteral("es-ES"), QStringLiteral("hello"));
        QVERIFY(!outcome.succeeded());
        QCOMPARE(outcome.error.code, int(ApertiumTranslationService::toolFailed));

        // Without the tool the queue answers at once and queues nothing.
        TranslationManager manager(std::make_shared<ApertiumTranslationService>(options));
        Answers answers;
        manager.translate(QStringLiteral("hello"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                          nullptr, answers.collector());
        // Checked before the event loop runs: no job became active inside translate(). The nullopt
        // answer is then awaited on the loop.
        QVERIFY(!manager.activeJob());
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QCOMPARE(answers.values.first(), std::nullopt);
    }

    // The whole road: the queue, a bridge and Apertium. An unserved pair completes without
    // a translation and the next job starts at once, without waiting for the watchdog.
    void theQueueTranslatesThroughApertium() {
        TranslationManager manager(std::make_shared<ApertiumTranslationService>());
        TranslationBridgeHost bridge(manager);
        // Mounted before the first request, so the bridge starts with no job and has to pick up
        // the work as the queue activates it.
        bridge.mount();
        ConsoleCapture console;
        Answers english;
        Answers chinese;
        Answers again;
        manager.translate(QStringLiteral("hello world"), QStringLiteral("en-US"),
                          QStringLiteral("es-ES"), nullptr, english.collector());
        manager.translate(QStringLiteral("你好世界"), QStringLiteral("zh-CN"),
                          QStringLiteral("en-US"), nullptr, chinese.collector());
        // The first request became active at once, so the Chinese job is the first one still
        // waiting. The id is read now because the job leaves the queue as soon as the event loop
        // lets the first translation finish.
        const QString chineseJob = uuidString(manager.queuedJobs().first().id);
        manager.translate(QStringLiteral("good morning"), QStringLiteral("en-US"),
                          QStringLiteral("es-ES"), nullptr, again.collector());
        const QString lastJob = uuidString(manager.queuedJobs().last().id);

        // Waiting for the third answer is enough: the queue handles one job at a time in order, so
        // the two earlier answers are in by then and can be compared without a wait.
        QTRY_COMPARE_WITH_TIMEOUT(again.values.size(), 1, kDeadlineMs);
        QCOMPARE(english.values, QList<std::optional<QString>>({QStringLiteral("hola Mundo")}));
        QCOMPARE(chinese.values, QList<std::optional<QString>>({std::nullopt}));
        QCOMPARE(again.values, QList<std::optional<QString>>({QStringLiteral("buenos días")}));
        // The stopwatch sign belongs to the watchdog's log line. None may appear, so it was the
        // reported failure that moved the queue on, not a timeout.
        QCOMPARE(console.count(QStringLiteral("⏱️")), 0);

        const QStringList lines = console.lines();
        // Gives the position of the first line holding the fragment, or -1. It searches one
        // snapshot of the console, so two positions can be compared to tell which event came
        // first.
        const auto indexOf = [&](const QString& fragment) {
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].contains(fragment))
                    return i;
            return -1;
        };
        const int failed = indexOf(QStringLiteral("❌ Translation failed job=") + chineseJob);
        QVERIFY2(failed >= 0, qPrintable(lines.join('\n')));
        // The failure line must name the mode that was missing, zho-eng, built from zh-CN and
        // en-US.
        QVERIFY(lines[failed].contains(QStringLiteral("zho-eng")));
        const int started = indexOf(QStringLiteral("🌐 Translation start job=") + lastJob);
        // Also covers a start line that is absent: indexOf() then gives -1, which cannot exceed
        // failed, already known to be 0 or more.
        QVERIFY(started > failed);
    }
};

QTEST_GUILESS_MAIN(TestTranslationApertium)
#include "tst_translation_apertium.moc"
