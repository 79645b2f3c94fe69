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
//   gestures  N recorded gestures (40 samples of 42 values, as a recording takes them): one
//             recorded in place of an edit (the list has no edit); the list's bound is the
//             settings file, so its larger size is the most recorded gestures the file holds
// The load averages before and after each family's size are printed beside its figures.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "automation/automation_manager.h"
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

namespace {

constexpr int kRounds = 7;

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

// One start of a family: its store read from the file, the list loaded, and the changes.
class Start {
public:
    virtual ~Start() = default;
    virtual void edit() = 0;
    virtual void editAnother() = 0;
    virtual void remove() = 0;
    virtual void removeAnother() = 0;
};

struct Family {
    const char* name;
    // Writes the family's list of `size` records into `store`.
    std::function<void(SettingsStore& store, int size)> write;
    // Loads the list from `store` (the start).
    std::function<std::unique_ptr<Start>(SettingsStore& store)> start;
};

class ChannelStart : public Start {
public:
    explicit ChannelStart(SettingsStore& store) : m_manager(store) {}
    void edit() override { rename(m_manager.channels().size() / 2); }
    void editAnother() override { rename(m_manager.channels().size() / 3); }
    void remove() override {
        m_manager.deleteChannel(m_manager.channels().at(m_manager.channels().size() / 2).id);
    }
    void removeAnother() override {
        m_manager.deleteChannel(m_manager.channels().at(m_manager.channels().size() / 3).id);
    }

private:
    void rename(qsizetype at) {
        Channel c = m_manager.channels().at(at);
        c.name += QStringLiteral(" (renamed)");
        m_manager.updateChannel(c);
    }
    ChannelManager m_manager;
};

class GroupStart : public Start {
public:
    explicit GroupStart(SettingsStore& store) : m_manager(store) {}
    void edit() override { rename(m_manager.groups().size() / 2); }
    void editAnother() override { rename(m_manager.groups().size() / 3); }
    void remove() override {
        m_manager.deleteGroup(m_manager.groups().at(m_manager.groups().size() / 2).id);
    }
    void removeAnother() override {
        m_manager.deleteGroup(m_manager.groups().at(m_manager.groups().size() / 3).id);
    }

private:
    void rename(qsizetype at) {
        Group g = m_manager.groups().at(at);
        g.name += QStringLiteral(" (renamed)");
        m_manager.updateGroup(g);
    }
    ChannelManager m_manager;
};

// The one group that lists every channel: renamed, and a member taken out of it.
class MemberStart : public Start {
public:
    explicit MemberStart(SettingsStore& store) : m_manager(store) {}
    void edit() override { rename(); }
    void editAnother() override { rename(); }
    void remove() override { takeOut(2); }
    void removeAnother() override { takeOut(3); }

private:
    void rename() {
        Group g = m_manager.groups().first();
        g.name += QStringLiteral("!");
        m_manager.updateGroup(g);
    }
    void takeOut(qsizetype part) {
        Group g = m_manager.groups().first();
        g.channelIds.remove(g.channelIds.size() / part);
        m_manager.updateGroup(g);
    }
    ChannelManager m_manager;
};

class KeywordStart : public Start {
public:
    explicit KeywordStart(SettingsStore& store) : m_manager(store) {}
    void edit() override { rename(m_manager.keywords().size() / 2); }
    void editAnother() override { rename(m_manager.keywords().size() / 3); }
    void remove() override {
        m_manager.deleteKeyword(m_manager.keywords().at(m_manager.keywords().size() / 2).id);
    }
    void removeAnother() override {
        m_manager.deleteKeyword(m_manager.keywords().at(m_manager.keywords().size() / 3).id);
    }

private:
    void rename(qsizetype at) {
        Keyword k = m_manager.keywords().at(at);
        k.text += QStringLiteral(" cue");
        m_manager.updateKeyword(k);
    }
    KeywordManager m_manager;
};

class RuleStart : public Start {
public:
    explicit RuleStart(SettingsStore& store)
        : m_manager(Clock::system(), store, std::make_unique<SilentMIDIBackend>()) {}
    void edit() override { rename(m_manager.rules().size() / 2); }
    void editAnother() override { rename(m_manager.rules().size() / 3); }
    void remove() override {
        m_manager.deleteRule(m_manager.rules().at(m_manager.rules().size() / 2));
    }
    void removeAnother() override {
        m_manager.deleteRule(m_manager.rules().at(m_manager.rules().size() / 3));
    }

private:
    void rename(qsizetype at) {
        AutomationRule r = m_manager.rules().at(at);
        r.name += QStringLiteral(" (renamed)");
        m_manager.updateRule(r);
    }
    AutomationManager m_manager;
};

// What the gesture manager does with its list: it loads it with the store's texts and saves
// each change through them (its camera and detector play no part in a change of the list).
class GestureStart : public Start {
public:
    explicit GestureStart(SettingsStore& store)
        : m_store(store), m_list(CustomGesture::load(store, key(), &m_texts)) {}
    void edit() override { add(int(m_list.size()) + 1000000); }
    void editAnother() override { add(int(m_list.size()) + 2000000); }
    void remove() override { removeAt(m_list.size() / 2); }
    void removeAnother() override { removeAt(m_list.size() / 3); }

private:
    static QString key() { return GestureMessageManager::kCustomGestures.key(); }
    void add(int i) {
        QList<CustomGesture> list = m_list;
        list.append(makeGesture(i));
        if (CustomGesture::save(m_store, key(), list, m_texts))
            m_list = std::move(list);
    }
    void removeAt(qsizetype at) {
        m_list.remove(at);
        CustomGesture::save(m_store, key(), m_list, m_texts);
    }
    SettingsStore& m_store;
    StoredRecordTexts<CustomGesture> m_texts;  // before the list, which is read into it
    QList<CustomGesture> m_list;
};

std::vector<Family> families() {
    return {
        {"channels",
         [](SettingsStore& store, int size) {
             ChannelManager manager(store);
             const QList<Channel> channels = makeChannels(size);
             manager.setChannels(channels);
             manager.setGroups({makeGroup(QStringLiteral("Everyone"), idsOf(channels))});
             manager.saveChannels();
             manager.saveGroups();
         },
         [](SettingsStore& store) { return std::make_unique<ChannelStart>(store); }},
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
         [](SettingsStore& store) { return std::make_unique<GroupStart>(store); }},
        {"members",
         [](SettingsStore& store, int size) {
             ChannelManager manager(store);
             const QList<Channel> channels = makeChannels(size);
             manager.setChannels(channels);
             manager.setGroups({makeGroup(QStringLiteral("Everyone"), idsOf(channels))});
             manager.saveChannels();
             manager.saveGroups();
         },
         [](SettingsStore& store) { return std::make_unique<MemberStart>(store); }},
        {"keywords",
         [](SettingsStore& store, int size) {
             KeywordManager manager(store);
             manager.setKeywords(makeKeywords(size));
             manager.saveKeywords();
         },
         [](SettingsStore& store) { return std::make_unique<KeywordStart>(store); }},
        {"rules",
         [](SettingsStore& store, int size) {
             AutomationManager manager(Clock::system(), store,
                                       std::make_unique<SilentMIDIBackend>());
             manager.setRules(makeRules(size));
             manager.saveRules();
         },
         [](SettingsStore& store) { return std::make_unique<RuleStart>(store); }},
        {"gestures",
         [](SettingsStore& store, int size) {
             CustomGesture::save(store, GestureMessageManager::kCustomGestures.key(),
                                 makeGestures(size));
         },
         [](SettingsStore& store) { return std::make_unique<GestureStart>(store); }},
    };
}

struct Figure {
    double median = 0;
    double max = 0;
};

Figure figureOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.at(ms.size() / 2), ms.back()};
}

const char* const kSteps[] = {"start", "first edit", "later edit", "first delete", "later delete"};
constexpr std::size_t kStepCount = std::size(kSteps);

// The figures of each family at 100, for the lines of its larger size.
std::map<std::string, std::vector<Figure>> g_at100;

void run(benchmark::State& state, const Family& family) {
    const int size = int(state.range(0));
    ConsoleDiscard discard;
    QTemporaryDir folder;
    const QString pristine = folder.filePath(QStringLiteral("pristine.json"));
    {
        SettingsStore store(pristine);
        family.write(store, size);
        store.flush();
    }
    const QString loadBefore = loadAverage();
    std::vector<std::vector<double>> ms(kStepCount);
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const bool editFirst : {true, false}) {
                const QString path = folder.filePath(
                    QStringLiteral("settings-%1-%2.json").arg(round).arg(editFirst));
                QFile::copy(pristine, path);
                std::unique_ptr<SettingsStore> store;
                std::unique_ptr<Start> start;
                const double load = timed([&] {
                    store = std::make_unique<SettingsStore>(path);
                    start = family.start(*store);
                });
                if (editFirst) {
                    ms[0].push_back(load);
                    ms[1].push_back(timed([&] { start->edit(); }));
                    store->flush();
                    ms[2].push_back(timed([&] { start->editAnother(); }));
                } else {
                    ms[3].push_back(timed([&] { start->remove(); }));
                    store->flush();
                    ms[4].push_back(timed([&] { start->removeAnother(); }));
                }
                store->flush();
                start.reset();
                store.reset();
                QFile::remove(path);
            }
        }
    }
    const QString loadAfter = loadAverage();
    std::vector<Figure> figures;
    for (const std::vector<double>& each : ms)
        figures.push_back(figureOf(each));
    const auto found = g_at100.find(family.name);
    const std::vector<Figure>* at100 =
        size != 100 && found != g_at100.end() ? &found->second : nullptr;
    std::printf("%s, %d: [%s → %s]\n", family.name, size, qPrintable(loadBefore),
                qPrintable(loadAfter));
    for (std::size_t i = 0; i < kStepCount; ++i) {
        std::printf("  %-13s median %8.2f ms, max %8.2f ms", kSteps[i], figures[i].median,
                    figures[i].max);
        if (at100)
            std::printf("   (at 100: median %6.2f ms, max %6.2f ms)", (*at100)[i].median,
                        (*at100)[i].max);
        std::printf("\n");
    }
    std::fflush(stdout);
    state.counters["size"] = size;
    state.counters["first_edit_max_ms"] = figures[1].max;
    state.counters["first_delete_max_ms"] = figures[3].max;
    if (size == 100)
        g_at100[family.name] = figures;
}

const bool g_registered = [] {
    for (const Family& family : families()) {
        QString name = QString::fromLatin1(family.name);
        name[0] = name[0].toUpper();
        const int bound =
            QByteArrayView(family.name) == "gestures" ? gesturesTheFileHolds() : 10000;
        benchmark::RegisterBenchmark(("BM_FirstChangeOf" + name).toStdString().c_str(),
                                     [family](benchmark::State& state) { run(state, family); })
            ->Arg(100)
            ->Arg(bound)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
