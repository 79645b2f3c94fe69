/*
 * Drives the bridge between the translation queue and translation sessions, using a fake service
 * and a fake clock. A request goes to the manager, a mounted bridge sees the active job, opens or
 * reuses a session for its language pair, and hands the outcome back to the manager, which answers
 * the caller. Answers travel over the event loop and are awaited with QTRY, while watchdog and
 * poll times pass through advance() on the fake clock. The tests count sessions and requests to
 * show when a session is kept, replaced or dropped.
 */
#include <QTest>

#include "fake_clock.h"
#include "fake_translation_service.h"
#include "platform/console.h"
#include "platform/uuid_text.h"
#include "recognition/translation_bridge_host.h"
#include "recognition/translation_manager.h"

using namespace std::chrono_literals;

namespace {

struct Answers {
    QList<std::optional<QString>> values;

    // One collector can serve several requests; their answers then share one list in arrival
    // order, which the pair and order tests rely on. The closure points at this object, so it must
    // not move or die while an answer is pending.
    TranslationManager::Completion collector() {
        return [this](const std::optional<QString>& result) { values.append(result); };
    }
};

const QString kEn = QStringLiteral("en-US");
const QString kEs = QStringLiteral("es-ES");
const QString kFr = QStringLiteral("fr-FR");

}  // namespace

class TestTranslationBridgeHost : public QObject {
    Q_OBJECT

private:
    // Kept by the fixture as well as handed to the manager, so a test can stall the service,
    // release held answers and count sessions while the manager uses it.
    std::shared_ptr<FakeTranslationService> m_service;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<TranslationManager> m_manager;

    // The null context means that no object's lifetime is tied to the answer, so it is delivered
    // whatever happens to the bridge.
    void request(const QString& text, const QString& from, const QString& to, Answers& answers) {
        m_manager->translate(text, from, to, nullptr, answers.collector());
    }

private slots:
    void init() {
        m_service = std::make_shared<FakeTranslationService>();
        m_clock = std::make_unique<FakeClock>();
        m_manager = std::make_unique<TranslationManager>(m_service, *m_clock);
    }
    // Undoes init() in reverse, so the manager is gone before the clock and the service it was
    // built from.
    void cleanup() {
        m_manager.reset();
        m_clock.reset();
        m_service.reset();
    }

    void mountingWithAnActiveJobConfiguresAtOnce() {
        Answers answers;
        request(QStringLiteral("hello"), kEn, kEs, answers);
        // Readable before a bridge exists, because the manager activates a job by itself; a bridge
        // merely serves the active job. The id must be taken now, since the job is gone once it
        // completes.
        const QString id = uuidString(m_manager->activeJob()->id);
        TranslationBridgeHost bridge(*m_manager);
        QCOMPARE(m_service->sessionCount(), 0);  // nothing before the window appears

        // Capture starts after the request, so the manager's enqueue and activate lines stay out
        // and the bridge's lines sit at positions 0 and 1.
        ConsoleCapture console;
        bridge.mount();
        QCOMPARE(console.lines().value(0), QStringLiteral("🧩 TranslationBridgeHost mounted"));
        QVERIFY(bridge.configuration());
        QCOMPARE(bridge.configuration()->sourceLocale, kEn);
        QCOMPARE(bridge.configuration()->targetLocale, kEs);
        QCOMPARE(bridge.activePairKey(), std::optional<QString>(QStringLiteral("en-US->es-ES")));
        // Configuration, session and start line are checked with no event loop in between, so
        // mount() has to do this work before it returns. The answer itself needs the loop.
        QCOMPARE(m_service->sessionCount(), 1);
        QCOMPARE(console.lines().value(1),
                 QStringLiteral("🌐 Translation start job=%1 from=en-US to=es-ES").arg(id));

        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QCOMPARE(answers.values.first(), std::optional<QString>(QStringLiteral("hello [es-ES]")));
        QVERIFY(console.contains(QStringLiteral("✅ Translation success job=") + id));
        QVERIFY(console.contains(
            QStringLiteral("🏁 Translation complete job=%1 hasResult=true").arg(id)));
        QVERIFY(!m_manager->activeJob());

        bridge.mount();  // a second appearance changes nothing
        // The capture has been running since the first mount, so a count of 1 means the second
        // mount() logged nothing.
        QCOMPARE(console.count(QStringLiteral("🧩")), 1);
    }

    void anIdleBridgeMakesNoSessionAndPolls() {
        TranslationBridgeHost bridge(*m_manager);
        bridge.mount();
        // Without an active job there is no language pair to configure, so both optionals stay
        // empty and no session is opened.
        QVERIFY(!bridge.configuration());
        QVERIFY(!bridge.activePairKey());
        QCOMPARE(m_service->sessionCount(), 0);
    }

    void jobsOfOnePairShareOneSession() {
        TranslationBridgeHost bridge(*m_manager);
        bridge.mount();
        Answers answers;
        request(QStringLiteral("one"), kEn, kEs, answers);
        request(QStringLiteral("two"), kEn, kEs, answers);
        // The second job starts right after the first completes: no clock time passes.
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 2, 20000);
        QCOMPARE(answers.values, QList<std::optional<QString>>({QStringLiteral("one [es-ES]"),
                                                                QStringLiteral("two [es-ES]")}));
        QCOMPARE(m_service->sessionCount(), 1);
        const QList<FakeTranslationService::Request> requests = m_service->requests();
        QCOMPARE(requests.size(), 2);
        // Sessions are numbered from 1, so a 1 on the second request shows that it went through
        // the session the first job had opened.
        QCOMPARE(requests[1].session, 1);
        QCOMPARE(requests[1].text, QStringLiteral("two"));
    }

    void pairsABAMakeThreeSessions() {
        TranslationBridgeHost bridge(*m_manager);
        bridge.mount();
        Answers answers;
        request(QStringLiteral("a1"), kEn, kEs, answers);
        request(QStringLiteral("b"), kEn, kFr, answers);
        request(QStringLiteral("a2"), kEn, kEs, answers);
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 3, 20000);
        QCOMPARE(answers.values, QList<std::optional<QString>>({QStringLiteral("a1 [es-ES]"),
                                                                QStringLiteral("b [fr-FR]"),
                                                                QStringLiteral("a2 [es-ES]")}));
        // A replaced session is not kept for later: going back to the first pair opens a third
        // one. Three jobs with pairs A, B, A therefore use sessions 1, 2 and 3.
        QCOMPARE(m_service->sessionCount(), 3);
        QList<int> sessions;
        for (const FakeTranslationService::Request& r : m_service->requests())
            sessions << r.session;
        QCOMPARE(sessions, QList<int>({1, 2, 3}));
        QCOMPARE(bridge.activePairKey(), std::optional<QString>(QStringLiteral("en-US->es-ES")));
        QCOMPARE(m_service->liveSessionCount(), 1);  // sessions of replaced pairs are dropped
    }

    void aSessionErrorIsLoggedAndTheNextJobStartsAtOnce() {
        m_service->failPair(kEn, kFr, QStringLiteral("pair not installed"));
        TranslationBridgeHost bridge(*m_manager);
        bridge.mount();
        Answers failed;
        Answers next;
        request(QStringLiteral("hello"), kEn, kFr, failed);
        // Read before the event loop runs; once the failure is delivered, the second job takes
        // this one's place.
        const QString id = uuidString(m_manager->activeJob()->id);
        request(QStringLiteral("world"), kEn, kFr, next);
        ConsoleCapture console;

        QTRY_COMPARE_WITH_TIMEOUT(next.values.size(), 1, 20000);
        // The error text goes to the log alone; the caller just gets nullopt.
        QCOMPARE(failed.values, QList<std::optional<QString>>({std::nullopt}));
        QCOMPARE(next.values, QList<std::optional<QString>>({std::nullopt}));
        QVERIFY(console.contains(
            QStringLiteral("❌ Translation failed job=%1 error=pair not installed").arg(id)));
        QCOMPARE(console.count(QStringLiteral("⏱️")), 0);
        QCOMPARE(m_clock->uptime(), Clock::Duration(0));  // no watchdog, no poll was needed
        // A failed translation does not cost the session: the second job has the same pair and
        // goes through the same one.
        QCOMPARE(m_service->sessionCount(), 1);
    }

    void aStuckSessionIsOvertakenByTheWatchdogAndItsLateAnswerChangesNothing() {
        // From here on the service holds its answers until releaseOldest(), which stands in for a
        // session that hangs.
        m_service->setStalled(true);
        TranslationBridgeHost bridge(*m_manager);
        bridge.mount();
        Answers first;
        Answers second;
        request(QStringLiteral("one"), kEn, kEs, first);
        const QUuid firstId = m_manager->activeJob()->id;
        request(QStringLiteral("two"), kEn, kEs, second);
        // Two jobs were requested but one request is held: the second job is still waiting in the
        // manager's queue and has not reached the service.
        QCOMPARE(m_service->heldCount(), 1);

        // 12 s is the watchdog's limit. The manager gives up on the first job and answers nullopt,
        // although the session still holds the request.
        m_clock->advance(12s);
        QTRY_COMPARE_WITH_TIMEOUT(first.values.size(), 1, 20000);
        QCOMPARE(first.values.first(), std::nullopt);
        const std::optional<TranslationJob> active = m_manager->activeJob();
        QVERIFY(active && active->text == QStringLiteral("two"));
        // The loop is still waiting for the first answer: the second job is not started.
        QCOMPARE(m_service->requests().size(), 1);

        ConsoleCapture console;
        // Frees the loop, which reports the first job to the manager and then turns to the job
        // that is active by now. The manager logs the report with hasResult=true even though the
        // caller had long been told nullopt.
        QVERIFY(m_service->releaseOldest());  // the late answer of the first job
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests().size(), 2, 20000);
        QVERIFY(console.contains(QStringLiteral("🏁 Translation complete job=%1 hasResult=true")
                                     .arg(uuidString(firstId))));
        QCOMPARE(m_manager->activeJob(), active);  // the late answer changed nothing
        QCOMPARE(first.values.size(), 1);          // and answered nobody

        // The service is still stalled, so the second request is held as well and needs a release
        // of its own. The clock has not moved since 12 s, so the second job's watchdog, due at 24
        // s, cannot be what answers it.
        QVERIFY(m_service->releaseOldest());  // the second job, taken at once by the same loop
        QTRY_COMPARE_WITH_TIMEOUT(second.values.size(), 1, 20000);
        QCOMPARE(second.values.first(), std::optional<QString>(QStringLiteral("two [es-ES]")));
        QCOMPARE(m_service->sessionCount(), 1);
    }

    void anIdleLoopPicksUpTheNextJobAtItsNextPoll() {
        TranslationBridgeHost bridge(*m_manager);
        bridge.mount();
        Answers answers;
        request(QStringLiteral("one"), kEn, kEs, answers);
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1,
                                  20000);  // the queue is idle again; the loop polls

        request(QStringLiteral("two"), kEn, kEs, answers);
        // Gives queued events a chance to run, so the unchanged count below shows that the new
        // active job alone does not wake the loop when the pair stays the same.
        QCoreApplication::processEvents();
        QCOMPARE(m_service->requests().size(), 1);  // same pair: no new session, wait for the poll
        // Pins the poll interval to 200 ms: the count is still 1 after 199 ms and becomes 2 with
        // the next millisecond. No event loop runs in between, so the request is made from inside
        // advance().
        m_clock->advance(199ms);
        QCOMPARE(m_service->requests().size(), 1);
        m_clock->advance(1ms);
        QCOMPARE(m_service->requests().size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 2, 20000);
        QCOMPARE(m_service->sessionCount(), 1);
    }

    void twoBridgesServeOneQueueAndTheFirstAnswerCounts() {
        TranslationBridgeHost main(*m_manager);
        TranslationBridgeHost chat(*m_manager);
        main.mount();
        chat.mount();
        Answers answers;
        // Both bridges are mounted and idle, so both see this job become active and both send it.
        // The manager takes the first completion; the other finds no caller left to answer.
        request(QStringLiteral("hello"), kEn, kEs, answers);
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->requests().size(), 2,
                                  20000);  // both windows translated the job
        // One more turn of the event loop, so that a second answer, if one were queued, would show
        // up in the count below.
        QTest::qWait(0);
        QCOMPARE(answers.values.size(), 1);
        QVERIFY(!m_manager->activeJob());
    }

    void aBridgeClosedDuringATranslationStillCompletesTheJob() {
        m_service->setStalled(true);
        auto bridge = std::make_unique<TranslationBridgeHost>(*m_manager);
        bridge->mount();
        Answers answers;
        request(QStringLiteral("hello"), kEn, kEs, answers);
        QCOMPARE(m_service->heldCount(), 1);
        // Destroys the bridge while its request is held by the service. The rest of the path must
        // work without the bridge object.
        bridge.reset();
        QVERIFY(m_service->releaseOldest());
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        // The clock never advances here, so the watchdog plays no part: the real translation
        // reached the manager after the bridge was gone.
        QCOMPARE(answers.values.first(), std::optional<QString>(QStringLiteral("hello [es-ES]")));
        // The session outlives the bridge just long enough to deliver its answer; keeping it
        // longer would leave one alive here.
        QCOMPARE(m_service->liveSessionCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestTranslationBridgeHost)
#include "tst_translation_bridge_host.moc"
