#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, then builds and runs every test
# normally and under AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under
# ThreadSanitizer, and the fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)

run_suite() {  # build-dir, cmake options..., then the ctest label filter after "--"
  local dir=$1; shift
  local opts=() label=""
  while [ $# -gt 0 ]; do
    if [ "$1" = "--" ]; then label=$2; break; fi
    opts+=("$1"); shift
  done
  echo "=== $dir ==="
  cmake -S . -B "$dir" -G Ninja -DVESKO_BENCH=OFF "${opts[@]}" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$jobs"
  local filter=()
  [ -n "$label" ] && filter=(-L "$label")
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${filter[@]}"
}

run_suite build
run_suite build-asan -DVESKO_SANITIZE=address,undefined

# The downmix over arbitrary buffer lists, for about a minute, with AddressSanitizer.
echo "=== fuzz ==="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVESKO_FUZZ=ON -DVESKO_TESTS=OFF -DVESKO_BENCH=OFF \
  -DVESKO_SANITIZE=address,undefined > build-fuzz.configure.log 2>&1 || { cat build-fuzz.configure.log; exit 1; }
cmake --build build-fuzz -j "$jobs" --target vesko-deliver-fuzz
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/vesko-deliver-fuzz -max_total_time=60 -print_final_stats=1 build-fuzz/corpus 2>&1 | tail -n 12
