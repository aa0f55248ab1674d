/*
 * text_score.h - scoring of text answers against the query's text fields.
 */
#ifndef TRACKFIND_TEXT_SCORE_H
#define TRACKFIND_TEXT_SCORE_H

#include <stdint.h>

#include "query.h"

/* Scores of one result; all fields start at 0. */
struct trackfind_score {
  uint32_t overall;
  uint32_t album;
  uint32_t contributor;
  uint32_t track;
  uint32_t language;
  uint32_t components;
  bool album_scored;
  bool artist_scored;
  bool track_scored;
};

/* 0 to 100: how well result text `r` matches query text `q`. */
uint32_t _trackfind_text_compare(const char* q, const char* r, bool word_mode);
/* Both texts fully normalized, then compared in word mode; false when a
 * text is missing or empty or cannot be normalized. */
bool _trackfind_text_compare_normalized(const char* q, const char* r, uint32_t* out_score);

/* The display text of an object's artist or title; the holder object is
 * given to the caller, who releases it after using the text. */
bool _trackfind_artist_display(quelt_kob_handle kob, const char** out_text, quelt_kob_handle* out_holder);
bool _trackfind_title_display(quelt_kob_handle kob, const char** out_text, quelt_kob_handle* out_holder);

[[nodiscard]] quelt_error_t _trackfind_album_score(const trackfind_input_set* inputs, quelt_kob_handle album,
                                                   trackfind_score* score);
[[nodiscard]] quelt_error_t _trackfind_contrib_score(quelt_kob_handle contributor, trackfind_score* score);
uint32_t _trackfind_track_score(const trackfind_input_set* inputs, quelt_kob_handle track);
uint32_t _trackfind_lyric_score(const trackfind_input_set* inputs, quelt_kob_handle lyric);
/* Whether a result is too weak to be shown, by the components scored here. */
bool _trackfind_text_weak(const trackfind_score* score);

#endif /* TRACKFIND_TEXT_SCORE_H */
