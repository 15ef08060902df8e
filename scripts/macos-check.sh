#!/bin/bash
# Builds vesko-audio on this Mac, signs it ad hoc, and checks it against the real system: one line
# per check, PASS, FAIL or SKIP, with the figures measured. Exits 0 when nothing failed.
#
#   scripts/macos-check.sh [--no-capture | --no-sound] [--build-dir <dir>]
#
# Needs macOS 14.2 or later for the capture checks, the Xcode command line tools (clang, codesign,
# python3, swiftc) and Homebrew's cmake, ninja, nlohmann-json, googletest, speexdsp and pkg-config:
#   brew install cmake ninja nlohmann-json googletest speexdsp pkg-config
# Otherwise it uses only what macOS ships: afplay, and the helper itself.
#
# --no-capture runs only what needs no permission: build, signature, Info.plist, unit tests,
# probe, and how `watch` ends on SIGTERM and on stdin EOF. The other checks capture what the Mac
# plays (the audio-capture permission, charged to the terminal) or record the microphone (the
# microphone permission); the first run may ask for them, and a denied capture permission shows as
# silence. --no-sound adds the tap checks that play nothing (as on a CI runner): the time to
# `started`, ending on stdin EOF, a parent that stops reading, and, where sudo needs no password,
# coreaudiod restarted under a running tap. The other capture checks play test tones through the
# speakers, and assume nothing else is playing.
#
# Written for the bash 3.2 that macOS ships.
set -u

usage="usage: $0 [--no-capture | --no-sound] [--build-dir <dir>]"
capture=all
build_dir=build-macos-check
while [ $# -gt 0 ]; do
  case "$1" in
    --no-capture) capture=none ;;
    --no-sound) capture=silent ;;
    --build-dir)
      [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
      build_dir=$2
      shift
      ;;
    -h | --help)
      sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "$usage" >&2
      exit 2
      ;;
  esac
  shift
done

cd "$(dirname "$0")/.." || exit 2
failed=0

report() { # report PASS|FAIL|SKIP <check> <figures>
  [ "$1" = FAIL ] && failed=$((failed + 1))
  echo "$1 $2: $3"
}

if [ "$(uname -s)" != Darwin ]; then
  echo "FAIL system: this check runs on macOS only (uname says $(uname -s))"
  exit 1
fi
for tool in cmake ninja python3 codesign; do
  if ! command -v "$tool" > /dev/null 2>&1; then
    report FAIL build "$tool not found (brew install cmake ninja nlohmann-json googletest speexdsp pkg-config; xcode-select --install)"
    exit 1
  fi
done

# Build; CMake signs the helper ad hoc after every link.
log="$build_dir/macos-check-build.log"
mkdir -p "$build_dir"
start=$SECONDS
if cmake -S . -B "$build_dir" -G Ninja -DVESKO_BENCH=OFF -DVESKO_CODESIGN_IDENTITY=- > "$log" 2>&1 &&
  cmake --build "$build_dir" >> "$log" 2>&1; then
  report PASS build "$((SECONDS - start)) s, $(sw_vers -productVersion) on $(uname -m)"
else
  report FAIL build "after $((SECONDS - start)) s; see $log"
  exit 1
fi
helper="$build_dir/src/vesko-audio"

# The signature: valid, hardened runtime, the audio-input entitlement, the embedded bundle identifier.
signature=$(codesign -dv "$helper" 2>&1)
entitlements=$(codesign -d --entitlements - "$helper" 2>/dev/null)
identifier=$(printf '%s\n' "$signature" | sed -n 's/^Identifier=//p')
flags=$(printf '%s\n' "$signature" | sed -n 's/^CodeDirectory.*flags=\([^ ]*\).*/\1/p')
if ! codesign --verify --strict "$helper" 2>/dev/null; then
  report FAIL sign "codesign --verify rejects $helper"
elif [[ $flags != *runtime* ]]; then
  report FAIL sign "no hardened runtime (flags $flags)"
elif [[ $entitlements != *com.apple.security.device.audio-input* ]]; then
  report FAIL sign "no com.apple.security.device.audio-input entitlement"
else
  report PASS sign "identifier $identifier, flags $flags, audio-input entitled"
fi

# The Info.plist linked into the helper: TCC shows its NSAudioCaptureUsageDescription when it asks
# for the audio-capture permission.
plist=$(launchctl plist __TEXT,__info_plist "$helper" 2>&1)
if [[ $plist == *NSAudioCaptureUsageDescription* ]]; then
  report PASS info-plist "embedded, with NSAudioCaptureUsageDescription"
else
  report FAIL info-plist "no NSAudioCaptureUsageDescription in __TEXT,__info_plist: $(printf '%s' "$plist" | head -c 200)"
fi

# The unit tests that build on macOS.
tests=$(ctest --test-dir "$build_dir" --output-on-failure 2>&1)
summary=$(printf '%s\n' "$tests" | grep 'tests passed' | tail -1)
if printf '%s\n' "$summary" | grep -q '^100% tests passed'; then
  report PASS tests "$summary"
else
  printf '%s\n' "$tests" > "$build_dir/macos-check-ctest.log"
  report FAIL tests "${summary:-ctest did not run}; see $build_dir/macos-check-ctest.log"
fi

# Everything that runs the helper: python3, for timing, pipes and signals to the millisecond.
work=$(mktemp -d "${TMPDIR:-/tmp}/vesko-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 - "$helper" "$capture" "$work" << 'PYTHON'
import array
import json
import math
import os
import plistlib
import select
import shutil
import signal
import subprocess
import sys
import threading
import time
import wave

helper, capture, work = sys.argv[1], sys.argv[2], sys.argv[3]
failures = 0


def report(status, check, figures):
    global failures
    failures += status == "FAIL"
    print(f"{status} {check}: {figures}", flush=True)


class Helper:
    """The helper as a child process: stdout read on a thread (which can stop reading on
    request), stderr lines timed, the standard input a pipe held open until end() closes it."""

    def __init__(self, *args):
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen([helper, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.chunks = []  # (seconds since start, bytes)
        self.stderr = []  # (seconds since start, decoded line)
        self.started = None  # the started line, parsed
        self.started_at = None
        self.got_started = threading.Event()
        self.got_line = threading.Event()
        self.reading = threading.Event()
        self.reading.set()
        self.lock = threading.Lock()
        threading.Thread(target=self._out, daemon=True).start()
        threading.Thread(target=self._err, daemon=True).start()

    def now(self):
        return time.monotonic() - self.t0

    def _out(self):
        fd = self.proc.stdout.fileno()
        while True:
            self.reading.wait()
            data = os.read(fd, 65536)
            if not data:
                return
            with self.lock:
                self.chunks.append((self.now(), data))
            if b"\n" in data:
                self.got_line.set()

    def _err(self):
        for raw in iter(self.proc.stderr.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            self.stderr.append((self.now(), line))
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("event") == "started" and self.started is None:
                self.started, self.started_at = event, self.now()
                self.got_started.set()

    def output(self, since=0.0, until=float("inf")):
        with self.lock:
            return b"".join(data for at, data in self.chunks if since <= at < until)

    def lines(self):
        return [json.loads(line) for line in self.output().decode("utf-8", "replace").splitlines() if line]

    def samples(self, since=0.0, until=float("inf")):
        data = self.output(since, until)
        values = array.array("f")
        values.frombytes(data[: len(data) - len(data) % 4])
        return values

    def rate(self):
        return float(self.started["sampleRate"])

    def errors(self):
        return [line for at, line in self.stderr if '"error"' in line]

    def end(self, how):
        """Ends the helper with SIGTERM or by closing its stdin: (status, seconds to exit)."""
        began = time.monotonic()
        if how == "term":
            self.proc.send_signal(signal.SIGTERM)
        else:
            self.proc.stdin.close()
        try:
            status = self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None, time.monotonic() - began
        return status, time.monotonic() - began


def ending(check, helper_run, how):
    status, seconds = helper_run.end(how)
    figures = f"status {status} after {seconds:.2f} s"
    report("PASS" if status == 0 and seconds <= 1.0 else "FAIL", check,
           figures if status is not None else f"still running {seconds:.1f} s after, killed")


def write_tone(path, frequency, seconds, rate=48000):
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        frames = array.array("h", (int(0.3 * 32767 * math.sin(2 * math.pi * frequency * n / rate))
                                   for n in range(int(seconds * rate))))
        out.writeframes(frames.tobytes())


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def loud_span(values, rate):
    """The stretch from the first to the last 10 ms block above a quarter of the loudest block."""
    size = max(1, int(rate / 100))
    blocks = [rms(values[i:i + size]) for i in range(0, len(values) - size + 1, size)]
    if not blocks or max(blocks) == 0:
        return values[:0]
    loud = [i for i, level in enumerate(blocks) if level > max(blocks) / 4]
    return values[loud[0] * size:(loud[-1] + 1) * size]


def zero_crossing_frequency(values, rate):
    """Upward zero crossings, placed between samples by linear interpolation."""
    crossings = [i + values[i] / (values[i] - values[i + 1]) for i in range(len(values) - 1)
                 if values[i] < 0 <= values[i + 1]]
    if len(crossings) < 3:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def goertzel_power(values, frequency, rate):
    coefficient = 2 * math.cos(2 * math.pi * frequency / rate)
    previous = before = 0.0
    for v in values:
        previous, before = v + coefficient * previous - before, previous
    return (previous * previous + before * before - coefficient * previous * before) / max(1, len(values))


def decibels(ratio):
    return 10 * math.log10(ratio) if ratio > 0 else float("-inf")


def probe():
    began = time.monotonic()
    run = subprocess.run([helper, "probe"], capture_output=True, timeout=10)
    seconds = time.monotonic() - began
    expected_os = subprocess.run(["sw_vers", "-productVersion"], capture_output=True, text=True).stdout.strip()
    try:
        result = json.loads(run.stdout)
    except ValueError:
        report("FAIL", "probe", f"status {run.returncode}, not one JSON line: {run.stdout[:200]!r}")
        return None
    version = tuple(int(part) for part in result.get("os", "0").split("."))
    expected = tuple(int(part) for part in expected_os.split("."))
    expected += (0,) * (3 - len(expected))
    supported_expected = version >= (14, 2, 0)
    problems = []
    if run.returncode != 0:
        problems.append(f"status {run.returncode}")
    if run.stderr:
        problems.append("wrote to stderr")
    if version != expected:
        problems.append(f"sw_vers says {expected_os}")
    if result.get("supported") is not supported_expected:
        problems.append(f"supported should be {str(supported_expected).lower()}")
    if result.get("permission") not in ("granted", "denied", "unknown"):
        problems.append("permission not granted/denied/unknown")
    figures = (f"os {result.get('os')}, supported {json.dumps(result.get('supported'))}, "
               f"permission {result.get('permission')}, {seconds:.2f} s")
    report("FAIL" if problems else "PASS", "probe", figures + ("; " + ", ".join(problems) if problems else ""))
    return result


def watch_ends():
    for how, check in (("term", "watch SIGTERM"), ("eof", "watch stdin EOF")):
        run = Helper("watch")
        if not run.got_line.wait(5):
            report("FAIL", check, f"no inputs line within 5 s; stderr {[line for _, line in run.stderr]}")
            run.end("term")
            continue
        ending(check, run, how)


def start_tap(check, *args):
    run = Helper("tap", *args)
    if run.got_started.wait(10):
        return run
    report("FAIL", check, f"no started line within 10 s; stderr {[line for _, line in run.stderr]}")
    run.end("term")
    return None


def tap_silent_start(permission):
    # With tap auto-start, starting the device may wait for a tapped process's first audio, holding
    # the main thread; this shows how long `started` takes when nothing plays.
    run = start_tap("tap start, nothing playing")
    if run is None:
        return
    time.sleep(1.0)
    level = rms(run.samples())
    report("PASS" if run.started_at <= 2.0 else "FAIL", "tap start, nothing playing",
           f"started after {run.started_at:.2f} s at {run.rate():.0f} Hz, {run.started['channels']} channel(s); "
           f"rms {level:.5f} in the following second (permission {permission})")
    ending("tap SIGTERM", run, "term")


def tap_eof():
    run = start_tap("tap stdin EOF")
    if run is not None:
        time.sleep(1.0)
        ending("tap stdin EOF", run, "eof")


def tone_capture(permission):
    tone = os.path.join(work, "tone440.wav")
    write_tone(tone, 440, 2.0)
    run = start_tap("tone 440 Hz")
    if run is None:
        return
    subprocess.run(["afplay", tone])
    time.sleep(0.3)
    run.end("term")
    rate = run.rate()
    values = run.samples(run.started_at)
    span = loud_span(values, rate)
    if not span or rms(span) < 0.01:
        report("FAIL", "tone 440 Hz", f"no tone in {len(values)} samples, rms {rms(values):.5f} "
               f"(capture permission {permission}?)")
        return
    frequency = zero_crossing_frequency(span, rate)
    error = abs(frequency - 440) / 440
    report("PASS" if error <= 0.01 else "FAIL", "tone 440 Hz",
           f"{frequency:.1f} Hz ({100 * error:.2f}% off) at the reported {rate:.0f} Hz, "
           f"{len(span) / rate:.2f} s loud of {len(values) / rate:.2f} s captured, rms {rms(span):.4f}")


def bundled_player():
    """A copy of afplay inside an app bundle of its own, signed ad hoc, for exclusion by bundle id.
    Assumed (not confirmed): Core Audio's process bundle id ('pbid') is the main bundle's
    identifier, which for an executable in X.app/Contents/MacOS is X.app's. Plain afplay has no
    bundle; whatever Core Audio reports for it does not start with the excluded prefix."""
    app = os.path.join(work, "ExcludedTone.app")
    os.makedirs(os.path.join(app, "Contents", "MacOS"))
    executable = os.path.join(app, "Contents", "MacOS", "ExcludedTone")
    shutil.copy2("/usr/bin/afplay", executable)
    with open(os.path.join(app, "Contents", "Info.plist"), "wb") as out:
        plistlib.dump({"CFBundleIdentifier": "com.vesko.check.excludedtone", "CFBundleExecutable": "ExcludedTone",
                       "CFBundleName": "ExcludedTone", "CFBundlePackageType": "APPL"}, out)
    subprocess.run(["codesign", "--force", "--sign", "-", app], capture_output=True)
    return executable


def two_tones(player, exclude, players_first):
    """440 Hz from afplay and 660 Hz from the bundled player, together; the 660/440 power ratio
    of what the tap captured over 3 s while both play, in dB, or a reason it could not tell."""
    low, high = os.path.join(work, "tone440.wav"), os.path.join(work, "tone660.wav")
    write_tone(low, 440, 7.0)
    write_tone(high, 660, 7.0)
    args = ["--exclude-bundle", "com.vesko.check."] if exclude else []
    players = []
    if players_first:
        players = [subprocess.Popen([player, high]), subprocess.Popen(["afplay", low])]
        time.sleep(1.0)
    run = start_tap("exclusion", *args)
    if run is None:
        for p in players:
            p.kill()
        return None, "no started line"
    if not players_first:
        time.sleep(1.0)
        players = [subprocess.Popen([player, high]), subprocess.Popen(["afplay", low])]
    time.sleep(1.0)
    since = run.now()
    time.sleep(3.0)
    until = run.now()
    run.end("term")
    for p in players:
        p.kill()
        p.wait()
    rate = run.rate()
    values = run.samples(since, until)
    p440, p660 = goertzel_power(values, 440, rate), goertzel_power(values, 660, rate)
    if p440 == 0:
        return None, f"440 Hz not captured ({len(values)} samples, rms {rms(values):.5f})"
    return decibels(p660 / p440), f"{len(values) / rate:.1f} s at {rate:.0f} Hz"


def exclusion():
    player = bundled_player()
    control, detail = two_tones(player, exclude=False, players_first=True)
    if control is None or control < -10:
        shown = detail if control is None else f"660 Hz at {control:.1f} dB of 440 Hz ({detail})"
        report("FAIL", "exclusion control", f"the bundled player is not heard unexcluded: {shown}")
        report("SKIP", "exclusion, running before the tap", "no control")
        report("SKIP", "exclusion, started after the tap", "no control")
        return
    report("PASS", "exclusion control", f"unexcluded, 660 Hz at {control:.1f} dB of 440 Hz ({detail})")
    for players_first, check in ((True, "exclusion, running before the tap"),
                                 (False, "exclusion, started after the tap")):
        level, detail = two_tones(player, exclude=True, players_first=players_first)
        if level is None:
            report("FAIL", check, detail)
        else:
            report("PASS" if level < -20 else "FAIL", check,
                   f"excluded 660 Hz at {level:.1f} dB of the 440 Hz kept ({detail}; needs below -20 dB)")


MIC_RECORDER = """
import AVFoundation
let engine = AVAudioEngine()
let input = engine.inputNode
input.installTap(onBus: 0, bufferSize: 4096, format: input.outputFormat(forBus: 0)) { _, _ in }
do { try engine.start() } catch { print("cannot record: \\(error)"); exit(1) }
print("recording")
fflush(stdout)
Thread.sleep(forTimeInterval: 8)
"""


def watch_recorder():
    # macOS ships no command-line recorder; the command line tools' swiftc builds a small one on
    # AVAudioEngine. It needs the microphone permission (charged to the terminal).
    check = "watch lists a microphone recorder"
    swiftc = subprocess.run(["xcrun", "-f", "swiftc"], capture_output=True, text=True).stdout.strip()
    if not swiftc:
        report("SKIP", check, "no swiftc in the command line tools to build a recorder with")
        return
    source, recorder = os.path.join(work, "recorder.swift"), os.path.join(work, "recorder")
    with open(source, "w") as out:
        out.write(MIC_RECORDER)
    built = subprocess.run([swiftc, "-O", "-o", recorder, source], capture_output=True, text=True)
    if built.returncode != 0:
        report("SKIP", check, f"the recorder does not build: {built.stderr.strip()[:200]}")
        return
    run = Helper("watch")
    if not run.got_line.wait(5):
        report("FAIL", check, "no first inputs line within 5 s")
        run.end("term")
        return
    began = run.now()
    recording = subprocess.Popen([recorder], stdout=subprocess.PIPE, text=True)
    # The first run may wait for the microphone permission to be answered.
    said = ""
    if select.select([recording.stdout], [], [], 60)[0]:
        said = recording.stdout.readline().strip()
    if said != "recording":
        recording.kill()
        recording.wait()
        run.end("term")
        report("SKIP", check, f"the recorder could not record ({said or 'no answer'}; microphone permission?)")
        return
    listed = None
    deadline = time.monotonic() + 8
    while listed is None and time.monotonic() < deadline:
        time.sleep(0.1)
        for line in run.lines():
            entries = [entry for entry in line.get("inputs", []) if entry.get("pid") == recording.pid]
            if entries:
                listed = (run.now() - began, entries[0].get("bundle"))
                break
    recording.kill()
    recording.wait()
    ending_status = run.end("term")[0]
    if listed is None:
        report("FAIL", check, f"recorder pid {recording.pid} not listed within 8 s; lines: {run.lines()[-3:]}")
    else:
        report("PASS" if ending_status == 0 else "FAIL", check,
               f"pid {recording.pid} listed {listed[0]:.1f} s after it started (bundle {json.dumps(listed[1])}); "
               f"watch polls every 2 s")


def stalled_reader():
    # A parent that stops reading: the pipe fills within a fraction of a second; the helper must
    # stay alive (what is tried here is a full pipe, not SIGPIPE) and carry on once read again.
    check = "stdout unread for 5 s"
    run = start_tap(check)
    if run is None:
        return
    time.sleep(1.0)
    run.reading.clear()
    paused = run.now()
    time.sleep(5.0)
    alive = run.proc.poll() is None
    run.reading.set()
    resumed = run.now()
    time.sleep(2.0)
    until = run.now()
    status, seconds = run.end("term")
    rate = run.rate()
    before = len(run.output(run.started_at, paused)) // 4
    after = len(run.output(resumed + 0.5, until)) // 4
    total = len(run.output()) // 4
    warnings = [line for _, line in run.stderr if '"warning"' in line]
    figures = (f"{total} samples in {until - run.started_at:.1f} s at {rate:.0f} Hz "
               f"(uninterrupted: {rate * (until - run.started_at):.0f}); {after / (until - resumed - 0.5):.0f}/s "
               f"after resuming, {before / (paused - run.started_at):.0f}/s before; exit status {status}"
               + (f"; {len(warnings)} warning line(s), first {warnings[0]}" if warnings else ""))
    healthy = alive and status == 0 and after >= 0.9 * rate * (until - resumed - 0.5)
    report("PASS" if healthy else "FAIL", check, ("" if alive else "died while unread; ") + figures)


def server_restart():
    # Restarting coreaudiod ends every object the helper made; it must say so, keep the stream
    # going, and make its capture again once launchd has the daemon back.
    check = "coreaudiod restart under tap"
    if subprocess.run(["sudo", "-n", "true"], capture_output=True).returncode != 0:
        report("SKIP", check, "sudo asks for a password here")
        return
    run = start_tap(check)
    if run is None:
        return
    time.sleep(1.0)
    killed = run.now()
    subprocess.run(["sudo", "-n", "killall", "coreaudiod"], capture_output=True)

    def said(message):
        for at, line in list(run.stderr):
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if at >= killed and event.get("message") == message:
                return at
        return None

    deadline = time.monotonic() + 20
    while said("server back") is None and time.monotonic() < deadline and run.proc.poll() is None:
        time.sleep(0.1)
    lost, back = said("server lost"), said("server back")
    time.sleep(2.0)
    since = run.now()
    time.sleep(1.0)
    flowing = len(run.output(since, run.now())) // 4
    status, _ = run.end("term")
    rate = run.rate()
    figures = (f"server lost {'after %.2f s' % (lost - killed) if lost is not None else 'never said'}, "
               f"server back {'after %.2f s' % (back - killed) if back is not None else 'never said'}; "
               f"{flowing} samples in the second after (rate {rate:.0f} Hz); exit status {status}")
    healthy = lost is not None and back is not None and flowing >= 0.9 * rate and status == 0
    report("PASS" if healthy else "FAIL", check, figures)


result = probe()
watch_ends()
if capture != "none":
    if result is None or not result.get("supported"):
        report("SKIP", "capture checks", "probe does not say supported")
    else:
        permission = result.get("permission")
        tap_silent_start(permission)
        tap_eof()
        stalled_reader()
        server_restart()
        if capture == "all":
            tone_capture(permission)
            exclusion()
            watch_recorder()
sys.exit(min(failures, 100))
PYTHON
python_failed=$?
failed=$((failed + python_failed))
echo "$failed check(s) failed"
[ "$failed" -eq 0 ]
