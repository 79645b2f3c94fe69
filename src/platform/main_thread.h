#pragma once

#include <QObject>
#include <functional>

// Hand-over to the main thread (or to any object's thread).
class MainThread {
public:
    static bool isCurrent();

    // Queues `task` to run on `context`'s thread. Qt drops the task if `context` is
    // destroyed before it runs, so an owner-bound hop never touches a dead owner.
    static void post(const QObject* context, std::function<void()> task);

    // Queues `task` to run on the main thread with no owner.
    static void post(std::function<void()> task);
};
