#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "platform/alert_presenter.h"
#include "platform/settings_store.h"

// What the first window tells the operator about the settings at this start, where the
// operator looks (the console lines the store and the lists wrote stay):
// - the settings file was set aside whole (too large, or not a settings file this build can
//   read): where it went, that the application runs on its defaults, that nothing was
//   deleted;
// - it was refused whole for the same reasons but could not be set aside: it was left as it
//   is, the defaults are used and this run's changes are lost;
// - it exists but could not be read: the defaults are used and this run's changes are lost;
// - a stored list, or records of one, were set aside: which and why, and where the bytes of
//   exactly those are now;
// - the file cannot be written or replaced: this run's changes will not be kept.
class SettingsFileNotice {
public:
    // What the settings store found at this start.
    struct Findings {
        QString filePath;
        std::optional<SettingsStore::SetAsideFile> setAsideFile;
        // Read, refused whole and left in its place: it could not be set aside.
        std::optional<SettingsStore::SetAsideFile::Reason> refusedInPlace;
        bool unreadable = false;  // the file exists but could not be read
        bool unwritable = false;  // the file cannot be written or replaced
        QList<SettingsStore::SetAsideEntry> setAside;

        // Read off `store` once the lists are loaded. Main thread.
        static Findings of(const SettingsStore& store);
    };

    // The alert for `findings` in English or Chinese, one paragraph per finding; nullopt when
    // there is nothing to tell.
    static std::optional<AlertPresenter::Alert> alert(const Findings& findings, bool english);
};
