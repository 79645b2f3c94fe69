// The main of the benchmarks that build the program's own windows and services: a widgets
// application on the offscreen platform in the Fusion style, with the desktop's icon theme,
// and nothing of the operator's (settings, data and temporary files live in a private home
// that goes with the run). The command line goes to Google Benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTemporaryDir>

#include "platform/ui/symbol_icons.h"

int main(int argc, char** argv) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"})
        qputenv(name, home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    SymbolIcons::installIconTheme();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
