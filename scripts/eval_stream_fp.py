#!/usr/bin/env python3
"""Measures how well the stream fingerprint holds up on real music.

Run by hand (not in CI): installs Debian's warzone2100-music and ffmpeg
when missing, cuts excerpts from the soundtrack, changes each one (white
noise at 10 dB and 0 dB SNR, -12 dB gain, a 300-3000 Hz band-pass, MP3 at
64 kbit/s, speed -2 %, +2 % and +5 %, pitch +1 semitone) and prints, per
condition and excerpt length (1, 3, 5 s), the share of the clean excerpt's
pair and triplet hashes that the changed copy gives again at the same
relative time (build/release/engines/dsp/dsp_fp_eval does the counting),
and the same count against an excerpt of other music, the level that
chance alone reaches.
The music is never copied into the repository.

  scripts/eval_stream_fp.py [--tracks N] [--weakbits N]
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile

from eval_music import MUSIC, RAW, duration, ensure_packages, ffmpeg

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LENGTHS = (1, 3, 5)
OFFSETS = (30, 90)

# name, ffmpeg filter (None: no filter), time scale, SNR in dB (None: no noise), MP3 round trip
CONDITIONS = [
    ("clean copy", None, 1.0, None, False),
    ("white noise 10 dB SNR", None, 1.0, 10, False),
    ("white noise 0 dB SNR", None, 1.0, 0, False),
    ("gain -12 dB", "volume=-12dB", 1.0, None, False),
    ("band-pass 300-3000 Hz", "highpass=f=300,highpass=f=300,lowpass=f=3000,lowpass=f=3000", 1.0, None, False),
    ("MP3 64 kbit/s", None, 1.0, None, True),
    ("speed -2 %", "asetrate=44100*0.98,aresample=44100", 0.98, None, False),
    ("speed +2 %", "asetrate=44100*1.02,aresample=44100", 1.02, None, False),
    ("speed +5 %", "asetrate=44100*1.05,aresample=44100", 1.05, None, False),
    ("pitch +1 semitone", "rubberband=pitch=1.059463", 1.0, None, False),
    ("unrelated excerpt (chance level)", "other", 1.0, None, False),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tracks", type=int, default=12)
    ap.add_argument("--weakbits", type=int, default=9, help="print density, 4 to 14")
    opts = ap.parse_args()
    ensure_packages()
    subprocess.run([os.path.join(ROOT, "scripts", "build"), "release", "--target", "dsp_fp_eval"], check=True,
                   stdout=subprocess.DEVNULL)
    tool = os.path.join(ROOT, "build", "release", "engines", "dsp", "dsp_fp_eval")
    tracks = sorted(glob.glob(os.path.join(MUSIC, "**", "*.opus"), recursive=True))[: opts.tracks]
    if not tracks:
        sys.exit("no music found under " + MUSIC)
    work = tempfile.mkdtemp(prefix="eval_stream_fp")
    totals = {}  # (condition, length) -> [pairs found, pairs, triplets found, triplets]
    excerpts = 0
    try:
        for track in tracks:
            length = duration(track)
            for offset in OFFSETS:
                if length < offset + 10:
                    continue
                excerpts += 1
                seg = os.path.join(work, "clean.s16")
                other = os.path.join(work, "other.s16")
                if os.path.exists(seg):
                    shutil.copyfile(seg, other)
                ffmpeg(["-ss", str(offset), "-t", "8", "-i", track] + RAW + [seg])
                for name, filt, scale, snr, mp3 in CONDITIONS:
                    changed = os.path.join(work, "changed.s16")
                    if filt == "other":
                        if not os.path.exists(other):
                            continue
                        shutil.copyfile(other, changed)
                    elif mp3:
                        mp3_path = os.path.join(work, "changed.mp3")
                        ffmpeg(RAW + ["-i", seg, "-c:a", "libmp3lame", "-b:a", "64k", mp3_path])
                        ffmpeg(["-i", mp3_path] + RAW + [changed])
                    elif filt:
                        ffmpeg(RAW + ["-i", seg, "-af", filt] + RAW + [changed])
                    else:
                        shutil.copyfile(seg, changed)
                    for secs in LENGTHS:
                        out = subprocess.run([tool, str(secs), str(scale), "-" if snr is None else str(snr), seg,
                                              changed, str(opts.weakbits)], capture_output=True, text=True,
                                             check=True).stdout.split()
                        counts = [int(out[1]), int(out[2]), int(out[4]), int(out[5])]
                        acc = totals.setdefault((name, secs), [0, 0, 0, 0])
                        for i in range(4):
                            acc[i] += counts[i]
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"{excerpts} excerpts from {len(tracks)} tracks of warzone2100-music, weakbits {opts.weakbits}; share of "
          f"clean hashes found again (pairs / triplets)")
    head = "| condition | " + " | ".join(f"{s} s pairs | {s} s triplets" for s in LENGTHS) + " |"
    print(head)
    print("|" + "---|" * (1 + 2 * len(LENGTHS)))
    for name, *_ in CONDITIONS:
        cells = []
        for secs in LENGTHS:
            pf, pt, tf, tt = totals[(name, secs)]
            cells.append(f"{100.0 * pf / max(pt, 1):.1f} %")
            cells.append(f"{100.0 * tf / max(tt, 1):.1f} %")
        print(f"| {name} | " + " | ".join(cells) + " |")
    pt = sum(v[1] for (n, s), v in totals.items() if n == "clean copy" and s == LENGTHS[-1])
    tt = sum(v[3] for (n, s), v in totals.items() if n == "clean copy" and s == LENGTHS[-1])
    print(f"hashes per {LENGTHS[-1]} s excerpt: {pt / max(excerpts, 1):.0f} pairs, {tt / max(excerpts, 1):.0f} triplets")


if __name__ == "__main__":
    main()
