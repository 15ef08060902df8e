#!/usr/bin/env bash
# A soak of the tap's timeline on a private PipeWire: `tap` and pw-record on the sink monitor run
# side by side while an included stream starts and stops twice a second; at the end, each one's
# samples against wall-clock time x rate. Drift is what a meeting recorder would have to correct.
#
#   bench/timeline_soak.sh [path/to/vesko-audio] [seconds]    (defaults: build/src/vesko-audio, 1800)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
helper=$(realpath "${1:-build/src/vesko-audio}")
seconds=${2:-1800}
rate=48000
[ -x "$helper" ] || { echo "build first: $helper not found" >&2; exit 1; }

work=$(mktemp -d /tmp/vesko-soak-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$root/scripts/private-pipewire.sh" stop "$work/server"
  rm -rf "$work"
}
trap cleanup EXIT
while IFS= read -r line; do export "${line?}"; done < <("$root/scripts/private-pipewire.sh" start "$work/server")

sox -q -n -r 48000 -c 2 "$work/tone.wav" synth 2 sine 440 gain -6
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# Byte counters: each reader counts what it read, so nothing is stored.
mkfifo "$work/tap.in" "$work/tap.out" "$work/rec.out"
wc -c < "$work/tap.out" > "$work/tap.bytes" & pids+=($!)
wc -c < "$work/rec.out" > "$work/rec.bytes" & pids+=($!)
start=$(now)
"$helper" tap < "$work/tap.in" > "$work/tap.out" 2> "$work/tap.err" & tap=$!; pids+=($tap)
exec {stdin}> "$work/tap.in"  # held open, like a parent application's pipe
pw-record --target test-sink -P '{ stream.capture.sink = true }' --channels 1 --format f32 - \
  > "$work/rec.out" 2> /dev/null & rec=$!; pids+=($rec)
sleep 1
begin=$(now)

end=$(calc "$begin + $seconds")
player=
while awk "BEGIN { exit !($(now) < $end) }"; do
  pw-play "$work/tone.wav" & player=$!
  sleep 0.25
  kill "$player" 2>/dev/null || true
  wait "$player" 2>/dev/null || true
  sleep 0.25
done
finish=$(now)
# Ends both capturers; the counters report what they read up to here.
kill "$rec" 2>/dev/null || true
exec {stdin}>&-
wait "${pids[@]}" 2>/dev/null || true

elapsed=$(calc "$finish - $start")
expected=$(calc "$elapsed * $rate")
for name in tap rec; do
  samples=$(calc "$(cat "$work/$name.bytes") / 4")
  printf '%-4s %14.0f samples, expected %14.0f: drift %+9.3f s (%+.4f %%)\n' "$name" "$samples" "$expected" \
    "$(calc "($samples - $expected) / $rate")" "$(calc "($samples - $expected) / $expected * 100")"
done
grep -c '"frames filled"' "$work/tap.err" | xargs printf 'frames filled lines: %s\n'
