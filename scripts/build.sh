#!/usr/bin/env bash
# Configures and builds everything, the tests and developer tools included, into build/ at
# the top of the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_BUILD_TESTS=ON "$@" >/dev/null
cmake --build build --parallel "${KESTROVA_BUILD_JOBS:-$(nproc)}"
