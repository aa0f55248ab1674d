#!/usr/bin/env python3
"""Writes a large synthetic catalog in the local catalog JSON format.

Usage: catalog_gen.py [--albums N] [--seed S] [--shape skewed|uniform]
                      [--numbered-artists] OUT.json

Every album gets 1 to 3 discs of 4 to 16 tracks with random durations
(2 to 7 minutes) and a pregap of 150 to 182 frames, and identifiers unique
in the file. The same arguments give the same file.

The default shape, "skewed", is drawn to look like a real catalog:

- albums per artist follow a power law (Pareto, alpha 1.5, truncated at
  2 % of the catalog): most artists have one to three albums, a few have
  hundreds (at 100,000 albums some 35 artists have 100 or more, the
  largest about a thousand; at 10,000 the largest about two hundred);
  albums of one artist are spread through the file, not in a block;
- title words follow Zipf's law over a vocabulary that starts with the
  words real titles share ("love", "live", "night", "heart", "remastered",
  ...), goes on through words of several scripts and ends in a long tail
  of invented words; about 9 % of the titles carry a suffix such as
  "(Live)" or "(Remastered)";
- artist names are one to three of those words, the name of every fourth
  artist a single common word ("Ghost"), so that many names contain
  another artist's whole name; about 3 % are numbered ("Artist 12",
  "Unit 7"); every name is unique in the file;
- about 5 % of the albums are compilations: album artist "Various
  Artists", compilation true, every track with an artist of its own drawn
  from the popular artists;
- about one album in five has a lyric for one of its tracks (title and
  artist of that track, 40 to 90 words of a Zipf-drawn lyric vocabulary).

"--shape uniform" writes the older even shape instead: about eight albums
per artist at any size, title words drawn evenly from 50 words, artist
names of those words and an invented word of their own ("Rain Ember
Dovaleno"), no compilations, no lyrics. --numbered-artists then ends every
name with a number instead ("Rain Ember 1009"), the worst case for text
searches (the discs are the same either way); with the skewed shape it
numbers every artist ("Artist 1009" style).

With 100,000 albums the skewed file holds about 1,100,000 tracks. The
benchmarks read what they need to check their answers (titles, artists,
compilations, TOCs, lyrics) back from the imported catalog, which holds
exactly what this file says.
"""
import argparse
import bisect
import itertools
import json
import random

# ---- the uniform shape ---------------------------------------------------------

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


def discs_of(rng, track_id, title_of):
    """One album's discs; returns (discs, last track id)."""
    discs = []
    for _ in range(1 if rng.random() < 0.9 else rng.randint(2, 3)):
        count = rng.randint(4, 16)
        offsets = [rng.randint(150, 182)]
        for _ in range(count):
            offsets.append(offsets[-1] + rng.randint(120, 420) * 75 + rng.randint(0, 74))
        tracks = []
        for _ in range(count):
            track_id += 1
            tracks.append({"title": title_of(), "qeuid": "0a000000%08X" % track_id, "tui": str(track_id)})
        discs.append({"toc": offsets, "tracks": tracks})
    return discs, track_id


def write_uniform(args, f):
    rng = random.Random(args.seed)
    # Invented names draw from a generator of their own: the rest of the
    # file comes out the same either way.
    names = random.Random(args.seed + 1)
    artists = max(1, args.albums // 8)
    track_id = 0
    f.write('{"format": "quelt-local-catalog", "version": 1,\n "contributors": [\n')
    for a in range(artists):
        suffix = "%d" % a if args.numbered_artists else invented(names)
        c = {"id": "A%07d" % a, "name": words(rng, 1, 3).title() + " " + suffix,
             "qeuid": "05000000%08X" % (a + 1)}
        f.write((",\n" if a else "") + json.dumps(c, ensure_ascii=False))
    f.write('\n ],\n "albums": [\n')
    for n in range(args.albums):
        discs, track_id = discs_of(rng, track_id, lambda: words(rng, 1, 4))
        album = {"qeuid": "01000000%08X" % (n + 1), "tui": str(10000000 + n), "tui_tag": "T%X" % n,
                 "title": words(rng, 1, 4), "artist": "A%07d" % rng.randrange(artists),
                 "year": rng.randint(1950, 2025), "discs": discs}
        f.write((",\n" if n else "") + json.dumps(album, ensure_ascii=False))
    f.write("\n ]\n}\n")


# ---- the skewed shape ----------------------------------------------------------

# Words real album and song titles share most, most common first: the head
# of the Zipf vocabulary.
COMMON = [
    "love", "live", "night", "heart", "time", "world", "life", "day", "home", "blue",
    "dream", "remastered", "greatest", "hits", "best", "music", "song", "songs", "fire", "dance",
    "soul", "sun", "light", "star", "rain", "summer", "road", "city", "girl", "gold",
    "black", "white", "red", "moon", "sky", "way", "rock", "high", "wild", "deep",
    "edition", "deluxe", "sweet", "river", "ghost", "paradise", "angel", "forever", "midnight", "shadow",
    "morning", "winter", "story", "electric", "fall", "heaven", "lost", "free", "young", "run",
    "good", "dark", "american", "kings", "queen", "letters", "silver", "ocean", "mountain", "stone",
    "eyes", "hand", "fever", "echo", "glass", "storm", "wind", "memory", "stars", "lonely",
    "tonight", "sound", "harbour", "lantern", "ember", "copper", "window", "ferry", "north", "salt",
]

# Words of the other scripts and languages the catalog holds.
FOREIGN = [
    "café", "crème", "marée", "été", "mouette", "phare", "brume", "nuit", "señal", "canción",
    "corazón", "amor", "noche", "fuego", "liebe", "nacht", "straße", "nordlys", "færge", "havn",
    "ночь", "город", "метро", "снег", "ветер", "любовь", "звезда", "θάλασσα", "φάρος", "μελτέμι",
    "αγάπη", "さくら", "ひかり", "かげ", "よる", "ゆめ", "夜曲", "臺北", "淡水", "雨港", "月光", "愛",
]

# Lyrics: a vocabulary of their own, common words first.
LYRIC_COMMON = [
    "i", "you", "love", "baby", "know", "night", "heart", "never", "time", "want",
    "feel", "come", "down", "way", "go", "tonight", "light", "eyes", "hold", "home",
    "dream", "fire", "burning", "low", "rain", "falling", "dance", "alone", "forever", "tell",
    "need", "run", "stay", "again", "morning", "blue", "sky", "shine", "world", "free",
]

SUFFIXES = ["(Live)", "(Remastered)", "(Deluxe Edition)", "(Live at the Harbour)", "(Remastered 2011)"]
NUMBERED = ["Artist", "Band", "Project", "Unit", "Group", "Ensemble"]


class Zipf:
    """Draws items by Zipf's law, item of rank r (from 1) with weight
    1 / (r + q)^s: q flattens the head a little, as in real word counts
    (Zipf-Mandelbrot)."""

    def __init__(self, items, s, q=0.0):
        self.items = items
        self.cumulative = list(itertools.accumulate(1.0 / (r + 1 + q) ** s for r in range(len(items))))

    def draw(self, rng):
        return self.items[bisect.bisect_left(self.cumulative, rng.random() * self.cumulative[-1])]


def invented_words(seed, n):
    """n distinct invented lower-case words, the same for a seed."""
    rng = random.Random(seed)
    seen, out = set(), []
    while len(out) < n:
        w = "".join(rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4)))
        if w not in seen and w not in COMMON:
            seen.add(w)
            out.append(w)
    return out


def album_counts(rng, albums):
    """Albums per artist: Pareto-drawn counts, in a random order, summing to `albums`."""
    counts, total = [], 0
    cap = max(1, albums // 50)
    while total < albums:
        c = int(rng.paretovariate(1.5))
        while c > cap:
            c = int(rng.paretovariate(1.5))
        c = min(c, albums - total)
        counts.append(c)
        total += c
    return counts


def title_case(text):
    return " ".join(w[:1].upper() + w[1:] for w in text.split(" "))


def write_skewed(args, f):
    rng = random.Random(args.seed)
    vocabulary = Zipf(COMMON + FOREIGN + invented_words(args.seed + 7, 20000), 1.0, 2.7)
    lyric_words = Zipf(LYRIC_COMMON + COMMON + invented_words(args.seed + 11, 5000), 1.0, 2.7)

    def text(lo, hi):
        return title_case(" ".join(vocabulary.draw(rng) for _ in range(rng.randint(lo, hi))))

    counts = album_counts(rng, args.albums)
    # Contributor 0 is "Various Artists"; artist k (from 1) has counts[k-1]
    # albums of its own.
    names, seen = ["Various Artists"], {"various artists"}
    for k in range(1, len(counts) + 1):
        while True:
            if args.numbered_artists or rng.random() < 0.03:
                name = "%s %d" % (rng.choice(NUMBERED), rng.randint(1, 3 * len(counts)))
            elif rng.random() < 0.25:
                name = text(1, 1)
            else:
                name = text(1, 3)
                if rng.random() < 0.15:
                    name = "The " + name
            if name.lower() not in seen:
                break
        seen.add(name.lower())
        names.append(name)
    f.write('{"format": "quelt-local-catalog", "version": 1,\n "contributors": [\n')
    for a, name in enumerate(names):
        c = {"id": "A%07d" % a, "name": name, "qeuid": "05000000%08X" % (a + 1)}
        f.write((",\n" if a else "") + json.dumps(c, ensure_ascii=False))
    f.write('\n ],\n "albums": [\n')
    # Owners of the albums in a shuffled order; compilations (about 5 %)
    # are added on top and take the place of the owner's album.
    owners = [k for k, c in enumerate(counts, start=1) for _ in range(c)]
    rng.shuffle(owners)
    # Track artists of compilations: popular artists more often.
    popular = Zipf(sorted(range(1, len(counts) + 1), key=lambda k: -counts[k - 1]), 0.8)
    track_id = 0
    lyrics = []
    for n, owner in enumerate(owners):
        compilation = rng.random() < 0.05
        title = text(1, 4)
        if compilation:
            title = rng.choice([title, title + " Hits", "Best of " + title, title + " Vol. %d" % rng.randint(1, 12)])
        elif rng.random() < 0.09:
            title = title + " " + rng.choice(SUFFIXES)
        discs, track_id = discs_of(rng, track_id, lambda: text(1, 4))
        if compilation:
            for d in discs:
                for t in d["tracks"]:
                    t["artist"] = "A%07d" % popular.draw(rng)
        album = {"qeuid": "01000000%08X" % (n + 1), "tui": str(10000000 + n), "tui_tag": "T%X" % n,
                 "title": title, "artist": "A%07d" % (0 if compilation else owner),
                 "year": rng.randint(1950, 2025), "discs": discs}
        if compilation:
            album["compilation"] = True
        f.write((",\n" if n else "") + json.dumps(album, ensure_ascii=False))
        if rng.random() < 0.2:
            tracks = [t for d in discs for t in d["tracks"]]
            t = rng.choice(tracks)
            body = " ".join(lyric_words.draw(rng) for _ in range(rng.randint(40, 90)))
            lyrics.append({"qeuid": "03000000%08X" % (len(lyrics) + 1), "title": t["title"],
                           "artist": t.get("artist", album["artist"]), "text": body.capitalize(),
                           "track": t["qeuid"]})
    f.write('\n ],\n "lyrics": [\n')
    for i, lyric in enumerate(lyrics):
        f.write((",\n" if i else "") + json.dumps(lyric, ensure_ascii=False))
    f.write("\n ]\n}\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--albums", type=int, default=100000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--shape", choices=["skewed", "uniform"], default="skewed")
    ap.add_argument("--numbered-artists", action="store_true")
    ap.add_argument("out")
    args = ap.parse_args()
    if args.albums < 1:
        ap.error("--albums must be at least 1")
    with open(args.out, "w", encoding="utf-8") as f:
        (write_skewed if args.shape == "skewed" else write_uniform)(args, f)


if __name__ == "__main__":
    main()
