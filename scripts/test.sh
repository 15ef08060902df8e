#!/usr/bin/env bash
# The whole test suite, as CI runs it: installs what is missing, then builds and runs every test
# normally and under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests (ctest
# label "threads": the event loop, the queues, the lifetime rules, the tap's IO callback) under
# ThreadSanitizer, then fuzzes the downmix for a minute. Warnings are errors here: the main suite
# is an optimised g++ build and one clang build compiles everything optimised too, since both
# compilers warn differently per optimisation level. It also lints the manual page, and builds,
# installs, runs and removes the Debian package. The PipeWire suites run twice: against the
# system's PipeWire 0.3.65 + WirePlumber 0.4, and against the newer ones Debian backports.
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
  cmake -S . -B "$dir" -G Ninja -DVESKO_BENCH=OFF -DVESKO_WERROR=ON "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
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

# The manual page must be clean for both formatters a system may use.
lint_man_page() {
  echo "=== man page ==="
  local out
  out=$(groff -man -ww -z man/vesko-audio.1 2>&1; mandoc -T lint -W all man/vesko-audio.1 2>&1) \
    || { echo "$out"; return 1; }
  [ -z "$out" ] || { echo "$out"; return 1; }
  summaries+=("man page: groff and mandoc lint clean")
}

# Everything, tests and benchmarks included, with clang at -O3: build only.
build_clang_release() {
  echo "=== build-clang (Release, build only) ==="
  CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_WERROR=ON \
    -DVESKO_TESTS=ON -DVESKO_BENCH=ON > build-clang.configure.log 2>&1 || { cat build-clang.configure.log; return 1; }
  cmake --build build-clang -j "$jobs"
  summaries+=("build-clang: Release with tests and benchmarks built")
}

# The Debian package: built from a Release build without tests, installed with apt-get (again if
# already there), its helper run from /usr/bin with a private empty runtime directory so it cannot
# reach a user's session, then removed.
check_package() {
  echo "=== package ==="
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_WERROR=ON -DVESKO_TESTS=OFF \
    -DVESKO_BENCH=OFF > build-package.configure.log 2>&1 || { cat build-package.configure.log; return 1; }
  cmake --build build-package -j "$jobs"
  rm -f build-package/vesko-audio_*.deb
  (cd build-package && cpack -G DEB > cpack.log 2>&1) || { cat build-package/cpack.log; return 1; }
  local deb
  deb=$(ls "$PWD"/build-package/vesko-audio_*.deb)
  local contents
  contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $NF}' | sort)
  [ "$contents" = "$(printf './usr/bin/vesko-audio\n./usr/share/man/man1/vesko-audio.1')" ] \
    || { echo "unexpected package contents:"; echo "$contents"; return 1; }
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall "$deb" > build-package/apt.log 2>&1 \
    || { cat build-package/apt.log; return 1; }
  local runtime line
  runtime=$(mktemp -d)
  line=$(env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR="$runtime" PIPEWIRE_RUNTIME_DIR="$runtime" /usr/bin/vesko-audio probe)
  rmdir "$runtime"
  echo "$line"
  python3 - "$line" "$(uname -r)" <<'PY'
import json, re, sys
probe = json.loads(sys.argv[1])
kernel = re.match(r"(\d+)(?:\.(\d+))?(?:\.(\d+))?", sys.argv[2])
os_version = ".".join(number or "0" for number in kernel.groups())
assert probe == {"os": os_version, "supported": False, "permission": "unknown"}, probe
PY
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vesko-audio >> build-package/apt.log 2>&1 \
    || { cat build-package/apt.log; return 1; }
  summaries+=("package: $(basename "$deb") installed, probe answered, removed")
}

# The end-to-end suites once more, with the same binaries, against the PipeWire 1.4 and
# WirePlumber 0.5 of Debian's backports (unpacked beside the system's, which stays as it is).
run_newer_pipewire() {
  echo "=== build (label pipewire) against PipeWire 1.4 + WirePlumber 0.5 ==="
  local lines status=0
  lines=$(scripts/backported-pipewire.sh build-pipewire-1.4)
  (
    while IFS= read -r line; do export "${line?}"; done <<< "$lines"
    pipewire --version | tail -n 1
    ctest --test-dir build --output-on-failure -L pipewire
  ) 2>&1 | tee build-pipewire-1.4.ctest.log || status=$?
  summaries+=("build against PipeWire 1.4: $(grep -E 'tests passed|tests failed' build-pipewire-1.4.ctest.log | tail -n 1)")
  return $status
}

lint_man_page
run_suite build "" "" -DCMAKE_BUILD_TYPE=Release
run_newer_pipewire
build_clang_release
check_package
run_suite build-asan "" "" -DVESKO_SANITIZE=address,undefined
run_suite build-tsan threads "vesko-thread-tests vesko-lifetime-tests vesko-lifetime-host vesko-tap-tests vesko-contract-tests" -DVESKO_SANITIZE=thread

# The downmix over arbitrary buffer lists, for about a minute, with AddressSanitizer.
echo "=== fuzz ==="
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVESKO_FUZZ=ON -DVESKO_TESTS=OFF -DVESKO_BENCH=OFF -DVESKO_WERROR=ON \
  -DVESKO_SANITIZE=address,undefined > build-fuzz.configure.log 2>&1 || { cat build-fuzz.configure.log; exit 1; }
cmake --build build-fuzz -j "$jobs" --target vesko-deliver-fuzz
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/vesko-deliver-fuzz -max_total_time=60 build-fuzz/corpus 2>&1 | tail -n 3
summaries+=("build-fuzz: deliver fuzzed for 60 s, no finding")
