#pragma once

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE instead of
// raising SIGPIPE, whose default action ends the whole process. Every write in the
// application checks its result, so a peer that drops us (a JACK server, a websocket
// server, a tool that exits early) is an error for that one connection only.
//
// Call once at start-up, before any thread is started: it changes the process-wide
// disposition. Child processes started by ProcessRunner get the default action back.
void ignoreBrokenPipeSignal();
