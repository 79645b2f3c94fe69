/*
 * Tests the translation queue alone, with no bridge attached: the tests play the bridge by calling
 * completeTranslationJob() themselves or let the 12 s watchdog do it. A request becomes the active
 * job or waits behind it, and completing the active job brings up the next. Queue changes and log
 * lines happen at once and are compared directly, while callers are answered over the event loop
 * and have to be awaited. The exact log lines are part of what is checked, so a ConsoleCapture is
 * opened at the point from which lines should count.
 */
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "fake_clock.h"
#include "fake_translation_service.h"
#include "platform/console.h"
#include "platform/uuid_text.h"
#include "recognition/translation_manager.h"

using namespace std::chrono_literals;

namespace {

// The answers one caller (or several) received, in arrival order.
struct Answers {
    QList<std::optional<QString>> values;

    // The closure holds a pointer to this object, so an Answers must stay where it is until its
    // last answer has arrived.
    TranslationManager::Completion collector() {
        return [this](const std::optional<QString>& result) { values.append(result); };
    }
};

// "nil" matches the word the manager logs when no job is active, and it keeps a missing job from
// being dereferenced.
QString idOf(const std::optional<TranslationJob>& job) {
    return job ? uuidString(job->id) : QStringLiteral("nil");
}

}  // namespace

class TestTranslationManager : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<FakeTranslationService> m_service;
    std::unique_ptr<FakeClock> m_clock;
    std::unique_ptr<TranslationManager> m_manager;

    TranslationManager& manager() { return *m_manager; }

private slots:
    // Qt Test runs init() and cleanup() around each test function and each data row, so every run
    // has an empty queue and a clock at zero. The tests that compare absolute uptimes need that.
    void init() {
        m_service = std::make_shared<FakeTranslationService>();
        m_clock = std::make_unique<FakeClock>();
        m_manager = std::make_unique<TranslationManager>(m_service, *m_clock);
    }
    // The manager goes first, because it was given the clock and the service released after it.
    void cleanup() {
        m_manager.reset();
        m_clock.reset();
        m_service.reset();
    }

    void equalLocalesAnswerTheTextWithoutAJobOrALogLine() {
        ConsoleCapture console;
        QSignalSpy changed(&manager(), &TranslationManager::activeJobChanged);
        Answers answers;
        manager().translate(QStringLiteral("你好"), QStringLiteral("zh-CN"),
                            QStringLiteral("zh-CN"), nullptr, answers.collector());
        // The answer must not come from inside translate(), even when it is known at once. Callers
        // can then rely on their callback running after the call has returned.
        QVERIFY2(answers.values.isEmpty(), "answered from inside translate()");
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QCOMPARE(answers.values.first(), std::optional<QString>(QStringLiteral("你好")));
        QVERIFY(!manager().activeJob());
        // The shortcut bypasses the queue entirely: no job, no signal and no log line, just the
        // text handed back.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(console.lines(), QStringList());
    }

    void localesDifferingInCaseAreNotEqual() {
        Answers answers;
        manager().translate(QStringLiteral("hi"), QStringLiteral("en-US"), QStringLiteral("en-us"),
                            nullptr, answers.collector());
        // Locales are compared as exact strings, so en-US and en-us count as a real pair and a job
        // is created.
        QVERIFY(manager().activeJob());
    }

    void withoutTheServiceNothingIsQueuedOrLogged_data() {
        QTest::addColumn<bool>("noServiceAtAll");
        QTest::newRow("service unavailable") << false;
        QTest::newRow("no service") << true;
    }
    void withoutTheServiceNothingIsQueuedOrLogged() {
        QFETCH(bool, noServiceAtAll);
        // Matters for the first row; in the second the manager gets a null service and must behave
        // the same.
        m_service->setAvailable(false);
        // This local manager hides the fixture's manager() function, so the calls below go to this
        // one.
        TranslationManager manager(noServiceAtAll ? nullptr : m_service, *m_clock);
        ConsoleCapture console;
        Answers answers;
        manager.translate(QStringLiteral("hello"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                          nullptr, answers.collector());
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QCOMPARE(answers.values.first(), std::nullopt);
        QVERIFY(!manager.activeJob());
        QVERIFY(manager.queuedJobs().isEmpty());
        // The caller was answered without being parked; a count left at 1 would mean an entry that
        // no job could ever clear.
        QCOMPARE(manager.waitingCallerCount(), 0);
        QCOMPARE(console.lines(), QStringList());
    }

    void firstRequestOnAnIdleQueueBecomesActive() {
        ConsoleCapture console;
        // Created before the request, since the signal is sent during translate() and a later spy
        // would miss it.
        QSignalSpy changed(&manager(), &TranslationManager::activeJobChanged);
        Answers answers;
        manager().translate(QStringLiteral("hello"), QStringLiteral("en-US"),
                            QStringLiteral("es-ES"), nullptr, answers.collector());

        const std::optional<TranslationJob> job = manager().activeJob();
        QVERIFY(job);
        QVERIFY(!job->id.isNull());
        QCOMPARE(job->text, QStringLiteral("hello"));
        QCOMPARE(job->sourceLocale, QStringLiteral("en-US"));
        QCOMPARE(job->targetLocale, QStringLiteral("es-ES"));
        QCOMPARE(changed.count(), 1);
        QVERIFY(manager().queuedJobs().isEmpty());
        QCOMPARE(manager().waitingCallerCount(), 1);
        const QString id = uuidString(job->id);
        // The job passes through the queue even when nothing is running: it is first counted as
        // waiting (queueCount=1, active=nil) and then taken out again (queueLeft=0).
        QCOMPARE(
            console.lines(),
            QStringList(
                {QStringLiteral("🧾 Translation enqueue job=%1 queueCount=1 active=nil").arg(id),
                 QStringLiteral("🚀 Translation activate job=%1 queueLeft=0").arg(id)}));
        QCOMPARE(m_clock->activeTimers(), 1);  // its watchdog
    }

    void requestWhileBusyOnlyLengthensTheQueue() {
        Answers answers;
        manager().translate(QStringLiteral("one"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                            nullptr, answers.collector());
        const QString first = idOf(manager().activeJob());
        // Opened after the first request, so the lines compared below belong to the second one
        // alone.
        ConsoleCapture console;
        QSignalSpy changed(&manager(), &TranslationManager::activeJobChanged);
        manager().translate(QStringLiteral("two"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                            nullptr, answers.collector());

        QCOMPARE(idOf(manager().activeJob()), first);
        // The signal reports a change of the active job, not of the queue, so a job that merely
        // waits must not raise it.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(manager().queuedJobs().size(), 1);
        const QString second = uuidString(manager().queuedJobs().first().id);
        QVERIFY(second != first);
        // queueCount leaves out the active job: two jobs exist, one waits, so the line says 1.
        // There is no activate line, because the first job still holds the place.
        QCOMPARE(
            console.lines(),
            QStringList({QStringLiteral("🧾 Translation enqueue job=%1 queueCount=1 active=%2")
                             .arg(second, first)}));
    }

    void completingTheActiveJob_data() {
        QTest::addColumn<bool>("withQueuedJob");
        QTest::addColumn<std::optional<QString>>("result");
        // The expected log word follows whether the optional holds a value, not what the value is.
        QTest::addColumn<QString>("hasResult");
        QTest::newRow("last job, translated") << false << std::optional<QString>("hola") << "true";
        QTest::newRow("last job, empty translation")
            << false << std::optional<QString>("") << "true";
        QTest::newRow("last job, failed") << false << std::optional<QString>() << "false";
        QTest::newRow("job waiting, translated")
            << true << std::optional<QString>("hola") << "true";
        QTest::newRow("job waiting, failed") << true << std::optional<QString>() << "false";
    }
    void completingTheActiveJob() {
        QFETCH(bool, withQueuedJob);
        QFETCH(std::optional<QString>, result);
        QFETCH(QString, hasResult);

        Answers first;
        Answers second;
        manager().translate(QStringLiteral("hello"), QStringLiteral("en-US"),
                            QStringLiteral("es-ES"), nullptr, first.collector());
        if (withQueuedJob)
            manager().translate(QStringLiteral("world"), QStringLiteral("en-US"),
                                QStringLiteral("fr-FR"), nullptr, second.collector());
        // A copy, because completing the job replaces or clears the manager's active job while the
        // id is still needed for the expected line.
        const TranslationJob active = *manager().activeJob();
        ConsoleCapture console;

        // Everything up to the QTRY below is checked without running the event loop, so the switch
        // to the next job, the log lines and the timers are settled inside this call. Only the
        // caller's answer comes later.
        manager().completeTranslationJob(active.id, result);

        QStringList expected{QStringLiteral("🏁 Translation complete job=%1 hasResult=%2")
                                 .arg(uuidString(active.id), hasResult)};
        if (withQueuedJob) {
            QVERIFY(manager().activeJob());
            QCOMPARE(manager().activeJob()->text, QStringLiteral("world"));
            QVERIFY(manager().queuedJobs().isEmpty());
            // A job that follows another is announced with a switch line, not the activate line
            // used when the queue was idle.
            expected << QStringLiteral("➡️ Translation switch next=%1 queueLeft=0")
                            .arg(idOf(manager().activeJob()));
            QCOMPARE(m_clock->activeTimers(), 1);  // a fresh watchdog for the next job
        } else {
            QVERIFY(!manager().activeJob());
            expected << QStringLiteral("🛑 Translation idle (queue empty)");
            // The watchdog is cancelled along with the last job; a timer left behind would fire
            // later for a job that no longer exists.
            QCOMPARE(m_clock->activeTimers(), 0);
        }
        QCOMPARE(console.lines(), expected);
        QTRY_COMPARE_WITH_TIMEOUT(first.values.size(), 1, 20000);
        QCOMPARE(first.values.first(), result);
        // The second job may be active by now, but nobody has completed it, so its caller is still
        // waiting.
        QVERIFY(second.values.isEmpty());
    }

    void aLateCompletionAnswersNobodyAndChangesNothing() {
        Answers first;
        Answers second;
        manager().translate(QStringLiteral("one"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                            nullptr, first.collector());
        // Kept aside because the timeout makes the other job active, and the late completion has
        // to name the old one.
        const QUuid firstId = manager().activeJob()->id;
        manager().translate(QStringLiteral("two"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                            nullptr, second.collector());
        m_clock->advance(12s);  // the first job times out; the second becomes active
        QTRY_COMPARE_WITH_TIMEOUT(first.values.size(), 1, 20000);
        QCOMPARE(first.values.first(), std::nullopt);
        const std::optional<TranslationJob> active = manager().activeJob();
        QVERIFY(active && active->id != firstId);

        ConsoleCapture console;
        QSignalSpy changed(&manager(), &TranslationManager::activeJobChanged);
        // Reports a job that has already timed out. The id no longer matches the active job, so
        // the call leaves its log line and nothing else; matching by position instead of id would
        // end the second job here.
        manager().completeTranslationJob(firstId, QStringLiteral("uno"));

        QCOMPARE(console.lines(),
                 QStringList({QStringLiteral("🏁 Translation complete job=%1 hasResult=true")
                                  .arg(uuidString(firstId))}));
        QCOMPARE(manager().activeJob(), active);
        QCOMPARE(changed.count(), 0);
        // The one caller left is the second job's; the first was removed when its nullopt was
        // sent.
        QCOMPARE(manager().waitingCallerCount(), 1);
        // The second job's watchdog still runs on its own schedule.
        m_clock->advance(11s);
        // The clock stands at 23 s. The second job became active at 12 s, so its watchdog is due
        // at 24 s; a late completion that restarted or triggered the timer would disturb this.
        QCOMPARE(manager().activeJob(), active);
        // Lets a wrongly queued answer arrive before the two lists are checked.
        QCoreApplication::processEvents();
        QCOMPARE(first.values.size(), 1);
        QVERIFY(second.values.isEmpty());
    }

    void aJobIsAnsweredOnlyOnce() {
        Answers answers;
        manager().translate(QStringLiteral("one"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                            nullptr, answers.collector());
        const QUuid id = manager().activeJob()->id;
        manager().completeTranslationJob(id, QStringLiteral("uno"));
        // The job has already left the queue, so neither another text nor a failure can replace
        // the first answer.
        manager().completeTranslationJob(id, QStringLiteral("otro"));
        manager().completeTranslationJob(id, std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QCOMPARE(answers.values.first(), std::optional<QString>(QStringLiteral("uno")));
        // The wait above ends with the first answer; this extra turn of the loop would bring in a
        // duplicate.
        QTest::qWait(0);
        QCOMPARE(answers.values.size(), 1);
    }

    void theWatchdogCompletesAStuckJobAfter12Seconds() {
        Answers answers;
        manager().translate(QStringLiteral("hello"), QStringLiteral("en-US"),
                            QStringLiteral("es-ES"), nullptr, answers.collector());
        const QString id = idOf(manager().activeJob());
        ConsoleCapture console;

        // One millisecond short of the limit nothing may have happened, not even a log line. The
        // next millisecond makes it 12000 ms and fires the watchdog.
        m_clock->advance(11999ms);
        QVERIFY(manager().activeJob());
        QCOMPARE(console.lines(), QStringList());

        m_clock->advance(1ms);
        QVERIFY(!manager().activeJob());
        // The timeout line comes first because the watchdog ends the job through the ordinary
        // completion, which then logs hasResult=false and the state of the queue.
        QCOMPARE(
            console.lines(),
            QStringList(
                {QStringLiteral("⏱️ Translation timeout job=%1, force advancing queue").arg(id),
                 QStringLiteral("🏁 Translation complete job=%1 hasResult=false").arg(id),
                 QStringLiteral("🛑 Translation idle (queue empty)")}));
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QCOMPARE(answers.values.first(), std::nullopt);
    }

    void aCompletedJobsWatchdogNeverCompletesTheNextJob() {
        Answers answers;
        manager().translate(QStringLiteral("one"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                            nullptr, answers.collector());
        manager().translate(QStringLiteral("two"), QStringLiteral("en-US"), QStringLiteral("es-ES"),
                            nullptr, answers.collector());
        m_clock->advance(6s);
        // Completed at 6 s, halfway through its limit. The second job becomes active at this
        // moment and its own 12 s begin now, so it is due at 18 s.
        manager().completeTranslationJob(manager().activeJob()->id, QStringLiteral("uno"));
        const std::optional<TranslationJob> second = manager().activeJob();
        QVERIFY(second);
        ConsoleCapture console;

        // The clock now reads 12 s. If the first job's timer were still running and completed
        // whatever job is active, it would cut the second one short at half its time.
        m_clock->advance(6s);  // the first job's watchdog would have fired here
        QCOMPARE(manager().activeJob(), second);
        QCOMPARE(console.count(QStringLiteral("⏱️")), 0);

        // The clock reads 18 s, which is 6 s + 12 s: the second job's own limit.
        m_clock->advance(6s);  // the second job's own 12 s
        QVERIFY(!manager().activeJob());
        // The search includes the second job's id, so a timeout logged for the first job would not
        // satisfy it.
        QCOMPARE(console.count(QStringLiteral("⏱️ Translation timeout job=") +
                               uuidString(second->id)),
                 1);
    }

    void parkedCallersAreServedInOrderWithoutABridge() {
        QList<int> order;
        QList<std::chrono::nanoseconds> answeredAt;
        // Nobody completes these jobs, so the watchdog alone must carry the queue forward. One job
        // is active at a time, which spaces the timeouts 12 s apart.
        for (int i = 1; i <= 3; ++i)
            manager().translate(QStringLiteral("text %1").arg(i), QStringLiteral("en-US"),
                                QStringLiteral("es-ES"), nullptr,
                                [&, i](const std::optional<QString>& result) {
                                    // A failed check leaves just this callback, before the number
                                    // is noted; the wait on order.size() below then runs out and
                                    // reports it too.
                                    QVERIFY(!result);
                                    order << i;
                                    answeredAt << m_clock->uptime();
                                });
        // Each answer is awaited before the clock moves again. The callbacks read the clock when
        // they are delivered, so advancing 36 s in one go would not give the times 12 s, 24 s and
        // 36 s.
        for (int n = 1; n <= 3; ++n) {
            m_clock->advance(12s);
            QTRY_COMPARE_WITH_TIMEOUT(order.size(), n, 20000);
        }
        QCOMPARE(order, QList<int>({1, 2, 3}));
        QCOMPARE(answeredAt, QList<std::chrono::nanoseconds>({12s, 24s, 36s}));
        QVERIFY(!manager().activeJob());
        QCOMPARE(manager().waitingCallerCount(), 0);
    }

    void aCallerWhoseContextIsGoneIsNotAnswered() {
        // The context object ties the answer to its own lifetime, as a window would that may close
        // while its translation is running.
        auto context = std::make_unique<QObject>();
        Answers answers;
        manager().translate(QStringLiteral("hello"), QStringLiteral("en-US"),
                            QStringLiteral("es-ES"), context.get(), answers.collector());
        const QUuid id = manager().activeJob()->id;
        // Destroyed while the job is still active, so the completion below finds a caller that is
        // gone.
        context.reset();
        manager().completeTranslationJob(id, QStringLiteral("hola"));
        QVERIFY(!manager().activeJob());  // the queue still advances
        // Gives a wrongly queued answer two chances to be delivered before the list is expected to
        // be empty.
        QTest::qWait(0);
        QCoreApplication::processEvents();
        QVERIFY(answers.values.isEmpty());
    }

    void requestsFromAnotherThreadAreQueuedOnTheMainThread() {
        QThread* answeredOn = nullptr;
        Answers answers;
        std::thread worker([&] {
            manager().translate(QStringLiteral("hello"), QStringLiteral("en-US"),
                                QStringLiteral("es-ES"), nullptr,
                                [&](const std::optional<QString>& result) {
                                    answeredOn = QThread::currentThread();
                                    answers.values.append(result);
                                });
        });
        // join() blocks the main thread, so its event loop stands still. translate() must
        // therefore return on the worker without waiting for the main thread.
        worker.join();
        // The request may still be on its way at this point; running the event loop lets the main
        // thread take it up and create the job.
        QTRY_VERIFY_WITH_TIMEOUT(manager().activeJob(), 20000);
        manager().completeTranslationJob(manager().activeJob()->id, QStringLiteral("hola"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.values.size(), 1, 20000);
        QCOMPARE(answers.values.first(), std::optional<QString>(QStringLiteral("hola")));
        // The callback runs on the main thread although a worker made the request, so callers can
        // touch main-thread objects in it. That worker has already ended by the time the answer is
        // given.
        QCOMPARE(answeredOn, QThread::currentThread());
    }
};

QTEST_GUILESS_MAIN(TestTranslationManager)
#include "tst_translation_manager.moc"
