/*
 * requests.cpp - the mapping of a query's inputs and options onto provider
 * requests: which request is added, which data keys carry which input, and
 * which request options follow from which query options.
 */
#include <string.h>
#include <strings.h>

#include <iterator>

#include "corx_stringmap.h"
#include "corx_utils.h"
#include "corx_vector.h"
#include "query_options.h"
#include "requests.h"

namespace {

// Turns the inputs and options of a find query into calls on a provider's lookup interface, for
// one lookup handle and one request id. A request step checks its arguments, adds the request and
// then attaches input texts under provider data keys, so the request exists before data or options
// refer to its id. Separate steps translate the result range, data flags, lookup mode, locale and
// stored options; the lyric step runs them itself after its data. Small tables hold the field,
// flag and mode mappings and fix the order of sending. A failing call normally ends its step.
constexpr const char* kSourceTag = "quelt_trackfind_requests";
constexpr const char* kTagDefault = "tfd";
constexpr const char* kTagAudioBlock = "audio-block";

/* Logs an error-class result where it arose and passes it on. */
#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)


// Common precondition of the request steps. The id must be neither null nor empty, and null is
// tested first so that its first character can be read.
bool usable(const trackfind_lookup& lookup, const char* id) {
  return lookup.iface && lookup.handle && id && *id;
}

// The helper takes the id before the type, while the interface call takes the type before the id.
// Both are plain strings, so a mix-up would still compile.
quelt_error_t add_request(const trackfind_lookup& l, const char* id, const char* type,
                          const char* tag, uint32_t flag) {
  return l.iface->lookup_add_request(l.handle, type, id, tag, flag);
}

quelt_error_t add_data(const trackfind_lookup& l, const char* id, const char* key, const char* text) {
  return l.iface->lookup_add_data(l.handle, id, key, text, 1);
}

// Sets an option on the one request named by id; trackfind_lookup_service_options uses
// lookup_set_option instead, which takes no id.
quelt_error_t set_option(const trackfind_lookup& l, const char* id, const char* key,
                         const char* text) {
  return l.iface->lookup_set_request_option(l.handle, id, key, text);
}

/* A text counts when present and its first character decodes to non-zero. */
const char* field_text(const trackfind_input_set* inputs, const char* field) {
  const char* text = nullptr;
  // A failed read is treated like an empty text, so callers see one null for both cases and skip
  // the field.
  if (trackfind_input_set_text_get(inputs, field, &text) != 0) return nullptr;
  return corx_string_is_empty(text) ? nullptr : text;
}

/* The stored text of an option, or null when the map lacks it. */
bool option_present(const trackfind_option_snapshot& options, const char* key, const char** out_text) {
  const char* text = nullptr;
  // On a miss out_text stays untouched. A caller that reuses one variable for several options then
  // still holds the previous option's text and must go by the return value.
  if (!trackfind_option_snapshot_find(options, key, &text)) return false;
  *out_text = text;
  return true;
}

struct FieldRow {
  const char* field;
  const char* data_key;
};

/* Adds each non-empty field of `rows` in order; counts what was added. */
quelt_error_t add_fields(const trackfind_lookup& l, const char* id, const trackfind_input_set* inputs,
                         const FieldRow* rows, size_t count, uint32_t* added) {
  // A field without text is skipped and not counted. A failed add stops the loop, and nothing sent
  // before it is withdrawn here. The caller starts the counter at zero and reads zero afterwards
  // as no usable input; with only album and title filled, kTextFields leads to two adds.
  for (size_t i = 0; i < count; ++i) {
    const char* text = field_text(inputs, rows[i].field);
    if (!text) continue;
    quelt_error_t rc = add_data(l, id, rows[i].data_key, text);
    if (rc != 0) return rc;
    ++*added;
  }
  return 0;
}

// Fields of a plain text request, album artist first. Lyric and fragment have no row, so a query
// filled only with those ends in QUELTERR_NO_INPUT.
const FieldRow kTextFields[] = {
    {QUELT_TRACKFIND_FIELD_ALBUM_ARTIST, "quelt_lookup_data_album_artist"},
    {QUELT_TRACKFIND_FIELD_ALBUM, "quelt_lookup_data_album_title"},
    {QUELT_TRACKFIND_FIELD_TRACK_ARTIST, "quelt_lookup_data_track_artist"},
    {QUELT_TRACKFIND_FIELD_TITLE, "quelt_lookup_data_track_title"},
    {QUELT_TRACKFIND_FIELD_COMPOSER, "quelt_lookup_data_composer"},
};

// Fields of a preset request: the ones of the plain request, title first, followed by the lyric
// and fragment texts. The lyric field goes out under the lyric title key.
const FieldRow kPresetFields[] = {
    {QUELT_TRACKFIND_FIELD_TITLE, "quelt_lookup_data_track_title"},
    {QUELT_TRACKFIND_FIELD_ALBUM, "quelt_lookup_data_album_title"},
    {QUELT_TRACKFIND_FIELD_ALBUM_ARTIST, "quelt_lookup_data_album_artist"},
    {QUELT_TRACKFIND_FIELD_TRACK_ARTIST, "quelt_lookup_data_track_artist"},
    {QUELT_TRACKFIND_FIELD_COMPOSER, "quelt_lookup_data_composer"},
    {QUELT_TRACKFIND_FIELD_LYRIC, "quelt_lookup_data_lyric_title"},
    {QUELT_TRACKFIND_FIELD_FRAGMENT, "quelt_lookup_data_lyric_fragment"},
};

/* Request options sent with "1" for each data flag set, in this order. */
struct FlagRow {
  // A bit position, not a mask. It is used to shift a 64-bit one, so it must stay below 64.
  unsigned bit;
  const char* option;
};
// Bit 52 has two rows, so that one flag switches on both the sonic and the playlist option. The
// rows are not sorted by bit.
const FlagRow kFlagRows[] = {
    {49, "quelt_lookup_option_xids"},       {50, "quelt_lookup_option_content"},
    {2, "quelt_lookup_option_sortable"},    {56, "quelt_lookup_option_mvocs"},
    {51, "quelt_lookup_option_globalids"},  {54, "quelt_lookup_option_class"},
    {33, "quelt_lookup_option_eq"},         {53, "quelt_lookup_option_alternates"},
    {52, "quelt_lookup_option_sonic"},      {52, "quelt_lookup_option_playlist"},
    {55, "quelt_lookup_option_aim"},        {34, "quelt_lookup_option_record_label_data"},
};

struct ModeRow {
  const char* mode;
  const char* option;
  const char* value;
};
// The online modes differ only in the value given to the cache usage option; the managed mode sets
// the managed subsystem option instead.
const ModeRow kModeRows[] = {
    {QUELT_LOOKUPMODE_ONLINE, "quelt_lookup_option_cache_usage", "quelt_lookup_option_value_cache_default"},
    {QUELT_LOOKUPMODE_ONLINE_NOCACHE, "quelt_lookup_option_cache_usage", "quelt_lookup_option_value_nocache"},
    {QUELT_LOOKUPMODE_ONLINE_NORCACHE, "quelt_lookup_option_cache_usage",
     "quelt_lookup_option_value_cache_skip_read"},
    {QUELT_LOOKUPMODE_ONLINE_CACHEONLY, "quelt_lookup_option_cache_usage",
     "quelt_lookup_option_value_cache_only"},
    {QUELT_LOOKUPMODE_MANAGED, "quelt_lookup_option_managed_subsystem",
     QUELT_IFACE_TRACKFIND_LOOKUPRESPONSE},
};

/* Identifier forms of the identifier step. */
struct Identifier {
  // The form decides which data keys trackfind_request_identifier uses for id and tag.
  enum Form { kTui, kQeuid, kMui } form = kTui;
  const char* id = nullptr;
  // Stays null unless the provider reports QUELT_LOOKUP_CAPABILITY_ID_TAGS and the form is TUI or
  // MUI; a QEUID goes out without a tag.
  const char* tag = nullptr;
};

/* Chooses the identifier of an album, track or contributor object. */
quelt_error_t choose_identifier(const trackfind_lookup& l, quelt_kob_handle kob, const char* context,
                                Identifier* out) {
  // The order of preference is TUI, then QEUID, then MUI, the last for albums only.
  const quelt_kob_interface* kobs = g_trackfind.kob;
  uint32_t capabilities = 0;
  // A failed capability query counts as no tag support; the mask is tested only after a successful
  // call.
  bool tags = l.iface->lookup_get_capabilities(l.iface, &capabilities) == 0 &&
              (capabilities & QUELT_LOOKUP_CAPABILITY_ID_TAGS);
  if (kobs->kob_value_get(kob, "quelt_val_tui", 1, &out->id) == 0) {
    out->form = Identifier::kTui;
    // With tag support, a TUI whose tag cannot be read is a failure and not a reason to try the
    // next form.
    if (tags) return kobs->kob_value_get(kob, "quelt_val_tui_tag", 1, &out->tag);
    return 0;
  }
  const char* qeuid = nullptr;
  quelt_error_t qeuid_rc = kobs->kob_value_get(kob, "quelt_val_qeuid", 1, &qeuid);
  if (qeuid_rc == 0) {
    uint32_t kind = 0;
    qeuid_rc = corx_qeuid_parse(qeuid, nullptr, &kind);
    // Kinds 1 to 15 are accepted. A QEUID that parses but yields 0 or 16 becomes an error and is
    // then handled like one that could not be read.
    if (qeuid_rc == 0 && (kind < 1 || kind > 15)) qeuid_rc = QUELT_ERR(QUELT_PKG_IDCHECK, QUELT_CODE_UNSUPPORTED);
  }
  if (qeuid_rc == 0) {
    out->form = Identifier::kQeuid;
    out->id = qeuid;
    return 0;
  }
  // Other contexts have no further form to try, so they return the reason why the QEUID failed.
  // For an album that reason is dropped and the MUI decides the result.
  if (strcmp(context, "quelt_ctx_album") != 0) return qeuid_rc;
  out->form = Identifier::kMui;
  quelt_error_t rc = kobs->kob_value_get(kob, "_sdkmgr_val_mui", 1, &out->id);
  if (rc == 0 && tags) rc = kobs->kob_value_get(kob, "_sdkmgr_val_muitag", 1, &out->tag);
  return rc;
}

}  // namespace

// Case is ignored, and a null kind gives false.
bool trackfind_fp_kind_is_stream(const char* kind) {
  return kind && (strcasecmp(kind, QUELT_TRACKFIND_FP_3STREAM) == 0 ||
                  strcasecmp(kind, QUELT_TRACKFIND_FP_6STREAM) == 0 ||
                  strcasecmp(kind, QUELT_TRACKFIND_FP_STREAMFP) == 0);
}

bool trackfind_fp_kind_is_file(const char* kind) {
  return kind && strcasecmp(kind, QUELT_TRACKFIND_FP_FILE) == 0;
}

quelt_error_t trackfind_request_text(const trackfind_lookup& lookup, const char* id,
                                     const trackfind_input_set* inputs, const char* lookup_type) {
  // Tested apart from usable() so that a missing provider gives QUELTERR_NOT_AVAILABLE with an
  // error text, while a bad id or missing inputs gives QUELTERR_INVALID_ARG.
  if (!lookup.iface || !lookup.handle) {
    trackfind_errorinfo_set(QUELTERR_NOT_AVAILABLE, QUELTERR_NOT_AVAILABLE, nullptr,
                            "No lookup interface that supports text queries.");
    return LOGGED(QUELTERR_NOT_AVAILABLE);
  }
  if (!usable(lookup, id) || !inputs) return LOGGED(QUELTERR_INVALID_ARG);
  quelt_error_t rc = add_request(lookup, id, lookup_type, kTagDefault, 0);
  if (rc != 0) return LOGGED(rc);
  uint32_t added = 0;
  rc = add_fields(lookup, id, inputs, kTextFields, std::size(kTextFields), &added);
  if (rc != 0) return LOGGED(rc);
  // The request is already added when no field turns out to have text. It is not removed here;
  // only the result tells the caller that it carries no data.
  return added ? 0 : LOGGED(QUELTERR_NO_INPUT);
}

quelt_error_t trackfind_request_text_preset(const trackfind_lookup& lookup, const char* id,
                                            const trackfind_input_set* inputs, const char* preset,
                                            const char* lookup_type) {
  if (!usable(lookup, id) || !inputs) return LOGGED(QUELTERR_INVALID_ARG);
  quelt_error_t rc = add_request(lookup, id, lookup_type, kTagDefault, 0);
  // The preset is set before any field is added, and a failure here means that no field data is
  // sent.
  if (rc == 0) rc = set_option(lookup, id, "quelt_lookup_option_preset", preset);
  if (rc != 0) return LOGGED(rc);
  uint32_t added = 0;
  rc = add_fields(lookup, id, inputs, kPresetFields, std::size(kPresetFields), &added);
  if (rc != 0) return LOGGED(rc);
  return added ? 0 : LOGGED(QUELTERR_NO_INPUT);
}

quelt_error_t trackfind_request_lyric(const trackfind_lookup& lookup, const char* id,
                                      const trackfind_query* query) {
  if (!query || !usable(lookup, id)) return LOGGED(QUELTERR_INVALID_ARG);
  const trackfind_input_set* inputs = query->inputs;
  quelt_error_t rc = add_request(lookup, id, TRACKFIND_LOOKUP_TYPE_LYRIC, kTagDefault, 0);
  if (rc != 0) return LOGGED(rc);
  uint32_t added = 0;
  const char* artist = field_text(inputs, QUELT_TRACKFIND_FIELD_TRACK_ARTIST);
  const char* title = field_text(inputs, QUELT_TRACKFIND_FIELD_TITLE);
  // The title field wins: with both filled, only it is sent as the lyric title. The lyric field
  // serves when the title is missing or empty.
  if (!title) title = field_text(inputs, QUELT_TRACKFIND_FIELD_LYRIC);
  const char* fragment = field_text(inputs, QUELT_TRACKFIND_FIELD_FRAGMENT);
  struct Datum {
    const char* text;
    const char* data_key;
  };
  // Track artist and title go out under lyric keys here, whereas kTextFields sends the same fields
  // under track keys.
  const Datum data[] = {
      {artist, "quelt_lookup_data_lyric_artist"},
      {title, "quelt_lookup_data_lyric_title"},
      {fragment, "quelt_lookup_data_lyric_fragment"},
  };
  for (const Datum& datum : data) {
    if (!datum.text) continue;
    rc = add_data(lookup, id, datum.data_key, datum.text);
    if (rc != 0) return LOGGED(rc);
    ++added;
  }
  // One snapshot serves the range, the option mapping and the service options.
  trackfind_option_snapshot options;
  trackfind_option_snapshot_take(query->options, &options);
  // Each step runs only if the ones before it returned 0. The flag step sends the full result
  // option as "1" and the option mapping sends it again with the query's own value, if there is
  // one; swapping the two would put the fixed "1" last.
  rc = trackfind_request_range(lookup, id, options);
  if (rc == 0) rc = trackfind_request_data_flags(lookup, id, query->data_flags);
  if (rc == 0) rc = trackfind_request_lookup_mode(lookup, id, query->lookup_mode);
  if (rc == 0) rc = trackfind_request_locale(lookup, id, query->locale);
  if (rc == 0) rc = trackfind_request_option_mapping(lookup, id, options);
  if (rc == 0) rc = trackfind_lookup_service_options(lookup, options);
  if (rc != 0) return LOGGED(rc);
  // The input check comes last, so an option failure takes precedence over QUELTERR_NO_INPUT.
  return added ? 0 : LOGGED(QUELTERR_NO_INPUT);
}

quelt_error_t trackfind_toc_text_format(const trackfind_input_set* inputs, char* buffer, size_t size) {
  if (!inputs || !buffer || size == 0) return QUELTERR_INVALID_ARG;
  uint32_t count = 0;
  corx_vector_count(inputs->toc, &count);
  size_t used = 0;
  // Terminated at once, so a TOC without offsets gives an empty text and result 0.
  buffer[0] = '\0';
  for (uint32_t i = 0; i < count; ++i) {
    uintptr_t offset = 0;
    if (corx_vector_get(inputs->toc, i, &offset) != 0) break;
    // The longest int64 text has 20 characters with its sign, so 24 bytes hold it and the
    // terminator.
    char digits[24];
    // An entry needs room for its digits, the terminator and, after the first entry, a separator.
    // Offsets 150 and 22500 leave used at 3 after the first; the second needs 3 + 1 + 5 + 1 = 10,
    // so a buffer of 10 holds "150 22500" and one of 9 is refused.
    size_t n = corx_int_to_string(static_cast<int64_t>(offset), digits, sizeof digits);
    /* A TOC that does not fit is refused rather than cut short. */
    if (used + (i ? 1 : 0) + n + 1 > size) return QUELTERR_INVALID_TOC;
    if (i) buffer[used++] = ' ';
    // Copying n + 1 bytes brings the terminator along, so the buffer is a complete string after
    // each entry; the next separator overwrites it.
    memcpy(buffer + used, digits, n + 1);
    used += n;
  }
  return 0;
}

quelt_error_t _trackfind_toc_text(const trackfind_input_set* inputs, char* buffer, size_t size) {
  return LOGGED(trackfind_toc_text_format(inputs, buffer, size));
}

quelt_error_t trackfind_request_toc(const trackfind_lookup& lookup, const char* id,
                                    const trackfind_input_set* inputs, const char* toc_text) {
  if (!usable(lookup, id) || !inputs) return LOGGED(QUELTERR_INVALID_ARG);
  char toc[1024];
  quelt_error_t rc = 0;
  // A text made ahead by the caller is used as it is. Otherwise the TOC is formatted before
  // add_request, so one that does not fit the local buffer adds no request.
  if (!toc_text) {
    rc = _trackfind_toc_text(inputs, toc, sizeof toc);
    toc_text = toc;
  }
  if (rc == 0) rc = add_request(lookup, id, TRACKFIND_LOOKUP_TYPE_ALBUM, kTagDefault, 0);
  if (rc == 0) rc = add_data(lookup, id, "quelt_lookup_data_toc", toc_text);
  // Fingerprint data is an extra on a TOC request and goes along only when the inputs hold it.
  if (rc == 0 && inputs->fp_data) rc = add_data(lookup, id, "quelt_lookup_data_arv_querydata", inputs->fp_data);
  return LOGGED(rc);
}

quelt_error_t trackfind_request_fp(const trackfind_lookup& lookup, const char* id,
                                   const trackfind_input_set* inputs, const char* data_key,
                                   const char* lookup_type) {
  if (!usable(lookup, id) || !inputs || !data_key) return LOGGED(QUELTERR_INVALID_ARG);
  quelt_error_t rc;
  // The key only selects the branch and is compared without regard to case. A non-null key other
  // than the FPX one leads to the second branch, where the data goes out under the ARV key
  // whatever the caller passed.
  if (strcasecmp(data_key, "quelt_lookup_data_fpx_querydata") == 0) {
    rc = add_request(lookup, id, lookup_type, kTagAudioBlock, 1);
    if (rc == 0) rc = add_data(lookup, id, "quelt_lookup_data_fpx_algname", inputs->fp_algorithm);
    if (rc == 0) rc = add_data(lookup, id, "quelt_lookup_data_fpx_algver", inputs->fp_algorithm_version);
    if (rc == 0) rc = add_data(lookup, id, "quelt_lookup_data_fpx_querydata", inputs->fp_data);
  } else {
    rc = add_request(lookup, id, lookup_type, kTagDefault, 0);
    if (rc == 0) rc = add_data(lookup, id, "quelt_lookup_data_arv_querydata", inputs->fp_data);
  }
  return LOGGED(rc);
}

quelt_error_t trackfind_request_identifier(const trackfind_lookup& lookup, const char* id,
                                           const trackfind_input_set* inputs, bool revision_check,
                                           const char* lookup_type) {
  if (!usable(lookup, id) || !inputs || !inputs->kob) return LOGGED(QUELTERR_INVALID_ARG);
  quelt_kob_handle kob = inputs->kob;
  const char* context = nullptr;
  quelt_error_t rc = g_trackfind.kob->kob_type_get(kob, &context);
  // A failed type query, a null context and a context other than album, track or contributor are
  // refused alike, with error details recorded first.
  if (rc != 0 || !context ||
      (strcasecmp(context, "quelt_ctx_album") != 0 && strcasecmp(context, "quelt_ctx_track") != 0 &&
       strcasecmp(context, "quelt_ctx_contributor") != 0)) {
    trackfind_errorinfo_set(QUELTERR_INVALID_ARG, QUELTERR_INVALID_ARG, "_trackfind_perform_tui_query",
                            "Query-KOB must be either QUELT_KOB_TYPE_ALBUM or QUELT_KOB_TYPE_TRACK type.");
    return LOGGED(QUELTERR_INVALID_ARG);
  }
  Identifier ident;
  // The identifier and the revision below are read before add_request, so an object that lacks a
  // needed one leaves no new request behind.
  rc = choose_identifier(lookup, kob, context, &ident);
  if (rc != 0) return LOGGED(rc);
  const char* revision = nullptr;
  if (revision_check && g_trackfind.kob->kob_value_get(kob, "_sdkmgr_val_tui_rev", 1, &revision) != 0) {
    return LOGGED(QUELTERR_NO_INPUT);
  }
  rc = add_request(lookup, id, lookup_type, kTagDefault, 0);
  if (rc != 0) return LOGGED(rc);
  switch (ident.form) {
    case Identifier::kTui:
      rc = add_data(lookup, id, "quelt_lookup_data_tui", ident.id);
      if (rc == 0 && ident.tag) rc = add_data(lookup, id, "quelt_lookup_data_tui_tag", ident.tag);
      break;
    case Identifier::kMui:
      rc = add_data(lookup, id, "quelt_lookup_data_mui", ident.id);
      if (rc == 0 && ident.tag) rc = add_data(lookup, id, "quelt_lookup_data_media_id", ident.tag);
      break;
    case Identifier::kQeuid:
      rc = add_data(lookup, id, "quelt_lookup_data_qeuid", ident.id);
      break;
  }
  // The source object is attached next with its result discarded, so a provider that refuses it
  // does not fail the request.
  if (rc != 0) return LOGGED(rc);
  (void)lookup.iface->lookup_add_data_object(lookup.handle, id, "quelt_lookup_data_source_kob", kob, 1);
  if (revision_check) rc = add_data(lookup, id, "quelt_lookup_data_rev", revision);
  return LOGGED(rc);
}

quelt_error_t trackfind_request_range(const trackfind_lookup& lookup, const char* id,
                                      const trackfind_option_snapshot& options) {
  if (!usable(lookup, id)) return LOGGED(QUELTERR_INVALID_ARG);
  const char* text = nullptr;
  // A missing start or size becomes 0 and then takes the default below, just as a stored zero
  // does.
  int32_t start = option_present(options, QUELT_TRACKFIND_RESULT_RANGE_START, &text)
                      ? corx_string_to_int32(text) : 0;
  int32_t size = option_present(options, QUELT_TRACKFIND_RESULT_RANGE_SIZE, &text)
                     ? corx_string_to_int32(text) : 0;
  if (start == 0) start = 1;
  if (size == 0) size = 10;
  char start_text[24], end_text[24];
  corx_int_to_string(start, start_text, sizeof start_text);
  // The end is inclusive: the defaults 1 and 10 give 10, and start 11 with size 5 gives 15. The
  // sum is made in 64 bits because start 2147483647 with size 10 gives 2147483656, which an int32
  // cannot hold.
  corx_int_to_string(static_cast<int64_t>(start) + size - 1, end_text, sizeof end_text);
  quelt_error_t rc = add_data(lookup, id, "quelt_lookup_data_result_range_start", start_text);
  if (rc == 0) rc = add_data(lookup, id, "quelt_lookup_data_result_range_end", end_text);
  return LOGGED(rc);
}

quelt_error_t trackfind_request_data_flags(const trackfind_lookup& lookup, const char* id,
                                           uint64_t data_flags) {
  if (!usable(lookup, id)) return LOGGED(QUELTERR_INVALID_ARG);
  for (const FlagRow& row : kFlagRows) {
    // The one must be 64 bits wide because the table goes up to bit 56. With bits 2 and 52 set,
    // the sortable, sonic and playlist options go out in that order.
    if (!(data_flags & (uint64_t{1} << row.bit))) continue;
    quelt_error_t rc = set_option(lookup, id, row.option, "1");
    if (rc != 0) return LOGGED(rc);
  }
  // Sent whatever the flags are, even when they are zero.
  return LOGGED(set_option(lookup, id, "quelt_lookup_option_full_result", "1"));
}

quelt_error_t trackfind_request_option_mapping(const trackfind_lookup& lookup, const char* id,
                                               const trackfind_option_snapshot& options) {
  if (!usable(lookup, id)) return LOGGED(QUELTERR_INVALID_ARG);
  // Without an option map nothing is sent, not even the full result default at the end.
  if (!options.map) return 0;
  const char* text = nullptr;
  quelt_error_t rc = 0;
  if (option_present(options, QUELT_TRACKFIND_PREFERRED_LANG, &text)) {
    rc = set_option(lookup, id, "quelt_lookup_option_language", text);
  }
  // Sent only if the stored text reads as true; a false value is left out. The provider receives
  // the text as stored.
  if (rc == 0 && option_present(options, QUELT_TRACKFIND_OPTION_ADDITIONAL_CREDITS, &text) &&
      corx_string_to_bool(text)) {
    rc = set_option(lookup, id, "quelt_lookup_option_additionalcredits", text);
  }
  if (rc == 0 && option_present(options, QUELT_TRACKFIND_OPTION_INLINE_IMAGE_SIZE, &text)) {
    rc = set_option(lookup, id, "quelt_lookup_option_inline_image_size", text);
    // The trace lines leave rc alone, so a failure still skips the options below and is returned.
    if (rc == 0) {
      trackfind_log_message(QUELT_LOG_TRACE, TRACKFIND_LOG_PACKAGE,
                            "option_value : %s option added to lookup successfully",
                            trackfind_trace_text(text));
    } else {
      trackfind_log_message(QUELT_LOG_TRACE, TRACKFIND_LOG_PACKAGE,
                            "_error while adding option to lookup ( %s )",
                            "quelt_lookup_option_inline_image_size");
    }
  }
  if (rc == 0 && option_present(options, QUELT_TRACKFIND_OPTION_OUTPUT, &text)) {
    rc = set_option(lookup, id, "quelt_lookup_option_output", text);
  }
  if (rc == 0) {
    // The single result option is looked at only if the cover art preference is absent. The test
    // is for presence, so a stored "0" for cover art also keeps the single result option from
    // being sent.
    if (option_present(options, QUELT_TRACKFIND_RESULT_PREFER_COVERART, &text)) {
      rc = set_option(lookup, id, "quelt_lookup_option_result_prefercover", text);
    } else if (option_present(options, QUELT_TRACKFIND_SINGLE_RESULT, &text)) {
      rc = set_option(lookup, id, "quelt_lookup_option_result_single", text);
    }
  }
  if (rc == 0 && option_present(options, QUELT_TRACKFIND_RESULT_PREFER_XID, &text)) {
    rc = set_option(lookup, id, "quelt_lookup_option_result_preferxid", text);
  }
  if (rc == 0) {
    // The variable may still hold an earlier option's text, so a miss has to set the default
    // explicitly.
    if (!option_present(options, QUELT_TRACKFIND_OPTION_ENABLE_FULL_RESULT, &text)) text = "1";
    rc = set_option(lookup, id, "quelt_lookup_option_full_result", text);
  }
  return LOGGED(rc);
}

quelt_error_t trackfind_request_lookup_mode(const trackfind_lookup& lookup, const char* id,
                                            const char* lookup_mode) {
  if (!usable(lookup, id)) return LOGGED(QUELTERR_INVALID_ARG);
  if (!lookup_mode) return 0;
  // Matching is exact, case included. A mode without a row sets no option and still counts as
  // success, as a null mode does.
  for (const ModeRow& row : kModeRows) {
    if (strcmp(row.mode, lookup_mode) == 0) return LOGGED(set_option(lookup, id, row.option, row.value));
  }
  return 0;
}

quelt_error_t trackfind_request_locale(const trackfind_lookup& lookup, const char* id,
                                       quelt_locale_handle locale) {
  if (!usable(lookup, id)) return LOGGED(QUELTERR_INVALID_ARG);
  if (!locale) return 0;
  const char* language = nullptr;
  const char* region = nullptr;
  quelt_error_t rc = g_trackfind.lists->locale_info_get(locale, 0, &language, &region, nullptr, nullptr);
  if (rc != 0) return LOGGED(rc);
  // Either part may be null or empty and is then skipped while the other is still sent. A failure
  // on the language holds back the region.
  if (language && *language) rc = set_option(lookup, id, "quelt_lookup_option_locale_language", language);
  if (rc == 0 && region && *region) rc = set_option(lookup, id, "quelt_lookup_option_locale_region", region);
  return LOGGED(rc);
}

quelt_error_t trackfind_lookup_service_options(const trackfind_lookup& lookup,
                                               const trackfind_option_snapshot& options) {
  // No request id is involved, so interface and handle are tested directly; usable() would also
  // demand an id.
  if (!lookup.iface || !lookup.handle) return LOGGED(QUELTERR_INVALID_ARG);
  const char* text = nullptr;
  quelt_error_t rc = 0;
  if (option_present(options, QUELT_QUERYOPT_SERVICE_URL, &text)) {
    rc = lookup.iface->lookup_set_option(lookup.handle, "quelt_lookup_option_serviceurl", text);
  }
  if (rc == 0 && option_present(options, QUELT_QUERYOPT_NETWORK_INTF, &text)) {
    rc = lookup.iface->lookup_set_option(lookup.handle, "quelt_lookup_option_networkintf", text);
  }
  return LOGGED(rc);
}
