#pragma once

#include <QString>
#include <QStringList>
#include <optional>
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

// The developer locations used when nothing else is found.
QString developerWhisperCLIPath();
QString developerWhisperModelsFolder();
