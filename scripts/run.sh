#!/usr/bin/env bash
# Installs what is missing, builds Murmelot and starts it. Arguments go to the program.
# A later start with nothing changed goes straight to the build check and the program: the
# package check is skipped while its inputs are unchanged (scripts/install-deps.sh keeps a
# stamp), and CMake configures only a build folder that was never configured (the build
# itself configures again when a CMakeLists.txt changes).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
if [ ! -f build/build.ninja ]; then
    echo "run.sh: configuring the build in build/"
    cmake --preset default >/dev/null
fi
if [ ! -x build/src/murmelot ]; then
    echo "run.sh: building Murmelot (the first build takes several minutes)"
fi
cmake --build --preset default --target murmelot
exec build/src/murmelot "$@"
