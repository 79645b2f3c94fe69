/*
 * Makes writes to a closed pipe or socket fail with EPIPE instead of ending the process.
 */
#include "platform/broken_pipe_signal.h"

#include <csignal>

void ignoreBrokenPipeSignal() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}
