#pragma once

#include <QString>
#include <functional>

class AppServices;
class QWidget;
class SettingsWindow;

// The channels, keywords and automation pages holding their lists' bound of records,
// scrolled to the middle, each saved as "<page>-many<suffix>" in `outDir` through `save`.
// The stores are left as they were. Returns the number of files that could not be written.
int renderCardListScenes(AppServices& services, SettingsWindow& settings, const QString& outDir,
                         const QString& suffix, bool english,
                         const std::function<bool(QWidget*, const QString&)>& save);
