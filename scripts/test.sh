#!/usr/bin/env bash
# Sets up, builds and runs every test: C++ units and end-to-end tests through CTest, then the
# web application's tests with node's test runner.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
ctest --test-dir build --output-on-failure --timeout 600 -j "${KESTROVA_TEST_JOBS:-4}"
# The hooks module sends the cloud SDK's module addresses to the fake back end of the tests.
# Module tests run four at a time; page tests two at a time, since each drives a whole Chromium
# and four of them at once starve the walks that wait on the page.
run_js_tests() {
  local concurrency=$1 dir=$2
  [ -d "$dir" ] && [ -n "$(find "$dir" -name '*.test.mjs' -print -quit)" ] || return 0
  TZ=America/Argentina/Buenos_Aires node --import ./tests/frontend/helpers/cloud_hooks.mjs \
    --test --test-concurrency="$concurrency" --test-timeout=180000 $(find "$dir" -name '*.test.mjs' | sort)
}
run_js_tests "${KESTROVA_JS_TEST_JOBS:-4}" tests/frontend
run_js_tests "${KESTROVA_BROWSER_TEST_JOBS:-2}" tests/browser
