#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

// Where the offline engines find their tools and models: an environment override first,
// then the application's shipped resources (AppPaths::resourceRoot()), then fixed
// developer folders under the home directory. Nothing is cached: a tool or model
// installed while the application runs is found by the next run.
//
// Thread rules: stateless; reads the environment and the file system; any thread.

// The whisper-cli executable. Always a path; it need not exist (the caller checks).
QString resolveWhisperCLIPath();
// The ggml model: medium before small before base, the name order ahead of the folder
// order. Always a path; it need not exist.
QString resolveWhisperModelPath();
// The user's home folder: "MURMELOT_REAL_HOME" when not empty (no existence test),
// otherwise the process's home directory.
QString realHomeDirectory();
// True for a regular file the process may execute: a folder, FIFO, device (such as
// /dev/null) or file without execute permission is no tool.
bool isExecutableFile(const QString& path);
// The first path at which a file or folder exists.
std::optional<QString> firstExistingPath(const QStringList& paths);
// A file among the shipped resources: `name` (plus "." and `extension` when given) in
// each subfolder in order, an absent subfolder meaning the resource root.
std::optional<QString> bundledToolPath(const QString& name, const std::optional<QString>& extension,
                                       const std::vector<std::optional<QString>>& subdirectories);

// The paths bundledToolPath() tests, in its order (none without a resource root).
QStringList bundledToolCandidates(const QString& name, const std::optional<QString>& extension,
                                  const std::vector<std::optional<QString>>& subdirectories);

// The developer locations used when nothing else is found.
QString developerWhisperCLIPath();
QString developerWhisperModelsFolder();

// What a lookup tried, in its order, for the operator who has to put a tool or model in
// place: an environment key as "KEY=value", or "KEY (未设置)" when it is not set or empty,
// then each path. A set Whisper key is taken without looking further, so it is all that
// was tried.
QString environmentKeyTried(const QString& key);
QStringList whisperCLILocationsTried();
QStringList whisperModelLocationsTried();

// The console line that follows an engine's report of a missing tool or model:
// "ℹ️ <engine> 查找位置 — <what>: <place>, <place>; <what>: …".
QString locationsTriedLine(const QString& engine,
                           const QList<std::pair<QString, QStringList>>& lookups);
