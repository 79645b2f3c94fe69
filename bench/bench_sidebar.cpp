// The sidebar of a large show, drawn offscreen: 200 channels, 20 groups and 10,000
// messages. Prints the share of one core the sidebar takes while 16 channels publish their
// input levels at about 94 Hz each, and while 50 rows pulse; and how long a new message
// takes to reach the badges (count and repaint).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <ctime>
#include <random>

#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "model/notification_manager.h"
#include "model/unread_message_manager.h"
#include "platform/clock.h"
#include "platform/desktop_notifier.h"
#include "platform/settings_store.h"
#include "platform/speech_service.h"
#include "platform/uuid_key.h"
#include "transcript/sidebar_model.h"
#include "transcript/ui/sidebar_view.h"
#include "widgets/symbol_icons.h"

namespace {

// The main thread's CPU time: the sidebar lives there; other threads of the process (the
// settings writer, the session bus) are not the sidebar's.
double mainThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs the event loop for `ms` of wall time; returns the share of one core
// the main thread took.
double coreShareWhileRunning(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    const double cpuBefore = mainThreadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    loop.exec();
    return (mainThreadCpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9);
}

struct Show {
    Show(int channelCount, int groupCount, int messageCount)
        : store(dir.filePath(QStringLiteral("s.json"))),
          channels(store),
          notifications(store, std::make_shared<DesktopNotifier>()),
          languages(store, SpeechService::standard()) {
        QList<Channel> list;
        for (int i = 0; i < channelCount; ++i) {
            Channel c;
            c.id = QUuid::createUuid();
            c.name = QStringLiteral("Channel %1").arg(i);
            c.audioInputChannel = i % 8 + 1;
            list.append(c);
        }
        channels.setChannels(list);
        QList<Group> groups;
        for (int g = 0; g < groupCount; ++g) {
            Group group;
            group.id = QUuid::createUuid();
            group.name = QStringLiteral("Group %1").arg(g);
            for (int i = g * 10; i < g * 10 + 10 && i < channelCount; ++i)
                group.channelIds.append(list[i].id);
            groups.append(group);
        }
        channels.setGroups(groups);
        QList<Message> all;
        for (int m = 0; m < messageCount; ++m) {
            Message message;
            message.channelId = list[m % channelCount].id;
            all.append(message);
        }
        messages.setMessages(all);
        view = std::make_unique<SidebarView>(
            SidebarView::Dependencies{channels, messages, unread, notifications, languages, store,
                                      Clock::system(), nullptr, nullptr, nullptr, QString(),
                                      [](const QString& name, const QColor& tint) {
                                          return SymbolIcons::symbol(name, tint);
                                      }},
            SidebarActions::Callbacks{});
        view->resize(320, 900);
        view->show();
        QCoreApplication::processEvents();
    }

    QTemporaryDir dir;
    SettingsStore store;
    ChannelManager channels;
    MessageList messages;
    UnreadMessageManager unread;
    NotificationManager notifications;
    LanguageManager languages;
    std::unique_ptr<SidebarView> view;
};

// 16 channels publish every ~11 ms each (512 frames at 48 kHz); the recogniser republishes
// the whole level table on every one of them.
void BM_SidebarMetersSixteenChannels(benchmark::State& state) {
    Show show(200, 20, 10000);
    show.notifications.setFlashSidebarIconOnNewMessage(false);  // the meters alone
    QList<QUuid> live;
    for (int i = 0; i < 16; ++i)
        live.append(show.channels.channels().at(i).id);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    UuidHash<float> levels;
    QTimer publisher;
    publisher.setTimerType(Qt::PreciseTimer);
    publisher.setInterval(11);
    QObject::connect(&publisher, &QTimer::timeout, [&] {
        for (const QUuid& id : live) {
            levels[id] = level(random) * level(random);
            show.view->model().setInputLevels(levels);
        }
    });
    publisher.start();
    for (auto _ : state)
        state.counters["core_percent"] = 100.0 * coreShareWhileRunning(2000);
    publisher.stop();
}
BENCHMARK(BM_SidebarMetersSixteenChannels)->Iterations(1)->Unit(benchmark::kMillisecond);

// One new message: the tracker counts it, the rows recount and the badges repaint.
void BM_SidebarBadgesOnNewMessage(benchmark::State& state) {
    Show show(200, 20, 10000);
    const QUuid channel = show.channels.channels().at(3).id;
    QElapsedTimer timer;
    double totalMs = 0;
    int count = 0;
    for (auto _ : state) {
        Message message;
        message.channelId = channel;
        timer.start();
        show.messages.append(message);
        QCoreApplication::processEvents();  // the repaint of the rows that changed
        totalMs += double(timer.nsecsElapsed()) / 1e6;
        ++count;
    }
    state.counters["ms_per_message"] = totalMs / count;
}
BENCHMARK(BM_SidebarBadgesOnNewMessage)->Iterations(200)->Unit(benchmark::kMillisecond);

// 50 rows with unread messages and the flash switch on: one shared 0.45 s phase.
void BM_SidebarFiftyPulsingRows(benchmark::State& state) {
    Show show(50, 0, 50);
    show.view->resize(320, 2600);  // every row on screen
    show.notifications.setFlashSidebarIconOnNewMessage(true);
    for (auto _ : state)
        state.counters["core_percent"] = 100.0 * coreShareWhileRunning(4500);
}
BENCHMARK(BM_SidebarFiftyPulsingRows)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
