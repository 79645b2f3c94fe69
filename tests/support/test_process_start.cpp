// Linked into every test program: the process-wide start-up the application's main does,
// run before QTest's main so no test can be killed by a peer that closes its end.
#include <QtGlobal>
#include <csignal>

#include "platform/broken_pipe_signal.h"

namespace {
void startTestProcess() {
    ignoreBrokenPipeSignal();
    // QTest's crash handler, installed when the tests start, replaces the disposition of
    // SIGPIPE with its own report-and-re-raise handler. Blocked in this, the only thread
    // so far, and so in every thread started later, the signal is never delivered and a
    // write to a closed peer just fails with EPIPE, as it does in the application.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}
}  // namespace

Q_CONSTRUCTOR_FUNCTION(startTestProcess)
