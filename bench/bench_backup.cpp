// The operator's waits on the export and backup page: writing a long transcript in each
// format, listing a full backups folder, and backing up and restoring a large show.
// Each case runs once per repetition; the aggregates give the median of 7.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "automation/automation_manager.h"
#include "backup/backup_manager.h"
#include "backup/export_manager.h"
#include "model/appearance_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/app_paths.h"
#include "platform/file_dialog_service.h"
#include "platform/settings_store.h"
#include "support/silent_midi_backend.h"

namespace {

// Panels that answer at once with a fixed path.
class FixedDialogs : public FileDialogService {
public:
    // Answers both kinds of panel. The requests themselves are ignored, so proposed names or
    // filters have no influence on where a file goes.
    QString path;
    void openFile(const OpenRequest&, Answer answer) override { answer(path); }
    void saveFile(const SaveRequest&, Answer answer) override { answer(path); }
};

// Everything one case needs, on a temporary directory of its own. Members are built in the order
// they are declared, so dir and store must stay ahead of the managers that use them, and dialogs
// ahead of backups and exports.
struct Setup {
    Setup()
        : store(dir.filePath(QStringLiteral("settings.json"))),
          channels(store),
          keywords(store),
          languages(store, nullptr),
          automation(Clock::system(), store, std::make_unique<SilentMIDIBackend>()),
          appearance(store, [] { return std::optional<bool>(false); }),
          backups(Clock::system(), dialogs, store),
          exports(Clock::system(), dialogs, store) {
        // Moves the user data folder into the temporary directory, so backups do not land among
        // the operator's own. The variable belongs to the whole process and each new Setup
        // overwrites it, so two must not be in use at once.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    }
    BackupManagers managers() {
        // The values are matched by position, so this order has to follow the fields of
        // BackupManagers.
        return BackupManagers{channels, keywords, languages, automation, appearance};
    }

    QTemporaryDir dir;
    SettingsStore store;
    FixedDialogs dialogs;
    ChannelManager channels;
    KeywordManager keywords;
    LanguageManager languages;
    AutomationManager automation;
    AppearanceManager appearance;
    BackupManager backups;
    ExportManager exports;
};

// Each call makes new random IDs, so a caller that refers to channels must keep the list it
// stored. Input channels run from 1 to 16 and start over: i = 15 gives 16, i = 16 gives 1.
QList<Channel> makeChannels(int count) {
    QList<Channel> list;
    for (int i = 0; i < count; ++i) {
        Channel c;
        c.id = QUuid::createUuid();
        c.name = QStringLiteral("Channel %1").arg(i);
        c.abbreviation = QStringLiteral("C%1").arg(i);
        c.audioDeviceUID = QStringLiteral("alsa_input.usb-Interface-%1").arg(i);
        c.audioInputChannel = i % 16 + 1;
        list.append(c);
    }
    return list;
}

// Only the export is timed; channels, keywords and 10,000 messages are prepared before the loop.
void exportTranscript(benchmark::State& state, TranscriptExportFormat format) {
    Setup s;
    const QList<Channel> channels = makeChannels(50);
    s.channels.setChannels(channels);
    QList<Keyword> keywords;
    for (int i = 0; i < 20; ++i) {
        Keyword k;
        k.id = QUuid::createUuid();
        k.text = QStringLiteral("cue %1").arg(i);
        keywords.append(k);
    }
    s.keywords.setKeywords(keywords);
    QList<Message> messages;
    const QDateTime start = QDateTime::currentDateTime();
    for (int i = 0; i < 10000; ++i) {
        Message m;
        // The quotation marks and the comma make the CSV and JSON writers do their quoting and
        // escaping, and the Chinese text adds characters of several bytes in UTF-8.
        m.text = QStringLiteral("请注意，第%1号提示 \"standby\" for lights and sound, go").arg(i);
        m.channelId = channels.at(i % 50).id;
        // At 700 ms apart the last message lies 9,999 × 700 ms after the first, a show of nearly
        // two hours.
        m.timestamp = start.addMSecs(i * 700);
        // An offset of 7 within 20 keywords never meets the same one twice: i = 15 gives keywords
        // 15 and 2.
        m.detectedKeywords = {keywords.at(i % 20).id, keywords.at((i + 7) % 20).id};
        // A third of the messages carry a translation, 3,334 in all, so the writers meet both
        // kinds.
        if (i % 3 == 0)
            m.translatedText = QStringLiteral("Attention, cue %1 standby").arg(i);
        messages.append(m);
    }
    s.dialogs.path = s.dir.filePath(QStringLiteral("transcript"));
    for (auto _ : state) {
        std::optional<QString> written;
        // The result is tested right after this call, so the callback must have run by then.
        // FixedDialogs makes that possible by answering inside the call; a panel that answered
        // later would make the test report a failure.
        s.exports.exportMessages(messages, s.channels, s.keywords, format,
                                 [&](std::optional<QString> path) { written = path; });
        if (!written)
            state.SkipWithError("export failed");
    }
}

void listBackups(benchmark::State& state) {
    Setup s;
    // Setup has to exist before this line, since its constructor redirects the data folder.
    const QString folder = AppPaths::dataDir() + QStringLiteral("/Backups");
    QDir().mkpath(folder);
    for (int i = 0; i < 1000; ++i) {
        // Numbers are padded to four digits (7 becomes 0007) and the content is a bare {}, so the
        // figure reflects the number of files rather than their size.
        QFile file(
            folder +
            QStringLiteral("/murmelot_settings_backup_%1.json").arg(i, 4, 10, QLatin1Char('0')));
        file.open(QIODevice::WriteOnly);
        file.write("{}");
    }
    for (auto _ : state) {
        const QList<StoredBackupItem> items = s.backups.listBackupItems();
        if (items.size() != 1000)
            state.SkipWithError("listing incomplete");
    }
}

// Shared by createBackup and restoreBackup, so both figures concern a show of the same size: 200
// channels, 500 rules and 1,000 steps.
void fillLargeShow(Setup& s) {
    s.channels.setChannels(makeChannels(200));
    QList<AutomationRule> rules;
    for (int i = 0; i < 500; ++i) {
        AutomationActionStep step;
        step.id = QUuid::createUuid();
        step.operation = AutomationActionType::osc;
        step.oscAddress = QStringLiteral("/cue/%1/go").arg(i);
        step.oscHost = QStringLiteral("127.0.0.1");
        step.oscPort = 53000;
        AutomationRule rule;
        rule.id = QUuid::createUuid();
        rule.name = QStringLiteral("Cue %1").arg(i);
        rule.triggerPhrase = QStringLiteral("cue %1 go").arg(i);
        rule.actionSequence = {step, step};
        rules.append(rule);
    }
    s.automation.setRules(rules);
}

void createBackup(benchmark::State& state) {
    Setup s;
    fillLargeShow(s);
    for (auto _ : state) {
        const std::optional<QString> path = s.backups.createBackup(s.managers());
        if (!path)
            state.SkipWithError("backup failed");
        // Deleting the file is not timed, and it keeps the folder from filling up over the
        // iterations. SkipWithError does not leave the loop body, so the path is tested again
        // before it is used.
        state.PauseTiming();
        if (path)
            QFile::remove(*path);
        state.ResumeTiming();
    }
}

void restoreBackup(benchmark::State& state) {
    Setup s;
    fillLargeShow(s);
    // Made once, outside the timing. The managers already hold what this file contains, so every
    // restore puts back the same show.
    const std::optional<QString> path = s.backups.createBackup(s.managers());
    if (!path) {
        state.SkipWithError("backup failed");
        return;
    }
    for (auto _ : state) {
        if (!s.backups.applyBackupFile(*path, s.managers()))
            state.SkipWithError("restore failed");
    }
}

}  // namespace

// 10,000 messages over 50 channels, 2 keywords each: built and written.
BENCHMARK_CAPTURE(exportTranscript, text, TranscriptExportFormat::text)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// The same data as the text case, so differences between the three come from the format.
BENCHMARK_CAPTURE(exportTranscript, csv, TranscriptExportFormat::csv)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(exportTranscript, json, TranscriptExportFormat::json)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// 1,000 files in the backups folder.
BENCHMARK(listBackups)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// 200 channels and 500 rules.
BENCHMARK(createBackup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);
// Each repetition calls the function anew, so the show is filled and its backup written seven
// times, untimed, for seven timed restores.
BENCHMARK(restoreBackup)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// No widgets are needed, as FixedDialogs stands in for the panels, so QCoreApplication is enough.
// The exit code is 0 even if a case reported an error; look for that in the output.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
