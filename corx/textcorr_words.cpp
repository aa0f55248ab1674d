// Word lists of the text normalizer. Every list is compared case-sensitively
// on text the character pass has already folded, so entries are lower case.
#include <stddef.h>

#include "corx_textcorr.h"
#include "textcorr_normalize_internal.h"

namespace {

// The array bound N counts the literal's terminator, so the length is N - 1: u"d'" has N = 3 and
// length 2. The text pointer stays valid because a string literal has static storage.
template <size_t N>
constexpr corx_textcorr_word word(const char16_t (&text)[N]) {
  return {text, static_cast<uint8_t>(N - 1), nullptr, 0};
}

// The second literal is the text to put in place of the first, measured the same way, so u"twenty
// one" gives a replacement length of 10.
template <size_t N, size_t M>
constexpr corx_textcorr_word word(const char16_t (&text)[N], const char16_t (&replacement)[M]) {
  return {text, static_cast<uint8_t>(N - 1), replacement, static_cast<uint8_t>(M - 1)};
}

// One 64-bit set of word indices per ASCII first unit, plus slot 128, which all units from U+0080
// up share.
struct FirstUnitMasks {
  uint64_t mask[129];
};

// Bit w stands for words[w], so a list's order fixes its bit numbers. In kStopwords the words
// starting with 'a' sit at 0, 1, 2 and 15, which makes mask['a'] 0x8007.
template <size_t N>
constexpr FirstUnitMasks masks_of(const corx_textcorr_word (&words)[N]) {
  // A word index is a bit position in a uint64_t; a 65th word would shift out of range.
  static_assert(N <= 64);
  FirstUnitMasks m{};
  for (size_t w = 0; w < N; ++w) {
    const char16_t first = words[w].text[0];
    m.mask[first < 128 ? first : 128] |= uint64_t{1} << w;
  }
  return m;
}

// Bit w means the same word here as in masks_of when both are built from one list, so the two
// masks can be intersected.
template <size_t N>
constexpr corx_textcorr_length_masks lengths_of(const corx_textcorr_word (&words)[N]) {
  static_assert(N <= 64);
  corx_textcorr_length_masks m{};
  for (size_t w = 0; w < N; ++w) {
    bool spaced = false;
    for (size_t k = 0; k < words[w].length; ++k) spaced = spaced || words[w].text[k] == u' ';
    if (spaced) {
      m.spaced |= uint64_t{1} << w;
      if (words[w].length > m.longest_spaced) m.longest_spaced = words[w].length;
    }
    // Units past the word's length keep a zero unit and a zero mask, so a masked comparison
    // ignores whatever text follows the word.
    for (size_t k = 0; k < words[w].length && k < CORX_TEXTCORR_KEY_UNITS; ++k) {
      m.keys[w].units[k] = static_cast<uint16_t>(words[w].text[k]);
      m.keys[w].mask[k] = 0xFFFF;
    }
    const size_t slot = words[w].length < CORX_TEXTCORR_LENGTH_SLOTS ? words[w].length : CORX_TEXTCORR_LENGTH_SLOTS - 1;
    for (size_t l = 0; l < CORX_TEXTCORR_LENGTH_SLOTS; ++l) {
      // The text's length is counted only up to its first space, so a spaced word must be found
      // from a shorter count. "the the" has length 7 and sets its bit in slots 0 to 7, which
      // covers the 3 counted for "the"; "xxviii" sets slot 6 alone.
      if (spaced ? l <= slot : l == slot) m.by_length[l] |= uint64_t{1} << w;
    }
  }
  return m;
}

// Elisions get first-unit masks only; they take no part in the length masks or the ASCII hash.
constexpr corx_textcorr_word kElisions[] = {word(u"d'"), word(u"l'")};

constexpr corx_textcorr_word kStopwords[] = {
    word(u"a"),     word(u"an"),    word(u"and"),   word(u"of"),    word(u"or"),
    word(u"the"),   word(u"de"),    word(u"el"),    word(u"en"),    word(u"la"),
    word(u"las"),   word(u"los"),   word(u"o"),     word(u"un"),    word(u"y"),
    word(u"agli"),  word(u"da"),    word(u"dagli"), word(u"dallo"), word(u"degli"),
    word(u"delle"), word(u"di"),    word(u"e"),     word(u"gli"),   word(u"il"),
    word(u"le"),    word(u"les"),   word(u"negli"), word(u"sugli"), word(u"sulla"),
    word(u"sullo"), word(u"das"),   word(u"het"),   word(u"und"),
};
// Adding or removing a word means changing this count too; the masks rebuild themselves from the
// array.
static_assert(sizeof(kStopwords) / sizeof(kStopwords[0]) == 34);

// Only the numeral is searched for spaces, so a replacement such as "twenty one" does not make its
// entry a spaced word.
constexpr corx_textcorr_word kRomanNumerals[] = {
    word(u"i", u"one"),
    word(u"ii", u"two"),
    word(u"iii", u"three"),
    word(u"iv", u"four"),
    word(u"v", u"five"),
    word(u"vi", u"six"),
    word(u"vii", u"seven"),
    word(u"viii", u"eight"),
    word(u"ix", u"nine"),
    word(u"x", u"ten"),
    word(u"xi", u"eleven"),
    word(u"xii", u"twelve"),
    word(u"xiii", u"thirteen"),
    word(u"xiv", u"fourteen"),
    word(u"xv", u"fifteen"),
    word(u"xvi", u"sixteen"),
    word(u"xvii", u"seventeen"),
    word(u"xviii", u"eighteen"),
    word(u"xix", u"nineteen"),
    word(u"xx", u"twenty"),
    word(u"xxi", u"twenty one"),
    word(u"xxii", u"twenty two"),
    word(u"xxiii", u"twenty three"),
    word(u"xxiv", u"twenty four"),
    word(u"xxv", u"twenty five"),
    word(u"xxvi", u"twenty six"),
    word(u"xxvii", u"twenty seven"),
    word(u"xxviii", u"twenty eight"),
    word(u"xxix", u"twenty nine"),
    word(u"xxx", u"thirty"),
};
static_assert(sizeof(kRomanNumerals) / sizeof(kRomanNumerals[0]) == 30);

// Katakana spelled with a separate (semi-)voiced mark or iteration mark, and
// foreign-sound spellings, become the single voiced katakana.
constexpr corx_textcorr_word kSpecialWords[] = {
    word(u"the the", u"thethe"),
    word(u"\u30AB\u3099", u"\u30AC"),  // ka ga
    word(u"\u30AD\u3099", u"\u30AE"),  // ki gi
    word(u"\u30AF\u3099", u"\u30B0"),  // ku gu
    word(u"\u30B1\u3099", u"\u30B2"),  // ke ge
    word(u"\u30B3\u3099", u"\u30B4"),  // ko go
    word(u"\u30B5\u3099", u"\u30B6"),  // sa za
    word(u"\u30B7\u3099", u"\u30B8"),  // shi ji
    word(u"\u30B9\u3099", u"\u30BA"),  // su zu
    word(u"\u30BB\u3099", u"\u30BC"),  // se ze
    word(u"\u30BD\u3099", u"\u30BE"),  // so zo
    word(u"\u30BF\u3099", u"\u30C0"),  // ta da
    word(u"\u30C1\u3099", u"\u30C2"),  // chi di
    word(u"\u30C4\u3099", u"\u30C5"),  // tsu du
    word(u"\u30C6\u3099", u"\u30C7"),  // te de
    word(u"\u30C8\u3099", u"\u30C9"),  // to do
    word(u"\u30CF\u3099", u"\u30D0"),  // ha ba
    word(u"\u30D2\u3099", u"\u30D3"),  // hi bi
    word(u"\u30D5\u3099", u"\u30D6"),  // fu bu
    word(u"\u30D8\u3099", u"\u30D9"),  // he be
    word(u"\u30DB\u3099", u"\u30DC"),  // ho bo
    word(u"\u30EF\u3099", u"\u30F7"),  // wa va
    word(u"\u30F2\u3099", u"\u30FA"),  // wo vo
    word(u"\u30A6\u3099", u"\u30D6"),  // u bu
    word(u"\u30CF\u309A", u"\u30D1"),  // ha pa
    word(u"\u30D2\u309A", u"\u30D4"),  // hi pi
    word(u"\u30D5\u309A", u"\u30D7"),  // fu pu
    word(u"\u30D8\u309A", u"\u30DA"),  // he pe
    word(u"\u30DB\u309A", u"\u30DD"),  // ho po
    word(u"\u30B9\u309D", u"\u30B9\u30B9"),
    word(u"\u30B9\u30FD", u"\u30B9\u30B9"),
    word(u"\u30B9\u309E", u"\u30B9\u30BA"),
    word(u"\u30B9\u30FE", u"\u30B9\u30BA"),
    word(u"\u30D6\u30A2", u"\u30D0"),  // bua ba
    word(u"\u30D6\u30A4", u"\u30D3"),  // bui bi
    word(u"\u30D6\u30A6", u"\u30D6"),  // buu bu
    word(u"\u30D6\u30A8", u"\u30D9"),  // bue be
    word(u"\u30D6\u30AA", u"\u30DC"),  // buo bo
    word(u"\u30D5\u30A4", u"\u30D2"),  // fui hi
};

// lengths_of cuts a key off at CORX_TEXTCORR_KEY_UNITS, so a longer word would compare equal on
// its first eight units alone. This check turns that into a build error.
template <size_t N>
constexpr bool keys_hold(const corx_textcorr_word (&words)[N]) {
  for (size_t w = 0; w < N; ++w) {
    if (words[w].length > CORX_TEXTCORR_KEY_UNITS) return false;
  }
  return true;
}
static_assert(keys_hold(kStopwords) && keys_hold(kRomanNumerals) && keys_hold(kSpecialWords));

constexpr FirstUnitMasks kElisionMasks = masks_of(kElisions);
constexpr FirstUnitMasks kStopwordMasks = masks_of(kStopwords);
constexpr FirstUnitMasks kRomanMasks = masks_of(kRomanNumerals);
constexpr FirstUnitMasks kSpecialMasks = masks_of(kSpecialWords);

// `words` must be the array itself, not a pointer, or the sizeof division would give a wrong
// count.
#define CORX_TEXTCORR_LIST(words, masks) {words, sizeof(words) / sizeof(words[0]), masks.mask}

// The bytes of the ASCII text[0..n) as a hash key, or 0 when it is not
// ASCII or longer than eight units.
constexpr uint64_t ascii_key(const char16_t* text, size_t n) {
  // A ninth unit would need a shift by 64 bits, which is undefined.
  if (n > 8) return 0;
  uint64_t key = 0;
  for (size_t k = 0; k < n; ++k) {
    if (text[k] >= 0x80) return 0;
    // The first unit goes into the lowest byte: "of" is 0x6F, 0x66 and becomes 0x666F.
    key |= static_cast<uint64_t>(text[k]) << (8 * k);
  }
  return key;
}

// Fills one table for one multiplier. The multiplier must be set before the first add, and once
// `ok` is false it stays false, so a failed builder is discarded whole.
struct HashBuilder {
  corx_textcorr_word_hash hash{};
  bool ok = true;

  constexpr void add(const corx_textcorr_word& w, uint8_t kind) {
    size_t first_part = w.length;
    for (size_t k = 0; k < w.length; ++k) {
      if (w.text[k] == u' ') {
        first_part = k;
        break;
      }
    }
    const bool spaced = first_part != w.length;
    const uint64_t key = ascii_key(w.text, first_part);
    // An ASCII word longer than eight units also arrives here and clears `ok`. That does not
    // depend on the multiplier, so no attempt could then succeed.
    if (key == 0) {
      // Not ASCII: it must start above U+007F, so that an ASCII word never
      // needs it.
      ok = ok && w.text[0] >= 0x80;
      return;
    }
    // The product wraps modulo 2^64 and its top eight bits give an index from 0 to 255, the size
    // of the table.
    corx_textcorr_hash_slot& slot = hash.slots[(key * hash.multiplier) >> 56];
    // Key 0 marks an empty slot. Two different keys in one slot fail the attempt, since there is
    // no probing; the same key may come back.
    if (slot.key != 0 && slot.key != key) {
      ok = false;
      return;
    }
    slot.key = key;
    if (spaced) {
      // A spaced word leaves `kind` and `entry` alone, so its first word can still be listed
      // itself. "the the" sets this flag under the key of "the", and the stop word "the" later
      // adds its kind to the same slot.
      slot.spaced_start = true;
    } else if (slot.kind == CORX_TEXTCORR_HASH_NONE) {
      // The first list that holds the word wins, as the lists are tried in
      // order.
      slot.kind = kind;
      // The slot keeps the address of the list element, so the lists must have static storage for
      // the table to be a compile-time constant.
      slot.entry = &w;
    }
  }
};

template <size_t R, size_t S, size_t T>
constexpr corx_textcorr_word_hash build_hash(const corx_textcorr_word (&roman)[R], const corx_textcorr_word (&special)[S],
                                             const corx_textcorr_word (&stop)[T]) {
  // Multipliers are tried in turn until every key has a slot of its own.
  uint64_t multiplier = 0x9E3779B97F4A7C15ull;
  for (int attempt = 0; attempt < 100000; ++attempt) {
    // A fresh builder per attempt drops the slots filled under the previous multiplier.
    HashBuilder b;
    b.hash.multiplier = multiplier;
    // The order of these three loops decides which list wins a word held by more than one:
    // numerals, then special words, then stop words.
    for (const corx_textcorr_word& w : roman) b.add(w, CORX_TEXTCORR_HASH_REPLACE);
    for (const corx_textcorr_word& w : special) b.add(w, CORX_TEXTCORR_HASH_REPLACE);
    for (const corx_textcorr_word& w : stop) b.add(w, CORX_TEXTCORR_HASH_STOP);
    if (b.ok) return b.hash;
    multiplier = multiplier * 6364136223846793005ull + 1442695040888963407ull;
    // The step above turns an odd multiplier into an even one. Setting the low bit keeps distinct
    // keys distinct in the product and keeps the multiplier from being 0, which is the sign of
    // failure.
    multiplier |= 1;
  }
  // The zero multiplier of this empty table is what the static_assert on kAsciiWords detects.
  return corx_textcorr_word_hash{};
}

}  // namespace

constexpr corx_textcorr_word_hash kAsciiWords = build_hash(kRomanNumerals, kSpecialWords, kStopwords);
static_assert(kAsciiWords.multiplier != 0, "no multiplier separates the list words");
// The header's extern declaration gives this const object external linkage. The copied `entry`
// pointers still refer to the lists above.
const corx_textcorr_word_hash corx_textcorr_ascii_words = kAsciiWords;

const corx_textcorr_length_masks corx_textcorr_stopword_lengths = lengths_of(kStopwords);
const corx_textcorr_length_masks corx_textcorr_roman_lengths = lengths_of(kRomanNumerals);
const corx_textcorr_length_masks corx_textcorr_special_lengths = lengths_of(kSpecialWords);

const corx_textcorr_word_list corx_textcorr_elisions = CORX_TEXTCORR_LIST(kElisions, kElisionMasks);
const corx_textcorr_word_list corx_textcorr_stopwords = CORX_TEXTCORR_LIST(kStopwords, kStopwordMasks);
const corx_textcorr_word_list corx_textcorr_roman_numerals = CORX_TEXTCORR_LIST(kRomanNumerals, kRomanMasks);
const corx_textcorr_word_list corx_textcorr_special_words = CORX_TEXTCORR_LIST(kSpecialWords, kSpecialMasks);

// Entry 0 is empty because number_words appends the ones word even for a zero digit: 20 is
// "twenty" followed by nothing.
const char* const corx_textcorr_ones[10] = {"",     "one", "two",   "three", "four",
                                            "five", "six", "seven", "eight", "nine"};
// Indexed by the last digit when the tens digit is 1, so 15 reads entry 5.
const char* const corx_textcorr_teens[10] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                             "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
// Entry 0 is appended for a zero tens digit, as in 105. Entry 1 is not read by number_words, which
// takes the teens instead.
const char* const corx_textcorr_tens[10] = {"",      "",      "twenty",  "thirty", "forty",
                                            "fifty", "sixty", "seventy", "eighty", "ninety"};
// Indexed by a group's place counted from 1 at the right, so in 1234567 the leading 1 reads entry
// 3, "million", and 234 reads entry 2. The limit of 66 digits makes 22 groups, which reaches
// exactly the last entry; raising kMaxNumberDigits needs more names here.
const char* const corx_textcorr_scales[CORX_TEXTCORR_SCALE_COUNT] = {
    "",           "",
    "thousand",   "million",
    "billion",    "trillion",
    "quadrillion", "quintillion",
    "sextillion", "septillion",
    "octillion",  "nonillion",
    "decillion",  "undecillion",
    "duodecillion", "tredecillion",
    "quattuordecillion", "quindecillion",
    "sexdecillion", "septendecillion",
    "octodecillion", "novemdecillion",
    "vigintillion",
};
