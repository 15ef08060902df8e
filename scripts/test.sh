#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, then builds and runs every test
# normally and under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests (ctest
# label "threads": the event loop, the queues, the lifetime rules, the tap's IO callback) under
# ThreadSanitizer, then fuzzes the downmix for a minute.
# Prints each suite's ctest summary again at the end.
# The PipeWire end-to-end suites (label pipewire) start a private PipeWire + WirePlumber of their
# own (scripts/private-pipewire.sh) and never reach the user's audio session.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
summaries=()

run_suite() {  # build-dir, ctest label ("" for all), build targets ("" for all), cmake options...
  local dir=$1 label=$2 targets=$3; shift 3
  echo "=== $dir${label:+ (label $label)} ==="
  cmake -S . -B "$dir" -G Ninja -DVESKO_BENCH=OFF "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  local target_args=()
  for t in $targets; do target_args+=(--target "$t"); done
  cmake --build "$dir" -j "$jobs" "${target_args[@]}"
  local filter=()
  [ -n "$label" ] && filter=(-L "$label")
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${filter[@]}" 2>&1 | tee "$dir.ctest.log" || status=$?
  summaries+=("$dir: $(grep -E 'tests passed|tests failed' "$dir.ctest.log" | tail -n 1)")
  return $status
}

print_summaries() {
  echo "=== summary ==="
  printf '%s\n' "${summaries[@]}"
}
trap print_summaries EXIT

run_suite build "" ""
run_suite build-asan "" "" -DVESKO_SANITIZE=address,undefined
run_suite build-tsan threads "vesko-thread-tests vesko-lifetime-tests vesko-lifetime-host vesko-tap-tests" -DVESKO_SANITIZE=thread

# The downmix over arbitrary buffer lists, for about a minute, with AddressSanitizer.
echo "=== fuzz ==="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVESKO_FUZZ=ON -DVESKO_TESTS=OFF -DVESKO_BENCH=OFF \
  -DVESKO_SANITIZE=address,undefined > build-fuzz.configure.log 2>&1 || { cat build-fuzz.configure.log; exit 1; }
cmake --build build-fuzz -j "$jobs" --target vesko-deliver-fuzz
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/vesko-deliver-fuzz -max_total_time=60 build-fuzz/corpus 2>&1 | tail -n 3
summaries+=("build-fuzz: deliver fuzzed for 60 s, no finding")
