// The main of the benchmarks that build views: a widgets application on the offscreen
// platform unless another is asked for, with the desktop's icon theme, so the views draw
// what they draw in the program. The command line goes to Google Benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "platform/ui/symbol_icons.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SymbolIcons::installIconTheme();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
