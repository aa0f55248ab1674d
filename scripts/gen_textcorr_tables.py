#!/usr/bin/env python3
"""Writes corx/textcorr_tables.cpp, the character table of the text normalizer.

Inputs (Debian package unicode-data):
  UnicodeData.txt         names, general categories, decompositions, lower case
  Unihan_Variants.txt     kSimplifiedVariant (plain or .bz2)

Usage: gen_textcorr_tables.py [--unicode-dir DIR] [--output FILE]
The output is deterministic for a given set of inputs; it is committed and
never edited by hand.

Table: 256 page slots indexed by the high byte of a UTF-16 code unit. Pages
exist for 00-05, 20, 30, 4E-9F, FA, FB, FE and FF (94 pages); every other slot
yields the default entry (class other, action keep). Each entry holds a class,
an action and a replacement (offset and length into one pool of UTF-16 units).
Each entry also carries flags derived from the above (one unit written by
the first character pass). Beside the pool, each of its units is also given
as UTF-8 (its bytes and
their count in one 32-bit cell), so that a replacement is written as UTF-8
without encoding it.

Fold of a letter (the replacement of a letter/fold position):
  1. full canonical decomposition, keeping its first code point;
  2. simple lower-case mapping;
  3. the explicit rules below (ligatures and special letters spelled out,
     Greek symbol variants to the plain letter, Cyrillic to the Russian base);
  4. a letter whose name is "<script> SMALL LETTER <base> WITH ..." (strokes,
     hooks, bars, tails, descenders, middle dots) continues with the letter
     named "<script> SMALL LETTER <base>" when that letter exists;
  steps 1-4 repeat until nothing changes. A position whose fold equals the
  letter itself is written as letter/keep, which behaves the same.

Traditional to simplified Chinese: a code point of U+4E00-U+9FFF whose
kSimplifiedVariant holds exactly one value, different from itself and inside
the BMP, is letter/replace by that value. Entries that list several values
(or the character itself beside another) depend on context and are left out.
With Unicode 15.0 this rule gives 2,672 pairs; older Unihan releases, which
listed fewer supplementary targets and fewer multi-valued entries, gave more.
"""

import argparse
import bz2
import os
import re
import sys

CHAR_SPACE, CHAR_LETTER, CHAR_DIGIT, CHAR_PUNCT, CHAR_CONTROL, CHAR_OTHER = range(6)
(ACT_KEEP, ACT_DROP, ACT_SEPARATE, ACT_REPLACE, ACT_WORD, ACT_NEAR_LETTER,
 ACT_BETWEEN_LETTERS, ACT_BETWEEN_DIGITS) = range(8)

PAGES = list(range(0x00, 0x06)) + [0x20, 0x30] + list(range(0x4E, 0xA0)) + [0xFA, 0xFB, 0xFE, 0xFF]

# Explicit fold rules, keyed by the lower-case letter reached in step 2.
EXPLICIT = {
    # Latin ligatures and special letters.
    0x00E6: "ae", 0x0153: "oe", 0x0133: "ij",
    0x01C6: "dz", 0x01F3: "dz", 0x01BB: "dz",
    0x01C9: "lj", 0x01CC: "nj", 0x00DF: "ss",
    0x00F0: "eth", 0x00FE: "th",
    0x0292: "ezh", 0x01B9: "ezh", 0x01BA: "ezh",
    0x0283: "esh", 0x01AA: "esh",
    0x0195: "hv", 0x01A3: "oi", 0x0280: "yr", 0x01BE: "ts", 0x0185: "ze",
    0x01BF: "w", 0x0131: "i", 0x0138: "k", 0x0149: "n", 0x017F: "s",
    0x0275: "o",  # barred o
    # Greek symbol and positional variants.
    0x03C2: "\u03c3", 0x03F2: "\u03c3", 0x03D0: "\u03b2", 0x03D1: "\u03b8",
    0x03D5: "\u03c6", 0x03F0: "\u03ba", 0x03F1: "\u03c1", 0x03D2: "\u03c5",
    0x03D6: "\u03c0", 0x03F5: "\u03b5",
    # Cyrillic letters that fold to a Russian base letter of another shape.
    0x0439: "\u0438", 0x0451: "\u0435", 0x0450: "\u0435", 0x0454: "\u0435",
    0x0456: "\u0438", 0x0457: "\u0438", 0x045D: "\u0438",
}

# Full-width punctuation that differs from its ASCII counterpart.
FULLWIDTH_OVERRIDES = {0xFF0A: (CHAR_PUNCT, ACT_SEPARATE, None)}

HAN_NUMERALS = {0x4E00: "1", 0x4E8C: "2", 0x4E09: "3", 0x56DB: "4", 0x4E94: "5",
                0x516D: "6", 0x4E03: "7", 0x516B: "8", 0x4E5D: "9"}


class Ucd:
    def __init__(self, directory):
        self.name = {}
        self.cat = {}
        self.decomp = {}   # canonical decompositions
        self.compat = {}   # tagged decompositions: (tag, [cps])
        self.lower = {}
        self.by_name = {}
        path = os.path.join(directory, "UnicodeData.txt")
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.rstrip("\n").split(";")
                cp = int(fields[0], 16)
                if cp > 0xFFFF:
                    continue
                name = fields[1]
                self.name[cp] = name
                self.cat[cp] = fields[2]
                self.by_name[name] = cp
                if fields[5]:
                    parts = fields[5].split()
                    if parts[0].startswith("<"):
                        self.compat[cp] = (parts[0], [int(p, 16) for p in parts[1:]])
                    else:
                        self.decomp[cp] = [int(p, 16) for p in parts]
                if fields[13]:
                    self.lower[cp] = int(fields[13], 16)

    def first_of_decomposition(self, cp):
        while cp in self.decomp:
            cp = self.decomp[cp][0]
        return cp

    def base_by_name(self, cp):
        m = re.match(r"(LATIN|GREEK|CYRILLIC) SMALL LETTER (.+?) WITH ", self.name.get(cp, ""))
        if not m:
            return None
        return self.by_name.get("%s SMALL LETTER %s" % (m.group(1), m.group(2)))

    def fold(self, cp):
        """Fold text of a letter (a str)."""
        seen = set()
        while cp not in seen:
            seen.add(cp)
            cp = self.first_of_decomposition(cp)
            cp = self.lower.get(cp, cp)
            if cp in EXPLICIT:
                text = EXPLICIT[cp]
                if len(text) != 1:
                    return text
                cp = ord(text)
                continue
            base = self.base_by_name(cp)
            if base is not None:
                cp = base
        return chr(cp)


def load_simplified(directory):
    plain = os.path.join(directory, "Unihan_Variants.txt")
    if os.path.exists(plain):
        f = open(plain, encoding="utf-8")
    else:
        f = bz2.open(plain + ".bz2", "rt", encoding="utf-8")
    pairs = {}
    with f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, key, value = line.rstrip("\n").split("\t")
            if key != "kSimplifiedVariant":
                continue
            src = int(cp[2:], 16)
            targets = [int(v[2:], 16) for v in value.split()]
            if not 0x4E00 <= src <= 0x9FFF or len(targets) != 1:
                continue
            if targets[0] == src or targets[0] > 0xFFFF:
                continue
            pairs[src] = targets[0]
    return pairs


def ranges(*spans):
    out = []
    for s in spans:
        if isinstance(s, tuple):
            out.extend(range(s[0], s[1] + 1))
        else:
            out.append(s)
    return out


class Table:
    def __init__(self, ucd):
        self.ucd = ucd
        self.e = {}

    def set(self, cps, cls, act, text=None):
        for cp in cps:
            self.e[cp] = (cls, act, text)

    def fold(self, cps):
        """letter/fold: replacement by the fold, keep when it is the letter itself."""
        for cp in cps:
            text = self.ucd.fold(cp)
            if text == chr(cp):
                self.e[cp] = (CHAR_LETTER, ACT_KEEP, None)
            else:
                self.e[cp] = (CHAR_LETTER, ACT_REPLACE, text)

    def assigned(self, cps):
        return [cp for cp in cps if cp in self.ucd.name]


def build(ucd, simplified):
    t = Table(ucd)
    S, L, D, P, C = CHAR_SPACE, CHAR_LETTER, CHAR_DIGIT, CHAR_PUNCT, CHAR_CONTROL

    # Page 00. Punctuation and symbols first, then the rows that refine them.
    t.set(ranges((0x21, 0x2F), (0x3A, 0x40), (0x5B, 0x60), (0x7B, 0x7E), (0xA1, 0xBF), 0xD7, 0xF7),
          P, ACT_SEPARATE)
    t.set([0x00], S, ACT_KEEP)
    t.set(ranges((0x01, 0x08), (0x0E, 0x1F), (0x7F, 0x9F)), C, ACT_DROP)
    t.set(ranges((0x09, 0x0D), 0x20, 0xA0), S, ACT_SEPARATE)
    t.set(ranges((0x30, 0x39)), D, ACT_KEEP)
    t.set(ranges((0x61, 0x7A)), L, ACT_KEEP)
    # U+00F7 (division sign) sits inside the letter range but is a symbol.
    t.fold([cp for cp in ranges((0x41, 0x5A), (0xC0, 0xD6), (0xD8, 0xFF)) if cp != 0xF7])
    t.set([0xAA, 0xB8, 0xBA], L, ACT_DROP)
    t.set([0x27, 0x60, 0xA8, 0xAD, 0xB4], P, ACT_DROP)
    t.set([0x2C, 0x2E], P, ACT_BETWEEN_DIGITS)
    t.set([0x24], P, ACT_NEAR_LETTER, "s")
    t.set([0xA3], P, ACT_NEAR_LETTER, "l")
    t.set([0x2A], P, ACT_BETWEEN_LETTERS, "e")
    for cp, word in ((0x25, "percent"), (0x26, "and"), (0xA9, "copyright"), (0xB0, "degree"),
                     (0xBC, "quarter"), (0xBD, "half")):
        t.set([cp], P, ACT_WORD, word)
    for cp, text in ((0xB2, "2"), (0xB3, "3"), (0xB9, "1"), (0xB5, "mu")):
        t.set([cp], P, ACT_REPLACE, text)

    # Page 01.
    t.fold(ranges((0x100, 0x1A6), (0x1A9, 0x1B0), (0x1B2, 0x1BB), (0x1BE, 0x1BF),
                  (0x1C4, 0x1F5), (0x1FA, 0x1FF)))
    t.set(ranges((0x1A7, 0x1A8), 0x1B1, (0x1BC, 0x1BD), (0x1C0, 0x1C3)), L, ACT_KEEP)

    # Page 02.
    t.fold(ranges((0x200, 0x217)))
    t.set(ranges((0x2B0, 0x2D7), 0x2DE, (0x2E0, 0x2E9)), L, ACT_DROP)
    t.set(ranges((0x2D8, 0x2DD)), L, ACT_SEPARATE)

    # Page 03.
    t.set(ranges((0x300, 0x345), (0x360, 0x361)), L, ACT_DROP)
    t.fold([cp for cp in t.assigned(ranges((0x386, 0x3B0), (0x3CA, 0x3CE), (0x3D0, 0x3D6),
                                           (0x3D8, 0x3DC), 0x3DE, (0x3F0, 0x3F2), (0x3F4, 0x3F7),
                                           (0x3F9, 0x3FA)) + list(range(0x3E0, 0x3EF, 2)))
            if ucd.cat[cp].startswith("L")])
    # Plain lower case, the odd Coptic rows and the lower case of folded
    # capitals keep.
    t.set(ranges((0x3B1, 0x3C1), (0x3C3, 0x3C9), 0x3DD, 0x3DF, 0x3F8, 0x3FB)
          + list(range(0x3E1, 0x3F0, 2)), L, ACT_KEEP)
    t.set([0x3C2], L, ACT_REPLACE, "\u03c3")
    t.set([0x374, 0x375, 0x37A, 0x37E, 0x384, 0x385, 0x387], P, ACT_SEPARATE)
    t.set([0x3D7], P, ACT_WORD, "\u03ba\u03b1\u03b9")

    # Page 04. Capitals and the listed lower case fold; the letters of
    # U+0460-04F9 fold to their base letter where one exists.
    t.fold(ranges((0x400, 0x42F), (0x450, 0x45F)))
    t.set(ranges((0x430, 0x44F)), L, ACT_KEEP)
    t.fold([0x439])
    t.set([0x452, 0x455, 0x458, 0x459, 0x45A, 0x45B, 0x45F], L, ACT_KEEP)
    t.fold([cp for cp in t.assigned(ranges((0x460, 0x4F9)))
            if ucd.cat[cp].startswith("L") and cp not in (0x4CF, 0x4F6, 0x4F7)])
    t.set(ranges((0x483, 0x486)), L, ACT_SEPARATE)

    # Page 05.
    t.fold(list(range(0x500, 0x510, 2)))
    t.set(list(range(0x501, 0x510, 2)), L, ACT_KEEP)
    t.fold(ranges((0x531, 0x556)))
    t.set(ranges((0x561, 0x586)), L, ACT_KEEP)
    t.set([0x587], L, ACT_REPLACE, "\u0565")
    t.set([0x559], P, ACT_DROP)
    t.set(ranges((0x55A, 0x55F), (0x589, 0x58A)), P, ACT_SEPARATE)

    # Page 20. U+2018 (left single quotation mark) separates like the other
    # quotation marks; U+2019 doubles as the apostrophe and is dropped.
    t.set(ranges((0x2000, 0x200D), (0x200F, 0x2018), (0x201A, 0x2029), (0x202F, 0x2037),
                 (0x2039, 0x2046), (0x2049, 0x204D)), S, ACT_SEPARATE)
    t.set([0x2019], S, ACT_DROP)
    t.set(ranges((0x202A, 0x202E)), S, ACT_KEEP)
    t.set([0x20A0], P, ACT_NEAR_LETTER, "e")
    t.set(ranges((0x20A1, 0x20AB)), P, ACT_DROP)

    # Page 30.
    t.set([0x3000, 0x303F], S, ACT_SEPARATE)
    t.set(ranges((0x3001, 0x3002), (0x3008, 0x3011), (0x3014, 0x301F), 0x3030, 0x30A0, 0x30FB),
          P, ACT_SEPARATE)
    t.set(ranges((0x3003, 0x3004), 0x3007, (0x3012, 0x3013), 0x3020, (0x3031, 0x3036), 0x303D,
                 (0x309B, 0x309C), 0x309F, 0x30FC), P, ACT_DROP)
    t.set(ranges(0x3005, 0x303B, (0x3099, 0x309A), (0x309D, 0x309E), (0x30FD, 0x30FE)), P, ACT_KEEP)
    t.set([0x3006], P, ACT_REPLACE, "\u30b7\u30e1")
    t.set([0x303C], P, ACT_REPLACE, "\u30de\u30b9")
    katakana_fold = {0x30F0: 0x30A4, 0x30F1: 0x30A8, 0x30F4: 0x30D6, 0x30F5: 0x30AB, 0x30F6: 0x30B1}
    small_hiragana_kept = (0x3041, 0x3043, 0x3045, 0x3047, 0x3049, 0x3083, 0x3085, 0x3087)
    hiragana_big = {0x3063: 0x30C4, 0x308E: 0x30EF}
    for cp in range(0x3042, 0x3097):
        if cp in small_hiragana_kept:
            continue
        kata = hiragana_big.get(cp, cp + 0x60)
        kata = katakana_fold.get(kata, kata)
        t.set([cp], L, ACT_REPLACE, chr(kata))
    t.set(small_hiragana_kept, L, ACT_KEEP)
    t.set(ranges((0x30A1, 0x30EF), (0x30F2, 0x30F3), (0x30F7, 0x30FA)), L, ACT_KEEP)
    for cp, kata in katakana_fold.items():
        t.set([cp], L, ACT_REPLACE, chr(kata))

    # Pages 4E-9F.
    for src in sorted(simplified):
        t.set([src], L, ACT_REPLACE, chr(simplified[src]))
    for cp, digit in HAN_NUMERALS.items():
        t.set([cp], D, ACT_REPLACE, digit)

    # Page FA: the two compatibility ideographs with a canonical decomposition.
    for cp in (0xFA0C, 0xFA0D):
        t.set([cp], L, ACT_REPLACE, "".join(chr(c) for c in ucd.decomp[cp]))

    # Page FB: Latin ligatures spelled out, each part folded.
    for cp in range(0xFB00, 0xFB07):
        parts = ucd.compat[cp][1]
        t.set([cp], L, ACT_REPLACE, "".join(ucd.fold(c) for c in parts))

    # Page FE.
    t.set([0xFEFF], S, ACT_DROP)

    # Page FF: full-width forms behave as their ASCII counterparts.
    for cp in range(0xFF01, 0xFF5F):
        ascii_cp = cp - 0xFEE0
        cls, act, text = t.e[ascii_cp]
        if act == ACT_KEEP:
            act, text = ACT_REPLACE, chr(ascii_cp)
        t.e[cp] = FULLWIDTH_OVERRIDES.get(cp, (cls, act, text))
    t.set(ranges((0xFF5F, 0xFF65), 0xFFE0, 0xFFE5), P, ACT_SEPARATE)
    for cp in ranges(0xFF66, (0xFF71, 0xFF9D)):
        tag, parts = ucd.compat[cp]
        assert tag == "<narrow>" and len(parts) == 1
        t.set([cp], L, ACT_REPLACE, chr(parts[0]))
    t.set(ranges((0xFF67, 0xFF6F)), L, ACT_KEEP)
    t.set(ranges(0xFF70, (0xFF9E, 0xFF9F)), L, ACT_DROP)
    t.set([0xFFE1], P, ACT_NEAR_LETTER, "l")
    t.set([0xFFFE], S, ACT_DROP)
    return t


def build_pairs(ucd):
    """Half-width katakana followed by a half-width (semi-)voiced mark."""
    compose = {tuple(v): k for k, v in ucd.decomp.items() if len(v) == 2}
    rows = []
    for first in ranges((0xFF76, 0xFF84), (0xFF8A, 0xFF8E)):
        marks = [(0xFF9E, 0x3099)] + ([(0xFF9F, 0x309A)] if first >= 0xFF8A else [])
        for half_mark, mark in marks:
            kana = ucd.compat[first][1][0]
            rows.append((first, half_mark, compose[(kana, mark)]))
    rows.sort()
    return rows


def emit(table, pairs, version, out):
    pool = []
    where = {}

    def intern(text):
        if text is None or text == "":
            return 0, 0
        units = []
        for ch in text:
            assert ord(ch) <= 0xFFFF
            units.append(ord(ch))
        key = tuple(units)
        if key not in where:
            where[key] = len(pool)
            pool.extend(units)
        return where[key], len(units)

    pages = {}
    for page in PAGES:
        rows = []
        for low in range(256):
            cp = (page << 8) | low
            cls, act, text = table.e.get(cp, (CHAR_OTHER, ACT_KEEP, None))
            off, n = intern(text)
            rows.append((cls, act, n, one_unit(cls, act, n), off))
        pages[page] = rows
    pair_rows = [(a, b, intern(chr(c))) for a, b, c in pairs]
    assert len(pool) < 0x10000

    w = out.write
    w("// GENERATED by scripts/gen_textcorr_tables.py from UnicodeData.txt and "
      "Unihan_Variants.txt (Unicode %s, package unicode-data). Do not edit.\n" % version)
    w("//\n// Character table and pair table of the text normalizer: %d pages, %d replacement units,\n"
      "// %d traditional-to-simplified pairs.\n\n" % (len(PAGES), len(pool), count_han(table)))
    w('#include "corx_textcorr.h"\n\n')
    w("const uint16_t corx_textcorr_pool[%d] = {\n" % max(len(pool), 1))
    for i in range(0, len(pool), 12):
        w("    " + ", ".join("0x%04X" % u for u in pool[i:i + 12]) + ",\n")
    w("};\n\n")
    w("const uint32_t corx_textcorr_pool_utf8[%d] = {\n" % max(len(pool), 1))
    for i in range(0, len(pool), 8):
        w("    " + ", ".join("0x%08X" % utf8_cell(u) for u in pool[i:i + 8]) + ",\n")
    w("};\n\nnamespace {\n\n")
    for page in PAGES:
        w("const corx_textcorr_entry kPage%02X[256] = {\n" % page)
        rows = pages[page]
        for i in range(0, 256, 8):
            w("    " + " ".join("{%d, %d, %d, %d, %d}," % r for r in rows[i:i + 8]) + "\n")
        w("};\n\n")
    none = (CHAR_OTHER, ACT_KEEP, 0, one_unit(CHAR_OTHER, ACT_KEEP, 0), 0)
    w("const corx_textcorr_entry kPageNone[256] = {\n")
    for i in range(0, 256, 8):
        w("    " + " ".join("{%d, %d, %d, %d, %d}," % none for _ in range(8)) + "\n")
    w("};\n\n")
    w("}  // namespace\n\n")
    for name, absent in (("corx_textcorr_pages", "nullptr"), ("corx_textcorr_page_of", "kPageNone")):
        w("const corx_textcorr_entry* const %s[256] = {\n" % name)
        for i in range(0, 256, 4):
            cells = []
            for page in range(i, i + 4):
                cells.append("kPage%02X" % page if page in pages else absent)
            w("    " + ", ".join(cells) + ",\n")
        w("};\n\n")
    w("const corx_textcorr_pair corx_textcorr_pairs[CORX_TEXTCORR_PAIR_COUNT] = {\n")
    for a, b, (off, n) in pair_rows:
        w("    {0x%04X, 0x%04X, {%d, %d, %d, %d, %d}},\n" %
          (a, b, CHAR_LETTER, ACT_REPLACE, n, one_unit(CHAR_LETTER, ACT_REPLACE, n), off))
    w("};\n")


def one_unit(cls, act, n):
    """The entry's flags: 1 when, outside punctuation, the first character
    pass writes exactly one unit for it (kept and not of class space, or
    replaced by one unit)."""
    if cls == CHAR_PUNCT:
        return 0
    if act == ACT_KEEP:
        return 1 if cls != CHAR_SPACE else 0
    if (act == ACT_REPLACE or act > ACT_BETWEEN_DIGITS) and n == 1:
        return 1
    return 0


def utf8_cell(unit):
    """A pool unit as UTF-8: its bytes from the lowest byte up, and their
    count in the highest byte."""
    data = chr(unit).encode("utf-8", "surrogatepass")
    cell = len(data) << 24
    for i, b in enumerate(data):
        cell |= b << (8 * i)
    return cell


def count_han(table):
    return sum(1 for cp, (cls, act, text) in table.e.items()
               if 0x4E00 <= cp <= 0x9FFF and cls == CHAR_LETTER and act == ACT_REPLACE)


def unicode_version(directory):
    path = os.path.join(directory, "ReadMe.txt")
    try:
        with open(path, encoding="utf-8") as f:
            m = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
            if m:
                return m.group(1)
    except OSError:
        pass
    return "unknown"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--unicode-dir", default="/usr/share/unicode")
    ap.add_argument("--output", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "..", "corx", "textcorr_tables.cpp"))
    args = ap.parse_args()
    ucd = Ucd(args.unicode_dir)
    table = build(ucd, load_simplified(args.unicode_dir))
    pairs = build_pairs(ucd)
    assert len(pairs) == 25
    with open(args.output, "w", encoding="utf-8", newline="\n") as out:
        emit(table, pairs, unicode_version(args.unicode_dir), out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
