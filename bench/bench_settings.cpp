// The settings window offscreen: each of the nine pages built and shown (median over
// repeated selections, target under 30 ms), and the sharing page's 5-second refresh of the
// interfaces, their kinds, the shown address and the host name (median, target under 2 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <vector>

#include "../tests/app/app_test_rig.h"
#include "app/app_services.h"
#include "app/settings_window_state.h"
#include "app/ui/app_menus.h"
#include "app/ui/settings_window.h"
#include "settings/sharing_page_state.h"
#include "widgets/symbol_icons.h"

namespace {

constexpr int kSamples = 21;

double medianMs(std::vector<qint64> nanoseconds) {
    std::sort(nanoseconds.begin(), nanoseconds.end());
    return double(nanoseconds[nanoseconds.size() / 2]) / 1e6;
}

void BM_SettingsPageShown(benchmark::State& state) {
    const auto section = allSettingsSections().at(int(state.range(0)));
    AppTestRig::resetStore();
    // Nothing listens on the usual ports: the sharing page applies its services on show.
    SharingPageState::kLanEnabled.write(AppTestRig::store(), false);
    AppTestRig rig;
    AppServices& services = rig.build();
    AppMenus menus(services.languageManager(), services.notificationCenter(), services.settings());
    SettingsWindow window(services, menus);
    window.show();
    QCoreApplication::processEvents();
    const SettingsSection other = section == SettingsSection::channels ? SettingsSection::keywords
                                                                       : SettingsSection::channels;
    std::vector<qint64> samples;
    for (auto _ : state) {
        samples.clear();
        for (int i = 0; i < kSamples; ++i) {
            window.state().select(other);
            QCoreApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            window.state().select(section);
            QCoreApplication::processEvents();
            benchmark::DoNotOptimize(window.currentPage()->grab());
            samples.push_back(timer.nsecsElapsed());
        }
    }
    state.SetLabel(settingsSectionKey(section).toStdString());
    state.counters["median_ms"] = medianMs(samples);
    state.counters["target_ms"] = 30;
}
BENCHMARK(BM_SettingsPageShown)->DenseRange(0, 8)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SharingRefresh(benchmark::State& state) {
    AppTestRig::resetStore();
    SharingPageState::kLanEnabled.write(AppTestRig::store(), false);
    AppTestRig rig;
    AppServices& services = rig.build();
    // The system's interfaces, kinds from sysfs and the route table, the system's names.
    SharingPageState page(services.lanShareService(), services.wendrelShareService(),
                          services.settings(), rig.clock, ComputerNameSource::system());
    std::vector<qint64> samples;
    for (auto _ : state) {
        samples.clear();
        for (int i = 0; i < 201; ++i) {
            QElapsedTimer timer;
            timer.start();
            page.refresh();
            benchmark::DoNotOptimize(page.interfaceOptions(true));
            benchmark::DoNotOptimize(page.localAddress());
            samples.push_back(timer.nsecsElapsed());
        }
    }
    state.counters["median_ms"] = medianMs(samples);
    state.counters["target_ms"] = 2;
}
BENCHMARK(BM_SharingRefresh)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
