// Cost of matching one recognised text against the operator's rules: the recognisers call
// checkRecognizedText for every partial result of every channel while people speak.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <cstdio>

#include "automation/automation_manager.h"
#include "platform/midi_backend.h"
#include "platform/settings_store.h"

namespace {

// A MIDI system with no endpoints, so the benchmark needs no sequencer.
class SilentMIDIBackend : public MIDIBackend {
public:
    int createClient(const QString&) override { return 0; }
    int createOutputPort(const QString&) override { return 0; }
    int createInputPort(const QString&, ReceiveHandler) override { return 0; }
    quint32 openVirtualOutput(const QString&) override { return 0; }
    QList<MIDIEndpoint> sources() const override { return {}; }
    QList<MIDIEndpoint> destinations() const override { return {}; }
    int connectSource(quint32, const void*) override { return 0; }
    void disconnectSource(quint32) override {}
    int send(quint32, std::span<const quint8>) override { return 0; }
    void disposeInputPort() override {}
    void disposeOutputPort() override {}
    void disposeClient() override {}
};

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

// 100 enabled text rules whose phrases do not occur in the partials.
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

void checkPartials(benchmark::State& state, bool chinese, bool quick) {
    QTemporaryDir dir;
    SettingsStore store(dir.filePath(QStringLiteral("settings.json")));
    AutomationManager manager(Clock::system(), store, std::make_unique<SilentMIDIBackend>());
    manager.setRules(rules(quick));
    const QList<QString> texts = partials(chinese);
    qsizetype i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            manager.checkRecognizedText(texts[i++ % texts.size()], std::nullopt, false));
    }
}

}  // namespace

// Quick rules are compared with every partial and each miss prints its console line;
// plain rules are passed over on partial text. The aggregates include the median per call.
BENCHMARK_CAPTURE(checkPartials, latin_quick_rules, false, true)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(checkPartials, chinese_quick_rules, true, true)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(checkPartials, latin_plain_rules, false, false)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(checkPartials, chinese_plain_rules, true, false)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
