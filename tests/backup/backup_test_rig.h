/*
 * Supplies the fixtures for the backup tests: small builders for records, helpers for whole files,
 * and a Rig holding one set of managers. The Rig's managers share one SettingsStore, and its
 * clock, file panels and MIDI world stay reachable, so a test can steer them while the managers
 * run. Builders give each record a fresh random id, so a test that compares records has to keep
 * the ones it built.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "automation/automation_manager.h"
#include "backup/backup_manager.h"
#include "fake_clock.h"
#include "fake_file_dialog_service.h"
#include "fake_midi_backend.h"
#include "model/appearance_manager.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/app_paths.h"
#include "platform/settings_store.h"

// The shared managers a backup reads and a restore replaces, on a settings file of their
// own, with a fake clock (5 March 2024, 14:07:09 in Shanghai), fake panels and a fake MIDI
// system. Tests run with TZ=Asia/Shanghai in a private XDG home.
namespace backup_test {

// Has no milliseconds, so it survives a backup's whole-second date text unchanged and can be
// compared for equality after a round trip.
inline QDateTime clockOrigin() {
    return QDateTime(QDate(2024, 3, 5), QTime(6, 7, 9), Qt::UTC);
}

inline QString backupsFolder() {
    return AppPaths::dataDir() + QStringLiteral("/Backups");
}

// Removes the application's data folder, so each test starts without backups.
inline void clearDataFolder() {
    QDir(AppPaths::dataDir()).removeRecursively();
}

// Two calls with the same name still give different channels, because the id is new each time.
// Without an abbreviation the field stays nullopt, not an empty text.
inline Channel channel(const QString& name, std::optional<QString> abbreviation = {}) {
    Channel c;
    c.id = QUuid::createUuid();
    c.name = name;
    c.abbreviation = std::move(abbreviation);
    c.color = ChannelColor::teal;
    return c;
}

// The ids are taken as given and not checked, so build the channels first and pass their ids.
inline Group group(const QString& name, QList<QUuid> channelIds = {}) {
    Group g;
    g.id = QUuid::createUuid();
    g.name = name;
    g.channelIds = std::move(channelIds);
    return g;
}

inline Keyword keyword(const QString& text) {
    Keyword k;
    k.id = QUuid::createUuid();
    k.text = text;
    return k;
}

inline AutomationRule rule(const QString& phrase) {
    AutomationActionStep step;
    step.id = QUuid::createUuid();
    step.operation = AutomationActionType::osc;
    step.oscAddress = QStringLiteral("/cue/1/go");
    step.oscHost = QStringLiteral("127.0.0.1");
    step.oscPort = 53000;
    AutomationRule r;
    r.id = QUuid::createUuid();
    r.name = phrase;
    r.triggerPhrase = phrase;
    r.oscAddress = QStringLiteral("/cue/1/go");
    r.oscHost = QStringLiteral("127.0.0.1");
    r.oscPort = 53000;
    r.actionSequence = {step};
    return r;
}

// Rules compare by their stored form.
inline QJsonArray json(const QList<AutomationRule>& rules) {
    // When the conversion returns no value the result is an empty array, the same as for an empty
    // list.
    return AutomationRule::listToJson(rules, nullptr).value_or(QJsonArray());
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Truncate drops earlier content, so a shorter text leaves no old tail behind.
inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

struct Rig {
    // The MIDI backend moves into the automation manager, but its world is shared, so a test can
    // still reach it or build a second backend on it.
    explicit Rig(const QString& settingsPath)
        : clock(clockOrigin()),
          store(settingsPath),
          world(std::make_shared<FakeMIDIBackend::World>()),
          channels(store),
          keywords(store),
          languages(store, nullptr),
          automation(clock, store, std::make_unique<FakeMIDIBackend>(world)),
          appearance(store, [] { return std::optional<bool>(false); }),
          backups(clock, dialogs, store) {}

    BackupManagers managers() {
        return BackupManagers{channels, keywords, languages, automation, appearance};
    }
    void setEnglish(bool english) {
        store.setValue(QStringLiteral("Murmelot.interfaceLanguage"),
                       english ? QStringLiteral("en") : QStringLiteral("zh"));
    }

    // Members are built in this order, whatever the initialiser list says. The clock, store, world
    // and dialogs must stay above the managers whose constructors take them; destruction runs in
    // reverse, so the managers go first.
    FakeClock clock;
    SettingsStore store;
    std::shared_ptr<FakeMIDIBackend::World> world;
    FakeFileDialogService dialogs;
    ChannelManager channels;
    KeywordManager keywords;
    LanguageManager languages;
    AutomationManager automation;
    AppearanceManager appearance;
    BackupManager backups;
};

}  // namespace backup_test
