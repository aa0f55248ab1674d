/*
 * text_score.cpp - how well an answer's names and titles match the text the
 * application gave: raw and normalized comparisons, the album, contributor,
 * track and lyric scores, and the verdict on weak albums.
 */
#include "text_score.h"

#include "corx_mem.h"
#include "owned.h"
#include "corx_text_similarity.h"
#include "corx_textcorr.h"
#include "corx_utils.h"

namespace {

// Rates from 0 upwards how well the objects of an answer match the text fields of a query. A pair
// of texts is compared raw and, where that is inconclusive, again in normalized form; the object
// scores are averages of such comparisons or of scores the object already carries. Display texts
// are borrowed from a holder object, which must stay alive until the comparison is done. Album
// scoring fills the flags and component scores from which the weak verdict is later formed, so the
// verdict needs a score structure that has been through that step.
constexpr const char* kSourceTag = "quelt_trackfind_responses";
constexpr uint32_t kRetryFlags = 0xDF;

bool empty(const char* text) { return !text || !*text; }

/* A normalized copy, or null (logged) when the normalizer fails. */
HostBuffer<char> normalized(const char* text, uint32_t flags) {
  char* out = nullptr;
  quelt_error_t rc = corx_textcorr_normalize_utf8(text, flags, &out);
  if (rc != 0) {
    // A warning also yields null, but only an error is logged.
    if (QUELT_IS_ERROR(rc)) trackfind_log_error(__LINE__, kSourceTag, rc);
    return nullptr;
  }
  return HostBuffer<char>(out);
}

/* The query's text of a field; a missing field is empty. */
const char* field(const trackfind_input_set* inputs, const char* name) {
  // The returned text is not owned by the caller; the empty literal spares callers a null check.
  const char* text = nullptr;
  if (trackfind_input_set_text_get(inputs, name, &text) != 0 || !text) return "";
  return text;
}

/* A decimal value of a kob (ordinal 1); false when absent. */
bool kob_number(quelt_kob_handle kob, const char* key, uint32_t* out) {
  const char* text = nullptr;
  if (g_trackfind.kob->kob_value_get(kob, key, 1, &text) != 0 || !text) return false;
  *out = static_cast<uint32_t>(corx_string_to_int32(text));
  // On false the output is left untouched, so a caller's zero survives an absent value.
  return true;
}

/* The display value of a child of `kob` reached through `path` child keys. */
bool display_of(quelt_kob_handle kob, const char* const* path, size_t depth, const char** out_text,
                quelt_kob_handle* out_holder) {
  OwnedKob holder;
  quelt_kob_handle current = kob;
  for (size_t i = 0; i < depth; ++i) {
    quelt_kob_handle child = nullptr;
    if (g_trackfind.kob->kob_child_get(current, path[i], 1, 0, &child) != 0) return false;
    // The parent is released only after its child was fetched from it. The holder owns just the
    // latest child, never the `kob` passed in.
    holder.reset(child);
    current = child;
  }
  // The text belongs to the last object on the path, which is why that object goes to the caller
  // together with it. On failure the holder releases it here.
  if (g_trackfind.kob->kob_value_get(current, "quelt_val_display", 1, out_text) != 0) return false;
  *out_holder = holder.release();
  return true;
}

/* Compares a query text with a display text of an object; false when the
 * display text is unavailable. */
template <class Display>
bool compare_display(Display display, quelt_kob_handle kob, const char* query_text, bool word_mode,
                     uint32_t* out_score, uint32_t* out_normalized) {
  const char* text = nullptr;
  quelt_kob_handle holder = nullptr;
  if (!display(kob, &text, &holder)) return false;
  // Keeps the text's owner alive through both comparisons below.
  OwnedKob held(holder);
  *out_score = _trackfind_text_compare(query_text, text, word_mode);
  // A failed comparison does not write its output. Zeroing it matters because the album scoring
  // reuses one variable for several comparisons.
  if (!_trackfind_text_compare_normalized(query_text, text, out_normalized)) *out_normalized = 0;
  return true;
}

/* The artist and title parts shared by track and lyric scores. */
void text_parts(const trackfind_input_set* inputs, quelt_kob_handle kob, uint32_t* sum, uint32_t* parts) {
  const char* artist = field(inputs, QUELT_TRACKFIND_FIELD_TRACK_ARTIST);
  // The album artist stands in only when the query has no track artist.
  if (empty(artist)) artist = field(inputs, QUELT_TRACKFIND_FIELD_ALBUM_ARTIST);
  const char* title = field(inputs, QUELT_TRACKFIND_FIELD_TITLE);
  const char* text = nullptr;
  quelt_kob_handle holder = nullptr;
  if (!empty(artist) && _trackfind_artist_display(kob, &text, &holder)) {
    OwnedKob held(holder);
    // A part without display text is not counted, so it does not pull the average down.
    if (!empty(text)) {
      *sum += _trackfind_text_compare(artist, text, true);
      ++*parts;
    }
  }
  if (!empty(title) && _trackfind_title_display(kob, &text, &holder)) {
    OwnedKob held(holder);
    if (!empty(text)) {
      *sum += _trackfind_text_compare(title, text, false);
      ++*parts;
    }
  }
}

}  // namespace

uint32_t _trackfind_text_compare(const char* q, const char* r, bool word_mode) {
  if (empty(q) || empty(r)) return 0;
  uint32_t s1 = 0, cq = 0, cr = 0;
  corx_text_similarity(q, r, word_mode, &s1, &cq, &cr);
  uint32_t s2 = 0;
  // Scores of 0 and 100 are taken as final; only those between are worth a second, normalized
  // comparison.
  if (s1 >= 1 && s1 <= 99) {
    HostBuffer<char> nq = normalized(q, kRetryFlags);
    HostBuffer<char> nr = normalized(r, kRetryFlags);
    uint32_t cq2 = 0, cr2 = 0;
    // A text that could not be normalized is compared as empty, and the first comparison's values
    // still stand through the maxima below.
    corx_text_similarity(nq ? nq.get() : "", nr ? nr.get() : "", word_mode, &s2, &cq2, &cr2);
    cq = cq2 > cq ? cq2 : cq;
    cr = cr2 > cr ? cr2 : cr;
  }
  uint32_t s = s1 > s2 ? s1 : s2;
  // A higher cq or cr lifts the score halfway, and cq is tried first. With s 60, cq 80 and cr 95
  // the result is (60 + 80) / 2 = 70; with cq 50 instead it is (60 + 95) / 2 = 77.
  if (cq > s) return (s + cq) / 2;
  if (cr > s) return (s + cr) / 2;
  return s;
}

bool _trackfind_text_compare_normalized(const char* q, const char* r, uint32_t* out_score) {
  if (empty(q) || empty(r)) return false;
  // Both copies must exist before *out_score is written, so on false the caller's value is
  // unchanged.
  HostBuffer<char> nq = normalized(q, TEXTCORR_NORM_ALL);
  if (!nq) return false;
  HostBuffer<char> nr = normalized(r, TEXTCORR_NORM_ALL);
  if (!nr) return false;
  *out_score = _trackfind_text_compare(nq.get(), nr.get(), true);
  return true;
}

bool _trackfind_artist_display(quelt_kob_handle kob, const char** out_text, quelt_kob_handle* out_holder) {
  static const char* const kPath[] = {"quelt_ctx_artist!", "quelt_ctx_name!off"};
  return display_of(kob, kPath, 2, out_text, out_holder);
}

bool _trackfind_title_display(quelt_kob_handle kob, const char** out_text, quelt_kob_handle* out_holder) {
  static const char* const kPath[] = {"quelt_ctx_title!off"};
  return display_of(kob, kPath, 1, out_text, out_holder);
}

quelt_error_t _trackfind_album_score(const trackfind_input_set* inputs, quelt_kob_handle album,
                                     trackfind_score* score) {
  if (!inputs || !album || !score) {
    trackfind_log_error(__LINE__, kSourceTag, QUELTERR_INVALID_ARG);
    return QUELTERR_INVALID_ARG;
  }
  const char* A = field(inputs, QUELT_TRACKFIND_FIELD_ALBUM_ARTIST);
  const char* T = field(inputs, QUELT_TRACKFIND_FIELD_TRACK_ARTIST);
  const char* L = field(inputs, QUELT_TRACKFIND_FIELD_ALBUM);
  const char* N = field(inputs, QUELT_TRACKFIND_FIELD_TITLE);
  const char* C = field(inputs, QUELT_TRACKFIND_FIELD_COMPOSER);
  // The composer is used only when both artists are missing, and then only as album artist,
  // leaving T empty. Otherwise a single given artist serves for both.
  if (empty(A) && empty(T)) {
    A = C;
  } else if (empty(A)) {
    A = T;
  } else if (empty(T)) {
    T = A;
  }

  // Scores already carried by the album take precedence: one present value is enough to skip the
  // text comparisons below.
  if (kob_number(album, "_sdkmgr_val_text_match_album_score", &score->album)) ++score->components;
  if (kob_number(album, "_sdkmgr_val_text_match_contrib_score", &score->contributor)) ++score->components;
  if (kob_number(album, "_sdkmgr_val_text_match_track_score", &score->track)) ++score->components;
  (void)kob_number(album, "_sdkmgr_val_text_match_lang_score", &score->language);
  if (score->components) {
    // The track score counts in proportion to the album score. Track 80, album 90 and contributor
    // 70 give (72 + 70 + 90) / 3 = 77 in integer arithmetic.
    score->overall = (score->track * score->album / 100 + score->contributor + score->album) / score->components;
    return 0;
  }
  score->album = score->contributor = score->track = 0;

  /* The matched track is read once, when first needed. */
  OwnedKob matched;
  bool matched_read = false;
  auto matched_track = [&]() -> quelt_kob_handle {
    if (!matched_read) {
      // Set before the read, so a failed read is not repeated when the title comparison asks
      // again.
      matched_read = true;
      quelt_kob_handle m = nullptr;
      if (g_trackfind.kob->kob_child_get(album, "quelt_ctx_track!matching", 1, 0, &m) == 0) matched.reset(m);
    }
    return matched.get();
  };
  uint32_t s = 0, r = 0;
  if (!empty(T) && matched_track() &&
      compare_display(_trackfind_artist_display, matched.get(), T, true, &s, &r)) {
    score->contributor = s;
    ++score->components;
    score->artist_scored = true;
    if (r != 0 && r - 1 > score->contributor) score->contributor = r;
  }
  if (score->contributor < 100 && !empty(A) &&
      compare_display(_trackfind_artist_display, album, A, true, &s, &r)) {
    if (s > score->contributor) {
      score->contributor = s;
      // The artist counts as one component even if both the track artist and the album artist were
      // compared.
      if (!score->artist_scored) {
        ++score->components;
        score->artist_scored = true;
      }
    }
    if (r != 0 && r - 1 > score->contributor) score->contributor = r;
  }
  if (!empty(L) && compare_display(_trackfind_title_display, album, L, false, &s, &r)) {
    score->album = s;
    ++score->components;
    score->album_scored = true;
    // The normalized score is used less one point, and only if that still beats the raw score: raw
    // 70 and normalized 90 give 89, while raw 70 and normalized 71 stay at 70. The test for 0
    // keeps the unsigned subtraction from wrapping.
    if (r != 0 && r - 1 > score->album) score->album = r - 1;
  }
  if (!empty(N) && matched_track() && compare_display(_trackfind_title_display, matched.get(), N, false, &s, &r)) {
    score->track = s;
    ++score->components;
    score->track_scored = true;
    if (r != 0 && r - 1 > score->track) score->track = r - 1;
  }
  // A plain average of the counted components, for example (80 + 90 + 70) / 3 = 80; with none
  // counted the result is 0 instead of a division by zero.
  score->overall = score->components ? (score->track + score->album + score->contributor) / score->components : 0;
  return 0;
}

quelt_error_t _trackfind_contrib_score(quelt_kob_handle contributor, trackfind_score* score) {
  if (!contributor || !score) {
    trackfind_log_error(__LINE__, kSourceTag, QUELTERR_INVALID_ARG);
    return QUELTERR_INVALID_ARG;
  }
  uint32_t value = 0;
  // A contributor without the value scores 0 and is still a success.
  score->overall = kob_number(contributor, "_sdkmgr_val_text_match_contrib_score", &value) ? value : 0;
  return 0;
}

uint32_t _trackfind_track_score(const trackfind_input_set* inputs, quelt_kob_handle track) {
  if (!inputs || !track) return 0;
  uint32_t sum = 0, parts = 0;
  text_parts(inputs, track, &sum, &parts);
  // Artist 100 and title 60 give 80; a title alone gives its own score, and no comparable part
  // gives 0.
  return parts ? sum / parts : 0;
}

uint32_t _trackfind_lyric_score(const trackfind_input_set* inputs, quelt_kob_handle lyric) {
  uint32_t sum = 0, parts = 0;
  if (inputs && lyric) text_parts(inputs, lyric, &sum, &parts);
  // One extra part of 100 is always averaged in: parts of 80 and 60 give (140 + 100) / 3 = 80, and
  // no comparable part at all gives 100.
  return (sum + 100) / (parts + 1);
}

bool _trackfind_text_weak(const trackfind_score* s) {
  bool album = s->album > 80, artist = s->contributor > 80, track = s->track > 80;
  // The switch value has bit 4 for album, 2 for artist and 1 for track, so each case judges only
  // the components that were compared. A strong score is above 80; exactly 80 is not.
  switch ((s->album_scored ? 4 : 0) | (s->artist_scored ? 2 : 0) | (s->track_scored ? 1 : 0)) {
    case 0: return true;
    case 4: return !album;
    case 2: return !artist;
    case 6: return !(artist && s->album > 50);
    case 1: return !track;
    case 5: return !(track && s->album > 50);
    case 3: return !(s->track > 50 && artist);
    // The flags add up as 0 or 1. Contributor 60, album 85 and track 90 pass with two strong
    // scores, while contributor 50 makes the result weak whatever the others are.
    case 7: return !(s->contributor > 50 && (album + artist + track) >= 2);
  }
  return true;
}
