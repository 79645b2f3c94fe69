// The main of the benchmarks that build views: a widgets application on the offscreen
// platform unless another is asked for, with the desktop's icon theme, so the views draw
// what they draw in the program. Built with MURMELOT_BENCH_PRIVATE_HOME, for the benchmarks
// that build the program's own windows and services: always offscreen, in the Fusion style,
// and with nothing of the operator's (settings, data and temporary files live in a private
// home that goes with the run). The command line goes to Google Benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStyleFactory>
#include <QTemporaryDir>

#include "widgets/symbol_icons.h"

int main(int argc, char** argv) {
#ifdef MURMELOT_BENCH_PRIVATE_HOME
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TMPDIR"})
        qputenv(name, home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
#else
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
#ifdef MURMELOT_BENCH_PRIVATE_HOME
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
#endif
    SymbolIcons::installIconTheme();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
