#include <QTest>
#include <QThread>
#include <memory>
#include <thread>

#include "engines/download_progress_hub.h"
#include "platform/main_thread.h"

namespace {

ModelDownloadProgress record(ModelDownloadProgress::Phase phase, double fraction) {
    return {QStringLiteral("Qwen"), phase, fraction, QStringLiteral("正在下载")};
}

}  // namespace

// Handlers record what reaches them and on which thread. Each case's subscriptions are
// owned by m_owner, which cleanup() destroys.
class TestDownloadProgressHub : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_events.clear();
        m_offMainThread = 0;
        m_owner = std::make_unique<QObject>();
    }
    void cleanup() { m_owner.reset(); }

    void equality() {
        using Phase = ModelDownloadProgress::Phase;
        QCOMPARE(record(Phase::downloading, 0.5), record(Phase::downloading, 0.5));
        QVERIFY(record(Phase::downloading, 0.5) != record(Phase::downloading, 0.5000001));
        QVERIFY(record(Phase::downloading, 0.92) != record(Phase::extracting, 0.92));
    }

    void completedRecordReachesBothHandlersInOneDelivery() {
        // Anything the progress handler posts runs after the delivery: the completion
        // handler must come before it.
        subscribeDownloadProgress(
            m_owner.get(),
            [this](const ModelDownloadProgress& p) {
                m_events << QStringLiteral("progress %1").arg(p.fraction);
                MainThread::post([this] { m_events << QStringLiteral("posted by handler"); });
            },
            [this] { m_events << QStringLiteral("completion"); });
        postDownloadProgress(record(ModelDownloadProgress::Phase::completed, 1.0));
        QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 3, 10000);
        QCOMPARE(m_events, (QStringList{QStringLiteral("progress 1"), QStringLiteral("completion"),
                                        QStringLiteral("posted by handler")}));
    }

    void postsFromAnyThreadArriveOnTheMainThreadInOrder() {
        subscribeRecording(m_owner.get(), QString());
        std::thread installer([] {
            postDownloadProgress(record(ModelDownloadProgress::Phase::downloading, 0));
            postDownloadProgress(record(ModelDownloadProgress::Phase::downloading, 0.44));
            postDownloadProgress(record(ModelDownloadProgress::Phase::extracting, 0.92));
            postDownloadProgress(record(ModelDownloadProgress::Phase::completed, 1));
            clearDownloadProgress();
        });
        installer.join();
        QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 6, 10000);
        QCOMPARE(m_events,
                 (QStringList{QStringLiteral("progress 0 0"), QStringLiteral("progress 0 0.44"),
                              QStringLiteral("progress 1 0.92"), QStringLiteral("progress 2 1"),
                              QStringLiteral("completion"),
                              // A clear after completion calls it a second time.
                              QStringLiteral("completion")}));
        QCOMPARE(m_offMainThread, 0);
    }

    void handlersAreLookedUpWhenTheDeliveryRuns() {
        postDownloadProgress(record(ModelDownloadProgress::Phase::completed, 1));
        // Subscribed after the post, before the main thread ran the delivery.
        subscribeDownloadProgress(m_owner.get(), {},
                                  [this] { m_events << QStringLiteral("late completion"); });
        QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList{QStringLiteral("late completion")}, 10000);
    }

    // A second owner adds itself beside the first; neither replaces the other, and each
    // subscription ends with its own owner or its own unsubscribe.
    void everyOwnerReceivesUntilItsSubscriptionEnds() {
        auto second = std::make_unique<QObject>();
        subscribeRecording(m_owner.get(), QStringLiteral("first "));
        const DownloadSubscriptionId secondId =
            subscribeRecording(second.get(), QStringLiteral("second "));
        postDownloadProgress(record(ModelDownloadProgress::Phase::downloading, 0.5));
        QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 2, 10000);
        QCOMPARE(m_events, (QStringList{QStringLiteral("first progress 0 0.5"),
                                        QStringLiteral("second progress 0 0.5")}));

        unsubscribeDownloadProgress(secondId);
        unsubscribeDownloadProgress(secondId);  // a second end is ignored
        clearDownloadProgress();
        QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 3, 10000);
        QCOMPARE(m_events.last(), QStringLiteral("first completion"));

        // A post already queued when the owner dies reaches nobody.
        auto third = std::make_unique<QObject>();
        subscribeRecording(third.get(), QStringLiteral("third "));
        m_owner.reset();
        clearDownloadProgress();
        third.reset();
        subscribeRecording(second.get(), QStringLiteral("again "));
        clearDownloadProgress();
        drain();
        // The first of the two clears ran after "again" subscribed, so it reached it too.
        QCOMPARE(m_events.mid(3), (QStringList{QStringLiteral("again completion"),
                                               QStringLiteral("again completion")}));
    }

    void postingWithoutHandlersDoesNothing() {
        postDownloadProgress(record(ModelDownloadProgress::Phase::completed, 1));
        clearDownloadProgress();
        drain();
        QCOMPARE(m_events, QStringList());
    }

private:
    DownloadSubscriptionId subscribeRecording(QObject* owner, const QString& prefix) {
        return subscribeDownloadProgress(
            owner,
            [this, prefix](const ModelDownloadProgress& p) {
                m_offMainThread += MainThread::isCurrent() ? 0 : 1;
                m_events << prefix +
                                QStringLiteral("progress %1 %2").arg(int(p.phase)).arg(p.fraction);
            },
            [this, prefix] {
                m_offMainThread += MainThread::isCurrent() ? 0 : 1;
                m_events << prefix + QStringLiteral("completion");
            });
    }

    // Returns once every delivery posted before it has run.
    static void drain() {
        bool drained = false;
        MainThread::post([&drained] { drained = true; });
        QTRY_VERIFY_WITH_TIMEOUT(drained, 10000);
    }

    std::unique_ptr<QObject> m_owner;
    QStringList m_events;
    int m_offMainThread = 0;
};

QTEST_GUILESS_MAIN(TestDownloadProgressHub)
#include "tst_download_progress_hub.moc"
