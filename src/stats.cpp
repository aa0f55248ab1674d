/*
 * stats.cpp - the optional usage statistics interface and the statistics
 * record of a batch search. The module holds the interface while started;
 * without it nothing is recorded.
 *
 * Everything here is best effort: each operation answers a result code,
 * which the batch ignores, and nothing here writes to the batch, the
 * answer or the caller's options.
 */
#include <string.h>
#include <strings.h>

#include "corx_lock.h"
#include "corx_mem.h"
#include "corx_stringmap.h"
#include "corx_utils.h"
#include "internal.h"
#include "owned.h"
#include "query_options.h"
#include "stats.h"

void _trackfind_stats_start(void) {
  const void* iface = nullptr;
  if (g_trackfind.manager->interface_get(QUELT_IFACE_STATS2, 0, 0, &iface) == 0) {
    g_trackfind.stats = static_cast<const quelt_stats2_interface*>(iface);
  }
}

void _trackfind_stats_stop(void) {
  const quelt_stats2_interface* stats = g_trackfind.stats;
  if (!stats) return;
  g_trackfind.stats = nullptr;
  stats->interface_release(stats);
}

#define STATS_TAG 0xDEADBEEFu

struct trackfind_stats_record {
  uint32_t tag = 0;
  corx_critsec* lock = nullptr;
  quelt_user_handle user = nullptr;
  const char* lookup_mode = nullptr;
  const char* kind = nullptr;
  const char* find_type = nullptr;
  quelt_stats_session session = nullptr;
  quelt_stats_event event = nullptr;
};

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_stats";
constexpr const char* kModuleName = "quelt_trackfind";
constexpr const char* kPlaceLocal = "LOCAL";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

const quelt_stats2_interface* iface() { return g_trackfind.stats; }

bool is_record(const trackfind_stats_record* record) { return record && record->tag == STATS_TAG; }

bool is_empty(const char* text) { return !text || !*text; }

/* The child of `kob` under `key` at `ordinal`, held for one step. */
quelt_error_t child_of(quelt_kob_handle kob, const char* key, uint32_t ordinal, OwnedKob* out) {
  quelt_kob_handle raw = nullptr;
  quelt_error_t rc = g_trackfind.kob->kob_child_get(kob, key, ordinal, 0, &raw);
  out->reset(raw);
  return rc;
}

/* A value of a data object at an ordinal; a value without text reads as a
 * failure, since nothing could be recorded for it. */
quelt_error_t value_of(quelt_kob_handle kob, const char* key, uint32_t ordinal, const char** out_text) {
  const char* text = nullptr;
  quelt_error_t rc = g_trackfind.kob->kob_value_get(kob, key, ordinal, &text);
  if (rc != 0) return rc;
  if (!text) return QUELTWARN_NOT_FOUND;
  *out_text = text;
  return 0;
}

/* Whether the data object's context is `context`, ignoring ASCII case. */
bool context_is(quelt_kob_handle kob, const char* context) {
  const char* type = nullptr;
  return g_trackfind.kob->kob_type_get(kob, &type) == 0 && type && strcasecmp(type, context) == 0;
}

quelt_error_t event_set(trackfind_stats_record* r, const char* key, const char* value) {
  if (is_empty(key) || is_empty(value)) return QUELTERR_INVALID_ARG;
  return iface()->stats_event_set(r->event, key, value);
}

quelt_error_t add_item(trackfind_stats_record* r, uint32_t number, const char* key, const char* identifier,
                       const char* matched_track) {
  return iface()->stats_event_add_item(r->event, number, key, identifier, matched_track);
}

/* How many results an answer says it holds. A count above the children
 * actually present under `child_key` is cut to them, so that a damaged
 * answer cannot make the details ask for results that are not there. A
 * provider answer that states no count (the local catalog's answers hold
 * their results as children only) holds as many as it has children under
 * `child_key`; without it every answer would be filed as finding nothing. */
quelt_error_t result_count(quelt_kob_handle response, const char* child_key, uint32_t* out_count) {
  const char* text = nullptr;
  quelt_error_t rc = value_of(response, "quelt_val_resultcount", 1, &text);
  if (QUELT_CODE(rc) == QUELT_CODE_NOT_FOUND && child_key) {
    uint32_t children = 0;
    if (g_trackfind.kob->kob_child_count(response, child_key, &children) == 0) {
      *out_count = children;
      return 0;
    }
  }
  if (rc != 0) return rc;
  int32_t count = corx_string_to_int32(text);
  uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
  uint32_t present = 0;
  if (n > 0 && child_key && g_trackfind.kob->kob_child_count(response, child_key, &present) == 0 && present < n) {
    n = present;
  }
  *out_count = n;
  return 0;
}

/* The item of an album: its first matching track's identifier with the
 * album's matched-track identifier, or else the album's own identifier. */
quelt_error_t album_item(trackfind_stats_record* r, quelt_kob_handle album, uint32_t number) {
  const char* matched = nullptr;
  /* The matched-track identifier is a value of the album itself, read at
   * its first ordinal whatever the album's position among the results. */
  quelt_error_t rc = value_of(album, "quelt_val_track_matched_ident", 1, &matched);
  if (rc != 0) {
    if (QUELT_CODE(rc) != QUELT_CODE_NOT_FOUND) return rc;
    matched = nullptr;
  }
  OwnedKob track;
  const char* id = nullptr;
  if (child_of(album, "quelt_ctx_track!matching", 1, &track) == 0 && track) {
    rc = value_of(track.get(), "quelt_val_qeuid", 1, &id);
    if (rc != 0) return rc;
    return add_item(r, number, "TRK_ID", id, matched);
  }
  rc = value_of(album, "quelt_val_qeuid", 1, &id);
  if (rc != 0) return rc;
  return add_item(r, number, "ALB_ID", id, nullptr);
}

/* The item of a contributor: the first identifier it has, in the order
 * artist, global identifier of its name, contributor. */
quelt_error_t contributor_item(trackfind_stats_record* r, quelt_kob_handle contributor, uint32_t number) {
  const char* id = nullptr;
  if (value_of(contributor, "_sdkmgr_val_artist_id", 1, &id) == 0) return add_item(r, number, "CTRB_A_ID", id, nullptr);
  {
    OwnedKob name;
    if (child_of(contributor, "quelt_ctx_name!off", 1, &name) == 0 && name &&
        value_of(name.get(), "quelt_val_globalid", 1, &id) == 0 &&
        add_item(r, number, "CTRB_G_ID", id, nullptr) == 0) {
      return 0;
    }
  }
  quelt_error_t rc = value_of(contributor, "_sdkmgr_val_contrib_id", 1, &id);
  if (rc != 0) return rc;
  return add_item(r, number, "CTRB_C_ID", id, nullptr);
}

/* One result of an answer, by position from 1. */
quelt_error_t result_item(trackfind_stats_record* r, quelt_kob_handle response, const char* child_key,
                          uint32_t number) {
  OwnedKob result;
  quelt_error_t rc = child_of(response, child_key, number, &result);
  if (rc != 0) return rc;
  if (!result) return QUELTWARN_NOT_FOUND;
  if (context_is(result.get(), "quelt_ctx_album")) return album_item(r, result.get(), number);
  if (context_is(result.get(), "quelt_ctx_contributor")) return contributor_item(r, result.get(), number);
  return 0;
}

/* The first of `fields` the entry holds. */
const char* first_text(const trackfind_input_set* inputs, std::initializer_list<const char*> fields) {
  for (const char* field : fields) {
    const char* text = nullptr;
    if (inputs && trackfind_input_set_text_get(inputs, field, &text) == 0 && !is_empty(text)) return text;
  }
  return nullptr;
}

quelt_error_t text_details(trackfind_stats_record* r, const trackfind_input_set* inputs,
                           quelt_kob_handle response) {
  quelt_error_t rc = event_set(r, "S_BY", r->find_type);
  if (rc != 0) return rc;
  const char* child_key = nullptr;
  bool albums = context_is(response, "quelt_ctx_response_album");
  if (albums) child_key = "quelt_ctx_album!";
  if (!albums && context_is(response, "quelt_ctx_response_match")) child_key = "quelt_ctx_response_match!";
  uint32_t count = 0;
  rc = result_count(response, child_key, &count);
  if (rc != 0) return rc;
  if (count == 0) {
    /* What was searched for and not found; each key is tried on its own. */
    struct Key {
      const char* key;
      const char* text;
    };
    const Key keys[] = {
        {"ALBUM", first_text(inputs, {QUELT_TRACKFIND_FIELD_ALBUM})},
        {"ARTIST", first_text(inputs, {QUELT_TRACKFIND_FIELD_TRACK_ARTIST, QUELT_TRACKFIND_FIELD_ALBUM_ARTIST,
                                       QUELT_TRACKFIND_FIELD_ARTIST})},
        {"TRACK", first_text(inputs, {QUELT_TRACKFIND_FIELD_TITLE})},
    };
    quelt_error_t last = 0;
    for (const Key& k : keys) {
      if (!k.text) continue;
      quelt_error_t set = event_set(r, k.key, k.text);
      if (set != 0) last = set;
    }
    return last;
  }
  if (!child_key) return LOGGED(QUELTERR_UNSUPPORTED);
  for (uint32_t i = 1; i <= count; ++i) rc = result_item(r, response, child_key, i);
  return rc;
}

/* The options a TOC event carries, in the order they are set. */
struct OptionKey {
  const char* option;
  const char* key;
  bool batch_ignores;
};
constexpr OptionKey kOptionKeys[] = {
    {QUELT_TRACKFIND_OPTION_ENABLE_CLASSICAL, "CLASSICAL_DATA", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_EQ, "EQ_DATA", false},
    {QUELT_TRACKFIND_OPTION_INLINE_IMAGE_SIZE, "IMAGE_SIZE", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_GLOBALIDS, "GLOBALIDS", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_SONIC, "SONIC_DATA", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_DSP, "DSP_DATA", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_PLAYLIST, "PLAYLIST", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_XIDS, "EXTERNAL_IDS", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_CONTENT, "CONTENT_DATA", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_SORTABLE, "SORTABLE", false},
    {QUELT_TRACKFIND_OPTION_ENABLE_LINK, "LINK_DATA", false},
    {QUELT_TRACKFIND_OPTION_ADDITIONAL_CREDITS, "ADDITIONAL_CREDITS", false},
    {QUELT_TRACKFIND_PREFERRED_LANG, "PREFERRED_LANG", false},
    {QUELT_TRACKFIND_SINGLE_RESULT, "RESULT_SINGLE", true},
    {QUELT_TRACKFIND_RESULT_PREFER_XID, "RESULT_PREFER_XID", false},
    {QUELT_TRACKFIND_RESULT_PREFER_COVERART, "PREFER_COVERART", false},
    {QUELT_TRACKFIND_RESULT_RANGE_START, "RESULT_RANGE_START", false},
    {QUELT_TRACKFIND_RESULT_RANGE_SIZE, "RESULT_RANGE_SIZE", true},
    {QUELT_TRACKFIND_OPTION_REVISION_CHECK, "RESULT_REVISION_CHECK", false},
};

quelt_error_t toc_details(trackfind_stats_record* r, corx_stringmap* options, quelt_kob_handle response,
                          bool batch) {
  quelt_error_t rc = event_set(r, "S_BY", r->find_type);
  if (rc != 0) return rc;
  uint32_t count = 0;
  rc = result_count(response, "quelt_ctx_album!", &count);
  if (rc != 0) return rc;
  for (uint32_t k = 1; k <= count; ++k) {
    rc = result_item(r, response, "quelt_ctx_album!", k);
    if (rc != 0 && k == count) return rc;
  }
  (void)event_set(r, "MATCH_TYPE", count == 0 ? "NO_MATCH" : count == 1 ? "EXACT_MATCH" : "MULTI_MATCH");
  /* A failure ends the options, except that a failed classical key still
   * lets the equalizer key be tried, and its success goes on. */
  quelt_error_t classical = 0;
  for (const OptionKey& o : kOptionKeys) {
    if (batch && o.batch_ignores) continue;
    const char* text = nullptr;
    bool held = trackfind_option_find(options, o.option, &text);
    bool eq = strcmp(o.key, "EQ_DATA") == 0;
    if (classical != 0 && !eq) return classical;
    if (!held) continue;
    rc = event_set(r, o.key, text);
    if (rc == 0 && eq) classical = 0;
    if (rc != 0 && strcmp(o.key, "CLASSICAL_DATA") == 0) {
      classical = rc;
      continue;
    }
    if (rc != 0) return rc;
  }
  return classical;
}

quelt_error_t end_locked(trackfind_stats_record* r) {
  if (!r->session) return 0;
  (void)iface()->stats_flush(r->user);
  (void)iface()->stats_session_end(r->session);
  r->session = nullptr;
  /* The open event belongs to the session, which the statistics module
   * finishes; the record only forgets it. */
  r->event = nullptr;
  r->kind = nullptr;
  return 0;
}

}  // namespace

quelt_error_t _trackfind_stats_create(quelt_user_handle user, const char* lookup_mode,
                                      trackfind_stats_record** out_record) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!user || !out_record || is_empty(lookup_mode)) return QUELTERR_INVALID_ARG;
  if (strcmp(lookup_mode, QUELT_LOOKUPMODE_LOCAL) != 0) return 0;
  HostOwned<trackfind_stats_record> record(corx_new<trackfind_stats_record>());
  if (!record) return LOGGED(QUELTERR_NO_MEMORY);
  quelt_error_t rc = g_trackfind.userinfo->user_addref(user);
  if (rc != 0) return LOGGED(rc);
  rc = corx_critsec_create(&record->lock);
  if (rc != 0) {
    g_trackfind.userinfo->user_release(user);
    return LOGGED(rc);
  }
  record->tag = STATS_TAG;
  record->user = user;
  record->lookup_mode = lookup_mode;
  *out_record = record.release();
  return 0;
}

quelt_error_t _trackfind_stats_end(trackfind_stats_record* record) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!is_record(record)) return QUELTERR_INVALID_ARG;
  CorxCritsecGuard lock(record->lock);
  if (!lock.ok()) return lock.result();
  return end_locked(record);
}

quelt_error_t _trackfind_stats_release(trackfind_stats_record* record) {
  if (!record) return 0;
  if (!is_record(record)) return QUELTERR_INVALID_ARG;
  /* The session ends while the user is still held, since the flush
   * names the user. Without an interface (the module stopping) there is
   * nothing left to end. */
  if (iface()) (void)_trackfind_stats_end(record);
  g_trackfind.userinfo->user_release(record->user);
  quelt_error_t rc = corx_critsec_delete(record->lock);
  record->tag = 0;
  corx_delete(record);
  return rc;
}

quelt_error_t _trackfind_stats_begin(trackfind_stats_record* record, const char* find_type) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!is_record(record) || is_empty(find_type)) return QUELTERR_INVALID_ARG;
  CorxCritsecGuard lock(record->lock);
  if (!lock.ok()) return lock.result();
  if (record->session) return QUELTERR_INVALID_ARG;
  quelt_stats_session session = nullptr;
  quelt_error_t rc = iface()->stats_session_begin(record->user, kModuleName, &session);
  if (rc != 0) return rc;
  if (!session) return QUELTERR_NOT_FOUND;
  record->session = session;
  record->find_type = find_type;
  record->event = nullptr;
  record->kind = nullptr;
  return 0;
}

quelt_error_t _trackfind_stats_kind(trackfind_stats_record* record, const char* kind) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!is_record(record) || is_empty(kind)) return QUELTERR_INVALID_ARG;
  CorxCritsecGuard lock(record->lock);
  if (!lock.ok()) return lock.result();
  if (!record->session) return QUELTERR_INVALID_ARG;
  if (record->event) return 0;
  quelt_stats_event event = nullptr;
  quelt_error_t rc = iface()->stats_event_create(record->session, kPlaceLocal, kind, &event);
  if (rc != 0) return rc;
  if (!event) return QUELTERR_NOT_FOUND;
  record->kind = kind;
  record->event = event;
  return 0;
}

quelt_error_t _trackfind_stats_set(trackfind_stats_record* record, const char* key, const char* value) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!is_record(record) || is_empty(key) || is_empty(value)) return QUELTERR_INVALID_ARG;
  CorxCritsecGuard lock(record->lock);
  if (!lock.ok()) return lock.result();
  if (!record->session || !record->event) return QUELTERR_INVALID_ARG;
  return event_set(record, key, value);
}

quelt_error_t _trackfind_stats_details(trackfind_stats_record* record, corx_stringmap* options,
                                       const trackfind_input_set* inputs, quelt_kob_handle response,
                                       uint8_t batch) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!is_record(record) || !options || !response) return QUELTERR_INVALID_ARG;
  CorxCritsecGuard lock(record->lock);
  if (!lock.ok()) return lock.result();
  if (!record->session || !record->event || !record->kind) return QUELTERR_INVALID_ARG;
  if (strcmp(record->kind, "TOC") == 0) return toc_details(record, options, response, batch != 0);
  if (strcmp(record->kind, "TEXT") == 0) return text_details(record, inputs, response);
  return 0;
}

quelt_error_t _trackfind_stats_commit(trackfind_stats_record* record) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!is_record(record)) return QUELTERR_INVALID_ARG;
  CorxCritsecGuard lock(record->lock);
  if (!lock.ok()) return lock.result();
  if (!record->session) return QUELTERR_INVALID_ARG;
  if (!record->event) return 0;
  quelt_error_t rc = iface()->stats_event_commit(record->event);
  record->event = nullptr;
  record->kind = nullptr;
  return rc;
}

quelt_error_t _trackfind_stats_error(trackfind_stats_record* record, corx_stringmap* options, quelt_error_t code) {
  if (!iface()) return QUELTERR_NOT_INITED;
  if (!is_record(record) || !options) return QUELTERR_INVALID_ARG;
  CorxCritsecGuard lock(record->lock);
  if (!lock.ok()) return lock.result();
  if (!record->session) return QUELTERR_INVALID_ARG;
  if (!record->event) return 0;
  char text[64];
  corx_uint_to_string(static_cast<uint32_t>(code), text, sizeof text);
  return event_set(record, "ERROR", text);
}
