#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ units and end-to-end tests through CTest, then the
# web application's tests with node's test runner.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -j "${KESTROVA_TEST_JOBS:-4}"
if [ -d tests/frontend ] && [ -n "$(find tests/frontend -name '*.test.mjs' -print -quit)" ]; then
  TZ=America/Argentina/Buenos_Aires node --test --test-concurrency=4 $(find tests/frontend -name '*.test.mjs' | sort)
fi
