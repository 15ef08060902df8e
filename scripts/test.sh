#!/usr/bin/env bash
# The test suite, in two tiers.
#
#   scripts/test.sh          the quick tier: installs what is missing, lints the manual page, makes
#                            one optimised g++ build (warnings as errors) in build/, and runs every
#                            ctest label but the soaks and the known limits against the system's
#                            PipeWire (Debian 12: 0.3.65 + WirePlumber 0.4).
#   scripts/test.sh --full   what CI runs (.ci/run): the same build with every label, soaks and
#                            known limits included; the PipeWire suites and known limits again
#                            against the PipeWire 1.4 + WirePlumber 0.5 Debian backports; a clang -O3
#                            build of everything (compilers warn differently per optimisation
#                            level); the Debian package built, installed, run and removed; every
#                            label but the soaks under AddressSanitizer + UndefinedBehaviorSanitizer
#                            (the known limits one round each, the quanta check 5 s a quantum
#                            instead of 30: under the sanitizers it checks no timing); the threaded
#                            tests (label threads: the event loop, the queues, the lifetime rules,
#                            the tap's IO callback) under ThreadSanitizer; and the downmix fuzzed
#                            for a minute. The other trees are built, the backports fetched and the
#                            fuzzer run beside the main suite and the 1.4 run, at nice 19 with a
#                            fifth of the jobs (their output: build-background.log).
#
# Labels: unit, process, threads, macos (the Apple sources compile- and link-checked), pipewire
# (end to end), limits (checks that hold only sometimes: the rate is printed, only a crash fails),
# soak (the same paths held long). The PipeWire suites start a private PipeWire + WirePlumber of
# their own (scripts/private-pipewire.sh) and never reach the user's audio session.
# Prints each suite's ctest summary again at the end. VESKO_JOBS sets the build's and ctest's
# parallel jobs (default: the cores this process may run on).
set -euo pipefail
cd "$(dirname "$0")/.."

full=false
case "${1:-}" in
  "") ;;
  --full) full=true ;;
  *) echo "usage: scripts/test.sh [--full]" >&2; exit 2 ;;
esac

scripts/install-deps.sh

jobs=${VESKO_JOBS:-$(nproc)}
summaries=()

build_tree() {  # build-dir, build targets ("" for all), cmake options...
  local dir=$1 targets=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DVESKO_BENCH=OFF -DVESKO_WERROR=ON "$@" > "$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  local target_args=()
  for t in $targets; do target_args+=(--target "$t"); done
  cmake --build "$dir" -j "$jobs" "${target_args[@]}"
}

run_suite() {  # build-dir, ctest label filter ("" for all, "-L x" or "-LE x"), build targets ("" for all), cmake options...
  local dir=$1 label=$2 targets=$3; shift 3
  echo "=== $dir${label:+ ($label)} ==="
  build_tree "$dir" "$targets" "$@"
  local filter=()
  [ -n "$label" ] && read -r -a filter <<< "$label"
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "${filter[@]}" 2>&1 | tee "$dir.ctest.log" || status=$?
  summaries+=("$dir: $(grep -E 'tests passed|tests failed' "$dir.ctest.log" | tail -n 1)")
  return $status
}

background=""
print_summaries() {
  # A failure in the foreground leaves no background builds behind.
  if [ -n "$background" ] && kill -0 "$background" 2> /dev/null; then
    kill -- "-$background" 2> /dev/null || true
    wait "$background" 2> /dev/null || true
  fi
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

# The tree the package is made from: Release, no tests, no benchmarks.
build_package_tree() {
  cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKO_WERROR=ON -DVESKO_TESTS=OFF \
    -DVESKO_BENCH=OFF > build-package.configure.log 2>&1 || { cat build-package.configure.log; return 1; }
  cmake --build build-package -j "$jobs"
}

# The Debian package: built from a Release build without tests, installed with apt-get (again if
# already there), its helper run from /usr/bin with a private empty runtime directory so it cannot
# reach a user's session, then removed.
check_package() {
  echo "=== package ==="
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  build_package_tree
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

# The end-to-end suites and the known limits once more, with the same binaries, against the
# PipeWire 1.4 and WirePlumber 0.5 of Debian's backports (unpacked beside the system's, which
# stays as it is; fetched by background_work).
run_newer_pipewire() {
  echo "=== build (labels pipewire, limits) against PipeWire 1.4 + WirePlumber 0.5 ==="
  local lines status=0
  lines=$(cat build-pipewire-1.4.env)
  (
    while IFS= read -r line; do export "${line?}"; done <<< "$lines"
    pipewire --version | tail -n 1
    ctest --test-dir build --output-on-failure -L 'pipewire|limits'
  ) 2>&1 | tee build-pipewire-1.4.ctest.log || status=$?
  summaries+=("build against PipeWire 1.4: $(grep -E 'tests passed|tests failed' build-pipewire-1.4.ctest.log | tail -n 1)")
  return $status
}

lint_man_page
if ! $full; then
  run_suite build "-LE soak|limits" "" -DCMAKE_BUILD_TYPE=Release
  exit 0
fi

tsan_targets="vesko-thread-tests vesko-lifetime-tests vesko-lifetime-host vesko-tap-tests vesko-contract-tests"

# The downmix over arbitrary buffer lists, for about a minute, with AddressSanitizer.
fuzz_downmix() {
  echo "=== fuzz ==="
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVESKO_FUZZ=ON -DVESKO_TESTS=OFF -DVESKO_BENCH=OFF -DVESKO_WERROR=ON \
    -DVESKO_SANITIZE=address,undefined > build-fuzz.configure.log 2>&1 || { cat build-fuzz.configure.log; return 1; }
  cmake --build build-fuzz -j "$jobs" --target vesko-deliver-fuzz
  mkdir -p build-fuzz/corpus
  build-fuzz/fuzz/vesko-deliver-fuzz -max_total_time=60 build-fuzz/corpus 2>&1 | tail -n 3
}

# What has no timing check of its own, done while the main suite and the PipeWire 1.4 run hold the
# foreground: the backports fetched, the clang, package, sanitizer and fuzz trees built, the fuzzer
# run. At the lowest priority and a fifth of the jobs, so the timing checks keep their cores (the
# PipeWire suites were measured green beside it). Its output goes to build-background.log.
background_work() {
  scripts/backported-pipewire.sh build-pipewire-1.4 > build-pipewire-1.4.env.part
  mv build-pipewire-1.4.env.part build-pipewire-1.4.env
  build_clang_release
  echo "=== build-package ==="
  build_package_tree
  echo "=== build-asan ==="
  build_tree build-asan "" -DVESKO_SANITIZE=address,undefined
  echo "=== build-tsan ==="
  build_tree build-tsan "$tsan_targets" -DVESKO_SANITIZE=thread
  fuzz_downmix
}

rm -f build-pipewire-1.4.env
build_tree build "" -DCMAKE_BUILD_TYPE=Release
set -m  # the background work in a process group of its own, so that a failure can end all of it
(
  jobs=$(( jobs / 5 > 0 ? jobs / 5 : 1 ))
  exec nice -n 19 bash -c "$(declare -f build_tree build_clang_release build_package_tree fuzz_downmix background_work); \
    set -euo pipefail; jobs=$jobs; tsan_targets='$tsan_targets'; background_work" < /dev/null > build-background.log 2>&1
) &
background=$!
set +m
run_suite build "" "" -DCMAKE_BUILD_TYPE=Release
# The backports are fetched first: wait for them if the main suite was quicker.
until [ -s build-pipewire-1.4.env ] || ! kill -0 "$background" 2> /dev/null; do sleep 1; done
[ -s build-pipewire-1.4.env ] || { cat build-background.log; exit 1; }
run_newer_pipewire
echo "=== background work (builds, fuzz) ==="
wait "$background" || { background=""; cat build-background.log; exit 1; }
background=""
tail -n 3 build-background.log
summaries+=("build-clang: Release with tests and benchmarks built")
summaries+=("build-fuzz: deliver fuzzed for 60 s, no finding")
check_package
VESKO_LIMIT_ROUNDS=1 VESKO_QUANTUM_SECONDS=5 run_suite build-asan "-LE soak" "" -DVESKO_SANITIZE=address,undefined
run_suite build-tsan "-L threads" "$tsan_targets" -DVESKO_SANITIZE=thread
