/*
 * managed.cpp - the managed lookup response table, through which a managed
 * lookup provider hands the managed service's answers back to the module.
 *
 * A managed answer is a native data object:
 *   values "meta/echo/..."                      what the query asked for,
 *                                               echoed by the service
 *   child "quelt_ctx_qe_response_meta!"         "echo/tlrp_response_code",
 *                                               "echo/tfd_response_type"
 *   child "quelt_ctx_qe_response_data!"         under it the service's raw
 *                                               answer "quelt_ctx_response_album!"
 * The raw answer is judged by the album or the text processor for a
 * temporary query carrying the echoed options and texts, and replaced in
 * the answer by the module's response object.
 */
#include <string.h>
#include <strings.h>

#include "api_impl.h"
#include "corx_stringmap.h"
#include "owned.h"
#include "requests.h"
#include "response_kob.h"
#include "responses.h"

namespace {

constexpr const char* kSourceTag = "quelt_trackfind_managed";
constexpr const char* kRelevanceKey = "_quelt_lookupmanaged_query_info_relevance";

constexpr const char* kMetaChild = "quelt_ctx_qe_response_meta!";
constexpr const char* kDataChild = "quelt_ctx_qe_response_data!";
constexpr const char* kAlbumChild = "quelt_ctx_response_album!";
constexpr const char* kMatchChild = "quelt_ctx_response_match!";

#define LOGGED(rc) TRACKFIND_LOGGED((rc), kSourceTag)

/* Echoed options, set on the temporary query when present. */
struct EchoRow {
  const char* echo_key;
  const char* target; /* option key or text field */
};
constexpr EchoRow kEchoOptions[] = {
    {"meta/echo/prefer_xid", QUELT_TRACKFIND_RESULT_PREFER_XID},
    {"meta/echo/return_single", QUELT_TRACKFIND_SINGLE_RESULT},
};
constexpr EchoRow kEchoTexts[] = {
    {"meta/echo/album_artist", QUELT_TRACKFIND_FIELD_ALBUM_ARTIST},
    {"meta/echo/track_artist", QUELT_TRACKFIND_FIELD_TRACK_ARTIST},
    {"meta/echo/album_title", QUELT_TRACKFIND_FIELD_ALBUM},
    {"meta/echo/track_title", QUELT_TRACKFIND_FIELD_TITLE},
    {"meta/echo/composer", QUELT_TRACKFIND_FIELD_COMPOSER},
};

/* A temporary query made through the module's own table. */
struct TemporaryQuery {
  quelt_trackfind_query_handle handle = nullptr;
  TemporaryQuery() = default;
  TemporaryQuery(const TemporaryQuery&) = delete;
  TemporaryQuery& operator=(const TemporaryQuery&) = delete;
  ~TemporaryQuery() {
    if (handle) (void)g_trackfind_interface.query_release(handle);
  }
};

/* The kob builder interface for the rewrite, given back at the end. */
struct Builder {
  const quelt_kob_builder_interface* iface = nullptr;
  Builder() = default;
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder() {
    if (iface) iface->interface_release(iface);
  }
};

const char* echo_value(quelt_kob_handle answer, const char* key) {
  const char* text = nullptr;
  return g_trackfind.kob->kob_value_get(answer, key, 1, &text) == 0 ? text : nullptr;
}

/* Sets every echoed row that the answer carries through `set`; the first
 * failure ends it, since a query missing one of them would be judged by
 * other rules than the one that made the payload. */
template <class Set, size_t N>
quelt_error_t apply_echo(quelt_kob_handle answer, const EchoRow (&rows)[N], Set set) {
  for (const EchoRow& row : rows) {
    const char* text = echo_value(answer, row.echo_key);
    if (!text) continue;
    quelt_error_t rc = set(row.target, text);
    if (rc != 0) return rc;
  }
  return 0;
}

/*
 * Puts `made` in the place of the raw answer under the data child and names
 * the response type on the answer. The steps run in an order that lets a
 * failure leave the answer as it came: the new child is added first (the
 * raw one is still first under its key), the value set next (undone by
 * taking the new child out again, which cannot fail for want of memory),
 * and the raw answer is taken out last.
 */
quelt_error_t rewrite(quelt_kob_handle answer, quelt_kob_handle data, quelt_kob_handle made, uint64_t flags,
                      bool match) {
  Builder builder;
  const void* table = nullptr;
  quelt_error_t rc = g_trackfind.manager->interface_get(QUELT_IFACE_KOB_BUILDER, 0, 0, &table);
  if (rc != 0) return LOGGED(rc);
  builder.iface = static_cast<const quelt_kob_builder_interface*>(table);
  const char* key = match ? kMatchChild : kAlbumChild;
  uint32_t before = 0;
  rc = g_trackfind.kob->kob_child_count(data, key, &before);
  if (rc != 0) return LOGGED(rc);
  rc = builder.iface->kob_builder_child_add(data, flags, key, made);
  if (rc != 0) return LOGGED(rc);
  rc = builder.iface->kob_builder_value_set(answer, 0, "quelt_val_response_type",
                                            match ? TRACKFIND_CTX_RESPONSE_MATCH : TRACKFIND_CTX_RESPONSE_ALBUM);
  if (rc == 0) rc = builder.iface->kob_builder_child_remove(data, kAlbumChild, 1);
  if (rc != 0) {
    (void)builder.iface->kob_builder_child_remove(data, key, before + 1);
    return LOGGED(rc);
  }
  return 0;
}

/* The whole judging of one answer; 0 with *out_kob set, or the error of
 * the step that failed with the answer unchanged. */
quelt_error_t judge(quelt_kob_handle answer, quelt_user_handle user, quelt_kob_handle* out_kob) {
  const quelt_kob_interface* kobs = g_trackfind.kob;
  TemporaryQuery query;
  quelt_error_t rc = g_trackfind_interface.query_create(user, nullptr, nullptr, &query.handle);
  if (rc != 0) return rc;
  rc = apply_echo(answer, kEchoOptions, [&](const char* key, const char* text) {
    return g_trackfind_interface.query_option_set(query.handle, key, text);
  });
  if (rc != 0) return LOGGED(rc);

  corx_stringmap* raw_map = nullptr;
  rc = corx_stringmap_create(&raw_map, 0);
  if (rc != 0) return LOGGED(rc);
  OwnedMap values(raw_map);

  quelt_kob_handle raw = nullptr;
  rc = kobs->kob_child_get(answer, kMetaChild, 1, 0, &raw);
  if (rc != 0) return LOGGED(rc);
  OwnedKob meta(raw);
  const char* code = nullptr;
  const char* type = nullptr;
  rc = kobs->kob_value_get(meta.get(), "echo/tlrp_response_code", 1, &code);
  if (rc == 0) rc = kobs->kob_value_get(meta.get(), "echo/tfd_response_type", 1, &type);
  if (rc != 0) return LOGGED(rc);
  const char* label = nullptr;
  (void)_trackfind_match_label(code, &label);
  if (label) {
    rc = corx_stringmap_value_add(values.get(), TRACKFIND_VAL_MATCH_TYPE, label);
    if (rc != 0) return LOGGED(rc);
  }

  rc = kobs->kob_child_get(answer, kDataChild, 1, 0, &raw);
  if (rc != 0) return LOGGED(rc);
  OwnedKob data(raw);
  rc = kobs->kob_child_get(data.get(), kAlbumChild, 1, 0, &raw);
  if (rc != 0) return LOGGED(rc);
  OwnedKob service_answer(raw);

  trackfind_query* q = reinterpret_cast<trackfind_query*>(query.handle);
  trackfind_response* built = nullptr;
  bool match = false;
  if (type && strcasecmp(type, "album") == 0) {
    rc = _trackfind_response_albums(q, service_answer.get(), values.get(), &built);
  } else {
    rc = apply_echo(answer, kEchoTexts, [&](const char* field, const char* text) {
      return g_trackfind_interface.query_set_text(query.handle, field, text);
    });
    if (rc != 0) return LOGGED(rc);
    const char* lookup_type = echo_value(answer, "meta/echo/lookup_type");
    if (!lookup_type) return LOGGED(QUELTERR_NOT_FOUND);
    match = strcmp(lookup_type, TRACKFIND_LOOKUP_TYPE_TEXT_MATCH) == 0;
    rc = _trackfind_response_text(q, service_answer.get(), values.get(),
                                  match ? TRACKFIND_CTX_RESPONSE_MATCH : TRACKFIND_CTX_RESPONSE_ALBUM, &built);
  }
  OwnedResponse response(built);
  if (rc != 0) return rc;

  uint64_t flags = 0;
  rc = kobs->kob_flags_get(service_answer.get(), &flags);
  if (rc != 0) return LOGGED(rc);
  quelt_kob_handle made_raw = nullptr;
  rc = trackfind_response_kob_create(response.get(), user, flags, &made_raw);
  if (rc != 0) return LOGGED(rc);
  response.release();
  OwnedKob made(made_raw);

  rc = rewrite(answer, data.get(), made.get(), flags, match);
  if (rc != 0) return rc;
  rc = kobs->kob_addref(answer);
  if (rc != 0) return LOGGED(rc);
  *out_kob = answer;
  return 0;
}

}  // namespace

/* Answers "1" for the relevance key (compared exactly); any other key is
 * unsupported. */
quelt_error_t _trackfind_managed_query_info(const void* /*unused*/, const char* key,
                                            const char** out_text) {
  if (!out_text) return QUELTERR_INVALID_ARG;
  if (key && strcmp(key, kRelevanceKey) == 0) {
    *out_text = "1";
    return 0;
  }
  trackfind_log_error(__LINE__, kSourceTag, QUELTERR_UNSUPPORTED);
  return QUELTERR_UNSUPPORTED;
}

/* Judges a managed answer. Always returns 0: on success *out_kob receives
 * the answer, rewritten, with one reference for the caller; on any failure
 * (logged where it arose) *out_kob and the answer are left as they were. */
quelt_error_t _trackfind_managed_response(quelt_kob_handle answer, quelt_user_handle user,
                                          quelt_kob_handle* out_kob) {
  if (!answer || !out_kob || !trackfind_is_initialized()) return 0;
  (void)judge(answer, user, out_kob);
  return 0;
}

const quelt_lookupmanaged_interface g_trackfind_lookupresponse_interface = {
    /* 0 interface_release */ nullptr,
    /* 1 */ _trackfind_managed_query_info,
    /* 2 */ _trackfind_managed_response,
};
