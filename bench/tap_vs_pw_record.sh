#!/usr/bin/env bash
# vesko-audio tap against pw-record, side by side on the same playback, on a private PipeWire:
# CPU seconds over the run, peak RSS, and the time from start to the first audio byte on stdout.
#
#   bench/tap_vs_pw_record.sh [path/to/vesko-audio] [seconds]    (defaults: build/src/vesko-audio, 60)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
helper=$(realpath "${1:-build/src/vesko-audio}")
seconds=${2:-60}
[ -x "$helper" ] || { echo "build first: $helper not found" >&2; exit 1; }

work=$(mktemp -d /tmp/vesko-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$root/scripts/private-pipewire.sh" stop "$work/server"
  rm -rf "$work"
}
trap cleanup EXIT
while IFS= read -r line; do export "${line?}"; done < <("$root/scripts/private-pipewire.sh" start "$work/server")

sox -q -n -r 48000 -c 2 "$work/tone.wav" synth $((seconds + 15)) sine 440 sine 1000 gain -6
pw-play "$work/tone.wav" & pids+=($!)
sleep 1

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

# Starts `name`'s command with stdout into a reader that notes when the first byte came.
start() {
  local name=$1; shift
  mkfifo "$work/$name.out"
  ( head -c 1 > /dev/null; now > "$work/$name.first"; cat > /dev/null ) < "$work/$name.out" &
  pids+=($!)
  mkfifo "$work/$name.in"
  now > "$work/$name.start"
  "$@" < "$work/$name.in" > "$work/$name.out" 2> "$work/$name.err" &
  local pid=$!
  pids+=("$pid")
  echo "$pid" > "$work/$name.pid"
  exec {stdin}> "$work/$name.in"  # held open, like a parent application's pipe
}

start tap "$helper" tap
start pw-record pw-record --target test-sink -P '{ stream.capture.sink = true }' --channels 1 --format f32 -
sleep "$seconds"

report() {
  local name=$1 pid
  pid=$(cat "$work/$name.pid")
  local cpu rss first
  # Time on CPU of every thread, in nanoseconds (schedstat), finer than the clock ticks of stat.
  cpu=$(cat /proc/"$pid"/task/*/schedstat | awk '{ ns += $1 } END { printf "%.3f", ns / 1e9 }')
  rss=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
  first=nan
  [ -s "$work/$name.first" ] && first=$(calc "$(cat "$work/$name.first") - $(cat "$work/$name.start")")
  printf '%s %s %s %s\n' "$name" "$cpu" "$rss" "$first"
}
tap_line=$(report tap)
rec_line=$(report pw-record)
read -r _ tap_cpu tap_rss tap_first <<< "$tap_line"
read -r _ rec_cpu rec_rss rec_first <<< "$rec_line"

printf '\n%-12s %12s %14s %18s\n' "" "CPU seconds" "peak RSS (KiB)" "first byte (ms)"
printf '%-12s %12s %14s %18.1f\n' "vesko-audio" "$tap_cpu" "$tap_rss" "$(calc "$tap_first * 1000")"
printf '%-12s %12s %14s %18.1f\n' "pw-record" "$rec_cpu" "$rec_rss" "$(calc "$rec_first * 1000")"
printf '\nover %s s of capture: CPU ratio %.2f, RSS ratio %.2f, first byte %+.1f ms relative to pw-record\n' \
  "$seconds" "$(calc "$tap_cpu / $rec_cpu")" "$(calc "$tap_rss / $rec_rss")" \
  "$(calc "($tap_first - $rec_first) * 1000")"
