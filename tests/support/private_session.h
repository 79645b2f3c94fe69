#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment of a child program that runs in a session of its own, offscreen: its home,
// configuration, data, cache, temporary and runtime folders are made under `root` (the
// runtime folder for its owner alone, as a session's must be), so nothing of the operator's
// files or running programs is touched. The rest is this process's environment.
QProcessEnvironment privateSessionEnvironment(const QString& root);
