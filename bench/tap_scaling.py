#!/usr/bin/env python3
"""vesko-audio tap against pw-record on the sink monitor, side by side in the same run, as the
number of playing streams grows. Each run has a private PipeWire of its own (scripts/private-pipewire.sh).

  bench/tap_scaling.py [--streams 1,5,20,50] [--repeats 3] [--seconds 20] [--warmup 3]
                       [--cores busy,idle] [--period-ms 500] [--clicks 20] [--at-mix] [--json FILE] [--keep DIR]

  Pin the whole run to a set of cores, e.g. `taskset -c 2-5 bench/tap_scaling.py ...`: the server,
  both capturers, the players and the spinners inherit it, and there is one spinner per core of it.

In every run, N streams play: N-1 pw-play clients with quiet noise, and one click player
(build/bench/vesko-click-probe play) whose clicks are loud. Both capturers write mono f32 to a pipe
read by `vesko-click-probe read`, which timestamps every read on its side of the pipe and finds
the clicks' onsets. Measured over a window of --seconds after --warmup:

  - CPU seconds of every thread (schedstat), and voluntary/involuntary context switches;
  - peak RSS (VmHWM) at the end;
  - click latency: from the start of the graph cycle that took the click from the player (the
    stream's pw_time.now in that cycle) to the arrival of the onset on the reader's side. A
    cycle's buffer moves as one block, so where the click sits in it does not count. The same
    reference serves both capturers: their difference is exact.

The graph's quantum is forced (--quantum, default 1024), so every N runs the same number of cycles
a second: pw-play asks for a larger one and would otherwise change it with N.

Ratios are tap / pw-record within one run; the tables show medians over the repeats.

--at-mix runs a third capturer: pw-record linked to the tap's own mixing node (its monitors of the
positions the tap reads), so at the tap's place in the graph: after the streams it takes are mixed,
at the end of the cycle's chain. pw-record on the sink's monitor runs at the cycle's start, beside
the players. The third one shows what that place costs a plain capture client, apart from what the
helper does there. It is one more node in the graph, so runs with it are not compared with runs
without it.

Each case runs in two conditions (--cores): with the cores kept busy at the lowest priority
(SCHED_IDLE spinners, one per core the run may use) and with idle cores (no spinners; --idle-cores
is short for --cores idle). Both are real: a user's machine is often idle, sometimes busy. On a virtual machine, a wakeup from an idle core costs several times what the
wakeup's work does, and that cost is charged to the woken thread: with idle cores both programs
measured 5 to 8 times their busy-core CPU at 1 stream, and less as more players kept the cores
awake, which hid the growth with N. The spinners yield to every other thread at once.
Run it on a quiet machine for numbers to keep; under load, note it with the numbers.
"""
import argparse
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = os.path.join(ROOT, "scripts", "private-pipewire.sh")
RATE = 48000


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--helper", default=os.path.join(ROOT, "build", "src", "vesko-audio"))
    p.add_argument("--probe", default=os.path.join(ROOT, "build", "bench", "vesko-click-probe"))
    p.add_argument("--streams", default="1,5,20,50", help="playing streams per case, comma-separated")
    p.add_argument("--repeats", type=int, default=3)
    p.add_argument("--seconds", type=float, default=20.0, help="measured window per run")
    p.add_argument("--warmup", type=float, default=3.0, help="after every stream is linked, before the window")
    p.add_argument("--period-ms", type=float, default=500.0, help="between clicks")
    p.add_argument("--clicks", type=int, default=20)
    p.add_argument("--quantum", type=int, default=1024, help="forced graph quantum; 0 leaves it to the clients")
    p.add_argument("--threshold", type=float, default=0.25, help="onset level; clicks are 0.8, noise below 0.02")
    p.add_argument("--cores", default="busy,idle",
                   help="conditions, comma-separated: busy (idle-priority spinners), idle (none)")
    p.add_argument("--idle-cores", action="store_true", help="the same as --cores idle")
    p.add_argument("--at-mix", action="store_true", help="also pw-record on the tap's mixing node")
    p.add_argument("--json", help="write every run's raw measurements here")
    p.add_argument("--keep", help="keep the runs' files (logs, onsets) under this directory")
    a = p.parse_args()
    a.streams = [int(n) for n in a.streams.split(",") if n.strip()]
    a.cores = ["idle"] if a.idle_cores else [c.strip() for c in a.cores.split(",") if c.strip()]
    if not a.cores or any(c not in ("busy", "idle") for c in a.cores):
        p.error("--cores: busy, idle or both")
    if not a.streams or min(a.streams) < 1:
        p.error("--streams: one or more counts of at least 1")
    if a.clicks * a.period_ms / 1000.0 + 1.0 > a.seconds:
        p.error("--seconds must hold the click train (clicks x period) plus a second")
    for path in (a.helper, a.probe):
        if not os.access(path, os.X_OK):
            p.error(f"build first: {path} not found")
    return a


# ---- processes ---------------------------------------------------------------------------------

class Run:
    """Everything one run starts, ended by process id in reverse order, and its private server."""

    def __init__(self, directory):
        self.dir = directory
        self.server = os.path.join(directory, "server")
        self.procs = []
        self.env = None

    def start_server(self):
        out = subprocess.run([SERVER, "start", self.server], check=True, capture_output=True, text=True).stdout
        self.env = dict(os.environ)
        for var in ("DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "PULSE_SERVER"):
            self.env.pop(var, None)
        self.env.update(line.split("=", 1) for line in out.splitlines() if "=" in line)

    def spawn(self, args, **kw):
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.DEVNULL)
        kw.setdefault("stderr", subprocess.DEVNULL)
        proc = subprocess.Popen(args, env=self.env, **kw)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    proc.terminate()
                except ProcessLookupError:
                    pass
        deadline = time.monotonic() + 3
        for proc in self.procs:
            try:
                proc.wait(timeout=max(0.1, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        self.procs.clear()
        if self.env is not None:
            subprocess.run([SERVER, "stop", self.server], check=False)
            self.env = None

    def pw_link_inputs(self, port):
        """How many links feed `port` (node:port) now."""
        out = subprocess.run(["pw-link", "-l", "-i"], env=self.env, capture_output=True, text=True).stdout
        count, inside = 0, False
        for line in out.splitlines():
            if not line.startswith(" "):
                inside = line.strip() == port
            elif inside and "|<-" in line:
                count += 1
        return count

    def stream_links(self, channel):
        """Links that take streams' `channel` ports into the tap: into its mixing node where it has
        one (an older build links them to its capture node)."""
        return max(self.pw_link_inputs(f"vesko-audio-mix:input_{channel}"),
                   self.pw_link_inputs(f"vesko-audio-tap:input_{channel}"))

    def server_pid(self):
        with open(os.path.join(self.server, "pipewire.pid")) as f:
            return int(f.read())

    def wait_links(self, port, wanted, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if (self.stream_links("FL") if port == "tap" else self.pw_link_inputs(port)) >= wanted:
                return True
            time.sleep(0.2)
        return False

    def wait_port(self, port, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["pw-link", "-i"], env=self.env, capture_output=True, text=True).stdout
            if port in out.split():
                return True
            time.sleep(0.1)
        return False


# ---- /proc ------------------------------------------------------------------------------------

def threads_of(pid):
    """{tid: (name, cpu ns, voluntary, involuntary)} of every live thread of `pid`. The name is the
    thread's comm, then #k when several share it (threads inherit their creator's name; k counts
    in the order they were made), then [rt] for a real-time scheduling policy."""
    result = {}
    base = f"/proc/{pid}/task"
    try:
        tids = os.listdir(base)
    except FileNotFoundError:
        return result
    for tid in tids:
        try:
            with open(f"{base}/{tid}/stat") as f:
                stat = f.read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            policy = int(stat[stat.rindex(")") + 1:].split()[38])  # field 41: 1 FIFO, 2 RR
            with open(f"{base}/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
            vol = invol = 0
            with open(f"{base}/{tid}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        vol = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        invol = int(line.split()[1])
            result[int(tid)] = (name, cpu, vol, invol, policy in (1, 2))
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            continue  # the thread ended meanwhile
    counts, seen, labelled = {}, {}, {}
    for tid, entry in result.items():
        counts[entry[0]] = counts.get(entry[0], 0) + 1
    for tid in sorted(result):
        name, cpu, vol, invol, rt = result[tid]
        seen[name] = seen.get(name, 0) + 1
        label = name + (f"#{seen[name]}" if counts[name] > 1 else "") + (" [rt]" if rt else "")
        labelled[tid] = (label, cpu, vol, invol)
    return labelled


def memory_kib(pid):
    """Peak RSS (VmHWM) and the present RSS by kind: anonymous, file-backed, shared memory."""
    wanted = {"VmHWM:": "peak", "RssAnon:": "anon", "RssFile:": "file", "RssShmem:": "shmem"}
    result = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key = line.split(":")[0] + ":"
            if key in wanted:
                result[wanted[key]] = int(line.split()[1])
    return result


def window(before, after, seconds):
    """Per thread name: CPU seconds, switches per second (voluntary, involuntary) over the window.
    A thread born in the window counts from zero; one that ended in it is missed."""
    names = {}
    for tid, (name, cpu, vol, invol) in after.items():
        cpu0, vol0, invol0 = before.get(tid, (name, 0, 0, 0))[1:]
        entry = names.setdefault(name, [0.0, 0.0, 0.0])
        entry[0] += (cpu - cpu0) / 1e9
        entry[1] += (vol - vol0) / seconds
        entry[2] += (invol - invol0) / seconds
    return {name: {"cpu": v[0], "vcsw": v[1], "icsw": v[2]} for name, v in names.items()}


# ---- clicks -----------------------------------------------------------------------------------

def read_clicks(path):
    clicks = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 9 and parts[0] == "click":
                clicks.append(int(parts[2]))
    return clicks


def read_onsets(path):
    onsets, totals = [], {}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == "onset":
                onsets.append(int(parts[2]))
            elif parts and parts[0] == "bytes":
                totals = {"bytes": int(parts[1]), "reads": int(parts[3])}
    return onsets, totals


def latencies(clicks, onsets, period_ns):
    """Each click's latency in ms: the first onset that arrived after it and before the next."""
    result = []
    for click in clicks:
        later = [o for o in onsets if click - period_ns // 10 <= o < click + period_ns * 8 // 10]
        if later:
            result.append((min(later) - click) / 1e6)
    return result


# ---- one run ----------------------------------------------------------------------------------

def one_run(args, streams, repeat, top, noise, cores):
    directory = os.path.join(top, f"{cores}-n{streams}-r{repeat}")
    os.makedirs(directory)
    run = Run(directory)
    try:
        run.start_server()
        if args.quantum:
            subprocess.run(["pw-metadata", "-n", "settings", "0", "clock.force-quantum", str(args.quantum)],
                           env=run.env, check=True, capture_output=True)
        for _ in range(streams - 1):
            run.spawn(["pw-play", noise])
        clicks_file = open(os.path.join(directory, "clicks.txt"), "w")
        player = run.spawn([args.probe, "play", str(args.period_ms), str(args.clicks)], stdout=clicks_file,
                           stderr=open(os.path.join(directory, "player.err"), "w"))
        if not run.wait_links("test-sink:playback_FL", streams, 10 + streams * 0.3):
            raise RuntimeError(f"not every one of {streams} streams reached the sink")

        def capturer(name, argv, stdin):
            proc = run.spawn(argv, stdin=stdin, stdout=subprocess.PIPE,
                             stderr=open(os.path.join(directory, f"{name}.err"), "w"))
            reader = run.spawn([args.probe, "read", str(args.threshold)], stdin=proc.stdout,
                               stdout=open(os.path.join(directory, f"{name}.onsets"), "w"))
            proc.stdout.close()  # the reader holds the only read end: the writer sees it close
            return proc, reader

        # The tap's stdin stays open, like a parent application's pipe; its end ends the tap.
        tap, tap_reader = capturer("tap", [args.helper, "tap"], subprocess.PIPE)
        rec, rec_reader = capturer("pw-record", ["pw-record", "--target", "test-sink", "-P",
                                                 "{ stream.capture.sink = true }", "--channels", "1",
                                                 "--format", "f32", "-"], subprocess.DEVNULL)
        if not run.wait_links("tap", streams, 10 + streams * 0.3):
            raise RuntimeError(f"the tap did not link all {streams} streams")
        capturers = {"tap": tap, "pw-record": rec}
        readers = [tap_reader, rec_reader]
        if args.at_mix:
            # Not left to the session manager: the mixing node has no media class, nothing targets it.
            mix, mix_reader = capturer(AT_MIX, ["pw-record", "-P", "{ node.autoconnect = false node.name = "
                                                "vesko-bench-at-mix }", "--channels", "1", "--format", "f32", "-"],
                                       subprocess.DEVNULL)
            capturers[AT_MIX] = mix
            readers.append(mix_reader)
            if not run.wait_port("vesko-bench-at-mix:input_MONO", 5):
                raise RuntimeError("pw-record for the mixing node did not appear")
            for position in ("FL", "FR"):  # what a stereo stream fills, as the tap reads it
                subprocess.run(["pw-link", f"vesko-audio-mix:monitor_{position}", "vesko-bench-at-mix:input_MONO"],
                               env=run.env, check=True, capture_output=True)
        time.sleep(args.warmup)

        server = run.server_pid()
        before = {name: threads_of(proc.pid) for name, proc in capturers.items()}
        before["server"] = threads_of(server)
        start = time.monotonic()
        player.send_signal(signal.SIGUSR1)
        time.sleep(args.seconds)
        after = {name: threads_of(proc.pid) for name, proc in capturers.items()}
        after["server"] = threads_of(server)
        elapsed = time.monotonic() - start
        ended = [name for name, proc in capturers.items() if proc.poll() is not None]
        if ended:  # a zombie's /proc has no memory and its threads are gone: no measurement
            raise RuntimeError(f"{', '.join(ended)} ended during the window")
        memory = {name: memory_kib(proc.pid) for name, proc in capturers.items()}
        for name, proc in capturers.items():  # where the memory is, for --keep
            shutil.copyfile(f"/proc/{proc.pid}/smaps", os.path.join(directory, f"{name}.smaps"))
        tap_links = run.stream_links("FL") + run.stream_links("FR")

        tap.stdin.close()
        for name, proc in capturers.items():
            if name != "tap":
                proc.send_signal(signal.SIGINT)
        player.send_signal(signal.SIGTERM)
        for proc in list(capturers.values()) + readers + [player]:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        clicks_file.close()

        clicks = read_clicks(os.path.join(directory, "clicks.txt"))
        period_ns = int(args.period_ms * 1e6)
        result = {"cores": cores, "streams": streams, "repeat": repeat, "seconds": elapsed, "clicks": len(clicks),
                  "tap_links": tap_links, "memory_kib": memory, "threads": {}, "cpu": {}, "latency_ms": {}, "output": {}}
        for name in capturers:
            per_thread = window(before[name], after[name], elapsed)
            result["threads"][name] = per_thread
            result["cpu"][name] = sum(t["cpu"] for t in per_thread.values())
            onsets, totals = read_onsets(os.path.join(directory, f"{name}.onsets"))
            result["latency_ms"][name] = latencies(clicks, onsets, period_ns)
            result["output"][name] = totals
        result["cpu"]["server"] = sum(t["cpu"] for t in window(before["server"], after["server"], elapsed).values())
        return result
    finally:
        run.close()


# ---- tables -----------------------------------------------------------------------------------

AT_MIX = "pw-record@mix"
CONDITIONS = {"busy": "cores kept busy at idle priority", "idle": "idle cores left idle"}


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def run_median_latency(run, name):
    values = run["latency_ms"][name]
    return statistics.median(values) if values else None


def print_tables(args, results, cores):
    results = [r for r in results if r.get("cores", cores) == cores]
    by_n = {n: [r for r in results if r["streams"] == n] for n in args.streams}
    base_n = args.streams[0]
    base_tap = med(r["cpu"]["tap"] for r in by_n[base_n])
    base_rec = med(r["cpu"]["pw-record"] for r in by_n[base_n])

    print(f"\nvesko-audio tap against pw-record: medians of {args.repeats} run(s), {args.seconds:g} s windows, "
          f"{args.clicks} clicks each, {CONDITIONS[cores]}")
    head = (f"{'N':>3} {'CPU tap s':>9} {'rec s':>7} {'ratio':>6} {'growth':>7} {'rec gr.':>7} "
            f"{'RSS tap MiB':>11} {'rec MiB':>8} {'ratio':>6} {'click tap ms':>12} {'rec ms':>7} {'diff':>6} "
            f"{'seen':>9} {'links':>6} {'server s':>8}")
    print(head)
    print("-" * len(head))
    for n, runs in by_n.items():
        if not runs:
            continue
        tap_cpu = med(r["cpu"]["tap"] for r in runs)
        rec_cpu = med(r["cpu"]["pw-record"] for r in runs)
        cpu_ratio = med(r["cpu"]["tap"] / r["cpu"]["pw-record"] for r in runs if r["cpu"]["pw-record"] > 0)
        rss_ratio = med(r["memory_kib"]["tap"]["peak"] / r["memory_kib"]["pw-record"]["peak"] for r in runs if r["memory_kib"]["pw-record"]["peak"])
        lat_tap = med(run_median_latency(r, "tap") for r in runs)
        lat_rec = med(run_median_latency(r, "pw-record") for r in runs)
        seen_tap = sum(len(r["latency_ms"]["tap"]) for r in runs)
        seen_rec = sum(len(r["latency_ms"]["pw-record"]) for r in runs)
        played = sum(r["clicks"] for r in runs)
        links = med(r["tap_links"] for r in runs)
        print(f"{n:>3} {tap_cpu:>9.3f} {rec_cpu:>7.3f} {cpu_ratio:>6.2f} {tap_cpu / base_tap:>7.2f} "
              f"{rec_cpu / base_rec:>7.2f} {med(r['memory_kib']['tap']['peak'] for r in runs) / 1024:>11.1f} "
              f"{med(r['memory_kib']['pw-record']['peak'] for r in runs) / 1024:>8.1f} {rss_ratio:>6.2f} {lat_tap:>12.1f} "
              f"{lat_rec:>7.1f} {lat_tap - lat_rec:>+6.1f} {seen_tap:>4}/{seen_rec:<4} {links:>6.0f} "
              f"{med(r['cpu'].get('server') for r in runs):>8.3f}")
    print(f"\nCPU over the window; ratio = tap / pw-record within a run; growth = CPU at N / CPU at N={base_n}.\n"
          "click: median over a run's clicks of played -> first sample on the reader's side, median over runs;\n"
          "seen = clicks found in the tap's / pw-record's output of all played; links = links that take the streams "
          "into the tap (2 per stereo stream);\nserver = the PipeWire server's CPU over the window (the sink's and the "
          "tap's mixing happen there, with the players' and both capturers' graph work).")

    print("\nPer thread (medians over runs): CPU seconds in the window, share of one core, context switches/s "
          "(voluntary + involuntary)")
    head = f"{'N':>3} {'program':<14} {'thread':<22} {'CPU s':>8} {'core %':>7} {'vol/s':>8} {'invol/s':>8}"
    print(head)
    print("-" * len(head))
    for n, runs in by_n.items():
        for program in programs_of(runs):
            names = sorted({name for r in runs for name in r["threads"][program]})
            total = {"cpu": 0.0, "vcsw": 0.0, "icsw": 0.0}
            rows = []
            for name in names:
                values = {k: med(r["threads"][program].get(name, {}).get(k) for r in runs) for k in total}
                rows.append((name, values))
                for k in total:
                    total[k] += values[k]
            for name, v in sorted(rows, key=lambda row: -row[1]["cpu"]) + [("(all)", total)]:
                print(f"{n:>3} {program:<14} {name:<22} {v['cpu']:>8.3f} {100 * v['cpu'] / args.seconds:>7.2f} "
                      f"{v['vcsw']:>8.1f} {v['icsw']:>8.1f}")
    print_memory(args, by_n)


def print_summary(args, results):
    """Both conditions side by side: the CPU ratio at each N and the growth from the first N."""
    base_n = args.streams[0]
    print(f"\nSummary (medians): CPU tap / pw-record, and the tap's CPU at N against N={base_n}")
    head = f"{'cores':<6} {'N':>3} {'ratio':>6} {'min':>6} {'max':>6} {'growth':>7} {'threads':>8} {'rec thr.':>8}"
    if args.at_mix:
        print(f"with --at-mix: CPU tap / {AT_MIX} (min, max), and {AT_MIX}'s CPU at N against N={base_n}")
        head += f" {'@mix':>7} {'min':>6} {'max':>6} {'@mix gr.':>7}"
    print(head)
    print("-" * len(head))
    for cores in args.cores:
        runs = [r for r in results if r.get("cores") == cores]
        base = med(r["cpu"]["tap"] for r in runs if r["streams"] == base_n)
        for n in args.streams:
            case = [r for r in runs if r["streams"] == n]
            ratios = [r["cpu"]["tap"] / r["cpu"]["pw-record"] for r in case if r["cpu"]["pw-record"] > 0]
            if not ratios:
                continue
            line = (f"{cores:<6} {n:>3} {med(ratios):>6.2f} {min(ratios):>6.2f} {max(ratios):>6.2f} "
                    f"{med(r['cpu']['tap'] for r in case) / base:>7.2f} "
                    f"{med(len(r['threads']['tap']) for r in case):>8.0f} "
                    f"{med(len(r['threads']['pw-record']) for r in case):>8.0f}")
            if AT_MIX in programs_of(case):
                base_mix = med(r["cpu"][AT_MIX] for r in runs if r["streams"] == base_n)
                at_mix = [r["cpu"]["tap"] / r["cpu"][AT_MIX] for r in case if r["cpu"][AT_MIX] > 0]
                line += (f" {med(at_mix):>7.2f} {min(at_mix):>6.2f} {max(at_mix):>6.2f} "
                         f"{med(r['cpu'][AT_MIX] for r in case) / base_mix:>7.2f}")
            print(line)


def programs_of(runs):
    return [p for p in ("tap", "pw-record", AT_MIX) if runs and all(p in r["cpu"] for r in runs)]


def print_memory(args, by_n):
    print("\nMemory at the end of the window (medians, MiB): peak RSS, and the present RSS by kind")
    head = f"{'N':>3} {'program':<14} {'peak':>7} {'anon':>7} {'file':>7} {'shmem':>7}"
    print(head)
    print("-" * len(head))
    for n, runs in by_n.items():
        for program in programs_of(runs):
            v = {k: med(r["memory_kib"][program].get(k) for r in runs) / 1024 for k in ("peak", "anon", "file", "shmem")}
            print(f"{n:>3} {program:<14} {v['peak']:>7.1f} {v['anon']:>7.1f} {v['file']:>7.1f} {v['shmem']:>7.1f}")


def main():
    args = parse_args()
    top = tempfile.mkdtemp(prefix="vesko-scaling-")
    results = []

    # Ends cleanly on SIGTERM/SIGINT too: the finally clauses stop what each run started.
    def interrupted(signum, _frame):
        raise KeyboardInterrupt(f"signal {signum}")
    signal.signal(signal.SIGTERM, interrupted)
    spinners = []

    def spin(on):
        # One per core this run may use (taskset's set, else the machine's), each inheriting it.
        while spinners:
            spinner = spinners.pop()
            spinner.kill()
            spinner.wait()
        if on:
            spinners.extend(subprocess.Popen(["chrt", "--idle", "0", "sh", "-c", "while :; do :; done"])
                            for _ in range(len(os.sched_getaffinity(0))))

    try:
        print(f"cores: {sorted(os.sched_getaffinity(0))}", file=sys.stderr, flush=True)
        noise = os.path.join(top, "noise.wav")
        length = args.seconds + args.warmup + 60
        subprocess.run(["sox", "-q", "-n", "-r", str(RATE), "-c", "2", "-b", "16", noise, "synth", str(length),
                        "whitenoise", "gain", "-60"], check=True)
        for repeat in range(args.repeats):
            for cores in args.cores:
                spin(cores == "busy")
                for n in args.streams:  # cases interleaved, so a spell of load spreads over all of them
                    print(f"run {repeat + 1}/{args.repeats}, {cores} cores, {n} stream(s) ...", file=sys.stderr,
                          flush=True)
                    try:
                        results.append(one_run(args, n, repeat, top, noise, cores))
                    except (RuntimeError, subprocess.CalledProcessError) as error:
                        print(f"  skipped: {error}", file=sys.stderr)
        spin(False)
        if args.json:
            with open(args.json, "w") as f:
                json.dump({"args": vars(args), "runs": results}, f, indent=1)
        for cores in args.cores:
            print_tables(args, results, cores)
        print_summary(args, results)
    finally:
        spin(False)
        if args.keep:
            shutil.copytree(top, args.keep, dirs_exist_ok=True, ignore=shutil.ignore_patterns("noise.wav", "runtime"))
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
