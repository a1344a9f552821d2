#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ units and end-to-end tests through CTest, then the
# web application's tests with node's test runner.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -j "${KESTROVA_TEST_JOBS:-4}"
JS_TEST_DIRS=$(ls -d tests/frontend tests/browser 2>/dev/null || true)
if [ -n "$JS_TEST_DIRS" ] && [ -n "$(find $JS_TEST_DIRS -name '*.test.mjs' -print -quit)" ]; then
  # The hooks module sends the cloud SDK's module addresses to the fake back end of the tests.
  TZ=America/Argentina/Buenos_Aires node --import ./tests/frontend/support/cloud_hooks.mjs \
    --test --test-concurrency=4 --test-timeout=180000 $(find $JS_TEST_DIRS -name '*.test.mjs' | sort)
fi
