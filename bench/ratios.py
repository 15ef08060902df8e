#!/usr/bin/env python3
"""Runs a benchmark binary and prints its ratios, each from the same run.
Usage: bench/ratios.py <binary> [benchmark args...]

Against a reference: BM_<Thing><Layout>/<args> is compared with BM_<Reference><Layout>/<args>
where the (thing, reference) pairs are listed below.

Against its own sizes: a family measured at several sizes (<Family>/<size>) that reports a
per-item cost (a counter called per<Something>: time divided by the item count) is shown at each
size, with the per-item cost at the largest size as a ratio of that at the smallest. The ratio is
1 when the work grows linearly with the size, and grows with the size when it grows faster.
"""
import json
import subprocess
import sys

PAIRS = [("BM_Deliver", "BM_Memcpy")]


def per_item_counter(run):
    return next((key for key in run if key.startswith("per") and key[3:4].isupper()), None)


def print_pairs(runs):
    for name, run in sorted(runs.items()):
        for thing, reference in PAIRS:
            if name.startswith(thing):
                ref = runs.get(reference + name[len(thing):])
                if ref:
                    ratio = run["cpu_time"] / ref["cpu_time"]
                    allocs = run.get("allocs_per_call", "")
                    print(f"{name:40s} {run['cpu_time']:10.1f} ns  ref {ref['cpu_time']:10.1f} ns"
                          f"  ratio {ratio:5.2f}  allocs/call {allocs}")


def print_scaling(runs):
    families = {}
    for name, run in runs.items():
        family, _, size = name.partition("/")
        counter = per_item_counter(run)
        if counter and size.isdigit():
            families.setdefault((family, counter), []).append((int(size), run))
    for (family, counter), sizes in sorted(families.items()):
        if len(sizes) < 2:
            continue
        sizes.sort(key=lambda entry: entry[0])
        cells = "  ".join(f"{size}: {run[counter] * 1e9:10.1f} ns" for size, run in sizes)
        ratio = sizes[-1][1][counter] / sizes[0][1][counter]
        print(f"{family:20s} {counter} {cells}  ratio {sizes[-1][0]} vs {sizes[0][0]}: {ratio:6.2f}")


def main():
    out = subprocess.run([sys.argv[1], "--benchmark_format=json", *sys.argv[2:]],
                         check=True, capture_output=True, text=True).stdout
    runs = {b["name"]: b for b in json.loads(out)["benchmarks"] if b.get("run_type") == "iteration"}
    print_pairs(runs)
    print_scaling(runs)


if __name__ == "__main__":
    main()
