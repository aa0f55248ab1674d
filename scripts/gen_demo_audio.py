#!/usr/bin/env python3
"""Writes the demo's music: three short pieces, synthesized.

    gen_demo_audio.py OUTDIR

Writes OUTDIR/"Lantern Sketches"/NN.wav, 20 s each, 22050 Hz 16-bit mono,
tagged in RIFF INFO chunks (title, artist, album, track) so that
`trackfind catalog add-audio` files them as one album. Each piece is a
melody over a bass line and a two-chord pattern with a ticking hi-hat, at
its own tempo, key and scale, from a fixed seed. Pieces written by this
very script (OUTDIR/.made-by holds a hash of it) are kept, so reruns
cost nothing.
"""
import array
import hashlib
import math
import os
import random
import struct
import sys

RATE = 22050
SECONDS = 20
ALBUM = "Lantern Sketches"
ARTIST = "The Quelt Demo Ensemble"
# title, beats per minute, root (MIDI note), scale steps, seed
PIECES = [
    ("Harbour at Dawn", 96, 57, (0, 2, 4, 7, 9), 11),
    ("Copper Kites", 132, 62, (0, 2, 3, 5, 7, 8, 10), 23),
    ("Night Ferry Waltz", 84, 52, (0, 3, 5, 7, 10), 37),
]


def midi(note):
    return 440.0 * 2 ** ((note - 69) / 12.0)


def add_tone(out, start, length, freq, level, decay, harmonics):
    """Adds a plucked tone: fast attack, exponential decay."""
    end = min(len(out), start + length)
    attack = int(0.004 * RATE)
    w = 2 * math.pi * freq / RATE
    for i in range(start, end):
        n = i - start
        env = level * min(1.0, n / attack) * math.exp(-decay * n / RATE)
        s = 0.0
        for k, a in harmonics:
            s += a * math.sin(k * w * n)
        out[i] += env * s


def add_tick(out, start, rng, level):
    """A short burst of noise: the hi-hat."""
    for n in range(int(0.03 * RATE)):
        i = start + n
        if i >= len(out):
            break
        out[i] += level * (rng.random() * 2 - 1) * math.exp(-160.0 * n / RATE)


def piece(bpm, root, scale, seed):
    rng = random.Random(seed)
    out = [0.0] * (RATE * SECONDS)
    beat = int(RATE * 60 / bpm)
    steps = [root + 12 * o + s for o in (0, 1) for s in scale]
    chords = [(0, 4, 7), (5, 9, 12)] if len(scale) == 5 else [(0, 3, 7), (-2, 2, 5)]
    note = rng.randrange(len(steps))
    for b, start in enumerate(range(0, len(out), beat)):
        chord = chords[(b // 4) % 2]
        if b % 2 == 0:
            add_tone(out, start, 2 * beat, midi(root - 12 + chord[0]), 0.30, 3.0, ((1, 1.0), (2, 0.3)))
        if b % 4 == 0:
            for c in chord:
                add_tone(out, start, 4 * beat, midi(root + c), 0.07, 1.5, ((1, 1.0), (3, 0.2)))
        add_tick(out, start + beat // 2, rng, 0.05)
        # The melody walks the scale, with a leap now and then, in eighths.
        for half in (0, 1):
            if rng.random() < 0.8:
                note = max(0, min(len(steps) - 1, note + rng.choice((-2, -1, -1, 1, 1, 2, 4, -4))))
                add_tone(out, start + half * beat // 2, beat, midi(steps[note] + 12), 0.22, 5.0,
                         ((1, 1.0), (2, 0.5), (3, 0.25), (4, 0.1)))
    peak = max(abs(v) for v in out) or 1.0
    return array.array("h", (int(round(v / peak * 0.8 * 32767)) for v in out))


def info_chunk(title, track):
    """A LIST/INFO chunk: title, artist, album and track number."""
    body = b"INFO"
    for key, text in (("INAM", title), ("IART", ARTIST), ("IPRD", ALBUM), ("IPRT", str(track)),
                      ("ITRK", str(track))):
        data = text.encode("utf-8") + b"\0"
        if len(data) % 2:
            data += b"\0"
        body += key.encode() + struct.pack("<I", len(data)) + data
    return b"LIST" + struct.pack("<I", len(body)) + body


def wav_bytes(samples, title, track):
    if sys.byteorder != "little":
        samples.byteswap()
    data = samples.tobytes()
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    info = info_chunk(title, track)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + info + b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_demo_audio.py OUTDIR")
    folder = os.path.join(sys.argv[1], ALBUM)
    stamp = os.path.join(sys.argv[1], ".made-by")
    with open(os.path.abspath(__file__), "rb") as f:
        made_by = hashlib.sha256(f.read()).hexdigest()
    paths = [os.path.join(folder, "%02d.wav" % track) for track in range(1, len(PIECES) + 1)]
    if os.path.exists(stamp) and all(os.path.exists(p) for p in paths):
        with open(stamp) as f:
            if f.read().strip() == made_by:
                return
    os.makedirs(folder, exist_ok=True)
    for track, (title, bpm, root, scale, seed) in enumerate(PIECES, 1):
        data = wav_bytes(piece(bpm, root, scale, seed), title, track)
        with open(paths[track - 1] + ".part", "wb") as f:
            f.write(data)
        os.replace(paths[track - 1] + ".part", paths[track - 1])
    with open(stamp, "w") as f:
        f.write(made_by + "\n")


if __name__ == "__main__":
    main()
