#!/usr/bin/env python3
"""Writes a large synthetic catalog in the local catalog JSON format.

Usage: catalog_gen.py [--albums N] [--seed S] OUT.json

Every album gets 1 to 3 discs of 4 to 16 tracks with random durations
(2 to 7 minutes) and a pregap of 150 to 182 frames, a title made of words
from a few scripts, and identifiers unique in the file. Artist names are
one to three of those words and an invented word of their own ("Rain Ember
Dovaleno"), so that, as in a real catalog, an artist's name tells it apart;
--numbered-artists ends them with a number instead ("Rain Ember 1009"),
which the index folds into words shared by most names. With the default
100,000 albums the file holds about 1,000,000 tracks. The same seed gives
the same file, and the same discs whatever the naming.
"""
import argparse
import json
import random

WORDS = [
    "harbour", "light", "salt", "window", "north", "quay", "rain", "ferry", "morning", "copper",
    "wire", "dock", "river", "stone", "ember", "lantern", "winter", "summer", "glass", "echo",
    "café", "crème", "marée", "été", "mouette", "phare", "brume", "nuit", "señal", "canción",
    "ночь", "город", "метро", "снег", "ветер", "θάλασσα", "φάρος", "μελτέμι", "さくら", "ひかり",
    "かげ", "よる", "夜曲", "臺北", "淡水", "雨港", "nordlys", "færge", "havn", "straße",
]


SYLLABLES = [c + v for c in "bdfgklmnprstvz" for v in "aeiou"]


def words(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def invented(rng):
    return "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(3, 4))).capitalize()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--albums", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--numbered-artists", action="store_true")
    ap.add_argument("out")
    args = ap.parse_args()
    rng = random.Random(args.seed)
    # Invented names draw from a generator of their own: the rest of the
    # file comes out the same either way.
    names = random.Random(args.seed + 1)
    artists = max(1, args.albums // 8)
    track_id = 0
    with open(args.out, "w", encoding="utf-8") as f:
        f.write('{"format": "quelt-local-catalog", "version": 1,\n "contributors": [\n')
        for a in range(artists):
            suffix = "%d" % a if args.numbered_artists else invented(names)
            c = {"id": "A%07d" % a, "name": words(rng, 1, 3).title() + " " + suffix,
                 "qeuid": "05000000%08X" % (a + 1)}
            f.write((",\n" if a else "") + json.dumps(c, ensure_ascii=False))
        f.write('\n ],\n "albums": [\n')
        for n in range(args.albums):
            discs = []
            for _ in range(1 if rng.random() < 0.9 else rng.randint(2, 3)):
                count = rng.randint(4, 16)
                offsets = [rng.randint(150, 182)]
                for _ in range(count):
                    offsets.append(offsets[-1] + rng.randint(120, 420) * 75 + rng.randint(0, 74))
                tracks = []
                for _ in range(count):
                    track_id += 1
                    tracks.append({"title": words(rng, 1, 4), "qeuid": "0a000000%08X" % track_id,
                                   "tui": str(track_id)})
                discs.append({"toc": offsets, "tracks": tracks})
            album = {"qeuid": "01000000%08X" % (n + 1), "tui": str(10000000 + n), "tui_tag": "T%X" % n,
                     "title": words(rng, 1, 4), "artist": "A%07d" % rng.randrange(artists),
                     "year": rng.randint(1950, 2025), "discs": discs}
            f.write((",\n" if n else "") + json.dumps(album, ensure_ascii=False))
        f.write("\n ]\n}\n")


if __name__ == "__main__":
    main()
