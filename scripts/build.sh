#!/usr/bin/env bash
# Configures and builds everything into build/ at the top of the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build --parallel "${KESTROVA_BUILD_JOBS:-$(nproc)}"
