#pragma once

#include <optional>

#include "platform/alert_presenter.h"
#include "platform/settings_store.h"

// What the first window tells the operator when the settings file was set aside whole at
// this start (too large, or not a settings file this build can read): where the file went,
// that the application runs on its defaults, and that nothing was deleted. The console line
// the store wrote stays; this is the same news where the operator looks.
class SettingsFileNotice {
public:
    // The alert for `setAside` in English or Chinese; nullopt when nothing was set aside.
    static std::optional<AlertPresenter::Alert> alert(
        const std::optional<SettingsStore::SetAsideFile>& setAside, bool english);
};
