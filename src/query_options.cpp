/*
 * query_options.cpp - the query's named options: validation, the data-flag
 * bits they set, the lookup mode, and the defaults read back.
 *
 * Every accepted value is stored as given in the query's option map (keys
 * ignore letter case); the rows below decide what is accepted, which bits it
 * changes and what get answers before any set.
 */
#include <string.h>
#include <strings.h>

#include <iterator>

#include "api_impl.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "query.h"
#include "query_options.h"

namespace {

// Sets and reads a query's named options and looks up keys in option maps. A set finds the
// option's row in one table, checks the value by the row's kind, stores the text and then updates
// the data flags and the lookup mode; a get prefers the stored text over the row's default. Both
// work under the query's lock. The lookup helpers at the end search small maps entry by entry,
// directly or through a snapshot, and leave larger ones to the map's own lookup; they take no lock
// themselves.
constexpr const char* kSourceTag = "tfd_query_impl";
constexpr const char* kAudioQualityBusy =
    "Audio quality can not be set after audio processing has begun.";

// The one being shifted is 64 bits wide because the table uses positions up to 56, which a 32-bit
// shift could not reach.
constexpr uint64_t bit(unsigned n) { return uint64_t{1} << n; }

/* How a row validates its value and what the value does. */
enum class Kind {
  kLookupMode,   /* one of the six lookup-mode names, exactly */
  kPositive,     /* a decimal value above 0 */
  kLanguage,     /* resolvable by the host's language list */
  kBoolean,      /* any text; true sets the row's bits, false clears them */
  kSetsBits,     /* any text; sets the row's bits whatever the text */
  kAnyText,      /* any text */
  kAudioQuality, /* an audio-quality name; refused during a fingerprint session */
  // A name known to trackfind_audio_duration_seconds; unlike the quality, it is accepted during a
  // fingerprint session too.
  kAudioDuration,
  kThreshold, /* a decimal number in (0, 1] */
};

/* What get answers when nothing was set. */
enum class Read { kDefault, kNone, kNotReadable, kLookupMode };

// The bits matter only to kBoolean and kSetsBits rows and are 0 elsewhere. The default is what get
// returns while the map holds no text for the key.
struct OptionRow {
  const char* key;
  Kind kind;
  uint64_t bits;
  Read read;
  const char* default_value;
};

// Rows may share bits, and the latest set decides them. With enable_link true, bits 49 and 50 are
// on; setting enable_xids to false then clears 49 and leaves 50, while the text stored for
// enable_link stays as it was. Keys must be unique without regard to case, since the search stops
// at the first match.
const OptionRow kOptionRows[] = {
    {"quelt_queryopt_lookup_mode", Kind::kLookupMode, 0, Read::kLookupMode, nullptr},
    {"quelt_trackfind_result_range_start", Kind::kPositive, 0, Read::kDefault, "1"},
    {"quelt_trackfind_result_range_size", Kind::kPositive, 0, Read::kNone, nullptr},
    {"quelt_trackfind_preferred_lang", Kind::kLanguage, 0, Read::kNone, nullptr},
    {"quelt_trackfind_option_enable_classical", Kind::kBoolean, bit(54), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_eq", Kind::kBoolean, bit(33), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_altnames", Kind::kBoolean, bit(53), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_globalids", Kind::kBoolean, bit(51), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_dsp", Kind::kBoolean, bit(52), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_sonic", Kind::kBoolean, bit(52), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_playlist", Kind::kBoolean, bit(52), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_link", Kind::kBoolean, bit(49) | bit(50), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_xids", Kind::kBoolean, bit(49), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_content", Kind::kBoolean, bit(50), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_record_label_data", Kind::kBoolean, bit(34), Read::kDefault, "false"},
    {"quelt_queryopt_enable_aim", Kind::kBoolean, bit(55), Read::kDefault, "false"},
    {"quelt_queryopt_enable_mvocs", Kind::kBoolean, bit(56), Read::kDefault, "false"},
    {"quelt_trackfind_option_enable_sortable", Kind::kBoolean, bit(2), Read::kNotReadable, nullptr},
    {"quelt_trackfind_result_prefer_xid", Kind::kSetsBits, bit(49), Read::kDefault, "false"},
    {"quelt_trackfind_result_prefer_coverart", Kind::kSetsBits, bit(50), Read::kDefault, "false"},
    {"quelt_trackfind_single_result", Kind::kAnyText, 0, Read::kDefault, "false"},
    {"quelt_trackfind_option_revision_check", Kind::kAnyText, 0, Read::kDefault, "false"},
    {"quelt_queryopt_network_intf", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_queryopt_service_url", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_inline_image_size", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_search_preset", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_output", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_additional_credits", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_enable_full_result", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_all_text_results", Kind::kAnyText, 0, Read::kNotReadable, nullptr},
    {"quelt_trackfind_option_audio_quality", Kind::kAudioQuality, 0, Read::kDefault,
     "quelt_trackfind_audio_quality_weakbits_14"},
    {"quelt_trackfind_option_audio_duration", Kind::kAudioDuration, 0, Read::kDefault,
     "quelt_trackfind_audio_duration_3secs"},
    {"quelt_trackfind_option_enable_audio_suitability_processing", Kind::kAnyText, 0, Read::kDefault,
     "0"},
    {"quelt_trackfind_option_audio_suitability_threshold", Kind::kThreshold, 0, Read::kDefault,
     "0.0"},
};

/* The six lookup modes; the query keeps a pointer to the matching constant. */
const char* const kLookupModes[] = {
    QUELT_LOOKUPMODE_ONLINE,           QUELT_LOOKUPMODE_ONLINE_NOCACHE,
    QUELT_LOOKUPMODE_ONLINE_NORCACHE,  QUELT_LOOKUPMODE_ONLINE_CACHEONLY,
    QUELT_LOOKUPMODE_LOCAL,            QUELT_LOOKUPMODE_MANAGED,
};

// The key must not be null; the exported functions refuse null and empty keys before they get
// here.
const OptionRow* find_row(const char* key) {
  for (const OptionRow& row : kOptionRows) {
    if (strcasecmp(row.key, key) == 0) return &row;
  }
  return nullptr;
}

/* Validates `value` for `row`; on success writes the bits to set and to
 * clear and the lookup mode to take (or none). */
quelt_error_t check_value(const trackfind_query* query, const OptionRow& row, const char* value,
                          uint64_t* set_bits, uint64_t* clear_bits, const char** mode,
                          const char** message) {
  uint32_t number = 0;
  switch (row.kind) {
    case Kind::kLookupMode:
      *mode = trackfind_lookup_mode_constant(value);
      return *mode ? 0 : QUELTERR_INVALID_ARG;
    case Kind::kPositive:
      return corx_string_to_int32(value) > 0 ? 0 : QUELTERR_OUT_OF_RANGE;
    case Kind::kLanguage: {
      const char* language = nullptr;
      if (!value || g_trackfind.lists->list_language_resolve(value, &language) != 0) {
        return QUELTERR_BAD_VALUE;
      }
      return 0;
    }
    case Kind::kBoolean:
      (corx_string_to_bool(value) ? *set_bits : *clear_bits) = row.bits;
      return 0;
    case Kind::kSetsBits:
      *set_bits = row.bits;
      return 0;
    case Kind::kAnyText:
      return 0;
    case Kind::kAudioQuality:
      if (query->fp_session) {
        *message = kAudioQualityBusy;
        return QUELTERR_CALL_ORDER;
      }
      return trackfind_audio_quality_weakbits(value, &number);
    case Kind::kAudioDuration:
      return trackfind_audio_duration_seconds(value, &number);
    case Kind::kThreshold: {
      double t = corx_string_to_double(value);
      return t > 0.0 && t <= 1.0 ? 0 : QUELTERR_OUT_OF_RANGE;
    }
  }
  return QUELTERR_INVALID_ARG;
}

quelt_error_t option_set_locked(trackfind_query* query, const char* key, const char* value,
                                const char** message) {
  // The map is made on the first set, under the lock the caller holds. It stays in place, possibly
  // empty, even when the key or value is refused below.
  if (!query->options) {
    quelt_error_t rc = corx_stringmap_create(&query->options, 0);
    if (rc != 0) return rc;
  }
  const OptionRow* row = find_row(key);
  if (!row) return QUELTERR_INVALID_ARG;
  uint64_t set_bits = 0;
  uint64_t clear_bits = 0;
  const char* mode = nullptr;
  // The check writes only to these locals, so a refused value leaves the flags, the lookup mode
  // and the stored text alone.
  quelt_error_t rc = check_value(query, *row, value, &set_bits, &clear_bits, &mode, message);
  if (rc != 0) return rc;
  /* Store first, so that a failed store changes nothing. */
  rc = corx_stringmap_value_add(query->options, key, value);
  if (rc != 0) return rc;
  // Bits are cleared before others are set, and bits outside both masks keep their state. With
  // both masks 0, as for a plain text option, the flags do not change.
  query->data_flags = (query->data_flags & ~clear_bits) | set_bits;
  // The mode is non-null only for the lookup-mode option; any other option must not wipe a mode
  // chosen earlier.
  if (mode) query->lookup_mode = mode;
  return 0;
}

quelt_error_t option_get_locked(trackfind_query* query, const char* key, const char** out_value) {
  const OptionRow* row = find_row(key);
  if (!row || row->read == Read::kNotReadable) return QUELTERR_INVALID_ARG;
  const char* value = row->default_value;
  if (row->read == Read::kLookupMode) {
    value = query->lookup_mode;
    if (!value) {
      quelt_error_t rc = g_trackfind.userinfo->user_option_get(
          query->user, TRACKFIND_USEROPTION_LOOKUP_MODE, &value);
      if (rc != 0) return rc;
      /* The user's text changes when the user's option does; a mode name
       * is answered with the module's constant, which does not. */
      if (const char* constant = trackfind_lookup_mode_constant(value)) value = constant;
    }
  }
  if (query->options) {
    const char* stored = nullptr;
    if (corx_stringmap_value_get(query->options, key, 0, &stored) == 0) value = stored;
  }
  *out_value = value;
  return 0;
}

/* The message of the last refused option set on this thread, for the
 * exported wrapper's error record. */
thread_local const char* t_option_message = nullptr;

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

}  // namespace

const char* trackfind_lookup_mode_constant(const char* value) {
  if (!value) return nullptr;
  for (const char* mode : kLookupModes) {
    if (strcmp(mode, value) == 0) return mode;
  }
  return nullptr;
}

/* Name tables of the audio options (letter case free). */
quelt_error_t trackfind_audio_quality_weakbits(const char* value, uint32_t* out_weakbits) {
  static const char kPrefix[] = "quelt_trackfind_audio_quality_weakbits_";
  // The length leaves out the array's closing zero, so only the prefix is compared and whatever
  // follows it is judged separately below.
  if (value && strncasecmp(value, kPrefix, sizeof kPrefix - 1) == 0) {
    const char* digits = value + sizeof kPrefix - 1;
    // The rest of the name is compared with the written form of each number instead of being
    // parsed, so it must match exactly: 14 is accepted at n = 14, while 04, 4x and 15 match
    // nothing.
    for (uint32_t n = 4; n <= 14; ++n) {
      // Room for two digits and the closing zero, with one byte to spare.
      char text[4];
      corx_uint_to_string(n, text, sizeof text);
      if (strcmp(digits, text) == 0) {
        *out_weakbits = n;
        return 0;
      }
    }
  }
  trackfind_log_error(__LINE__, kSourceTag, QUELTERR_BAD_VALUE);
  return QUELTERR_BAD_VALUE;
}

quelt_error_t trackfind_audio_duration_seconds(const char* value, uint32_t* out_seconds) {
  struct Row {
    const char* name;
    uint32_t seconds;
  };
  static const Row kRows[] = {
      {"quelt_trackfind_audio_duration_1secs", 1},
      {"quelt_trackfind_audio_duration_3secs", 3},
      {"quelt_trackfind_audio_duration_6secs", 6},
      {"quelt_trackfind_audio_duration_9secs", 9},
  };
  for (const Row& row : kRows) {
    // The whole name must match. A null value matches no row and ends in the logged error below.
    if (value && strcasecmp(value, row.name) == 0) {
      *out_seconds = row.seconds;
      return 0;
    }
  }
  trackfind_log_error(__LINE__, kSourceTag, QUELTERR_BAD_VALUE);
  return QUELTERR_BAD_VALUE;
}

// Must be called on the thread that made the refused set, before that thread sets another option.
// The text is a constant, so the caller has nothing to free.
const char* trackfind_option_message_take(void) {
  const char* message = t_option_message;
  t_option_message = nullptr;
  return message;
}

quelt_error_t _trackfind_query_option_set(quelt_trackfind_query_handle handle, const char* key,
                                          const char* value) {
  // Reset before the first check, so that a call refused early cannot leave the message of a
  // previous call behind.
  t_option_message = nullptr;
  if (!key || !*key) return LOGGED(QUELTERR_INVALID_ARG);
  quelt_error_t rc = trackfind_query_validate(handle);
  if (rc != 0) return LOGGED(rc);
  auto* query = reinterpret_cast<trackfind_query*>(handle);
  const char* message = nullptr;
  {
    // The inner block ends the guard before the message is kept and the result logged.
    CorxCritsecGuard lock(query->lock);
    if (!lock.ok()) return LOGGED(lock.result());
    rc = option_set_locked(query, key, value, &message);
  }
  // Non-null only when an audio quality was refused because of a fingerprint session; success and
  // the other refusals leave null here.
  t_option_message = message;
  return LOGGED(rc);
}

quelt_error_t _trackfind_query_option_get(quelt_trackfind_query_handle handle, const char* key,
                                          const char** out_value) {
  if (!key || !*key || !out_value) return LOGGED(QUELTERR_INVALID_ARG);
  quelt_error_t rc = trackfind_query_validate(handle);
  if (rc != 0) return LOGGED(rc);
  auto* query = reinterpret_cast<trackfind_query*>(handle);
  // Held until the function returns, so the fallback to the user's option also runs under the
  // query's lock.
  CorxCritsecGuard lock(query->lock);
  if (!lock.ok()) return LOGGED(lock.result());
  return LOGGED(option_get_locked(query, key, out_value));
}

namespace {

/* Maps of up to this many keys are searched entry by entry. */
constexpr uint32_t kOptionScanLimit = 4;

// Folds only the letters A to Z and so does not depend on the C locale. The mismatch test comes
// before the end test: Key against keys agrees for three letters, then compares the closing zero
// with s and returns false.
bool ascii_equal_nocase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
    if (!x) return true;
  }
}

/* The scan of a small map: 1 found, 0 absent, -1 when an entry could not
 * be read (the caller then asks the map itself). A stored key of another
 * length than `key` is passed over without comparing its letters. */
int scan_options(corx_stringmap* options, uint32_t count, const char* key, const char** out_text) {
  const size_t length = strlen(key);
  for (uint32_t i = 0; i < count; ++i) {
    const char* stored_key = nullptr;
    const char* text = nullptr;
    // An unreadable entry might be the wanted one, so the scan reports that it cannot tell instead
    // of claiming the key is absent.
    if (corx_stringmap_value_enum(options, i, &stored_key, &text) != 0 || !stored_key) return -1;
    if (strlen(stored_key) == length && ascii_equal_nocase(stored_key, key)) {
      *out_text = text;
      return 1;
    }
  }
  return 0;
}

}  // namespace

void trackfind_option_snapshot_take(corx_stringmap* options, trackfind_option_snapshot* out) {
  *out = trackfind_option_snapshot();
  out->map = options;
  if (!options) {
    // No map counts as a fully read empty one, so later finds answer false straight away.
    out->scanned = true;
    return;
  }
  uint32_t count = 0;
  // Leaving here keeps scanned false, which sends each find to the map. The test against the array
  // size keeps the loop below within bounds even if the scan limit is raised above it.
  if (corx_stringmap_count(options, &count) != 0 || count > kOptionScanLimit || count > std::size(out->keys)) return;
  for (uint32_t i = 0; i < count; ++i) {
    const char* key = nullptr;
    const char* text = nullptr;
    // Entries copied so far are never used, because count is still 0 and scanned still false.
    if (corx_stringmap_value_enum(options, i, &key, &text) != 0 || !key) return;
    out->keys[i] = key;
    out->texts[i] = text;
    out->lengths[i] = strlen(key);
  }
  // Published only after each entry was read, so a snapshot marked scanned is always the whole
  // map.
  out->count = count;
  out->scanned = true;
}

bool trackfind_option_snapshot_find(const trackfind_option_snapshot& snapshot, const char* key,
                                    const char** out_text) {
  // On this path the map itself is read again, so it must still exist when the find is made.
  if (!snapshot.scanned) return trackfind_option_find(snapshot.map, key, out_text);
  if (!key || snapshot.count == 0) return false;
  const size_t length = strlen(key);
  for (uint32_t i = 0; i < snapshot.count; ++i) {
    // The cached length rules out most keys cheaply before any letters are compared.
    if (snapshot.lengths[i] == length && ascii_equal_nocase(snapshot.keys[i], key)) {
      *out_text = snapshot.texts[i];
      return true;
    }
  }
  return false;
}

bool trackfind_option_find(corx_stringmap* options, const char* key, const char** out_text) {
  if (!options || !key) return false;
  uint32_t count = 0;
  if (corx_stringmap_count(options, &count) == 0 && count <= kOptionScanLimit) {
    int found = scan_options(options, count, key, out_text);
    // Both found and absent are final answers; only -1 goes on to the map's own lookup.
    if (found >= 0) return found == 1;
  }
  // Read into a local first, so the caller's out_text stays untouched when the key is absent.
  const char* text = nullptr;
  if (corx_stringmap_value_get(options, key, 0, &text) != 0) return false;
  *out_text = text;
  return true;
}

trackfind_option_bits trackfind_option_data_bits(const char* key, uint64_t* out_bits) {
  const OptionRow* row = key ? find_row(key) : nullptr;
  if (!row || (row->kind != Kind::kBoolean && row->kind != Kind::kSetsBits)) return trackfind_option_bits::kNone;
  *out_bits = row->bits;
  return row->kind == Kind::kBoolean ? trackfind_option_bits::kBoolean : trackfind_option_bits::kSets;
}
