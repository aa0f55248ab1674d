#!/usr/bin/env python3
"""Measures identification from audio on real music.

Run by hand (not in CI): installs Debian's warzone2100-music and ffmpeg
when missing, builds a catalog of most of the soundtrack's tracks (both
print kinds, through build/release/providers/fp_identify_eval), holds the
rest out, and identifies excerpts at random positions of 1, 3, 5 and 10 s
of catalog tracks and of held-out tracks under each condition. A hit is
the right track with the reported start within 0.5 s; any match for a
held-out excerpt is a false accept. Prints recall@1 and false accepts per
cell, the latency spread, the index size per hour and the print speed.
The music is never copied into the repository.

  scripts/eval_identify.py [--per-track N] [--held-out N] [--held-out-per-track N]
                           [--kind stream|file] [--seed N] [--keep-audio]
"""
import argparse
import glob
import json
import os
import random
import sqlite3
import subprocess
import sys
import tempfile

from eval_music import MUSIC, RAW, duration, ensure_packages, ffmpeg

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LENGTHS = (1, 3, 5, 10)
ALBUM = "0100000000000E01"

# name, ffmpeg filter (None: none), speed (how much faster), SNR in dB (None: none), MP3 round trip
CONDITIONS = [
    ("clean", None, 1.0, None, False),
    ("noise 10 dB", None, 1.0, 10, False),
    ("noise 0 dB", None, 1.0, 0, False),
    ("gain -12 dB", "volume=-12dB", 1.0, None, False),
    ("band-pass 300-3000", "highpass=f=300,highpass=f=300,lowpass=f=3000,lowpass=f=3000", 1.0, None, False),
    ("MP3 64k", None, 1.0, None, True),
    ("speed -2 %", "asetrate=44100*0.98,aresample=44100", 0.98, None, False),
    ("speed +2 %", "asetrate=44100*1.02,aresample=44100", 1.02, None, False),
    ("speed +5 %", "asetrate=44100*1.05,aresample=44100", 1.05, None, False),
    ("pitch +1 st", "rubberband=pitch=1.059463", 1.0, None, False),
]


def catalog_json(tracks):
    offsets, at = [150], 150
    for _, secs in tracks:
        at += int(secs * 75)
        offsets.append(at)
    return {"format": "quelt-local-catalog", "version": 1,
            "contributors": [{"id": "WZ", "name": "Warzone 2100 Project"}],
            "albums": [{"qeuid": ALBUM, "title": "Warzone 2100 soundtrack", "artist": "WZ",
                        "discs": [{"toc": offsets, "tracks": [
                            {"title": os.path.basename(p), "duration_ms": int(s * 1000)} for p, s in tracks]}]}]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--per-track", type=int, default=2, help="excerpt positions per track")
    ap.add_argument("--held-out", type=int, default=8, help="tracks kept out of the catalog")
    ap.add_argument("--held-out-per-track", type=int, default=None,
                    help="excerpt positions per held-out track (default: --per-track); more of them measure "
                         "false accepts more finely")
    ap.add_argument("--kind", default="stream", choices=("stream", "file"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep-audio", action="store_true", help="keep the excerpts' audio in the work folder")
    opts = ap.parse_args()
    ensure_packages()
    subprocess.run([os.path.join(ROOT, "scripts", "build"), "release", "--target", "fp_identify_eval",
                    "--target", "trackfind"], check=True, stdout=subprocess.DEVNULL)
    tool = os.path.join(ROOT, "build", "release", "providers", "fp_identify_eval")
    trackfind = os.path.join(ROOT, "build", "release", "tools", "trackfind")
    files = sorted(glob.glob(os.path.join(MUSIC, "**", "*.opus"), recursive=True))
    rng = random.Random(opts.seed)
    rng.shuffle(files)
    held, kept = files[: opts.held_out], files[opts.held_out:]
    # The soundtrack holds some pieces twice ("menu.opus" and an album's
    # "menu_enhanced.opus"): a held-out copy of a catalog piece is no
    # unknown recording, so it is left out.
    names = {os.path.basename(k) for k in kept}
    held = [p for p in held if os.path.basename(p).replace(".opus", "_enhanced.opus") not in names
            and os.path.basename(p).replace("_enhanced", "") not in names]
    kept = [(p, duration(p)) for p in kept]
    work = tempfile.mkdtemp(prefix="eval_identify")
    db = os.path.join(work, "catalog.db")
    with open(os.path.join(work, "catalog.json"), "w") as f:
        json.dump(catalog_json(kept), f)
    subprocess.run([trackfind, "--catalog", db, "catalog", "import", os.path.join(work, "catalog.json")], check=True,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(work, "tracks.txt"), "w") as f:
        for i, (p, _) in enumerate(kept):
            f.write(f"{ALBUM} {i + 1} {p}\n")
    built = subprocess.run([tool, "build", db, os.path.join(work, "tracks.txt")], check=True, capture_output=True,
                           text=True).stdout.split()
    hours = float(built[3]) / 3600
    con = sqlite3.connect(db)
    pages = {name: n for name, n in con.execute(
        "SELECT name, sum(pgsize) FROM dbstat WHERE name IN ('print_post', 'print_item', 'track_print')"
        " GROUP BY name")} if has_dbstat(con) else {}
    con.close()

    queries, expect = [], {}
    qid = 0
    sources = [(p, i + 1, s) for i, (p, s) in enumerate(kept)] + [(p, 0, duration(p)) for p in held]
    for path, number, secs in sources:
        per_track = opts.per_track if number or opts.held_out_per_track is None else opts.held_out_per_track
        for _ in range(per_track):
            if secs < 30:
                continue
            start = rng.uniform(5, min(secs, 120 if opts.kind == "file" else secs) - 15)
            seg = os.path.join(work, f"seg{qid}.s16")
            ffmpeg(["-ss", f"{start:.3f}", "-t", "14", "-i", path] + RAW + [seg])
            for name, filt, speed, snr, mp3 in CONDITIONS:
                out = os.path.join(work, f"q{qid}_{CONDITIONS.index((name, filt, speed, snr, mp3))}.s16")
                if mp3:
                    ffmpeg(RAW + ["-i", seg, "-c:a", "libmp3lame", "-b:a", "64k", out + ".mp3"])
                    ffmpeg(["-i", out + ".mp3"] + RAW + [out])
                elif filt:
                    ffmpeg(RAW + ["-i", seg, "-af", filt] + RAW + [out])
                else:
                    out = seg
                for length in LENGTHS:
                    cut = f"{out}.{length}"
                    with open(out, "rb") as src, open(cut, "wb") as dst:
                        dst.write(src.read(int(length * 44100) * 4))
                    key = f"{qid}:{CONDITIONS.index((name, filt, speed, snr, mp3))}:{length}"
                    queries.append(f"{key} {opts.kind} {'-' if snr is None else snr} {cut}\n")
                    expect[key] = (number, start * 1000, name, length)
            qid += 1
    with open(os.path.join(work, "queries.txt"), "w") as f:
        f.writelines(queries)
    lines = subprocess.run([tool, "query", db, os.path.join(work, "queries.txt")], check=True, capture_output=True,
                           text=True).stdout.splitlines()
    # The excerpts take about 5 GB at 10 held-out excerpts a track; the
    # catalog and the query list stay for a rerun of the queries.
    if not opts.keep_audio:
        for name in os.listdir(work):
            if name.startswith(("seg", "q")) and name != "queries.txt":
                os.remove(os.path.join(work, name))
    cells, latency = {}, []
    for line in lines:
        key, track, pos, strength, us = line.split()
        number, start_ms, name, length = expect[key]
        cell = cells.setdefault((name, length), [0, 0, 0, 0])  # hits, known, false accepts, unknown
        latency.append(int(us))
        if number:
            cell[1] += 1
            if int(track) == number and abs(int(pos) - start_ms) <= 500:
                cell[0] += 1
        else:
            cell[3] += 1
            if int(track) != 0:
                cell[2] += 1
    print(f"{len(kept)} catalog tracks ({hours:.2f} h), {len(held)} held out; kind {opts.kind}; "
          f"print {built[5]} ms, store {built[7]} ms")
    if pages:
        print("index bytes per hour: " + ", ".join(f"{k} {v / hours / 1e6:.2f} MB" for k, v in pages.items()))
    print("| condition | " + " | ".join(f"{n} s recall | {n} s false" for n in LENGTHS) + " |")
    print("|" + "---|" * (1 + 2 * len(LENGTHS)))
    for name, *_ in CONDITIONS:
        row = []
        for n in LENGTHS:
            h, k, fa, u = cells.get((name, n), [0, 0, 0, 0])
            row.append(f"{100.0 * h / max(k, 1):.0f} % ({h}/{k})")
            row.append(f"{fa}/{u}")
        print(f"| {name} | " + " | ".join(row) + " |")
    latency.sort()
    if latency:
        print(f"latency per lookup: p50 {latency[len(latency) // 2] / 1000:.2f} ms, "
              f"p99 {latency[int(len(latency) * 0.99)] / 1000:.2f} ms, max {latency[-1] / 1000:.2f} ms "
              f"over {len(latency)} lookups")
    print(f"work files in {work}")


def has_dbstat(con):
    try:
        con.execute("SELECT 1 FROM dbstat LIMIT 1")
        return True
    except sqlite3.Error:
        return False


if __name__ == "__main__":
    main()
