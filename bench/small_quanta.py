#!/usr/bin/env python3
"""What a graph at a small quantum loses, and where: the tap against pw-record on the sink's
monitor, side by side on a private PipeWire, with other work on the machine or without.

  bench/small_quanta.py [--quanta 32,64] [--loads none,build,spin] [--repeats 2] [--seconds 20]

In every run one pw-play plays a 440 Hz tone at -20 dBFS with the graph's quantum forced; the
tap and pw-record (the sink's monitor, mono f32) capture it for --seconds while the load runs:
  none   nothing else;
  build  this tree built from scratch in a temporary directory, one compile job per core;
  spin   one busy loop per core at normal priority.
Pin the run with taskset to share the cores with the load, e.g. `taskset -c 2-7 bench/...`.

A tone has no silence, so every run of 16 or more silent frames in a capture is a cycle that
lost its sound somewhere. They are counted in both captures, after the first second:
  - in the sink's monitor: the sink played silence there (a player missed its cycle's deadline),
    so the user heard that gap too;
  - in the tap: the same gaps, and the cycles the tap itself missed, which it fills with zeros
    and tells in `frames filled` warnings (counted here too);
  - pw-record writes only the cycles it got: what it misses is not there at all, so its
    recording is shorter. Matching the gaps both captures show, the frames pw-record's recording
    lacks between the first and the last matched gap are counted as its loss ("rec lost").
The tap's output keeps wall-clock time, so between two matched gaps it holds every frame.
"""
import argparse
import array
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from tap_scaling import ROOT, Run  # the private server and its processes, as the scaling bench runs them

RATE = 48000
SILENT = 1e-6  # a tone at -20 dBFS is never this quiet for 16 frames running
MIN_GAP = 16


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--helper", default=os.path.join(ROOT, "build", "src", "vesko-audio"))
    p.add_argument("--quanta", default="32,64")
    p.add_argument("--loads", default="none,build,spin")
    p.add_argument("--repeats", type=int, default=2)
    p.add_argument("--seconds", type=float, default=20.0)
    p.add_argument("--json", help="write every run's numbers here")
    a = p.parse_args()
    a.quanta = [int(q) for q in a.quanta.split(",") if q.strip()]
    a.loads = [x.strip() for x in a.loads.split(",") if x.strip()]
    if any(x not in ("none", "build", "spin") for x in a.loads):
        p.error("--loads: none, build, spin")
    if not os.access(a.helper, os.X_OK):
        p.error(f"build first: {a.helper} not found")
    return a


class Reader(threading.Thread):
    """Takes everything a capturer writes, so neither ever waits on its pipe."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self.pipe, self.data = pipe, bytearray()

    def run(self):
        while True:
            chunk = self.pipe.read1(1 << 16)
            if not chunk:
                return
            self.data += chunk


def gaps(samples):
    """(start, length) of every run of MIN_GAP or more silent frames, after the first second."""
    result, i, n = [], RATE, len(samples)
    while i < n:
        if abs(samples[i]) < SILENT:
            j = i
            while j < n and abs(samples[j]) < SILENT:
                j += 1
            if j - i >= MIN_GAP and j < n:  # a run cut by the end is the capture's end
                result.append((i, j - i))
            i = j
        else:
            i += 1
    return result


def match(tap_gaps, rec_gaps):
    """Pairs the gaps both show, in order. The tap keeps wall-clock time and pw-record only drops
    frames, so from one matched gap to the next the tap's position runs ahead of pw-record's by
    what pw-record lost in between (up to `slack` frames). Returns the pairs and pw-record's loss:
    the frames its recording lacks between the first and the last pair."""
    slack = RATE // 10
    best = []
    for first_tap in tap_gaps[:8]:  # the captures start at different times: try the first few
        for first_rec in rec_gaps[:8]:
            offset, pairs, j = first_tap[0] - first_rec[0], [], 0
            for start, length in tap_gaps:
                while j < len(rec_gaps) and rec_gaps[j][0] + offset + slack < start:
                    j += 1  # a gap only the monitor shows
                if j == len(rec_gaps):
                    break
                ahead = start - (rec_gaps[j][0] + offset)
                if -8 <= ahead and rec_gaps[j][1] <= length + 8:
                    offset += max(ahead, 0)
                    pairs.append((start, rec_gaps[j][0]))
                    j += 1
            if len(pairs) > len(best):
                best = pairs
    lost = (best[-1][0] - best[0][0]) - (best[-1][1] - best[0][1]) if len(best) > 1 else 0
    return best, lost


def start_load(kind, directory):
    """The load's processes, each the leader of a process group of its own."""
    cores = len(os.sched_getaffinity(0))
    if kind == "spin":
        return [subprocess.Popen(["sh", "-c", "while :; do :; done"], start_new_session=True) for _ in range(cores)]
    if kind == "build":
        tree = os.path.join(directory, "build-load")
        script = (f"cmake -S {ROOT} -B {tree} -G Ninja -DVESKO_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug > /dev/null && "
                  f"cmake --build {tree} -j {cores} > /dev/null 2>&1")
        return [subprocess.Popen(["sh", "-c", script], start_new_session=True)]
    return []


def stop_load(procs):
    for proc in procs:
        try:
            os.killpg(proc.pid, signal.SIGKILL)  # a build's compilers with it
        except ProcessLookupError:
            pass
        proc.wait()


def one_run(args, quantum, load, repeat, top, tone):
    directory = os.path.join(top, f"q{quantum}-{load}-r{repeat}")
    os.makedirs(directory)
    run = Run(directory)
    loaders = []
    try:
        run.start_server()
        subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(quantum)],
                       env=run.env, check=True, capture_output=True)
        run.spawn(["pw-play", tone])
        time.sleep(0.5)
        tap_err = open(os.path.join(directory, "tap.err"), "w")
        tap = run.spawn([args.helper, "tap"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=tap_err)
        rec = run.spawn(["pw-record", "--target", "test-sink", "-P", "{ stream.capture.sink = true }",
                         "--channels", "1", "--format", "f32", "-"], stdout=subprocess.PIPE)
        readers = [Reader(tap.stdout), Reader(rec.stdout)]
        for reader in readers:
            reader.start()
        time.sleep(2)
        loaders = start_load(load, directory)
        time.sleep(args.seconds)
        stop_load(loaders)
        loaders = []
        time.sleep(1)  # the last warnings and cycles are out
        tap.stdin.close()
        rec.send_signal(signal.SIGINT)
        for proc in (tap, rec):
            proc.wait(timeout=5)
        for reader in readers:
            reader.join(timeout=5)
        tap_err.close()
        captures = {}
        for name, reader in (("tap", readers[0]), ("pw-record", readers[1])):
            samples = array.array("f")
            samples.frombytes(bytes(reader.data[: len(reader.data) // 4 * 4]))
            captures[name] = samples
        filled = []
        with open(os.path.join(directory, "tap.err")) as f:
            for line in f:
                event = json.loads(line)
                if event.get("message") == "frames filled":
                    filled.append(event.get("frames", 0))
        tap_gaps, rec_gaps = gaps(captures["tap"]), gaps(captures["pw-record"])
        pairs, rec_lost = match(tap_gaps, rec_gaps)
        return {"quantum": quantum, "load": load, "repeat": repeat,
                "tap_seconds": len(captures["tap"]) / RATE, "rec_seconds": len(captures["pw-record"]) / RATE,
                "tap_gaps": len(tap_gaps), "tap_gap_frames": sum(n for _, n in tap_gaps),
                "rec_gaps": len(rec_gaps), "rec_gap_frames": sum(n for _, n in rec_gaps),
                "matched": len(pairs), "rec_lost": rec_lost, "filled": sum(filled), "filled_lines": len(filled)}
    finally:
        stop_load(loaders)
        run.close()


def main():
    args = parse_args()
    top = tempfile.mkdtemp(prefix="vesko-quanta-")
    results = []
    try:
        tone = os.path.join(top, "tone.wav")
        subprocess.run(["sox", "-q", "-n", "-r", str(RATE), "-c", "2", "-b", "16", tone, "synth",
                        str(args.seconds + 30), "sine", "440", "gain", "-20"], check=True)
        for repeat in range(args.repeats):
            for quantum in args.quanta:
                for load in args.loads:
                    print(f"run {repeat + 1}/{args.repeats}, quantum {quantum}, load {load} ...", file=sys.stderr,
                          flush=True)
                    results.append(one_run(args, quantum, load, repeat, top, tone))
    finally:
        shutil.rmtree(top, ignore_errors=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"args": vars(args), "runs": results}, f, indent=1)
    head = (f"{'quantum':>7} {'load':<6} {'run':>3} {'monitor gaps':>12} {'frames':>7} {'tap gaps':>8} {'frames':>7} "
            f"{'matched':>7} {'tap filled':>10} {'rec lost':>8}")
    print(f"\nGaps after the first second of {args.seconds:g} s runs (a gap: 16 or more silent frames in the tone)")
    print(head)
    print("-" * len(head))
    for r in results:
        print(f"{r['quantum']:>7} {r['load']:<6} {r['repeat'] + 1:>3} {r['rec_gaps']:>12} {r['rec_gap_frames']:>7} "
              f"{r['tap_gaps']:>8} {r['tap_gap_frames']:>7} {r['matched']:>7} {r['filled']:>10} {r['rec_lost']:>8}")
    print("\nmonitor gaps: silence the sink played (in pw-record's recording); tap gaps: silence in the tap's "
          "output,\nits own filled cycles included; matched: gaps both show; tap filled: frames the tap told in "
          "`frames filled`;\nrec lost: frames pw-record's recording lacks between the first and last matched gap "
          "(it tells nothing).")
    if results:
        print(f"\nmedian frames filled by the tap per run: {statistics.median(r['filled'] for r in results):g}; "
              f"lost by pw-record: {statistics.median(r['rec_lost'] for r in results):g}")


if __name__ == "__main__":
    main()
