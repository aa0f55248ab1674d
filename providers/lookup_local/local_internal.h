/*
 * local_internal.h - shared records of the local catalog lookup provider:
 * result codes, the lookup handle and its requests, what one request asks,
 * and the small owning guards the sources use.
 */
#ifndef QUELT_LOOKUP_LOCAL_INTERNAL_H
#define QUELT_LOOKUP_LOCAL_INTERNAL_H

#include <stdint.h>
#include <string.h>
#include <strings.h>

#include "corx_mem.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"

/* Package id of the provider's own result codes and its module id. */
#define LOCAL_PKG 0x82u
#define LOCAL_MODULE_ID 0x82u
#define LOCAL_MODULE_NAME "quelt_lookup_local"

#define LOCALERR_INVALID_ARG QUELT_ERR(LOCAL_PKG, QUELT_CODE_INVALID_ARG)
#define LOCALERR_NO_MEMORY QUELT_ERR(LOCAL_PKG, QUELT_CODE_NO_MEMORY)
#define LOCALWARN_NOT_FOUND QUELT_WARN(LOCAL_PKG, QUELT_CODE_NOT_FOUND)
#define LOCALERR_NOT_FOUND QUELT_ERR(LOCAL_PKG, QUELT_CODE_NOT_FOUND)
#define LOCALERR_NOT_INITED QUELT_ERR(LOCAL_PKG, QUELT_CODE_NOT_INITED)
#define LOCALERR_INVALID_FORMAT QUELT_ERR(LOCAL_PKG, QUELT_CODE_INVALID_FORMAT)
#define LOCALERR_UNSUPPORTED QUELT_ERR(LOCAL_PKG, QUELT_CODE_UNSUPPORTED)
#define LOCALERR_BAD_VALUE QUELT_ERR(LOCAL_PKG, QUELT_CODE_BAD_VALUE)
#define LOCALERR_SYSTEM QUELT_ERR(LOCAL_PKG, QUELT_CODE_SYSTEM_ERROR)
#define LOCALERR_INVALID_TOC QUELT_ERR(LOCAL_PKG, QUELT_CODE_INVALID_TOC)
#define LOCALWARN_ABORTED QUELT_WARN(LOCAL_PKG, QUELT_CODE_ABORTED)
#define LOCALERR_CALL_ORDER QUELT_ERR(LOCAL_PKG, QUELT_CODE_CALL_ORDER)
#define LOCALERR_INVALID_HANDLE QUELT_ERR(LOCAL_PKG, QUELT_CODE_INVALID_HANDLE)
#define LOCALERR_ALREADY_EXISTS QUELT_ERR(LOCAL_PKG, QUELT_CODE_ALREADY_EXISTS)
#define LOCALERR_BUSY QUELT_ERR(LOCAL_PKG, QUELT_CODE_RESOURCE_BUSY)
#define LOCALERR_READ_ONLY QUELT_ERR(LOCAL_PKG, QUELT_CODE_READ_ONLY)
#define LOCALERR_NOT_A_CATALOG QUELT_ERR(LOCAL_PKG, QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG)
#define LOCALERR_DAMAGED QUELT_ERR(LOCAL_PKG, QUELT_LOOKUP_LOCAL_CODE_DAMAGED)

/* Tag of a lookup handle, first word of the record. */
#define LOCAL_LOOKUP_TAG 0x10CA1100u

/* Capability mask the provider registers: local mode and the kinds it
 * answers. */
#define LOCAL_CAPABILITY_MASK \
  (QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_FINGERPRINT | QUELT_LOOKUP_CAP_IDENTIFIER | QUELT_LOOKUP_CAP_TOC | \
   QUELT_LOOKUP_CAP_TEXT)

struct local_catalog;

/* A key and its text, kept in order of arrival; both texts sit in the
 * pair's own block. */
struct local_pair {
  local_pair* next;
  char* key;
  char* text;
  size_t key_length; /* strlen(key), which lets a search skip most keys unread */
};

/* One request of a lookup handle, with its answer once executed; its id,
 * type and tag sit in the request's own block. */
struct local_request {
  local_request* next;
  char* id;
  char* type;
  char* tag;
  uint32_t flag;
  local_pair* data;          /* lookup_add_data, in order */
  local_pair* options;       /* lookup_set_request_option, in order */
  quelt_kob_handle response; /* one reference held, after execute */
  quelt_error_t result;      /* result of answering it */
  uint8_t answered;
};

/* The record behind a quelt_lookup_handle. */
struct quelt_lookup_s {
  uint32_t tag;
  local_catalog* catalog; /* one reference held */
  quelt_lookup_status_fn callback;
  void* callback_data;
  local_request* requests;
  local_pair* options; /* lookup_set_option */
  uint8_t executed;
  /* The requests by id, so a lookup of many requests finds each in
   * constant time: open addressing, a power-of-two capacity at most half
   * full; null until the first request. */
  local_request** index;
  uint32_t index_capacity;
  uint32_t count;
  local_request* last; /* the last request added */
};

/* What one request asks, read from its data and options. Texts point into
 * the request's pairs and live as long as it does. */
struct local_query {
  const char* type;
  const char* toc;
  const char* album_artist;
  const char* album_title;
  const char* track_artist;
  const char* track_title;
  const char* composer;
  const char* lyric_artist;
  const char* lyric_title;
  const char* lyric_fragment;
  const char* tui;
  const char* tui_tag;
  const char* mui;
  const char* media_id;
  const char* qeuid;
  const char* revision;
  const char* fpx_algname;   /* stream print: algorithm name, version, text */
  const char* fpx_algver;
  const char* fpx_querydata;
  const char* arv_querydata; /* file print text */
  uint32_t range_start; /* from 1 */
  uint32_t range_end;   /* inclusive, >= range_start */
  bool full_result;
  bool xids;
  bool alternates;
  bool sortable;
  bool record_label;
  bool globalids;
  char language[8]; /* ISO 639-2 code or empty */
};

/* Last value of `key` in a list of pairs (keys compared ignoring ASCII
 * case), or null. */
const char* local_pairs_find(const local_pair* pairs, const char* key);
/* Appends a copy of (key, text). */
quelt_error_t local_pairs_add(local_pair** head, const char* key, const char* text);
void local_pairs_free(local_pair* head);

/* A kob reference released when the guard goes. */
class KobRef {
 public:
  KobRef() = default;
  explicit KobRef(quelt_kob_handle kob) : kob_(kob) {}
  ~KobRef() { quelt_manager_kob_release(kob_); }
  KobRef(const KobRef&) = delete;
  KobRef& operator=(const KobRef&) = delete;
  KobRef& operator=(KobRef&& other) noexcept {
    quelt_kob_handle k = other.release();
    quelt_manager_kob_release(kob_);
    kob_ = k;
    return *this;
  }
  quelt_kob_handle get() const { return kob_; }
  quelt_kob_handle* out() { return &kob_; }
  quelt_kob_handle release() {
    quelt_kob_handle k = kob_;
    kob_ = nullptr;
    return k;
  }

 private:
  quelt_kob_handle kob_ = nullptr;
};

/* True when `text` reads as a true boolean ("1", "true", "yes", "on"). */
bool local_text_is_true(const char* text);

#endif /* QUELT_LOOKUP_LOCAL_INTERNAL_H */
