#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

#include "model/channel_manager.h"
#include "platform/alert_presenter.h"
#include "platform/settings_store.h"

class ApplicationHandlers;
class LanguageManager;

// What the run refuses where no editor can say it, told over the main window in the interface
// language of the moment the alert is made:
// - a change of a setting the settings file has no room for, made by a caller that does not
//   look at the answer (the interface language, the sidebar width, gesture phrases, …): each
//   time the store refuses one, those it refused before this object was made (the start's own)
//   included; a setting refused again while its alert waits or is open is not told twice. The
//   stored record lists are left out: whoever changes them is answered, and their editors say
//   it.
// - the settings file not written in mid-run: a write that failed or would have passed the
//   file's bound (once until a write succeeds again, or the cause changes), or a file found
//   unwritable (once per run);
// - a LAN sender refused a channel, a place in its group or a change of its channel (once per
//   group and cause per run, as the handlers announce it).
// Notices wait for a presenter. What arrives while one of these alerts is open, or in the same
// turn of the event loop, is told together once it can be: one alert for the file, then one
// for the settings, then one for the LAN senders, each after the previous was dismissed.
//
// Thread rules: main thread only. The store, the handlers and the language manager outlive it.
class RefusalNotices : public QObject {
    Q_OBJECT

public:
    // A LAN sender refused in a group.
    struct LANRefusal {
        QString groupName;  // as the group was named then; plain text
        ChannelManager::Refusal refusal = ChannelManager::Refusal::settingsFileFull;
        friend bool operator==(const LANRefusal&, const LANRefusal&) = default;
    };
    // LAN refusals named in one alert; more are counted.
    static constexpr qsizetype kMaxNamedGroups = 10;

    RefusalNotices(SettingsStore& store, ApplicationHandlers& handlers,
                   const LanguageManager& language, QObject* parent = nullptr);
    ~RefusalNotices() override;

    // Where the alerts go from now on (null: they wait). Set it once the start's own alert
    // (SettingsFileNotice) has been presented: an unwritable file the store found before then
    // is in that alert, and is not told again.
    void setPresenter(AlertPresenter* presenter);

    // The alerts, in English or Chinese.
    // Changes of the settings stored under `keys` were refused; each is named where the
    // operator knows it by a name, the others are counted.
    static AlertPresenter::Alert settingsRefusedAlert(const QStringList& keys, bool english);
    static AlertPresenter::Alert fileNotWrittenAlert(SettingsStore::WriteFailure failure,
                                                     const QString& filePath, bool english);
    static AlertPresenter::Alert lanSendersAlert(const QList<LANRefusal>& refusals, bool english);
    // The write at the quit failed: the run's unsaved changes are lost. The alert for a quit the
    // operator asked for (the application ends when it is dismissed), the console line for one
    // a signal asked for.
    static AlertPresenter::Alert quitNotWrittenAlert(const QString& filePath, bool english);
    static QString quitNotWrittenLine(const QString& filePath, bool english);

private:
    void schedule();
    void presentNext();

    SettingsStore& m_store;
    const LanguageManager& m_language;
    AlertPresenter* m_presenter = nullptr;
    bool m_scheduled = false;
    bool m_open = false;  // an alert of this object is shown
    // What waits to be told, in arrival order.
    std::optional<SettingsStore::WriteFailure> m_fileNotWritten;
    QStringList m_refusedKeys;
    QList<LANRefusal> m_lanRefusals;
    QStringList m_shownKeys;  // the settings the open alert names
};
