// Lookup aids over the normalizer's word lists, shared by textcorr_words.cpp
// (which builds them with the lists) and textcorr_normalize.cpp.
#ifndef CORX_TEXTCORR_NORMALIZE_INTERNAL_H
#define CORX_TEXTCORR_NORMALIZE_INTERNAL_H

#include <stdint.h>

#include "corx_textcorr.h"

// Words longer than this share the last slot of a length mask.
#define CORX_TEXTCORR_LENGTH_SLOTS 16

// by_length[l] has bit w set when words[w] of the list can match a word of
// l units (l counted up to the first space-class unit, the last slot taking
// every longer word): its length is l, or it holds a space, so that its
// match runs on past the first word.
// `spaced` has bit w set when words[w] holds a space, and longest_spaced is
// the length of the longest such word (0 when there is none).
struct corx_textcorr_length_masks {
  uint64_t by_length[CORX_TEXTCORR_LENGTH_SLOTS];
  uint64_t spaced;
  uint32_t longest_spaced;
};

extern const corx_textcorr_length_masks corx_textcorr_stopword_lengths;
extern const corx_textcorr_length_masks corx_textcorr_roman_lengths;
extern const corx_textcorr_length_masks corx_textcorr_special_lengths;

#endif  // CORX_TEXTCORR_NORMALIZE_INTERNAL_H
