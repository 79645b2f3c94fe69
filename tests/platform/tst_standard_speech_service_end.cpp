// The process-wide speech service ends with the application object: its answer worker is
// gone once the application has been destroyed, before static destruction, so an orderly
// end of the program leaves nothing of it behind (the leak checker sees every byte).
//
// A program of its own: the application object's lifetime is the subject.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "platform/hand_off_task.h"
#include "platform/speech_service.h"

int main(int argc, char** argv) {
    std::weak_ptr<SpeechService> watched;
    {
        QCoreApplication app(argc, argv);
        std::shared_ptr<SpeechService> service = SpeechService::standard();
        watched = service;
        // An answer comes from the service's own worker, which this starts.
        QEventLoop loop;
        bool answered = false;
        service->requestAuthorization([&](SpeechAuthorizationStatus) {
            // From the worker to this thread through Qt's queue: a hand-off task, so the
            // thread checker sees the order Qt's own locks give.
            QMetaObject::invokeMethod(&loop, HandOffTask([&] {
                answered = true;
                loop.quit();
            }),
                                      Qt::QueuedConnection);
        });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);  // a deadline, not a wait
        loop.exec();
        if (!answered) {
            std::fprintf(stderr, "FAIL: the service never answered\n");
            return 1;
        }
        service.reset();
        if (watched.expired()) {
            std::fprintf(stderr, "FAIL: the service went before the application\n");
            return 1;
        }
    }
    if (!watched.expired()) {
        std::fprintf(stderr, "FAIL: the service outlived the application object\n");
        return 1;
    }
    std::printf("PASS: the service ended with the application object\n");
    return 0;
}
