#!/usr/bin/env python3
"""Writes a corpus of song titles and artist names in mixed scripts, one per
line, for the text normalizer benchmark.

Usage: gen_title_corpus.py --output FILE [--megabytes N] [--seed S]
The corpus is deterministic for a given seed and size. It is generated into
a build directory and never committed.
"""

import argparse
import random
import sys

LATIN = ("love night heart dance dream fire rain summer blue girl baby time world "
         "light soul road home star sweet angel magic river shadow moon city wild "
         "golden forever crazy tonight harbour coins dogs cats kings queens roses "
         "Amour Fjörd Café Señorita Über Mädchen Noël Ça Naïve Øresund Łódź Straße "
         "Œuvre Ærø Ýr Þór São Coração Canción Corazón Niño Émilie Garçon Ångström "
         "Dvořák Šťastný Ğüzel İstanbul Ħaġar Ŋoma").split()
CYRILLIC = "Любовь Ночь Сердце Ёлка Йошкар Звезда Песня Жизнь Україна Їжак Ґанок Қазақ Ўзбек".split()
GREEK = "Αγάπη Νύχτα Καρδιά Θάλασσα Ήλιος Ψυχή Όνειρο Ϊστορία ζωής".split()
ARMENIAN = "Սեր Երգ Գիշեր Արև".split()
KANA = "さくら ありがとう こころ ｶﾞﾝﾀﾞﾑ ﾊﾟﾗﾀﾞｲｽ サクラ ラーメン ヴァイオリン カ゛ ス\u309d".split()
HAN = "愛 夢 時間 門 漢字 東風 聽見 說話 紅樓 三 七 九".split()
FULLWIDTH = "ＡＢＣ １２３ Ｌｏｖｅ ＤＪ ＰＯＰ".split()
OTHER = "שלום مرحبا नमस्ते 사랑 สวัสดี".split()
STOP = "The the A an and of de la el los le les di il das und het y e".split()
ROMAN = "I II III IV V VI VII VIII IX X XI XII XX XXI".split()
PUNCT = [" & ", " - ", "/", ", ", ". ", "'", "’", "!", "?", " (", ") ", " * ", " $", " %", " feat. ",
         "…", "「", "」", "・", " · ", " – ", " — ", "“", "”"]
FORMS = ["Remix", "Live", "Remastered 2011", "Radio Edit", "Pt. 2", "Op. 27 No. 2", "Vol. 1",
         "1,000,000", "1984", "50", "2Go", "K2", "X.Y.Z.", "R.E.M.", "L'Amour", "D'Alba", "B*Ware",
         "Mi$ter", "Rock & Roll", "Cats N' Dogs", "The The", "AC/DC"]

POOLS = [(LATIN, 40), (CYRILLIC, 8), (GREEK, 5), (ARMENIAN, 1), (KANA, 6), (HAN, 6), (FULLWIDTH, 2),
         (OTHER, 2), (STOP, 12), (ROMAN, 3), (FORMS, 6)]


def pick_word(rng):
    total = sum(w for _, w in POOLS)
    r = rng.uniform(0, total)
    for pool, w in POOLS:
        if r < w:
            return rng.choice(pool)
        r -= w
    return rng.choice(LATIN)


def title(rng):
    words = []
    count = rng.randint(1, 7)
    for i in range(count):
        w = pick_word(rng)
        if rng.random() < 0.3:
            w = w.upper() if rng.random() < 0.5 else w.capitalize()
        words.append(w)
        if i + 1 < count:
            words.append(rng.choice(PUNCT) if rng.random() < 0.2 else " ")
    if rng.random() < 0.1:
        words.append(" (" + rng.choice(FORMS) + ")")
    return "".join(words).strip() or "Untitled"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--output", required=True)
    ap.add_argument("--megabytes", type=float, default=12.0)
    ap.add_argument("--seed", type=int, default=20261222)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    limit = int(args.megabytes * 1024 * 1024)
    written = 0
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        while written < limit:
            line = title(rng) + "\n"
            out.write(line)
            written += len(line.encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
