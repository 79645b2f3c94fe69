#include <QTest>
#include <QThread>
#include <thread>

#include "engines/download_progress_hub.h"
#include "platform/main_thread.h"

namespace {

ModelDownloadProgress record(ModelDownloadProgress::Phase phase, double fraction) {
    return {QStringLiteral("Qwen"), phase, fraction, QStringLiteral("正在下载")};
}

}  // namespace

// Handlers record what reaches them and on which thread.
class TestDownloadProgressHub : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_events.clear();
        m_offMainThread = 0;
        setDownloadProgressHandler([this](const ModelDownloadProgress& p) {
            m_offMainThread += MainThread::isCurrent() ? 0 : 1;
            m_events << QStringLiteral("progress %1 %2").arg(int(p.phase)).arg(p.fraction);
        });
        setDownloadCompletionHandler([this] {
            m_offMainThread += MainThread::isCurrent() ? 0 : 1;
            m_events << QStringLiteral("completion");
        });
    }
    void cleanup() {
        setDownloadProgressHandler({});
        setDownloadCompletionHandler({});
    }

    void equality() {
        using Phase = ModelDownloadProgress::Phase;
        QCOMPARE(record(Phase::downloading, 0.5), record(Phase::downloading, 0.5));
        QVERIFY(record(Phase::downloading, 0.5) != record(Phase::downloading, 0.5000001));
        QVERIFY(record(Phase::downloading, 0.92) != record(Phase::extracting, 0.92));
    }

    void completedRecordReachesBothHandlersInOneDelivery() {
        // Anything the progress handler posts runs after the delivery: the completion
        // handler must come before it.
        setDownloadProgressHandler([this](const ModelDownloadProgress& p) {
            m_events << QStringLiteral("progress %1").arg(p.fraction);
            MainThread::post([this] { m_events << QStringLiteral("posted by handler"); });
        });
        postDownloadProgress(record(ModelDownloadProgress::Phase::completed, 1.0));
        QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 3, 10000);
        QCOMPARE(m_events, (QStringList{QStringLiteral("progress 1"), QStringLiteral("completion"),
                                        QStringLiteral("posted by handler")}));
    }

    void postsFromAnyThreadArriveOnTheMainThreadInOrder() {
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
        setDownloadProgressHandler({});
        setDownloadCompletionHandler({});
        postDownloadProgress(record(ModelDownloadProgress::Phase::completed, 1));
        // Installed after the post, before the main thread ran the delivery.
        setDownloadCompletionHandler([this] { m_events << QStringLiteral("late completion"); });
        QTRY_COMPARE_WITH_TIMEOUT(m_events, QStringList{QStringLiteral("late completion")}, 10000);
    }

    void postingWithoutHandlersDoesNothing() {
        setDownloadProgressHandler({});
        setDownloadCompletionHandler({});
        postDownloadProgress(record(ModelDownloadProgress::Phase::completed, 1));
        clearDownloadProgress();
        bool drained = false;
        MainThread::post([&drained] { drained = true; });
        QTRY_VERIFY_WITH_TIMEOUT(drained, 10000);
        QCOMPARE(m_events, QStringList());
    }

private:
    QStringList m_events;
    int m_offMainThread = 0;
};

QTEST_GUILESS_MAIN(TestDownloadProgressHub)
#include "tst_download_progress_hub.moc"
