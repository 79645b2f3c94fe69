#pragma once

#include <functional>

#include "engines/model_download_progress.h"

// The process-wide hub that carries model installation progress to the user interface.
// The installer posts from any thread; the hub calls the two handlers on the main thread,
// in posting order. The handlers are looked up when the delivery runs, not when it is
// posted, so a handler installed in between still receives the record.
//
// Thread rules: the setters only on the main thread (the slots have no lock); the posts
// from any thread. Nothing is delivered while no QCoreApplication runs.

using DownloadProgressHandler = std::function<void(const ModelDownloadProgress&)>;
using DownloadCompletionHandler = std::function<void()>;

// Replace the slot's handler; an empty function leaves the slot absent.
void setDownloadProgressHandler(DownloadProgressHandler handler);
void setDownloadCompletionHandler(DownloadCompletionHandler handler);

// One main-thread delivery: the progress handler with `progress`, then, when its phase
// is completed, the completion handler, both within the same delivery.
void postDownloadProgress(const ModelDownloadProgress& progress);
// One main-thread delivery of the completion handler (clears the progress display).
void clearDownloadProgress();
