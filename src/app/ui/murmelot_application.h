#pragma once

// The program from start to exit: the Qt application, the composition root, the main
// window, the event loop and the orderly quit.
//
// One program runs per user session: a later launch asks the running one to show its main
// window (a new one when every window was hidden or closed), prints
// "Murmelot 已在运行：已请其显示主窗口" and returns 0 at once.
//
// SIGTERM and SIGINT quit the way the Quit command does (stop recognition and the
// services, report the usage count); then the run's private temporary folder is removed
// and the program returns 0. SIGPIPE is ignored: a peer that goes away fails its own
// connection only.
//
// The logging category "murmelot.ui.windows" (off by default) reports "main window shown"
// and "main window painted" at info level, and "main window shown on request" when a later
// launch asked for it; the end-to-end test and the start benchmark
// enable it (QT_LOGGING_RULES="murmelot.ui.windows.info=true") to see the window come up.
class MurmelotApplication {
public:
    // Call from main() only, once per process.
    static int run(int& argc, char** argv);
};
