// Lookup aids over the normalizer's word lists, shared by textcorr_words.cpp
// (which builds them with the lists) and textcorr_normalize.cpp.
#ifndef CORX_TEXTCORR_NORMALIZE_INTERNAL_H
#define CORX_TEXTCORR_NORMALIZE_INTERNAL_H

#include <stdint.h>

#include "corx_textcorr.h"

// Words longer than this share the last slot of a length mask.
#define CORX_TEXTCORR_LENGTH_SLOTS 16

// Every list word is at most this long, so that it is compared with the
// text in one masked comparison of this many units.
#define CORX_TEXTCORR_KEY_UNITS 8

// A list word as a comparison key: its units, zero-filled, and a mask of
// 0xFFFF for each unit it holds and 0 for the rest.
struct corx_textcorr_word_key {
  uint16_t units[CORX_TEXTCORR_KEY_UNITS];
  uint16_t mask[CORX_TEXTCORR_KEY_UNITS];
};

// by_length[l] has bit w set when words[w] of the list can match a word of
// l units (l counted up to the first space-class unit, the last slot taking
// every longer word): its length is l, or it holds a space, so that its
// match runs on past the first word.
// `spaced` has bit w set when words[w] holds a space, and longest_spaced is
// the length of the longest such word (0 when there is none). keys[w] is
// words[w] as a comparison key.
struct corx_textcorr_length_masks {
  uint64_t by_length[CORX_TEXTCORR_LENGTH_SLOTS];
  uint64_t spaced;
  uint32_t longest_spaced;
  corx_textcorr_word_key keys[64];
};

extern const corx_textcorr_length_masks corx_textcorr_stopword_lengths;
extern const corx_textcorr_length_masks corx_textcorr_roman_lengths;
extern const corx_textcorr_length_masks corx_textcorr_special_lengths;

#endif  // CORX_TEXTCORR_NORMALIZE_INTERNAL_H
