#include "download_progress_hub.h"

#include "platform/main_thread.h"

namespace {

// Main thread only.
DownloadProgressHandler& progressSlot() {
    static DownloadProgressHandler slot;
    return slot;
}

DownloadCompletionHandler& completionSlot() {
    static DownloadCompletionHandler slot;
    return slot;
}

}  // namespace

void setDownloadProgressHandler(DownloadProgressHandler handler) {
    progressSlot() = std::move(handler);
}

void setDownloadCompletionHandler(DownloadCompletionHandler handler) {
    completionSlot() = std::move(handler);
}

void postDownloadProgress(const ModelDownloadProgress& progress) {
    MainThread::post([progress] {
        // Copies: a handler may replace the slots while it runs.
        if (const DownloadProgressHandler handler = progressSlot())
            handler(progress);
        if (progress.phase == ModelDownloadProgress::Phase::completed) {
            if (const DownloadCompletionHandler handler = completionSlot())
                handler();
        }
    });
}

void clearDownloadProgress() {
    MainThread::post([] {
        if (const DownloadCompletionHandler handler = completionSlot())
            handler();
    });
}
