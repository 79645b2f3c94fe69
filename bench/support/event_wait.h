#pragma once

#include <functional>

// Runs the calling thread's event loop (the main thread's) until `done()` holds or
// `deadlineMs` have passed, and returns done(). The thread sleeps until an event arrives
// (a posted callback, a timer, the deadline) and checks `done()` after each one, so a
// benchmark waiting for its results costs no processor time of its own. Work on other
// threads that `done()` depends on wakes the loop with wakeMainThread().
bool waitForEvents(const std::function<bool()>& done, int deadlineMs);

// Any thread: makes a waitForEvents() on the main thread check its condition again.
void wakeMainThread();
