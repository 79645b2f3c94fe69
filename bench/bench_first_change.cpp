// The first change of each stored record list after a start, beside a later one. For each
// list a settings file is written once; each round starts from a copy of it (a store read from
// the file, the list's manager loading it) and times, on the main thread:
//   start         the store read and the manager's load of the list
//   first edit    one record edited, the first change after that start
//   later edit    another record edited right after it (the first write done)
//   first delete  one record deleted, the first change of another start
//   later delete  another record deleted after it
// Each family runs at 100 records and then at its bound in the same process, and the bound's
// figures are printed beside those of the 100 (median and max over the rounds):
//   channels  N channels and one group that lists every one of them; the channel deleted is
//             one the group lists
//   groups    N groups of two channels each among 100 channels
//   members   N channels and one group that lists all N: the group renamed, and one member
//             taken out of it
//   keywords  N keywords
//   rules     N automation rules of one step each
//   one-action rules
//             N automation rules stored in the older one-action form (no action sequence),
//             each given its step when read
//   gestures  N recorded gestures (40 samples of 42 values, as a recording takes them): one
//             recorded in place of an edit (the list has no edit); the list's bound is the
//             settings file, so its larger size is the most recorded gestures the file holds
// Each family runs twice: through the list's manager alone (BM_FirstChangeOf…), and through
// the composition root with its main window shown and the settings window open on the list's
// page (BM_FirstChangeInTheWindowsOf…, fewer rounds): there a step is timed to the paint after
// the events the change left, and the longest the main thread was blocked meanwhile (a stamp
// posted to it every 2 ms) is printed beside it; the start is the root and its windows built
// on the file. The root adds a gesture only through a recording, so there the gestures only
// have deletes. The load averages before and after each family's size are printed beside its
// figures.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/settings_section.h"
#include "app/settings_window_state.h"
#include "app/ui/application_windows.h"
#include "app/ui/settings_window.h"
#include "automation/automation_manager.h"
#include "bench_root.h"
#include "event_wait.h"
#include "gesture/custom_gesture.h"
#include "gesture/gesture_message_manager.h"
#include "load_average.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "platform/stored_record_list.h"
#include "platform/stored_record_texts.h"
#include "silent_midi_backend.h"
#include "stall_watch.h"

namespace {

constexpr int kRounds = 7;
constexpr int kWindowRounds = 3;

double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Times `action` on this thread, in milliseconds.
template <typename Action>
double timed(Action&& action) {
    const auto start = std::chrono::steady_clock::now();
    action();
    return msSince(start);
}

QList<Channel> makeChannels(int count) {
    QList<Channel> channels;
    channels.reserve(count);
    for (int i = 0; i < count; ++i) {
        Channel c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("Channel %1").arg(i + 1);
        c.audioDeviceUID = QStringLiteral("alsa_input.usb-stage-rack-32");
        c.audioInputChannel = i % 32 + 1;
        c.recognitionLocale = QStringLiteral("zh-CN");
        channels.append(c);
    }
    return channels;
}

QList<QUuid> idsOf(const QList<Channel>& channels) {
    QList<QUuid> ids;
    ids.reserve(channels.size());
    for (const Channel& c : channels)
        ids.append(c.id);
    return ids;
}

Group makeGroup(const QString& name, QList<QUuid> members) {
    Group g = Group::blank();
    g.name = name;
    g.channelIds = std::move(members);
    return g;
}

QList<Keyword> makeKeywords(int count) {
    QList<Keyword> keywords;
    keywords.reserve(count);
    for (int i = 0; i < count; ++i) {
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = QStringLiteral("cue %1").arg(i);
        k.color = KeywordColor(i % 7);
        k.colorHighlightEnabled = true;
        k.triggerAlert = i % 2 == 0;
        keywords.append(k);
    }
    return keywords;
}

QList<AutomationRule> makeRules(int count) {
    QList<AutomationRule> rules;
    rules.reserve(count);
    for (int i = 0; i < count; ++i) {
        AutomationRule r;
        r.id = QUuid::createUuid();
        r.name = QStringLiteral("Rule %1").arg(i);
        r.triggerPhrase = QStringLiteral("go %1").arg(i);
        r.oscAddress = QStringLiteral("/cue/%1").arg(i);
        r.oscHost = QStringLiteral("127.0.0.1");
        r.oscPort = 9000;
        AutomationActionStep step;
        step.id = QUuid::createUuid();
        step.operation = AutomationActionType::osc;
        step.oscAddress = r.oscAddress;
        step.oscHost = r.oscHost;
        step.oscPort = r.oscPort;
        r.actionSequence = {step};
        rules.append(r);
    }
    return rules;
}

CustomGesture makeGesture(int i) {
    CustomGesture g;
    g.id = QUuid::createUuid();
    g.name = QStringLiteral("Gesture %1").arg(i);
    g.phrase = QStringLiteral("Cue %1 go").arg(i);
    quint32 seed = quint32(i) * 2654435761u + 1;
    for (int s = 0; s < 40; ++s) {
        std::vector<float> sample;
        for (int v = 0; v < 42; ++v) {
            seed = seed * 1664525u + 1013904223u;
            sample.push_back(float(seed >> 8) / float(1 << 24));
        }
        g.samples.push_back(std::move(sample));
    }
    return g;
}

QList<CustomGesture> makeGestures(int count) {
    QList<CustomGesture> gestures;
    gestures.reserve(count);
    for (int i = 0; i < count; ++i)
        gestures.append(makeGesture(i));
    return gestures;
}

// The most recorded gestures the settings file holds with room for one more.
int gesturesTheFileHolds() {
    const QByteArray one = StoredRecordList::text(QJsonArray{makeGesture(0).toJson()});
    const qint64 base64PerGesture = (qint64(one.size()) + 2) / 3 * 4;
    return int(StoredRecordList::kMaxFileBytes / base64PerGesture) - 2;
}

// The changes of one family, made through its manager. A family whose manager has no such
// change says so (false).
class Changes {
public:
    virtual ~Changes() = default;
    virtual bool edit() = 0;
    virtual bool editAnother() = 0;
    virtual void remove() = 0;
    virtual void removeAnother() = 0;
};

class ChannelChanges : public Changes {
public:
    explicit ChannelChanges(ChannelManager& manager) : m_manager(manager) {}
    bool edit() override { return rename(m_manager.channels().size() / 2); }
    bool editAnother() override { return rename(m_manager.channels().size() / 3); }
    void remove() override {
        m_manager.deleteChannel(m_manager.channels().at(m_manager.channels().size() / 2).id);
    }
    void removeAnother() override {
        m_manager.deleteChannel(m_manager.channels().at(m_manager.channels().size() / 3).id);
    }

private:
    bool rename(qsizetype at) {
        Channel c = m_manager.channels().at(at);
        c.name += QStringLiteral(" (renamed)");
        m_manager.updateChannel(c);
        return true;
    }
    ChannelManager& m_manager;
};

class GroupChanges : public Changes {
public:
    explicit GroupChanges(ChannelManager& manager) : m_manager(manager) {}
    bool edit() override { return rename(m_manager.groups().size() / 2); }
    bool editAnother() override { return rename(m_manager.groups().size() / 3); }
    void remove() override {
        m_manager.deleteGroup(m_manager.groups().at(m_manager.groups().size() / 2).id);
    }
    void removeAnother() override {
        m_manager.deleteGroup(m_manager.groups().at(m_manager.groups().size() / 3).id);
    }

private:
    bool rename(qsizetype at) {
        Group g = m_manager.groups().at(at);
        g.name += QStringLiteral(" (renamed)");
        m_manager.updateGroup(g);
        return true;
    }
    ChannelManager& m_manager;
};

// The group that lists every channel (the last one): renamed, and a member taken out of it.
class MemberChanges : public Changes {
public:
    explicit MemberChanges(ChannelManager& manager) : m_manager(manager) {}
    bool edit() override { return rename(); }
    bool editAnother() override { return rename(); }
    void remove() override { takeOut(2); }
    void removeAnother() override { takeOut(3); }

private:
    bool rename() {
        Group g = m_manager.groups().last();
        g.name += QStringLiteral("!");
        m_manager.updateGroup(g);
        return true;
    }
    void takeOut(qsizetype part) {
        Group g = m_manager.groups().last();
        g.channelIds.remove(g.channelIds.size() / part);
        m_manager.updateGroup(g);
    }
    ChannelManager& m_manager;
};

class KeywordChanges : public Changes {
public:
    explicit KeywordChanges(KeywordManager& manager) : m_manager(manager) {}
    bool edit() override { return rename(m_manager.keywords().size() / 2); }
    bool editAnother() override { return rename(m_manager.keywords().size() / 3); }
    void remove() override {
        m_manager.deleteKeyword(m_manager.keywords().at(m_manager.keywords().size() / 2).id);
    }
    void removeAnother() override {
        m_manager.deleteKeyword(m_manager.keywords().at(m_manager.keywords().size() / 3).id);
    }

private:
    bool rename(qsizetype at) {
        Keyword k = m_manager.keywords().at(at);
        k.text += QStringLiteral(" cue");
        m_manager.updateKeyword(k);
        return true;
    }
    KeywordManager& m_manager;
};

class RuleChanges : public Changes {
public:
    explicit RuleChanges(AutomationManager& manager) : m_manager(manager) {}
    bool edit() override { return rename(m_manager.rules().size() / 2); }
    bool editAnother() override { return rename(m_manager.rules().size() / 3); }
    void remove() override {
        m_manager.deleteRule(m_manager.rules().at(m_manager.rules().size() / 2));
    }
    void removeAnother() override {
        m_manager.deleteRule(m_manager.rules().at(m_manager.rules().size() / 3));
    }

private:
    bool rename(qsizetype at) {
        AutomationRule r = m_manager.rules().at(at);
        r.name += QStringLiteral(" (renamed)");
        m_manager.updateRule(r);
        return true;
    }
    AutomationManager& m_manager;
};

// What the gesture manager does with its list: it loads it with the store's texts and saves
// each change through them (its camera and detector play no part in a change of the list).
class GestureListChanges : public Changes {
public:
    explicit GestureListChanges(SettingsStore& store)
        : m_store(store), m_list(CustomGesture::load(store, key(), &m_texts)) {}
    bool edit() override { return add(int(m_list.size()) + 1000000); }
    bool editAnother() override { return add(int(m_list.size()) + 2000000); }
    void remove() override { removeAt(m_list.size() / 2); }
    void removeAnother() override { removeAt(m_list.size() / 3); }

private:
    static QString key() { return GestureMessageManager::kCustomGestures.key(); }
    bool add(int i) {
        QList<CustomGesture> list = m_list;
        list.append(makeGesture(i));
        if (CustomGesture::save(m_store, key(), list, m_texts))
            m_list = std::move(list);
        return true;
    }
    void removeAt(qsizetype at) {
        m_list.remove(at);
        CustomGesture::save(m_store, key(), m_list, m_texts);
    }
    SettingsStore& m_store;
    StoredRecordTexts<CustomGesture> m_texts;  // before the list, which is read into it
    QList<CustomGesture> m_list;
};

// The gesture manager of the composition root: a gesture is only added by a recording, so
// its list is only deleted from here.
class GestureChanges : public Changes {
public:
    explicit GestureChanges(GestureMessageManager& manager) : m_manager(manager) {}
    bool edit() override { return false; }
    bool editAnother() override { return false; }
    void remove() override { removeAt(2); }
    void removeAnother() override { removeAt(3); }

private:
    void removeAt(qsizetype part) {
        const QList<CustomGesture> list = m_manager.customGestures();
        m_manager.deleteCustomGesture(list.at(list.size() / part).id);
    }
    GestureMessageManager& m_manager;
};

// The rules of makeRules() stored in the one-action form: their single-action fields, with
// no action sequence.
void writeOneActionRules(SettingsStore& store, int size) {
    QJsonArray array;
    for (const AutomationRule& rule : makeRules(size)) {
        QJsonObject object = *rule.toJson();
        object.remove(QStringLiteral("actionSequence"));
        array.append(object);
    }
    StoredRecordList::write(store, AutomationManager::kRules.key(), array,
                            std::numeric_limits<qint64>::max());
}

// One start of a family on its own: the list's manager on a store read from the file.
struct Start {
    std::shared_ptr<void> manager;
    std::unique_ptr<Changes> changes;
};

template <typename Manager, typename ChangesOf, typename... Arguments>
Start startWith(Arguments&&... arguments) {
    auto manager = std::make_shared<Manager>(std::forward<Arguments>(arguments)...);
    return {manager, std::make_unique<ChangesOf>(*manager)};
}

struct Family {
    const char* name;
    // Writes the family's list of `size` records into `store`.
    std::function<void(SettingsStore& store, int size)> write;
    // Loads the list from `store` (the start), the manager alone.
    std::function<Start(SettingsStore& store)> start;
    // The changes through the manager of the composition root.
    std::function<std::unique_ptr<Changes>(AppServices& services)> changes;
    // The settings page that shows the list.
    SettingsSection page;
};

// Channels and one group that lists every one of them.
void writeChannelsInOneGroup(SettingsStore& store, int size) {
    ChannelManager manager(store);
    const QList<Channel> channels = makeChannels(size);
    manager.setChannels(channels);
    manager.setGroups({makeGroup(QStringLiteral("Everyone"), idsOf(channels))});
    manager.saveChannels();
    manager.saveGroups();
}

std::vector<Family> families() {
    return {
        {"channels", writeChannelsInOneGroup,
         [](SettingsStore& store) { return startWith<ChannelManager, ChannelChanges>(store); },
         [](AppServices& services) {
             return std::make_unique<ChannelChanges>(services.channelManager());
         },
         SettingsSection::channels},
        {"groups",
         [](SettingsStore& store, int size) {
             ChannelManager manager(store);
             const QList<Channel> channels = makeChannels(100);
             QList<Group> groups;
             for (int i = 0; i < size; ++i)
                 groups.append(makeGroup(QStringLiteral("Group %1").arg(i),
                                         {channels.at(i % 100).id, channels.at((i + 1) % 100).id}));
             manager.setChannels(channels);
             manager.setGroups(groups);
             manager.saveChannels();
             manager.saveGroups();
         },
         [](SettingsStore& store) { return startWith<ChannelManager, GroupChanges>(store); },
         [](AppServices& services) {
             return std::make_unique<GroupChanges>(services.channelManager());
         },
         SettingsSection::channels},
        {"members", writeChannelsInOneGroup,
         [](SettingsStore& store) { return startWith<ChannelManager, MemberChanges>(store); },
         [](AppServices& services) {
             return std::make_unique<MemberChanges>(services.channelManager());
         },
         SettingsSection::channels},
        {"keywords",
         [](SettingsStore& store, int size) {
             KeywordManager manager(store);
             manager.setKeywords(makeKeywords(size));
             manager.saveKeywords();
         },
         [](SettingsStore& store) { return startWith<KeywordManager, KeywordChanges>(store); },
         [](AppServices& services) {
             return std::make_unique<KeywordChanges>(services.keywordManager());
         },
         SettingsSection::keywords},
        {"rules",
         [](SettingsStore& store, int size) {
             AutomationManager manager(Clock::system(), store,
                                       std::make_unique<SilentMIDIBackend>());
             manager.setRules(makeRules(size));
             manager.saveRules();
         },
         [](SettingsStore& store) {
             return startWith<AutomationManager, RuleChanges>(
                 Clock::system(), store, std::make_unique<SilentMIDIBackend>());
         },
         [](AppServices& services) {
             return std::make_unique<RuleChanges>(services.automationManager());
         },
         SettingsSection::automation},
        {"one-action rules", writeOneActionRules,
         [](SettingsStore& store) {
             return startWith<AutomationManager, RuleChanges>(
                 Clock::system(), store, std::make_unique<SilentMIDIBackend>());
         },
         [](AppServices& services) {
             return std::make_unique<RuleChanges>(services.automationManager());
         },
         SettingsSection::automation},
        {"gestures",
         [](SettingsStore& store, int size) {
             CustomGesture::save(store, GestureMessageManager::kCustomGestures.key(),
                                 makeGestures(size));
         },
         [](SettingsStore& store) {
             return Start{nullptr, std::make_unique<GestureListChanges>(store)};
         },
         [](AppServices& services) {
             return std::make_unique<GestureChanges>(services.gestureManager());
         },
         SettingsSection::gestures},
    };
}

// One step's times over the rounds: the call (and, in the windows, the events it left and a
// paint), and in the windows the longest the main thread was blocked meanwhile.
struct Times {
    std::vector<double> ms;
    std::vector<double> blockedMs;
};

struct Figure {
    double median = 0;
    double max = 0;
};

Figure figureOf(std::vector<double> ms) {
    if (ms.empty())
        return {-1, -1};
    std::sort(ms.begin(), ms.end());
    return {ms.at(ms.size() / 2), ms.back()};
}

const char* const kSteps[] = {"start", "first edit", "later edit", "first delete", "later delete"};
constexpr std::size_t kStepCount = std::size(kSteps);

using Figures = std::vector<std::pair<Figure, Figure>>;  // per step: times, blocks
// The figures of each family and way at 100, for the lines of its larger size.
std::map<std::string, Figures> g_at100;

void print(const std::string& what, int size, const std::vector<Times>& steps,
           const QString& loadBefore, const QString& loadAfter) {
    Figures figures;
    for (const Times& times : steps)
        figures.emplace_back(figureOf(times.ms), figureOf(times.blockedMs));
    const auto found = g_at100.find(what);
    const Figures* at100 = size != 100 && found != g_at100.end() ? &found->second : nullptr;
    std::printf("%s, %d: [%s → %s]\n", what.c_str(), size, qPrintable(loadBefore),
                qPrintable(loadAfter));
    for (std::size_t i = 0; i < kStepCount; ++i) {
        const auto& [time, block] = figures[i];
        if (time.median < 0) {
            std::printf("  %-13s (no such change)\n", kSteps[i]);
            continue;
        }
        std::printf("  %-13s median %8.2f ms, max %8.2f ms", kSteps[i], time.median, time.max);
        if (block.median >= 0)
            std::printf(", longest block max %8.2f ms", block.max);
        if (at100) {
            const auto& [time100, block100] = (*at100)[i];
            std::printf("   (at 100: median %6.2f ms, max %6.2f ms", time100.median, time100.max);
            if (block100.median >= 0)
                std::printf(", block max %6.2f ms", block100.max);
            std::printf(")");
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    if (size == 100)
        g_at100[what] = figures;
}

// The settings file of the family's list of `size` records, in `folder`.
QString pristineFile(const QTemporaryDir& folder, const Family& family, int size) {
    const QString pristine = folder.filePath(QStringLiteral("pristine.json"));
    SettingsStore store(pristine);
    family.write(store, size);
    store.flush();
    return pristine;
}

// The list's manager alone on a store read from the file.
void runAlone(benchmark::State& state, const Family& family) {
    const int size = int(state.range(0));
    ConsoleDiscard discard;
    QTemporaryDir folder;
    const QString pristine = pristineFile(folder, family, size);
    const QString loadBefore = loadAverage();
    std::vector<Times> steps(kStepCount);
    const auto timedInto = [](Times& into, const std::function<void()>& action) {
        into.ms.push_back(timed(action));
    };
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const bool editFirst : {true, false}) {
                const QString path = folder.filePath(
                    QStringLiteral("settings-%1-%2.json").arg(round).arg(editFirst));
                QFile::copy(pristine, path);
                std::unique_ptr<SettingsStore> store;
                Start start;
                const double load = timed([&] {
                    store = std::make_unique<SettingsStore>(path);
                    start = family.start(*store);
                });
                Changes& changes = *start.changes;
                if (editFirst) {
                    steps[0].ms.push_back(load);
                    timedInto(steps[1], [&] { changes.edit(); });
                    store->flush();
                    timedInto(steps[2], [&] { changes.editAnother(); });
                } else {
                    timedInto(steps[3], [&] { changes.remove(); });
                    store->flush();
                    timedInto(steps[4], [&] { changes.removeAnother(); });
                }
                store->flush();
                start = {};
                store.reset();
                QFile::remove(path);
            }
        }
    }
    print(family.name, size, steps, loadBefore, loadAverage());
    state.counters["size"] = size;
}

// Runs the events an action left, then paints the window, as a screen would.
void settle(QWidget* window) {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    if (window)
        benchmark::DoNotOptimize(window->grab());
}

// The composition root on a copy of the file, its main window shown and the settings window
// open on the family's page.
struct Scene : BenchRoot {
    Scene(const QString& settingsFile, SettingsSection page) : BenchRoot(settingsFile) {
        windows = std::make_unique<ApplicationWindows>(*services);
        windows->showMainWindow();
        settings = windows->openSettingsWindow();
        settings->state().select(page);
        settle(settings);
        waitForEvents([] { return false; }, 300);
    }
    ~Scene() { windows.reset(); }

    std::unique_ptr<ApplicationWindows> windows;
    SettingsWindow* settings = nullptr;
};

// The list changed through the composition root with the windows open on it.
void runInWindows(benchmark::State& state, const Family& family) {
    const int size = int(state.range(0));
    ConsoleDiscard discard;
    QTemporaryDir folder;
    const QString pristine = pristineFile(folder, family, size);
    const QString loadBefore = loadAverage();
    std::vector<Times> steps(kStepCount);
    StallWatch watch;
    // `action`, the events it left and a paint; work it left for later turns of the loop
    // counts as a block too.
    const auto timedInto = [&watch](Times& into, Scene& scene,
                                    const std::function<bool()>& action) {
        watch.start();
        const auto start = std::chrono::steady_clock::now();
        if (!action()) {
            watch.stop();
            return;
        }
        settle(scene.settings);
        into.ms.push_back(msSince(start));
        waitForEvents([] { return false; }, 300);
        into.blockedMs.push_back(watch.stop());
    };
    for (auto _ : state) {
        for (int round = 0; round < kWindowRounds; ++round) {
            for (const bool editFirst : {true, false}) {
                std::unique_ptr<Scene> scene;
                const double load =
                    timed([&] { scene = std::make_unique<Scene>(pristine, family.page); });
                const std::unique_ptr<Changes> changes = family.changes(*scene->services);
                if (editFirst) {
                    steps[0].ms.push_back(load);
                    timedInto(steps[1], *scene, [&] { return changes->edit(); });
                    scene->store.flush();
                    timedInto(steps[2], *scene, [&] { return changes->editAnother(); });
                } else {
                    const auto removed = [](const std::function<void()>& remove) {
                        remove();
                        return true;
                    };
                    timedInto(steps[3], *scene,
                              [&] { return removed([&] { changes->remove(); }); });
                    scene->store.flush();
                    timedInto(steps[4], *scene,
                              [&] { return removed([&] { changes->removeAnother(); }); });
                }
                scene->store.flush();
                scene.reset();
            }
        }
    }
    print(std::string(family.name) + " in the windows", size, steps, loadBefore, loadAverage());
    state.counters["size"] = size;
}

const bool g_registered = [] {
    for (const bool inWindows : {false, true}) {
        for (const Family& family : families()) {
            // "one-action rules" is registered as "OneActionRules".
            QString name;
            bool wordStart = true;
            for (const QChar c : QString::fromLatin1(family.name)) {
                if (!c.isLetterOrNumber()) {
                    wordStart = true;
                    continue;
                }
                name += wordStart ? c.toUpper() : c;
                wordStart = false;
            }
            const int bound =
                QByteArrayView(family.name) == "gestures" ? gesturesTheFileHolds() : 10000;
            const std::string benchmarkName =
                (inWindows ? "BM_FirstChangeInTheWindowsOf" : "BM_FirstChangeOf") +
                name.toStdString();
            benchmark::RegisterBenchmark(benchmarkName.c_str(),
                                         [family, inWindows](benchmark::State& state) {
                                             if (inWindows)
                                                 runInWindows(state, family);
                                             else
                                                 runAlone(state, family);
                                         })
                ->Arg(100)
                ->Arg(bound)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
    return true;
}();

}  // namespace
