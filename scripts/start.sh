#!/usr/bin/env bash
# Sets up and builds what the program needs, then starts it. With nothing changed since the
# last start it goes straight to the program: installed packages are only checked, the npm
# packages are reinstalled only after the lock file changed, and the build has nothing to do.
# The test tools are the test command's (scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh --program
# A build folder the tests configured keeps its set-up; a new one builds the program alone.
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build --target kestrova-desktop --parallel "${KESTROVA_BUILD_JOBS:-$(nproc)}"
exec ./build/kestrova-desktop "$@"
