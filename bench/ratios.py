#!/usr/bin/env python3
"""Runs a benchmark binary and prints each measured case's time as a ratio against its reference
from the same run. Usage: bench/ratios.py <binary> [benchmark args...]

Pairs are found by name: BM_<Thing><Layout>/<args> is compared with BM_<Reference><Layout>/<args>
where the (thing, reference) pairs are listed below.
"""
import json
import subprocess
import sys

PAIRS = [("BM_Deliver", "BM_Memcpy")]


def main():
    out = subprocess.run([sys.argv[1], "--benchmark_format=json", *sys.argv[2:]],
                         check=True, capture_output=True, text=True).stdout
    runs = {b["name"]: b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"}
    for name, run in sorted(runs.items()):
        for thing, reference in PAIRS:
            if name.startswith(thing):
                ref = runs.get(reference + name[len(thing):])
                if ref:
                    ratio = run["cpu_time"] / ref["cpu_time"]
                    allocs = run.get("allocs_per_call", "")
                    print(f"{name:40s} {run['cpu_time']:10.1f} ns  ref {ref['cpu_time']:10.1f} ns"
                          f"  ratio {ratio:5.2f}  allocs/call {allocs}")


if __name__ == "__main__":
    main()
