#!/usr/bin/env python3
"""Writes the synthetic audio the tool tests use: notes with sharp onsets.

    gen_tool_audio.py OUT [--seconds S] [--rate HZ] [--channels N]
                          [--bits 8|16|32] [--raw] [--silence S] [--seed N]

Each note is a fundamental with three harmonics under a fast attack and an
exponential decay, four notes a second at pitches drawn from a fixed seed,
so the audio has the onsets and spectral peaks that fingerprints are built
from, and the same arguments give the same bytes. --silence puts that many
seconds of digital silence first. OUT is a WAV file, or raw interleaved
little-endian PCM with --raw (8-bit unsigned, 16- and 32-bit signed).
"""
import argparse
import array
import math
import random
import struct
import sys
import wave


def samples(seconds, rate, silence, seed):
    """The mono signal in [-1, 1) as a list of floats."""
    rng = random.Random(seed)
    count = int(seconds * rate)
    out = [0.0] * count
    lead = int(silence * rate)
    note = max(1, rate // 4)
    for start in range(lead, count, note):
        freq = 220.0 * 2 ** (rng.randrange(0, 24) / 12.0)
        end = min(count, start + note)
        attack = max(1, int(0.005 * rate))
        for i in range(start, end):
            t = (i - start) / rate
            env = min(1.0, (i - start) / attack) * math.exp(-6.0 * t)
            w = 2 * math.pi * freq * t
            out[i] = 0.5 * env * (math.sin(w) + 0.5 * math.sin(2 * w) + 0.25 * math.sin(3 * w)
                                  + 0.12 * math.sin(4 * w)) / 1.87
    return out


def encode(signal, bits, channels):
    """Interleaved little-endian PCM bytes; the second channel is the first
    at 0.8 of its level."""
    if bits == 8:
        data = bytearray()
        for v in signal:
            for c in range(channels):
                data.append(max(0, min(255, int(round(128 + (v if c == 0 else 0.8 * v) * 127)))))
        return bytes(data)
    code = {16: "h", 32: "i"}[bits]
    scale = {16: 32767, 32: 2147483647}[bits]
    values = array.array(code)
    for v in signal:
        for c in range(channels):
            values.append(int((v if c == 0 else 0.8 * v) * scale))
    if sys.byteorder != "little":
        values.byteswap()
    return values.tobytes()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out")
    parser.add_argument("--seconds", type=float, default=8.0)
    parser.add_argument("--rate", type=int, default=44100)
    parser.add_argument("--channels", type=int, choices=(1, 2), default=2)
    parser.add_argument("--bits", type=int, choices=(8, 16, 32), default=16)
    parser.add_argument("--raw", action="store_true")
    parser.add_argument("--silence", type=float, default=0.0)
    parser.add_argument("--seed", type=int, default=15)
    args = parser.parse_args()
    data = encode(samples(args.seconds, args.rate, args.silence, args.seed), args.bits, args.channels)
    if args.raw:
        with open(args.out, "wb") as f:
            f.write(data)
        return
    with wave.open(args.out, "wb") as w:
        w.setnchannels(args.channels)
        w.setsampwidth(args.bits // 8)
        w.setframerate(args.rate)
        w.writeframes(data)


if __name__ == "__main__":
    main()
