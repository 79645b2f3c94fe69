/*
 * Keeps handlers in one process-wide list and runs them from jobs handed to MainThread::post. Each
 * delivery walks a copy of the list and looks every id up again in the live one, so ids must stay
 * unique. A completed record starts a second walk for the completion handlers, the same walk that
 * clearing posts on its own.
 */
#include "engines/download_progress_hub.h"

#include <QObject>
#include <QPointer>
#include <vector>

#include "platform/main_thread.h"

namespace {

struct Subscriber {
    DownloadSubscriptionId id = 0;
    QPointer<QObject> context;
    DownloadProgressHandler progress;
    DownloadCompletionHandler completion;
};

// Main thread only.
std::vector<Subscriber>& subscribers() {
    static std::vector<Subscriber> list;
    return list;
}

DownloadSubscriptionId& lastId() {
    static DownloadSubscriptionId id = 0;
    return id;
}

bool isSubscribed(DownloadSubscriptionId id) {
    // A matching id is not enough: the QPointer turns null when its context is destroyed, and that
    // subscriber must then be skipped even if still listed.
    for (const Subscriber& subscriber : subscribers()) {
        if (subscriber.id == id)
            return subscriber.context != nullptr;
    }
    return false;
}

// Calls `call` for each subscriber present when the delivery starts and still subscribed
// when its turn comes: a handler may subscribe or unsubscribe others while it runs.
template <typename Call>
void forEachSubscriber(Call call) {
    // The copy also keeps a running handler's captures alive when it unsubscribes itself and its
    // list entry is erased.
    const std::vector<Subscriber> snapshot = subscribers();
    for (const Subscriber& subscriber : snapshot) {
        if (isSubscribed(subscriber.id))
            call(subscriber);
    }
}

void deliverCompletion() {
    forEachSubscriber([](const Subscriber& subscriber) {
        if (subscriber.completion)
            subscriber.completion();
    });
}

}  // namespace

DownloadSubscriptionId subscribeDownloadProgress(QObject* context, DownloadProgressHandler progress,
                                                 DownloadCompletionHandler completion) {
    Q_ASSERT(context);
    const DownloadSubscriptionId id = ++lastId();
    subscribers().push_back(Subscriber{id, context, std::move(progress), std::move(completion)});
    QObject::connect(context, &QObject::destroyed, [id] { unsubscribeDownloadProgress(id); });
    return id;
}

void unsubscribeDownloadProgress(DownloadSubscriptionId id) {
    std::erase_if(subscribers(),
                  [id](const Subscriber& subscriber) { return subscriber.id == id; });
}

void postDownloadProgress(const ModelDownloadProgress& progress) {
    MainThread::post([progress] {
        forEachSubscriber([&progress](const Subscriber& subscriber) {
            if (subscriber.progress)
                subscriber.progress(progress);
        });
        // Takes a fresh snapshot, so a subscriber added by a progress handler just above gets this
        // completion too.
        if (progress.phase == ModelDownloadProgress::Phase::completed)
            deliverCompletion();
    });
}

void clearDownloadProgress() {
    MainThread::post([] { deliverCompletion(); });
}
