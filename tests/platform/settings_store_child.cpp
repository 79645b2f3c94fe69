// A child process for the settings store's tests: stores "counter" = 1 and flushes it, then
// 2…N in one go (an optional third argument sets the store's write interval in
// milliseconds), prints "ready <file writes so far>" and runs its event loop until SIGTERM or
// SIGHUP, which it turns into a quit exactly as the application does; the store then ends as
// the application's does.
#include <QCoreApplication>
#include <cstdio>

#include "platform/settings_store.h"
#include "platform/termination_signal_notifier.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 3 && arguments.size() != 4)
        return 2;
    TerminationSignalNotifier termination;
    if (!termination.isInstalled())
        return 3;
    QObject::connect(&termination, &TerminationSignalNotifier::terminationRequested, &app,
                     [] { QCoreApplication::exit(0); });
    // An optional third argument: the store's write interval in milliseconds.
    SettingsStore store(arguments.at(1), nullptr,
                        arguments.size() == 4
                            ? std::chrono::milliseconds(arguments.at(3).toLongLong())
                            : SettingsStore::kWriteInterval);
    const int count = arguments.at(2).toInt();
    // The first value is in the file before the rest, which wait for their turn.
    store.setValue(QStringLiteral("counter"), 1);
    store.flush();
    for (int i = 2; i <= count; ++i)
        store.setValue(QStringLiteral("counter"), i);
    std::printf("ready %d\n", store.fileWriteCount());
    std::fflush(stdout);
    const int status = QCoreApplication::exec();
    store.flush();
    return status;
}
