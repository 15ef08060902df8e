#!/usr/bin/env bash
# Demo of vesko-audio on Linux: two applications play a short test signal, one of them is
# excluded, and `vesko-audio tap` captures the rest. Leaves a WAV file and a spectrogram PNG.
#
#   scripts/demo.sh [output-directory]      (default: ./demo-output)
#
# Installs what it needs (apt-get), builds, and uses your PipeWire when one is running; otherwise
# it starts a private PipeWire + WirePlumber with a null sink for the length of the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=$(realpath -m "${1:-demo-output}")
mkdir -p "$out"

scripts/install-deps.sh
cmake -S . -B build -G Ninja > "$out/cmake.log" 2>&1 || { cat "$out/cmake.log"; exit 1; }
cmake --build build --target vesko-audio > "$out/build.log" 2>&1 || { cat "$out/build.log"; exit 1; }
helper="$root/build/src/vesko-audio"

private=""
cleanup() {
  [ -n "${tap_pid:-}" ] && kill "$tap_pid" 2>/dev/null || true
  [ -n "$private" ] && "$root/scripts/private-pipewire.sh" stop "$private"
  [ -n "$private" ] && rm -rf "$private"
}
trap cleanup EXIT
if timeout 3 pw-cli info 0 > /dev/null 2>&1; then
  echo "Using your PipeWire session (you will hear two short tones)."
else
  private=$(mktemp -d /tmp/vesko-demo-XXXXXX)
  echo "No PipeWire session found: starting a private one in $private."
  while IFS= read -r line; do export "${line?}"; done < <("$root/scripts/private-pipewire.sh" start "$private")
fi

"$helper" probe

# The test signal: "music" plays 440 Hz (louder on the left), "chat" plays 1000 Hz and is excluded.
sox -q -n -r 48000 -c 2 "$out/music.wav" synth 4 sine 440 remix 1v0.6 1v0.2
sox -q -n -r 48000 -c 2 "$out/chat.wav" synth 4 sine 1000 remix 1v0.5 1v0.5

# The parent's side: it holds the helper's stdin open while it wants audio, and closes it to end
# the capture (the helper then exits 0).
rm -f "$out/.stdin"
mkfifo "$out/.stdin"
"$helper" tap --exclude-bundle org.example.demo.chat < "$out/.stdin" > "$out/capture.f32" 2> "$out/events.log" &
tap_pid=$!
exec 3> "$out/.stdin"
for _ in $(seq 100); do grep -q '"started"' "$out/events.log" 2>/dev/null && break; sleep 0.1; done
grep -q '"started"' "$out/events.log" || { echo "tap did not start:"; cat "$out/events.log"; exit 1; }
rate=$(sed -n 's/.*"sampleRate":\([0-9.]*\).*/\1/p' "$out/events.log" | head -1)
rate=${rate%.*}

pw-play -P '{ application.id = "org.example.demo.music" }' "$out/music.wav" & music=$!
pw-play -P '{ application.id = "org.example.demo.chat" }' "$out/chat.wav" & chat=$!
wait "$music" "$chat"
sleep 0.5
exec 3>&-
status=0
wait "$tap_pid" || status=$?
tap_pid=""
rm -f "$out/.stdin"
echo "vesko-audio tap exited with status $status"

sox -q -t raw -r "$rate" -e floating-point -b 32 -c 1 "$out/capture.f32" "$out/capture.wav"
sox "$out/capture.wav" -n rate 4k spectrogram -x 800 -y 400 -t "vesko-audio tap, 'chat' excluded" -o "$out/capture.png"
rm -f "$out/capture.f32" "$out/music.wav" "$out/chat.wav"

echo
echo "Events:      $out/events.log"
cat "$out/events.log"
echo "Captured:    $out/capture.wav ($(soxi -D "$out/capture.wav") s, mono float, $rate Hz)"
echo "Spectrogram: $out/capture.png  (one line at 440 Hz; nothing at 1000 Hz)"
