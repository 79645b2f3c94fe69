#pragma once

#include <QString>
#include <QTest>

// The folder the build converted the built-in hand models into; empty when the tree was
// configured without them (scripts/install-deps.sh fetches them, and a tree can be configured
// without running it).
QString builtInHandModelFolder();

// Skips the current test when the tree has no built-in hand model: what needs it cannot run,
// and that is no fault of the program.
#define SKIP_WITHOUT_BUILT_IN_HAND_MODEL()                                               \
    do {                                                                                 \
        if (builtInHandModelFolder().isEmpty())                                          \
            QSKIP("no built-in hand model: scripts/install-deps.sh could not fetch it"); \
    } while (false)
