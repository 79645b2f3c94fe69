#pragma once

class SerialQueue;

// The thread that owns every recognition server process and websocket of the sherpa-onnx
// engines ("com.murmelot.sherpa.io"). Its event loop drains the servers' standard error
// and carries the sockets' traffic while the tool queue waits on them. Made on first use
// and never destroyed: the servers are started from this thread with a parent-death
// signal, so they end with the application.
SerialQueue& sherpaIOQueue();
