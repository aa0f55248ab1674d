#!/usr/bin/env python3
"""Runs find_growth_bench several whole times and prints the spread.

Usage:
  bench/growth_runs.py [--runs 3] [--bench PATH] [-- BENCH-ARGS...]
  bench/growth_runs.py --logs run1.txt run2.txt ...   (summarize saved runs)

A goal counts as met when the lowest of the whole runs meets it, so for
every figure the summary gives the best and worst run side by side: the
p50 and p99 of each find kind and size through the provider and through
its bare SQL, bare SQL / provider, the growth of the median from 10,000 to
100,000 albums, the shares answered right and the misspelling split. The
runs' own outputs are kept next to the benchmark (growth_run_<n>.txt).
The misspelled row is held to the bare SQL of the same forgiving search;
the misspelt_as_spelt row sets the same finds beside the correctly spelt
statement, the easier question earlier figures used.
"""
import argparse
import os
import re
import subprocess
import sys

ROW = re.compile(r"^(\w+)\s+(\d+) \|\s+([\d.]+)\s+([\d.]+) \[[^\]]*\]\s+\|\s+([\d.]+)\s+([\d.]+) \|\s+([\d.]+)x")
GROWTH = re.compile(r"^  (\w+)\s+provider\s+([\d.]+)x\s+sql\s+([\d.]+)x\s+sql/provider\s+([\d.]+)x")
SHARE = re.compile(r"^  (\w+)\s+(\d+)\s+provider first\s+([\d.]+) % page\s+([\d.]+) %\s+sql first\s+([\d.]+) % page\s+([\d.]+) %")
MISS = re.compile(r"^\s+(\d+) albums: answered\s+([\d.]+) %\s+p50\s+([\d.]+) p99\s+([\d.]+)\s+\|\s+unanswered p50\s+([\d.]+) p99\s+([\d.]+)")


def parse(text):
    rows, growth, shares, miss = {}, {}, {}, {}
    for line in text.splitlines():
        m = ROW.match(line)
        if m:
            rows[(m.group(1), int(m.group(2)))] = [float(x) for x in m.groups()[2:]]
            continue
        m = GROWTH.match(line)
        if m:
            growth[m.group(1)] = [float(x) for x in m.groups()[1:]]
            continue
        m = SHARE.match(line)
        if m:
            shares[(m.group(1), int(m.group(2)))] = [float(x) for x in m.groups()[2:]]
            continue
        m = MISS.match(line)
        if m:
            miss[int(m.group(1))] = [float(x) for x in m.groups()[1:]]
    return rows, growth, shares, miss


def spread(values, fmt="%.3f"):
    lo, hi = min(values), max(values)
    return (fmt % lo) if lo == hi else (fmt % lo) + "-" + (fmt % hi)


def column(runs, key, index, part, fmt="%.3f"):
    values = [r[part][key][index] for r in runs if key in r[part]]
    return spread(values, fmt) if values else "-"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--bench", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build",
                                                    "release", "bench", "find_growth_bench"))
    ap.add_argument("--logs", nargs="+")
    ap.add_argument("args", nargs="*")
    a = ap.parse_args()
    texts = []
    if a.logs:
        for path in a.logs:
            with open(path, encoding="utf-8") as f:
                texts.append(f.read())
    else:
        if not os.path.exists(a.bench):
            sys.exit("no benchmark at %s: build it with scripts/build release --target find_growth_bench" % a.bench)
        for n in range(1, a.runs + 1):
            print("run %d of %d ..." % (n, a.runs), file=sys.stderr, flush=True)
            out = subprocess.run([a.bench] + a.args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            log = os.path.join(os.path.dirname(a.bench), "growth_run_%d.txt" % n)
            with open(log, "w", encoding="utf-8") as f:
                f.write(out.stdout)
            if out.returncode != 0:
                sys.exit("run %d failed (%d), see %s" % (n, out.returncode, log))
            texts.append(out.stdout)
    runs = [dict(zip(("rows", "growth", "shares", "miss"), parse(t))) for t in texts]
    print("Spread over %d whole runs (lowest-highest run; ms):" % len(runs))
    print("%-17s %7s | %-15s %-15s | %-15s %-15s | %s" % ("kind", "albums", "provider p50", "p99", "sql p50", "p99",
                                                         "sql/provider"))
    keys = list(runs[0]["rows"])
    for key in keys:
        print("%-17s %7d | %-15s %-15s | %-15s %-15s | %s" % (key[0], key[1], column(runs, key, 0, "rows"),
                                                             column(runs, key, 1, "rows"), column(runs, key, 2, "rows"),
                                                             column(runs, key, 3, "rows"),
                                                             column(runs, key, 4, "rows", "%.2fx")))
    print("\nGrowth of the median 10k -> 100k (goal <= 2x), sql/provider at 100k (goal >= 0.67x):")
    for kind in [k for k in runs[0]["growth"]]:
        print("  %-17s provider %-13s sql %-13s sql/provider %s" % (kind, column(runs, kind, 0, "growth", "%.2fx"),
                                                                  column(runs, kind, 1, "growth", "%.2fx"),
                                                                  column(runs, kind, 2, "growth", "%.2fx")))
    print("\nRight answers, provider (first / on the first page), sql beside:")
    for key in [k for k in runs[0]["shares"]]:
        print("  %-13s %7d  first %-11s page %-11s | sql first %-11s page %s" % (
            key[0], key[1], column(runs, key, 0, "shares", "%.1f%%"), column(runs, key, 1, "shares", "%.1f%%"),
            column(runs, key, 2, "shares", "%.1f%%"), column(runs, key, 3, "shares", "%.1f%%")))
    print("\nMisspellings: answered share; p50 / p99 of the answered and of the unanswered:")
    for n in sorted(runs[0]["miss"]):
        print("  %7d albums: answered %s  answered p50 %s p99 %s | unanswered p50 %s p99 %s" % (
            n, column(runs, n, 0, "miss", "%.1f%%"), column(runs, n, 1, "miss"), column(runs, n, 2, "miss"),
            column(runs, n, 3, "miss"), column(runs, n, 4, "miss")))


if __name__ == "__main__":
    main()
