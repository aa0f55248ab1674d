#!/usr/bin/env python3
"""Runs fp_index_bench several whole times and prints the spread.

Usage:
  bench/fp_index_runs.py [--runs 3] [--bench PATH] [-- BENCH-ARGS...]

A goal counts as met when the lowest of the whole runs meets it, so every
figure is given as best .. worst over the runs: per catalog size the p50
and p99 of a lookup through the provider, the matcher's p50 over
print_post and over the flat file with their ratio, and the growth of the
median. The first run builds the catalogs when they are not there yet
(minutes for 10,000 tracks). The runs' outputs are kept as
fp_index_run_<n>.txt beside the benchmark.
"""
import argparse
import os
import re
import subprocess

LOOKUP = re.compile(r"^\s+(\d+)\s+([\d.]+) \|\s+([\d.]+)\s+([\d.]+)\s+([\d.]+) \| (.*)$")
VOTE = re.compile(r"^\s+(\d+) tracks: print_post p50 ([\d.]+) p99 ([\d.]+) \| flat p50 ([\d.]+) p99 ([\d.]+) \| ([\d.]+)x")
GROWTH = re.compile(r"^growth of the median, (\d+) -> (\d+) tracks: ([\d.]+)x")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bench", default=os.path.join(root, "build", "release", "bench", "fp_index_bench"))
    ap.add_argument("rest", nargs="*")
    opts = ap.parse_args()
    figures = {}
    for run in range(1, opts.runs + 1):
        out = subprocess.run([opts.bench] + opts.rest, capture_output=True, text=True, check=True).stdout
        with open(os.path.join(os.path.dirname(opts.bench), f"fp_index_run_{run}.txt"), "w") as f:
            f.write(out)
        for line in out.splitlines():
            m = LOOKUP.match(line)
            if m:
                n = int(m.group(1))
                figures.setdefault(("lookup p50 ms", n), []).append(float(m.group(3)))
                figures.setdefault(("lookup p99 ms", n), []).append(float(m.group(4)))
            m = VOTE.match(line)
            if m:
                n = int(m.group(1))
                figures.setdefault(("matcher print_post p50 ms", n), []).append(float(m.group(2)))
                figures.setdefault(("matcher flat p50 ms", n), []).append(float(m.group(4)))
                figures.setdefault(("flat / print_post", n), []).append(float(m.group(6)))
            m = GROWTH.match(line)
            if m:
                figures.setdefault((f"median growth {m.group(1)} -> {m.group(2)}", 0), []).append(float(m.group(3)))
        print(f"run {run} done", flush=True)
    print(f"\nover {opts.runs} whole runs (best .. worst):")
    for (name, n), values in sorted(figures.items()):
        higher_is_better = name.startswith("flat /")
        best, worst = (max(values), min(values)) if higher_is_better else (min(values), max(values))
        size = f"{n:>6} tracks" if n else " " * 13
        print(f"  {name:<28} {size}  {best:8.2f} .. {worst:8.2f}")


if __name__ == "__main__":
    main()
