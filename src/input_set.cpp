/*
 * input_set.cpp - the lookup inputs of a query or batch entry and the
 * setters that fill them while keeping which inputs may stand together.
 */
#include <string.h>

#include "corx_mem.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "corx_vector.h"
#include "query.h"

namespace {

/* The only accepted search-field names (compared exactly). */
const char* const kSearchFields[] = {
    QUELT_TRACKFIND_FIELD_ALBUM_ARTIST, QUELT_TRACKFIND_FIELD_TRACK_ARTIST,
    QUELT_TRACKFIND_FIELD_ALBUM,        QUELT_TRACKFIND_FIELD_TITLE,
    QUELT_TRACKFIND_FIELD_ARTIST,       QUELT_TRACKFIND_FIELD_COMPOSER,
    QUELT_TRACKFIND_FIELD_FRAGMENT,     QUELT_TRACKFIND_FIELD_LYRIC,
};

// Inclusive limit for offsets in a TOC text: 1000000 is accepted, 1000001 is refused.
constexpr uint32_t kTocMaxOffset = 1000000;
// Limit for adding offsets singly: with 100 already stored, the next one is refused.
constexpr uint32_t kTocMaxAddedOffsets = 100;

/* The characters that separate the offsets of a TOC text. */
bool is_toc_separator(char c) { return c == ' ' || c == '+' || c == ',' || c == '"' || c == '\''; }

bool is_search_field(const char* field) {
  for (const char* name : kSearchFields) {
    if (strcmp(name, field) == 0) return true;
  }
  return false;
}

/* True for a text made only of tab, line feed, vertical tab, form feed,
 * carriage return and space. */
bool is_white_space_only(const char* text) {
  for (const char* p = text; *p; ++p) {
    // Tab to carriage return is one unbroken range, 9 to 13, so two comparisons cover five
    // characters. An empty text also yields true, which is why the caller tests for that first.
    if (*p != ' ' && (*p < '\t' || *p > '\r')) return false;
  }
  return true;
}

void free_fp_fields(trackfind_input_set* inputs) {
  mem_free(inputs->fp_data);
  mem_free(inputs->fp_kind);
  mem_free(inputs->fp_algorithm);
  mem_free(inputs->fp_algorithm_version);
  // The fields are nulled because null means "not set" to the has functions, and a later clear
  // would otherwise free them again.
  inputs->fp_data = inputs->fp_kind = inputs->fp_algorithm = inputs->fp_algorithm_version = nullptr;
}

void destroy_toc(trackfind_input_set* inputs) {
  corx_vector_delete(inputs->toc);
  inputs->toc = nullptr;
}

uint32_t toc_count(const trackfind_input_set* inputs) {
  uint32_t count = 0;
  // A failed count reads as zero, the same as an empty TOC.
  if (corx_vector_count(inputs->toc, &count) != 0) return 0;
  return count;
}

uint32_t toc_last(const trackfind_input_set* inputs, uint32_t count) {
  uintptr_t last = 0;
  // The zero test comes first because count - 1 would wrap around to the largest uint32_t.
  if (count == 0 || corx_vector_get(inputs->toc, count - 1, &last) != 0) return 0;
  return static_cast<uint32_t>(last);
}

/* A TOC piece as corx_string_to_uint32 reads it; pieces of up to nine
 * plain digits, the usual ones, are read here directly. */
uint32_t toc_offset(const char* piece) {
  uint32_t value = 0;
  size_t n = 0;
  // "150" builds up as 1, 15, 150. Nine digits reach at most 999999999, which fits in 32 bits; a
  // tenth could overflow, so at n == 10 the value is dropped and the library function reads the
  // piece.
  for (; n < 10 && piece[n] >= '0' && piece[n] <= '9'; ++n) value = value * 10 + static_cast<uint32_t>(piece[n] - '0');
  if (n == 0 || n == 10 || piece[n] != '\0') return corx_string_to_uint32(piece);
  return value;
}

}  // namespace

quelt_error_t trackfind_input_set_create(trackfind_input_set** out_inputs) {
  auto* inputs = static_cast<trackfind_input_set*>(mem_alloc(sizeof(trackfind_input_set)));
  if (!inputs) return QUELTERR_NO_MEMORY;
  // Zeroing makes every input absent from the start; clear() and the has functions depend on those
  // null pointers.
  memset(inputs, 0, sizeof *inputs);
  *out_inputs = inputs;
  return 0;
}

void trackfind_input_set_destroy(trackfind_input_set* inputs) {
  if (!inputs) return;
  trackfind_input_set_clear(inputs);
  mem_free(inputs);
}

// Empties the set but keeps the structure usable. The setters call it to drop inputs that may not
// stand beside the new one.
void trackfind_input_set_clear(trackfind_input_set* inputs) {
  if (!inputs) return;
  if (inputs->kob) g_trackfind.kob->kob_release(inputs->kob);
  inputs->kob = nullptr;
  corx_stringmap_delete(inputs->text_fields);
  inputs->text_fields = nullptr;
  destroy_toc(inputs);
  free_fp_fields(inputs);
}

bool trackfind_input_set_has_kob(const trackfind_input_set* inputs) { return inputs && inputs->kob; }
// Tells whether the field map exists, not whether a particular field holds text.
bool trackfind_input_set_has_text(const trackfind_input_set* inputs) {
  return inputs && inputs->text_fields;
}
bool trackfind_input_set_has_toc(const trackfind_input_set* inputs) { return inputs && inputs->toc; }
bool trackfind_input_set_has_fp_data(const trackfind_input_set* inputs) {
  return inputs && inputs->fp_data;
}

quelt_error_t trackfind_input_set_text_get(const trackfind_input_set* inputs, const char* field,
                                           const char** out_text) {
  // An unknown field name is an invalid argument, while a known field in a set without text gives
  // the not-found warning.
  if (!inputs || !field || !is_search_field(field)) return QUELTERR_INVALID_ARG;
  if (!inputs->text_fields) return QUELT_WARN(QUELT_PKG_DATATYPES, QUELT_CODE_NOT_FOUND);
  return corx_stringmap_value_get(inputs->text_fields, field, 0, out_text);
}

quelt_error_t trackfind_input_set_toc_string(trackfind_input_set* inputs, const char* toc,
                                             const char** out_message) {
  // Both checks run before anything is changed, so a bad text leaves the present inputs as they
  // were.
  if (!toc || !*toc) return QUELTERR_INVALID_ARG;
  if (!corx_string_is_valid_utf8(toc)) return QUELTERR_INVALID_INPUT_TEXT;
  // Fingerprint data may stay beside a TOC, so only the old TOC goes; in all other cases the whole
  // set is emptied.
  if (inputs->fp_data) {
    destroy_toc(inputs);
  } else {
    trackfind_input_set_clear(inputs);
  }
  // The scan below cuts the text by writing terminators into it, so it works on a copy, which is
  // freed on every return.
  HostBuffer<char> copy(corx_string_duplicate(toc));
  if (!copy) return QUELTERR_NO_MEMORY;
  quelt_error_t rc = corx_vector_create(&inputs->toc, 0, nullptr, nullptr);
  if (rc != 0) return rc;

  // Starting from zero means the first offset must be at least 1, and each later one must exceed
  // its predecessor. "150+18000,33000" gives three accepted offsets; "150 150" fails at the
  // second.
  uint32_t previous = 0;
  uint32_t count = 0;
  /* The separators are ASCII and the text is valid UTF-8, so a scan by
   * bytes splits it exactly where a scan by characters would. */
  char* next = copy.get();
  while (true) {
    char* piece = next;
    while (is_toc_separator(*piece)) ++piece;
    if (!*piece) break;
    next = piece + 1;
    while (*next && !is_toc_separator(*next)) ++next;
    // At a separator the piece is ended and the scan steps past it. At the end of the text next
    // stays on the terminator, so the following round finds no piece and stops.
    if (*next) *next++ = '\0';
    uint32_t offset = toc_offset(piece);
    if (offset <= previous || offset > kTocMaxOffset) return QUELTERR_INVALID_TOC;
    rc = corx_vector_add(inputs->toc, offset);
    if (rc != 0) return rc;
    previous = offset;
    ++count;
  }
  // A TOC text needs two offsets or more: "150" alone parses but is refused here.
  if (count < 2) {
    *out_message = toc;
    return QUELTERR_INVALID_TOC;
  }
  return 0;
}

quelt_error_t trackfind_input_set_add_toc_offset(trackfind_input_set* inputs, uint32_t offset) {
  // The first offset starts a new TOC and empties the set, but not when fingerprint data is
  // present.
  if (!inputs->toc && !inputs->fp_data) {
    trackfind_input_set_clear(inputs);
    quelt_error_t rc = corx_vector_create(&inputs->toc, 0, nullptr, nullptr);
    if (rc != 0) return rc;
  }
  // Reached without a TOC when fingerprint data came first; offsets can be added beside it only if
  // a TOC already exists.
  if (!inputs->toc) return QUELTERR_INVALID_ARG;
  uint32_t count = toc_count(inputs);
  if (count >= kTocMaxAddedOffsets) return QUELTERR_INVALID_TOC;
  // The new offset must exceed the last one. The first has nothing to be compared with, so zero is
  // accepted there.
  if (count > 0 && offset <= toc_last(inputs, count)) return QUELTERR_INVALID_TOC;
  return corx_vector_add(inputs->toc, offset);
}

quelt_error_t trackfind_input_set_text(trackfind_input_set* inputs, const char* field,
                                       const char* text, const char** out_message,
                                       const char** out_message_argument) {
  if (!inputs || !field || !*field) return QUELTERR_INVALID_ARG;
  if (text && !corx_string_is_valid_utf8(text)) {
    *out_message = "Parameter search_text contains invalid UTF8.";
    return QUELTERR_INVALID_INPUT_TEXT;
  }
  // Null and empty texts skip this check and are passed on to the map as they are.
  if (text && *text && is_white_space_only(text)) {
    *out_message = "Parameter search_text contains white space only.";
    return QUELTERR_INVALID_ARG;
  }
  if (!is_search_field(field)) {
    *out_message = "Invalid search_field parameter: %s .";
    *out_message_argument = field;
    return QUELTERR_INVALID_ARG;
  }
  // The first text field drops every other kind of input; further fields join the existing map.
  if (!inputs->text_fields) {
    trackfind_input_set_clear(inputs);
    quelt_error_t rc = corx_stringmap_create(&inputs->text_fields, 0);
    if (rc != 0) return rc;
  }
  // This field is stored as album artist and track artist and not under its own name.
  if (strcmp(field, QUELT_TRACKFIND_FIELD_ARTIST) == 0) {
    quelt_error_t rc =
        corx_stringmap_value_add(inputs->text_fields, QUELT_TRACKFIND_FIELD_ALBUM_ARTIST, text);
    if (rc != 0) return rc;
    return corx_stringmap_value_add(inputs->text_fields, QUELT_TRACKFIND_FIELD_TRACK_ARTIST, text);
  }
  return corx_stringmap_value_add(inputs->text_fields, field, text);
}

quelt_error_t trackfind_input_set_fp_data(trackfind_input_set* inputs, const char* fp_data,
                                          const char* data_type) {
  /* The same data again changes nothing, once it was accepted: data that
   * was refused (kept without a kind) is judged again. */
  if (inputs->fp_data && inputs->fp_kind && strcmp(inputs->fp_data, fp_data) == 0) return 0;
  /* New data replaces every fingerprint field; a TOC may stay beside it. */
  if (inputs->toc) {
    free_fp_fields(inputs);
  } else {
    trackfind_input_set_clear(inputs);
  }
  // A starting value that fp_recognize() may replace: XML naming the algorithm "Philips" gives
  // QUELT_TRACKFIND_FP_3STREAM whatever data_type the caller passed.
  const char* kind = data_type;
  quelt_error_t rc = fp_recognize(inputs, fp_data, data_type, &kind);
  if (rc != 0) return rc;
  // Set last, as the mark that the data was accepted. If this copy fails, the data stays without a
  // kind and the same text is judged again next time.
  inputs->fp_kind = corx_string_duplicate(kind);
  return inputs->fp_kind ? 0 : QUELTERR_NO_MEMORY;
}

quelt_error_t trackfind_input_set_kob(trackfind_input_set* inputs, quelt_kob_handle kob) {
  if (!kob) return QUELTERR_INVALID_ARG;
  quelt_error_t rc = g_trackfind.handles->kob_handle_validate(kob);
  if (rc != 0) return rc;
  /* The new reference comes first: the object given may be the one the
   * input set holds, and the input set's reference may be its last. */
  rc = g_trackfind.kob->kob_addref(kob);
  if (rc != 0) return rc;
  trackfind_input_set_clear(inputs);
  inputs->kob = kob;
  return 0;
}
