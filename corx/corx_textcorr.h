/*
 * corx_textcorr.h - the multilingual text normalizer: folds titles and names
 * into a form in which spelling variants of the same name compare equal.
 *
 * Conventions:
 *  1. Input is NUL-terminated UTF-8 (characters up to U+FFFF); the text is
 *     worked on as UTF-16 code units.
 *  2. The result text is allocated with mem_alloc and belongs to the caller,
 *     who frees it with mem_free. It is written only on success.
 *  3. Result codes carry package QUELT_PKG_TEXTCORR, except that input which
 *     is not valid UTF-8 gets the support library's conversion error
 *     CORX_UTILS_ERR_INVALID_INPUT_TEXT (0x900503A0).
 *  4. The normalizer keeps no state between calls and may be called from any
 *     thread.
 */
#ifndef CORX_TEXTCORR_H
#define CORX_TEXTCORR_H

#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Steps of the normalizer, one bit each. Bits above 0x100 are ignored. */
#define TEXTCORR_NORM_DROP_STOPWORDS 0x001u   /* drop small words ("the", "de", ...) */
#define TEXTCORR_NORM_DROP_ELISIONS 0x002u    /* delete "d'" and "l'" at word starts */
#define TEXTCORR_NORM_SPECIAL_WORDS 0x004u    /* "the the", voiced katakana spellings */
#define TEXTCORR_NORM_DROP_PLURAL_S 0x008u    /* delete a final plural s */
#define TEXTCORR_NORM_JOIN_LETTERS 0x010u     /* 'r e m' becomes 'rem' */
#define TEXTCORR_NORM_NUMBERS_TO_WORDS 0x020u /* '50' becomes 'fifty' */
#define TEXTCORR_NORM_ROMAN_NUMERALS 0x040u   /* 'iv' becomes 'four' */
#define TEXTCORR_NORM_SQUEEZE_REPEATS 0x080u  /* 'sheep' becomes 'shep' */
#define TEXTCORR_NORM_PUNCTUATION 0x100u      /* punctuation to separators or words */
#define TEXTCORR_NORM_ALL 0xFFFFFFFFu

/* Null input or null out-parameter. */
#define CORXERR_TEXTCORR_INVALID_ARG QUELT_ERR(QUELT_PKG_TEXTCORR, QUELT_CODE_INVALID_ARG)
/* A buffer could not grow (conversions, character passes, in-place steps). */
#define CORXERR_TEXTCORR_NO_MEMORY QUELT_ERR(QUELT_PKG_TEXTCORR, QUELT_CODE_NO_MEMORY)
/* A buffer could not grow in the word pass, the squeeze step or while
 * inserting number words. */
#define CORXERR_TEXTCORR_NO_CHANGE QUELT_ERR(QUELT_PKG_TEXTCORR, 0x0004u)
/* Internal: the steps left nothing; the entry point then returns the input
 * unchanged with success. */
#define CORXWARN_TEXTCORR_EMPTY QUELT_WARN(QUELT_PKG_TEXTCORR, 0x01A2u)

/*
 * Normalizes `input` with the steps selected by `flags` and stores a new
 * UTF-8 text in *out. A text that normalizes to nothing is not an error:
 * the steps are retried with only TEXTCORR_NORM_JOIN_LETTERS and
 * TEXTCORR_NORM_PUNCTUATION, and if that leaves nothing too the input comes
 * back unchanged. Returns 0, CORXERR_TEXTCORR_INVALID_ARG,
 * CORX_UTILS_ERR_INVALID_INPUT_TEXT, CORXERR_TEXTCORR_NO_MEMORY or
 * CORXERR_TEXTCORR_NO_CHANGE; on failure *out is untouched and nothing is
 * left allocated.
 */
quelt_error_t corx_textcorr_normalize_utf8(const char* input, uint32_t flags, char** out);

/* ---- character table ------------------------------------------------------ */

/* Character classes. */
enum {
  CHAR_SPACE = 0,
  CHAR_LETTER = 1,
  CHAR_DIGIT = 2,
  CHAR_PUNCT = 3,
  CHAR_CONTROL = 4,
  CHAR_OTHER = 5
};

/* Actions of the character passes; any value above ACT_BETWEEN_DIGITS
 * behaves as ACT_REPLACE. */
enum {
  ACT_KEEP = 0,            /* write the unit */
  ACT_DROP = 1,            /* write nothing */
  ACT_SEPARATE = 2,        /* write one space unless one was just written */
  ACT_REPLACE = 3,         /* write the replacement */
  ACT_WORD = 4,            /* write the replacement as a word of its own */
  ACT_NEAR_LETTER = 5,     /* replacement when a neighbour is a letter */
  ACT_BETWEEN_LETTERS = 6, /* replacement between two letters, else separate */
  ACT_BETWEEN_DIGITS = 7   /* nothing between two digits, else separate */
};

/* Set in an entry's flags when, outside punctuation, the first character
 * pass writes exactly one unit for it: the unit kept (not of class space)
 * or a replacement of one unit. */
#define CORX_TEXTCORR_ONE_UNIT 0x01u

/* One entry of the character table: class, action, a replacement of
 * `length` UTF-16 units starting at corx_textcorr_pool[offset], and flags
 * derived from these (CORX_TEXTCORR_ONE_UNIT). */
typedef struct corx_textcorr_entry {
  uint8_t char_class;
  uint8_t action;
  uint8_t length;
  uint8_t flags;
  uint16_t offset;
} corx_textcorr_entry;

/* A two-unit input (half-width katakana and voiced mark) read as one. */
typedef struct corx_textcorr_pair {
  uint16_t first;
  uint16_t second;
  corx_textcorr_entry entry;
} corx_textcorr_pair;

#define CORX_TEXTCORR_PAIR_COUNT 25

/* Generated constant data (textcorr_tables.cpp). A null page slot yields
 * corx_textcorr_default_entry. corx_textcorr_page_of is the same table with
 * each null slot set to a page of default entries, so that a lookup needs
 * no test. */
extern const corx_textcorr_entry* const corx_textcorr_pages[256];
extern const corx_textcorr_entry* const corx_textcorr_page_of[256];
extern const uint16_t corx_textcorr_pool[];
/* corx_textcorr_pool[k] as UTF-8: its bytes from the lowest byte up, and
 * their count (1 to 3) in the highest byte. */
extern const uint32_t corx_textcorr_pool_utf8[];
extern const corx_textcorr_pair corx_textcorr_pairs[CORX_TEXTCORR_PAIR_COUNT];
extern const corx_textcorr_entry corx_textcorr_default_entry;

/* The entry of one code unit; constant time. */
static inline const corx_textcorr_entry* corx_textcorr_entry_of(uint16_t unit) {
  return &corx_textcorr_page_of[unit >> 8][unit & 0xFFu];
}

/* The replacement units of an entry. */
static inline const uint16_t* corx_textcorr_replacement(const corx_textcorr_entry* entry) {
  return corx_textcorr_pool + entry->offset;
}

/* The pair-table entry for (first, second), or null. */
const corx_textcorr_entry* corx_textcorr_pair_of(uint16_t first, uint16_t second);

#ifdef __cplusplus
}

/* ---- word lists (textcorr_words.cpp) -------------------------------------- */

/* A word of a list and, for the lists that replace, its replacement. */
struct corx_textcorr_word {
  const char16_t* text;
  uint8_t length;
  const char16_t* replacement;
  uint8_t replacement_length;
};

/* A list of at most 64 words; by_first_unit[u] (u < 128, or 128 for any
 * other unit) has bit w set when words[w] starts with u, so a lookup visits
 * only the candidates, in list order. */
struct corx_textcorr_word_list {
  const corx_textcorr_word* words;
  uint32_t count;
  const uint64_t* by_first_unit;
};

/* Deleted at word starts, in this order. */
extern const corx_textcorr_word_list corx_textcorr_elisions;
/* Dropped as whole words. */
extern const corx_textcorr_word_list corx_textcorr_stopwords;
/* Replaced by their English number words. */
extern const corx_textcorr_word_list corx_textcorr_roman_numerals;
/* Replaced by a joined or voiced spelling. */
extern const corx_textcorr_word_list corx_textcorr_special_words;

/* English number words: ones and teens by digit, tens by digit, and scale
 * names by group index counted from the units group (1 = units, 22 =
 * vigintillion). */
extern const char* const corx_textcorr_ones[10];
extern const char* const corx_textcorr_teens[10];
extern const char* const corx_textcorr_tens[10];
#define CORX_TEXTCORR_SCALE_COUNT 23
extern const char* const corx_textcorr_scales[CORX_TEXTCORR_SCALE_COUNT];
#endif

#endif /* CORX_TEXTCORR_H */
