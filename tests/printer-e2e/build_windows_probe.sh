#!/usr/bin/env bash
# Cross-compiles the printer module's Windows side (winspool spooler, records, layout, jobs)
# with mingw-w64 into kestrova-print-probe.exe. Exits 77 (skipped) without the cross compiler.
#
#   build_windows_probe.sh OUTPUT_DIR [JSON_INCLUDE_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:?output folder}"
json_include="${2:-/usr/include}"

cxx=""
for candidate in x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++; do
  if command -v "$candidate" >/dev/null 2>&1; then cxx="$candidate"; break; fi
done
if [ -z "$cxx" ]; then
  echo "mingw-w64 cross compiler not installed: skipped"
  exit 77
fi

mkdir -p "$out/include"
# The JSON library is header-only: offer only its folder to the cross compiler, never the
# rest of the host's headers.
ln -sfn "$json_include/nlohmann" "$out/include/nlohmann"

src="$root/shell/src"
exe="$out/kestrova-print-probe.exe"
sources=(
  "$src/printer/print_records.cpp" "$src/printer/text_format.cpp" "$src/printer/date_text.cpp"
  "$src/printer/escpos_layout.cpp" "$src/printer/unicode_lower.cpp"
  "$src/printer/raw_print_job.cpp" "$src/printer/printer_catalog.cpp"
  "$src/printer/test_ticket.cpp" "$src/printer/print_jobs.cpp"
  "$src/printer/spooler_winspool.cpp" "$src/lib/command_args.cpp" "$src/lib/text.cpp"
  "$root/shell/tests/printer/windows/logging_stderr.cpp"
  "$root/shell/tests/printer/windows/print_probe.cpp"
)
# Objects are built in parallel; a full rebuild only when a source is newer than the program.
if [ -f "$exe" ] && [ -z "$(find "${sources[@]}" "$src/printer" "$src/lib" -newer "$exe" -print -quit)" ]; then
  echo "up to date: $exe"
  exit 0
fi
objects=()
pids=()
for file in "${sources[@]}"; do
  object="$out/$(basename "${file%.cpp}").o"
  objects+=("$object")
  "$cxx" -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -DUNICODE -D_UNICODE \
    -I"$src" -isystem "$out/include" -c "$file" -o "$object" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
[ "$status" -eq 0 ] || { echo "cross compile failed"; exit 1; }
"$cxx" -static -o "$exe" "${objects[@]}" -lwinspool
echo "built $exe"
