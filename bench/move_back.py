#!/usr/bin/env python3
"""Does a stream moved to a sink of another layout and back still play? With the tap running and
without it, on a private PipeWire (scripts/private-pipewire.sh), one fresh server per round.

  bench/move_back.py [--helper build/src/vesko-audio] [--rounds 5] [--without 3]

Each round loads a mono and a 5.1 null sink, plays a 440 Hz tone with paplay, moves it to the 5.1
sink after 2 s and back to the mono one 2 s later, and records both sinks' monitors with parec
(and the tap's output, in a round with the tap) for 2 s more. After the move back it prints the
tone's level in the mono sink's monitor and in the tap; "nowhere" is a stream that plays in no
sink. On PipeWire 0.3.65 the server leaves such a stream in error now and then (docs/pipewire.md);
run the same under PipeWire 1.4 with the environment scripts/backported-pipewire.sh prints.
"""
import argparse
import array
import math
import os
import signal
import struct
import subprocess
import tempfile
import threading
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 48000


def level(raw, start_s, end_s):
    """RMS in dBFS of mono f32 samples between two times, None for silence."""
    samples = array.array("f")
    samples.frombytes(raw[: len(raw) // 4 * 4])
    window = samples[int(start_s * RATE):int(end_s * RATE)]
    if not window:
        return None
    rms = math.sqrt(sum(x * x for x in window) / len(window))
    return 20 * math.log10(rms) if rms > 1e-6 else None


def one_round(directory, helper):
    server = os.path.join(directory, "server")
    env = dict(os.environ)
    out = subprocess.run([os.path.join(ROOT, "scripts", "private-pipewire.sh"), "start", server],
                         check=True, capture_output=True, text=True).stdout
    env.update(line.split("=", 1) for line in out.splitlines() if "=" in line)
    quiet = {"env": env, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    procs = []
    try:
        for args in (["sink_name=mono", "channels=1", "channel_map=mono"],
                     ["sink_name=surround", "channels=6",
                      "channel_map=front-left,front-right,front-center,lfe,rear-left,rear-right"]):
            subprocess.run(["pactl", "load-module", "module-null-sink", *args], check=True, **quiet)
        monitor = os.path.join(directory, "mono.raw")
        with open(monitor, "wb") as sink_out:
            procs.append(subprocess.Popen(["parec", "-d", "mono.monitor", "--format=float32le", "--channels=1",
                                           f"--rate={RATE}", "--raw", "--latency-msec=20"], env=env, stdout=sink_out))
        tap, tap_data = None, bytearray()
        if helper:
            tap = subprocess.Popen([helper, "tap"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
            procs.append(tap)

            def read():
                while chunk := tap.stdout.read1(1 << 16):
                    tap_data.extend(chunk)
            threading.Thread(target=read, daemon=True).start()
        begin = time.monotonic()
        procs.append(subprocess.Popen(["paplay", "-d", "mono", os.path.join(directory, "tone.wav")], **quiet))
        time.sleep(2)
        inputs = subprocess.run(["pactl", "list", "short", "sink-inputs"], env=env, capture_output=True,
                                text=True).stdout.split()
        stream = inputs[0] if inputs else ""
        subprocess.run(["pactl", "move-sink-input", stream, "surround"], **quiet)
        time.sleep(2)
        subprocess.run(["pactl", "move-sink-input", stream, "mono"], **quiet)
        back = time.monotonic() - begin
        time.sleep(2)
        if tap:
            tap.stdin.close()
            tap.wait(timeout=5)
        for proc in procs:
            proc.send_signal(signal.SIGINT)  # parec writes out what it holds
        for proc in procs:
            try:
                proc.wait(timeout=2)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        with open(monitor, "rb") as f:
            in_sink = level(f.read(), 5.0, 6.0)  # parec starts with the round: its times are the round's
        in_tap = level(bytes(tap_data), back + 1.0, back + 2.0) if tap else None
        return in_sink, in_tap
    finally:
        subprocess.run([os.path.join(ROOT, "scripts", "private-pipewire.sh"), "stop", server], env=env)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--helper", default=os.path.join(ROOT, "build", "src", "vesko-audio"))
    p.add_argument("--rounds", type=int, default=5, help="rounds with the tap")
    p.add_argument("--without", type=int, default=3, help="rounds without it")
    a = p.parse_args()
    show = lambda db: "nowhere" if db is None else f"{db:6.1f} dBFS"
    with tempfile.TemporaryDirectory() as directory:
        with wave.open(os.path.join(directory, "tone.wav"), "wb") as w:
            w.setnchannels(2), w.setsampwidth(2), w.setframerate(RATE)
            w.writeframes(b"".join(struct.pack("<hh", *(2 * [int(8000 * math.sin(2 * math.pi * 440 * i / RATE))]))
                                   for i in range(RATE * 10)))
        counts = {}
        for helper, rounds in ((a.helper, a.rounds), (None, a.without)):
            name = "with the tap" if helper else "without it"
            for r in range(rounds):
                in_sink, in_tap = one_round(directory, helper)
                counts.setdefault(name, [0, 0])[0 if in_sink is not None else 1] += 1
                print(f"{name}, round {r}: after the move back, the mono sink {show(in_sink)}"
                      + (f", the tap {show(in_tap)}" if helper else ""), flush=True)
        for name, (played, nowhere) in counts.items():
            print(f"{name}: played after the move back in {played} of {played + nowhere} rounds")


if __name__ == "__main__":
    main()
