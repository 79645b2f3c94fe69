// The routing matrix at show scale, offscreen: 200 channels against 67 columns (a
// 64-input device opened, two closed), and 50 groups against the 200 channels.
//   - BM_GridShown: building the view and painting it once.
//   - BM_ClickToRepaint: one click's route change, the store's write included, and the
//     repaint of the table; the median and the 95th percentile are printed.
//   - BM_SwitchToMembership: choosing "Groups" in the corner and painting the grid.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "fake_alert_presenter.h"
#include "fake_audio_hardware.h"
#include "management/routing_matrix_model.h"
#include "management/ui/routing_matrix_view.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "platform/settings_store.h"
#include "recognition/audio_device_manager.h"

namespace {
constexpr int kChannels = 200;
constexpr int kGroups = 50;
const QString kBigDevice = QStringLiteral("alsa_input.usb-big-64");

// Shared state for the three benchmarks: one settings file, one set of channels and groups, and
// one fake hardware list. What a benchmark changes here stays changed for the next one.
struct Scene {
    Scene()
        : settings(folder.filePath("settings.json")),
          channels(settings),
          languages(settings, nullptr),
          devices(hardware) {
        QList<Channel> list;
        for (int i = 0; i < kChannels; ++i) {
            Channel c;
            c.id = QUuid::createUuid();
            c.name = QStringLiteral("Channel %1").arg(i + 1);
            c.audioDeviceUID = kBigDevice;
            // Inputs count from 1 and wrap at 64: channel 64 takes input 64, channel 65 input 1
            // again, and channel 200 (i = 199) input 8, so several rows share a column.
            c.audioInputChannel = i % 64 + 1;
            list.append(c);
        }
        channels.setChannels(list);
        channels.saveChannels();
        QList<Group> groups;
        for (int g = 0; g < kGroups; ++g) {
            Group group;
            group.id = QUuid::createUuid();
            group.name = QStringLiteral("Group %1").arg(g + 1);
            // Stepping by kGroups deals the channels out evenly: group 1 gets channels 1, 51, 101
            // and 151. Each group holds four channels, and each channel is in exactly one group.
            for (int i = g; i < kChannels; i += kGroups)
                group.channelIds.append(list[i].id);
            groups.append(group);
        }
        channels.setGroups(groups);
        channels.saveGroups();
        hardware.sourceList = {
            FakeAudioHardware::makeSource(1, kBigDevice, QStringLiteral("Big Console 64"), 64),
            FakeAudioHardware::makeSource(2, QStringLiteral("a"), QStringLiteral("A Mic"), 2),
            FakeAudioHardware::makeSource(3, QStringLiteral("b"), QStringLiteral("B Mic"), 2),
        };
        devices.refreshDevices();
        // The loop sleeps between events and ends only at exactly three devices, so this number
        // must follow the length of sourceList.
        while (devices.availableInputDevices().size() != 3)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    std::unique_ptr<RoutingMatrixView> showGrid() {
        auto view = std::make_unique<RoutingMatrixView>(channels, languages, devices, settings,
                                                        alerts, RoutingMatrixView::Editors{});
        view->model().expandDevice(kBigDevice);
        view->resize(1400, 900);
        view->show();
        // repaint() paints before it returns, where update() would only queue a paint event that
        // falls outside the callers' timers. It needs a visible widget, hence show() first.
        view->repaint();
        view->table()->viewport()->repaint();
        return view;
    }

    // Members are built in this order and destroyed in reverse: the folder must exist before the
    // settings path is formed, and each object handed to a later constructor must come before it.
    QTemporaryDir folder;
    SettingsStore settings;
    ChannelManager channels;
    LanguageManager languages;
    FakeAudioHardware hardware;
    AudioDeviceManager devices;
    FakeAlertPresenter alerts;
};

Scene& scene() {
    // Built on the first call rather than before main, because the constructor runs the event loop
    // and the views need a QApplication. Callers fetch it ahead of their timing loop, which keeps
    // the setup out of the figures.
    static Scene instance;
    return instance;
}

void printPercentiles(const char* what, std::vector<double> ms) {
    // An empty list would make ms.size() - 1 wrap around and the indexing below read past the end.
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    // For 200 sorted samples the median is index 100, the upper of the two middle values, and the
    // 95th percentile is index 190.
    const double p95 = ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * 0.95))];
    std::printf("%s: median %.2f ms, 95th percentile %.2f ms over %zu (goal < 16 ms)\n", what,
                median, p95, ms.size());
}

void BM_GridShown(benchmark::State& state) {
    Scene& s = scene();
    s.channels.setGroups(s.channels.groups());
    // The view is built from the shared store, so the row choice is set here instead of relying on
    // what ran earlier.
    RoutingMatrixModel::kRowsAreGroups.write(s.settings, false);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto view = s.showGrid();
        // SetIterationTime takes seconds. The view is destroyed after this point, at the end of
        // the loop body, so its teardown is not counted.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["columns"] = view->model().columnCount();
        state.counters["rows"] = view->model().rowCount();
    }
}
BENCHMARK(BM_GridShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ClickToRepaint(benchmark::State& state) {
    Scene& s = scene();
    RoutingMatrixModel::kRowsAreGroups.write(s.settings, false);
    // One view serves all the clicks, so building it stays out of the samples.
    auto view = s.showGrid();
    RoutingMatrixModel& model = view->model();
    std::vector<double> samples;
    // Even steps click column 3 and odd ones column 4, so no click lands on the cell clicked just
    // before.
    int step = 0;
    for (auto _ : state) {
        // Alternate the first row between inputs 2 and 3 of the opened device.
        const QModelIndex cell = model.index(0, 2 + (step++ % 2) + 1);
        QElapsedTimer timer;
        timer.start();
        // Calls the model directly, so the delivery of a mouse event is not part of the figure.
        model.clickCell(cell);
        view->table()->viewport()->repaint();
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1000);
    }
    printPercentiles("click to repaint, store write included", samples);
}
BENCHMARK(BM_ClickToRepaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_SwitchToMembership(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        // Each pass must start with channels as rows, since the timed part switches to groups; the
        // fresh view is built and painted before the timer starts.
        RoutingMatrixModel::kRowsAreGroups.write(s.settings, false);
        auto view = s.showGrid();
        QElapsedTimer timer;
        timer.start();
        view->model().setRowsAreGroups(true);
        view->repaint();
        view->table()->viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.counters["groups"] = view->model().rowCount();
    }
}
BENCHMARK(BM_SwitchToMembership)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}  // namespace
