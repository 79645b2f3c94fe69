#pragma once

#include <signal.h>

#include <QObject>
#include <memory>
#include <vector>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so the application can
// quit in order (stop recognition and services, write the settings that wait, remove its
// temporary folder) instead of being cut off mid-write. SIGHUP comes when the terminal that
// started the program closes; a program started with SIGHUP ignored (nohup) keeps it ignored
// and runs on.
//
// A signal handler may do almost nothing: it writes the signal number into a pipe and
// returns; the read end is watched by the event loop, which emits terminationRequested()
// on its next turn. A second signal while the first is being handled is delivered too.
//
// Thread rules: construct on the main thread, once per process (the handlers and the pipe
// are process-wide); destroying it puts back the actions the signals had before.
class TerminationSignalNotifier : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignalNotifier(QObject* parent = nullptr);
    ~TerminationSignalNotifier() override;

    // False when the pipe or the handlers could not be installed (the default actions,
    // which end the process at once, then stay in place).
    bool isInstalled() const { return m_installed; }

signals:
    void terminationRequested(int signalNumber);

private:
    void drain();

    // The signals handled, with the actions they had before; only those whose handler was
    // installed are put back.
    struct Handled {
        int signalNumber;
        struct sigaction previous;
        bool installed = false;
    };

    int m_pipe[2] = {-1, -1};
    std::vector<Handled> m_handled;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};
