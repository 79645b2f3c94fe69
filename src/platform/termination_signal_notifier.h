#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a Qt signal on the main thread, so the application can quit
// in order (stop recognition and services, remove its temporary folder) instead of being
// cut off mid-write.
//
// A signal handler may do almost nothing: it writes the signal number into a pipe and
// returns; the read end is watched by the event loop, which emits terminationRequested()
// on its next turn. A second signal while the first is being handled is delivered too.
//
// Thread rules: construct on the main thread, once per process (the handlers and the pipe
// are process-wide); destroying it restores the default actions.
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

    int m_pipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_installed = false;
};
