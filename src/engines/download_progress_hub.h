#pragma once

#include <QtGlobal>
#include <functional>

#include "engines/model_download_progress.h"

class QObject;

// The process-wide hub that carries model installation progress to the user interface.
// The installer posts from any thread; the hub calls every subscriber on the main thread,
// in posting order. Subscribers are looked up when the delivery runs, not when it is
// posted, so one added in between still receives the record.
//
// Each owner subscribes for itself: any number of owners receive every record, and one
// owner's subscription never replaces another's.
//
// Thread rules: subscribing and unsubscribing only on the main thread (the list has no
// lock); the posts from any thread. Nothing is delivered while no QCoreApplication runs.

using DownloadProgressHandler = std::function<void(const ModelDownloadProgress&)>;
using DownloadCompletionHandler = std::function<void()>;
using DownloadSubscriptionId = quint64;

// Adds a subscriber owned by `context` (which must not be null and lives on the main
// thread): `progress` and `completion` (either may be empty) run while `context` lives,
// until it is destroyed or the returned id is unsubscribed.
DownloadSubscriptionId subscribeDownloadProgress(QObject* context, DownloadProgressHandler progress,
                                                 DownloadCompletionHandler completion);
// Ends one subscription; an id already ended is ignored.
void unsubscribeDownloadProgress(DownloadSubscriptionId id);

// One main-thread delivery: every subscriber's progress handler with `progress`, then,
// when its phase is completed, every completion handler, all within the same delivery.
void postDownloadProgress(const ModelDownloadProgress& progress);
// One main-thread delivery of the completion handlers (clears the progress display).
void clearDownloadProgress();
