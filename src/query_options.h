/*
 * query_options.h - readers of the audio option values shared by the
 * fingerprint operations.
 */
#ifndef TRACKFIND_QUERY_OPTIONS_H
#define TRACKFIND_QUERY_OPTIONS_H

#include <stdint.h>

#include "quelt_result.h"

/* "quelt_trackfind_audio_quality_weakbits_4" ... "_14" (letter case free)
 * give 4 to 14; any other text QUELTERR_BAD_VALUE (logged). */
[[nodiscard]] quelt_error_t trackfind_audio_quality_weakbits(const char* value,
                                                             uint32_t* out_weakbits);
/* "quelt_trackfind_audio_duration_1secs", "_3secs", "_6secs", "_9secs"
 * (letter case free) give the seconds; any other text QUELTERR_BAD_VALUE
 * (logged). */
[[nodiscard]] quelt_error_t trackfind_audio_duration_seconds(const char* value,
                                                             uint32_t* out_seconds);

/* The module's own constant for one of the six lookup-mode names (compared
 * exactly), or null for any other text. A query keeps only these constants,
 * never a text whose owner may change or free it. */
const char* trackfind_lookup_mode_constant(const char* value);

struct corx_stringmap;

/* Reads `key` from a string map of this module (options, lookup values:
 * all made without flags, so keys compare ignoring ASCII letter case) as
 * corx_stringmap_value_get does: true with the stored text (null for a null
 * value) when present, false when absent or when there is no map. A map of
 * a few keys is searched entry by entry, which costs less than hashing the
 * key. */
bool trackfind_option_find(corx_stringmap* options, const char* key, const char** out_text);

/* The entries of a small string map read once, for a run of key lookups
 * during which the map does not change; the texts are the map's own. A map of more
 * keys than a scan suits, or one whose entries could not be read, is left
 * to trackfind_option_find key by key. */
struct trackfind_option_snapshot {
  corx_stringmap* map = nullptr;
  bool scanned = false; /* the entries below are the whole map */
  uint32_t count = 0;
  const char* keys[4] = {};
  const char* texts[4] = {};
  size_t lengths[4] = {};
};

/* Takes the snapshot of `options` (null: an empty one). */
void trackfind_option_snapshot_take(corx_stringmap* options, trackfind_option_snapshot* out);

/* trackfind_option_find on the map of `snapshot`. */
bool trackfind_option_snapshot_find(const trackfind_option_snapshot& snapshot, const char* key,
                                    const char** out_text);

/* The message of the calling thread's last refused option set (a fixed
 * text), or null; reading it clears it. */
const char* trackfind_option_message_take(void);

/* How an option key of a query (letter case free) changes the data-flag
 * bits: kBoolean keys set or clear `*out_bits` by their value read as a
 * boolean, kSets keys set them whatever the value, kNone keys none. */
enum class trackfind_option_bits { kNone, kBoolean, kSets };
trackfind_option_bits trackfind_option_data_bits(const char* key, uint64_t* out_bits);

#endif /* TRACKFIND_QUERY_OPTIONS_H */
