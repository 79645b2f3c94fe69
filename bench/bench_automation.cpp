// Cost of matching one recognised text against the operator's rules: the recognisers call
// checkRecognizedText for every partial result of every channel while people speak. Beside
// it, what one rule renamed costs the store at 100 rules and at the bound (10,000).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "automation/automation_manager.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "support/silent_midi_backend.h"

namespace {

QString repeatTo(const QString& unit, int length) {
    QString text;
    while (text.size() < length)
        text += unit;
    return text.left(length);
}

// 200-character partials that differ from call to call (a repeated text returns early).
QList<QString> partials(bool chinese) {
    const QString unit = chinese ? QStringLiteral("请大家注意舞台左侧的灯光马上就要切换到下一场，")
                                 : QStringLiteral("please stand by for the next scene, ");
    QList<QString> list;
    for (int i = 0; i < 64; ++i)
        list.append(repeatTo(unit, 196) + QStringLiteral(" %1").arg(i, 3, 10, QLatin1Char('0')));
    return list;
}

// 100 enabled text rules, half Latin and half Chinese, whose phrases do not occur in the
// texts.
QList<AutomationRule> rules(bool quick) {
    QList<AutomationRule> list;
    for (int i = 0; i < 100; ++i) {
        AutomationRule rule;
        rule.id = QUuid::createUuid();
        rule.triggerPhrase = i % 2 ? QStringLiteral("Cue number %1, go!").arg(i)
                                   : QStringLiteral("第%1号灯光提示").arg(i);
        rule.quickMatch = quick;
        AutomationActionStep step;
        step.id = QUuid::createUuid();
        step.operation = AutomationActionType::showWindow;
        rule.actionSequence = {step};
        list.append(rule);
    }
    return list;
}

// Every rule is tried and misses, so each call prints its two opening lines and one line per
// rule: the lines go to a discarding sink, so the figure is the matching and not a terminal.
void checkTexts(benchmark::State& state, bool chinese, bool quick) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    AutomationManager manager(Clock::system(), store, std::make_unique<SilentMIDIBackend>());
    manager.setRules(rules(quick));
    const QList<QString> texts = partials(chinese);
    // Quick rules are matched on partial texts; plain rules only on final texts.
    const bool isFinal = !quick;
    ConsoleDiscard discard;
    const quint64 linesBefore = ConsoleDiscard::droppedLines();
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            manager.checkRecognizedText(texts[i++ % texts.size()], std::nullopt, isFinal));
    }
    state.counters["console_lines_per_call"] =
        double(ConsoleDiscard::droppedLines() - linesBefore) / double(state.iterations());
}

// One rule renamed in a store of N rules: what the store costs a change (encoding, size
// accounting, storing) and the matching state made anew, at 100 and at the bound.
void BM_OneRuleRenamedInTheStore(benchmark::State& state) {
    const int count = int(state.range(0));
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    AutomationManager manager(Clock::system(), store, std::make_unique<SilentMIDIBackend>());
    QList<AutomationRule> list;
    while (list.size() < count)
        list += rules(false);
    list.resize(count);
    for (AutomationRule& rule : list)
        rule.id = QUuid::createUuid();
    manager.setRules(list);
    ConsoleDiscard discard;
    AutomationRule rule = list.at(count / 2);
    int round = 0;
    for (auto _ : state) {
        rule.name = QStringLiteral("Renamed %1").arg(++round);
        if (manager.updateRule(rule))
            state.SkipWithError("refused");
    }
}

// Prints the table as usual, then the medians of the quick-rule cases beside their goal.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                m_medians.emplace_back(run.run_name.function_name + "/" + run.run_name.args,
                                       run.GetAdjustedRealTime());
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, ns] : m_medians) {
            if (name.find("quick_rules_partial") == std::string::npos)
                continue;
            std::printf(
                "checkRecognizedText, 100 enabled quick rules, 200-character partial, %s: "
                "median %.2f us per call (goal <= 10 us)\n",
                name.find("chinese") != std::string::npos ? "Chinese" : "Latin", ns / 1000.0);
        }
    }

private:
    std::vector<std::pair<std::string, double>> m_medians;
};

}  // namespace

// The aggregates include the median per call (nanoseconds).
BENCHMARK_CAPTURE(checkTexts, latin_quick_rules_partial, false, true)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(checkTexts, chinese_quick_rules_partial, true, true)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(checkTexts, latin_plain_rules_final, false, false)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(checkTexts, chinese_plain_rules_final, true, false)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_OneRuleRenamedInTheStore)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(50);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
