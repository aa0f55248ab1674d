// The lookup interface on the PostgreSQL catalog: requests held as the
// local catalog holds them, answered by its search and answer code over
// the PostgreSQL reads, one connection and one snapshot per execute.
#include <strings.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "answer.h"
#include "corx_utils.h"
#include "fp_index.h"
#include "local_internal.h"
#include "lookup.h"
#include "pg_catalog.h"
#include "pg_reads.h"
#include "pg_text.h"
#include "problem.h"
#include "search.h"

namespace trackfind_server {

namespace {

// Marks a live PgLookup. lookup_of compares it before any call touches the rest of the record, so
// a handle that points at another kind of record is refused with INVALID_HANDLE.
constexpr uint32_t kPgLookupTag = 0x10CA1F60u;

// Provider states reported through the status callback, as the local
// catalog reports them.
constexpr uint32_t kStatusBegin = 8;
constexpr uint32_t kStatusEnd = 9;
constexpr uint32_t kStatusProgress = 12;

// add_request compares against these exactly, case included, and refuses any other type, so answer
// can branch on the type without a case for unknown ones.
const char* const kLookupTypes[] = {
    "quelt_lookup_type_album",
    "quelt_lookup_type_track",
    "quelt_lookup_type_text_match",
    "quelt_lookup_type_lyric",
};

// One request and its outcome. The pointers in `r` point into the strings `id`, `type` and `tag`
// of the same record, so a record must not be copied or moved and those strings must not change
// once set. The destructor frees the two pair lists alone, as the strings free themselves.
struct PgRequest {
  std::string id, type, tag;
  local_request r = {};
  KobRef response;
  quelt_error_t result = 0;
  // Set once a pass has dealt with the request, even when `result` is an error. While false with
  // `result` 0 after an execute, the request was left out by an abort, and get_response says so.
  bool answered = false;
  std::string why;  // the message of a failure, when the code alone says too little
  PgRequest() = default;
  PgRequest(const PgRequest&) = delete;
  PgRequest& operator=(const PgRequest&) = delete;
  ~PgRequest() {
    local_pairs_free(r.data);
    local_pairs_free(r.options);
  }
};

// The state behind a lookup handle. `requests` owns the records and keeps the order they are
// answered in; `by_id` only points at them, which holds because each record is a heap object of
// its own that stays put when the vector grows. `executed` is never set back, so requests and
// their data are fixed from the first execute on, though execute itself may run again.
struct PgLookup {
  uint32_t tag = kPgLookupTag;
  PgCatalog* catalog = nullptr;
  quelt_lookup_status_fn callback = nullptr;
  void* callback_data = nullptr;
  std::vector<std::unique_ptr<PgRequest>> requests;
  std::unordered_map<std::string, PgRequest*> by_id;  // ids folded to lower case
  local_pair* options = nullptr;
  bool executed = false;
  PgLookup() = default;
  PgLookup(const PgLookup&) = delete;
  PgLookup& operator=(const PgLookup&) = delete;
  ~PgLookup() { local_pairs_free(options); }
};

struct PgInterface {
  quelt_lookup_interface table;  // first: the interface pointer is this record's
  PgCatalog* catalog;
};

// Records `code` with `message` (or the local catalog's message for the
// code when empty) for the slot, and returns it.
quelt_error_t failed(quelt_error_t code, const char* slot, const std::string& message = std::string()) {
  // Zero and warnings pass through unrecorded, so callers can wrap any return value in this call.
  if (!QUELT_IS_ERROR(code)) return code;
  if (message.empty()) return local_lookup_failed(nullptr, code, slot);
  LocalMessage m;
  // The text goes in as an argument, not as the format, because a message from the server may hold
  // percent signs.
  m.set("%s", message.c_str());
  return local_record(code, slot, &m);
}

PgLookup* lookup_of(quelt_lookup_handle handle, quelt_error_t* rc) {
  auto* l = reinterpret_cast<PgLookup*>(handle);
  if (!l) {
    *rc = LOCALERR_INVALID_ARG;
    return nullptr;
  }
  if (l->tag != kPgLookupTag) {
    *rc = LOCALERR_INVALID_HANDLE;
    return nullptr;
  }
  *rc = 0;
  return l;
}

// Folds ASCII letters only and leaves every other byte as it is, so the result does not depend on
// the process locale. "Req-A1" and "req-a1" name the same request; add_request refuses the second
// as already existing.
std::string folded_id(const char* id) {
  std::string out = id;
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

PgRequest* request_of(PgLookup* l, const char* id) {
  auto it = l->by_id.find(folded_id(id));
  return it == l->by_id.end() ? nullptr : it->second;
}

// Returns true when the callback asks to stop, which it does by setting the flag to exactly 1.
// Without a callback nothing can abort. The record lives on the stack, so it is good only during
// the call.
bool report(PgLookup* l, uint32_t status, uint64_t value) {
  if (!l->callback) return false;
  quelt_lookup_status record = {sizeof(quelt_lookup_status), status, value, nullptr};
  uint8_t abort = 0;
  l->callback(l->callback_data, &record, &abort);
  return abort == 1;
}

bool has_text(const local_query* q) {
  for (const char* t : {q->album_artist, q->album_title, q->track_artist, q->track_title, q->composer}) {
    if (t && *t) return true;
  }
  return false;
}

// 0 when the catalog holds the fingerprint index, else UNSUPPORTED with a
// message saying what to do.
quelt_error_t prints_held(PgReads* reads, std::string* why) {
  int version = 0;
  if (quelt_error_t rc = reads->schema_version(&version)) return rc;
  if (version >= kPgPrintsVersion) return 0;
  *why = "the PostgreSQL catalog was imported by an older trackfind-server and holds no fingerprint index; import "
         "the catalog again into a new database (trackfind-server import --postgres CONNINFO FILE), or ask a "
         "service on the catalog file (trackfind-server --catalog FILE)";
  return LOCALERR_UNSUPPORTED;
}

// Answers one request from the PostgreSQL reads: the kinds the catalog
// there serves with the local catalog's own searches, the others refused
// with a message naming them.
quelt_error_t answer(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why) {
  // Texts that go to the database as they are must be UTF-8, which it
  // refuses otherwise; no record carries one that is not.
  for (const char* t : {q->tui, q->tui_tag, q->mui, q->media_id, q->qeuid}) {
    if (t && !corx_string_is_valid_utf8(t)) return local_search_none(q, out);
  }
  // The order of the branches decides which input wins when a request carries several: the lyric
  // type first, then identifiers, TOC, fingerprint and text. A request with both a TUI and a TOC
  // is thus looked up by the TUI alone, and its TOC is not tried if that finds nothing.
  const char* kind = nullptr;
  if (strcmp(q->type, "quelt_lookup_type_lyric") == 0) {
    return pg_search_lyrics(reads, q, out, why);
  } else if ((q->tui && *q->tui) || (q->mui && *q->mui) || (q->qeuid && *q->qeuid)) {
    return local_search_identifier(reads, q, out);
  } else if (q->toc && *q->toc) {
    // A TOC describes a whole album, so with a track or text match type it gets the answer for no
    // match, not an error.
    if (strcmp(q->type, "quelt_lookup_type_album") != 0) return local_search_none(q, out);
    return local_search_toc(reads, q, out);
  } else if (local_query_has_print(q)) {
    if (quelt_error_t rc = prints_held(reads, why)) return rc;
    return local_search_fingerprint(reads, q, out);
  } else if (has_text(q)) {
    if (pg_serves_text(q)) return pg_search_albums(reads, q, out, why);
    if (pg_serves_tracks(q)) return pg_search_tracks(reads, q, out, why);
    // The one path that reaches the message below; every other branch has returned, so `kind` is
    // never null there.
    kind = "text";
  } else {
    return local_search_none(q, out);
  }
  *why = std::string("the PostgreSQL catalog does not answer ") + kind +
         " lookups yet (TOC, identifier and fingerprint lookups, album lookups by album title and artists, track lookups by"
         " track title, artist and composer, and lyric lookups, only); ask a service on the catalog file "
         "(trackfind-server --catalog FILE) for them";
  return LOCALERR_UNSUPPORTED;
}

quelt_error_t get_capabilities(const void* iface, uint32_t* out_bits) {
  if (!iface || !out_bits) return LOCALERR_INVALID_ARG;
  *out_bits = QUELT_LOOKUP_CAPABILITY_ID_TAGS;
  return 0;
}

quelt_error_t create(const void* iface, quelt_lookup_status_fn callback, void* callback_data,
                     quelt_lookup_handle* out_lookup) {
  if (!iface || !out_lookup) return failed(LOCALERR_INVALID_ARG, "lookup_create");
  auto l = std::make_unique<PgLookup>();
  // The catalog pointer is copied out of the interface record, so later calls on the handle need
  // only the catalog. The handle owns the PgLookup from here until release deletes it.
  l->catalog = static_cast<const PgInterface*>(iface)->catalog;
  l->callback = callback;
  l->callback_data = callback_data;
  *out_lookup = reinterpret_cast<quelt_lookup_handle>(l.release());
  return 0;
}

quelt_error_t add_request(quelt_lookup_handle handle, const char* type, const char* id, const char* tag,
                          uint32_t flag) {
  quelt_error_t rc = 0;
  PgLookup* l = lookup_of(handle, &rc);
  if (!l) return failed(rc, "lookup_add_request");
  if (!type || !id || !*id) return failed(LOCALERR_INVALID_ARG, "lookup_add_request");
  bool known = false;
  for (const char* t : kLookupTypes) known = known || strcmp(t, type) == 0;
  if (!known) return failed(LOCALERR_UNSUPPORTED, "lookup_add_request");
  if (l->executed) return failed(LOCALERR_CALL_ORDER, "lookup_add_request");
  if (request_of(l, id)) return failed(LOCALERR_ALREADY_EXISTS, "lookup_add_request");
  auto r = std::make_unique<PgRequest>();
  r->id = id;
  r->type = type;
  r->tag = tag ? tag : "";
  // These point at the record's own copies, so the caller's strings need not outlive this call.
  // The id keeps the caller's spelling here; only the key in `by_id` is folded.
  r->r.id = r->id.data();
  r->r.type = r->type.data();
  r->r.tag = r->tag.data();
  r->r.flag = flag;
  l->by_id.emplace(folded_id(id), r.get());
  l->requests.push_back(std::move(r));
  return 0;
}

// Shared by add_data and set_request_option; `option` picks the list the pair goes to. Empty text
// is accepted, while a null text or an empty key is not. An unknown id is a warning and is not
// recorded as an error.
quelt_error_t add_pair(quelt_lookup_handle handle, const char* id, const char* key, const char* text, bool option,
                       const char* slot) {
  quelt_error_t rc = 0;
  PgLookup* l = lookup_of(handle, &rc);
  if (!l) return failed(rc, slot);
  if (!id || !key || !*key || !text) return failed(LOCALERR_INVALID_ARG, slot);
  if (l->executed) return failed(LOCALERR_CALL_ORDER, slot);
  PgRequest* r = request_of(l, id);
  if (!r) return LOCALWARN_NOT_FOUND;
  return failed(local_pairs_add(option ? &r->r.options : &r->r.data, key, text), slot);
}

quelt_error_t add_data(quelt_lookup_handle handle, const char* id, const char* key, const char* text, uint32_t) {
  return add_pair(handle, id, key, text, false, "lookup_add_data");
}

quelt_error_t add_data_object(quelt_lookup_handle handle, const char* id, const char* key, quelt_kob_handle kob,
                              uint32_t) {
  quelt_error_t rc = 0;
  PgLookup* l = lookup_of(handle, &rc);
  if (!l) return failed(rc, "lookup_add_data_object");
  if (!id || !key || !kob) return failed(LOCALERR_INVALID_ARG, "lookup_add_data_object");
  // The object's identifiers arrive as data of their own.
  return request_of(l, id) ? 0 : LOCALWARN_NOT_FOUND;
}

quelt_error_t set_request_option(quelt_lookup_handle handle, const char* id, const char* key, const char* text) {
  return add_pair(handle, id, key, text, true, "lookup_set_request_option");
}

quelt_error_t set_option(quelt_lookup_handle handle, const char* key, const char* text) {
  quelt_error_t rc = 0;
  PgLookup* l = lookup_of(handle, &rc);
  if (!l) return failed(rc, "lookup_set_option");
  if (!key || !*key || !text) return failed(LOCALERR_INVALID_ARG, "lookup_set_option");
  return failed(local_pairs_add(&l->options, key, text), "lookup_set_option");
}

// One pass over every request on one connection. A failure of the
// database ends the pass: its code, with the message in `why`.
quelt_error_t answer_all(PgLookup* l, PgCatalog::Conn* conn, quelt_locale_handle locale, bool* aborted,
                         std::string* why) {
  PgReads reads(conn);
  if (quelt_error_t rc = reads.begin()) {
    *why = reads.why();
    return rc;
  }
  // With no requests the loop does not run, so the division by `total` below never sees zero.
  const size_t total = l->requests.size();
  size_t done = 0;
  for (auto& r : l->requests) {
    local_query q;
    quelt_error_t rc = local_query_read(&r->r, locale, &q);
    quelt_kob_handle response = nullptr;
    std::string message;
    if (rc == 0) rc = answer(&reads, &q, &response, &message);
    // Tells a failure of the database from one of a single request. The first ends the pass, and
    // the response, not yet held by the request, has to be released here. The second, such as an
    // unsupported kind, is stored in that request and the others are still answered.
    if (reads.failed()) {
      quelt_manager_kob_release(response);
      reads.end();
      *why = reads.why();
      return reads.failed();
    }
    r->response = KobRef(response);
    r->result = rc;
    r->why = message;
    r->answered = true;
    ++done;
    // Percent of requests dealt with, rounded down: with three requests the callback sees 33, 66
    // and 100. A repeated pass counts from the start again.
    if (report(l, kStatusProgress, static_cast<uint64_t>(done) * 100 / total)) {
      *aborted = true;
      break;
    }
  }
  reads.end();
  return 0;
}

quelt_error_t execute(quelt_lookup_handle handle, quelt_user_handle, quelt_locale_handle locale) {
  quelt_error_t rc = 0;
  PgLookup* l = lookup_of(handle, &rc);
  if (!l) return failed(rc, "lookup_execute");
  // Clears what an earlier execute left, so a repeated run cannot hand out its old responses.
  for (auto& r : l->requests) {
    r->response = KobRef();
    r->answered = false;
    r->result = 0;
    r->why.clear();
  }
  l->executed = true;
  if (report(l, kStatusBegin, 0)) return LOCALWARN_ABORTED;
  // A pooled connection may have broken while it waited (the database
  // restarted); the pass is then run once more on a new one.
  std::string why;
  for (int attempt = 0; attempt < 2; ++attempt) {
    PgCatalog::Conn* conn = l->catalog->acquire(&rc, &why);
    if (!conn) break;
    bool aborted = false;
    rc = answer_all(l, conn, locale, &aborted, &why);
    // Given back before any of the exits below, so that neither an abort nor a failure keeps the
    // connection from the pool.
    l->catalog->give_back(conn);
    if (aborted) return LOCALWARN_ABORTED;
    // Only a lost connection is worth a second pass. Success, a timeout or any other code ends the
    // loop at once, as does failing to get a connection above.
    if (rc != QUELT_ERR(LOCAL_PKG, QUELT_CODE_NOT_AVAILABLE)) break;
  }
  if (rc) {
    // A database failure counts for the whole execute: responses already built in the pass are
    // dropped, and every request reports the same code and message through get_response.
    for (auto& r : l->requests) {
      r->response = KobRef();
      r->answered = false;
      r->result = rc;
      r->why = why;
    }
    return failed(rc, "lookup_execute", why);
  }
  if (report(l, kStatusEnd, 100)) return LOCALWARN_ABORTED;
  return 0;
}

quelt_error_t get_response(quelt_lookup_handle handle, const char* id, quelt_kob_handle* out_response) {
  quelt_error_t rc = 0;
  PgLookup* l = lookup_of(handle, &rc);
  if (!l) return failed(rc, "lookup_get_response");
  if (!id || !out_response) return failed(LOCALERR_INVALID_ARG, "lookup_get_response");
  PgRequest* r = request_of(l, id);
  if (!r) return LOCALWARN_NOT_FOUND;
  if (!l->executed) return failed(LOCALERR_CALL_ORDER, "lookup_get_response");
  // A stored warning comes back as it is, without a response; an error is recorded again with the
  // message kept from the pass.
  if (r->result) return failed(r->result, "lookup_get_response", r->why);
  if (!r->answered) return LOCALWARN_ABORTED;
  // The caller gets a reference of its own to release, while the request keeps its own. The same
  // response can therefore be fetched again, and it outlasts the release of the lookup.
  if (quelt_error_t e = quelt_manager_kob_addref(r->response.get())) return e;
  *out_response = r->response.get();
  return 0;
}

quelt_error_t release(quelt_lookup_handle handle) {
  quelt_error_t rc = 0;
  PgLookup* l = lookup_of(handle, &rc);
  if (!l) return failed(rc, "lookup_release");
  l->tag = 0;
  delete l;
  return 0;
}

// The interface lives as long as its owner wants (pg_lookup_interface_free).
quelt_error_t interface_release(const void*) { return 0; }

}  // namespace

// The entries are positional, so their order must match the members of quelt_lookup_interface; a
// null entry is a call this provider does not offer. The record is on the heap and its own release
// entry does nothing, so it has to be freed with pg_lookup_interface_free.
const quelt_lookup_interface* pg_lookup_interface(PgCatalog* catalog) {
  auto* iface = new PgInterface{{
                                    /* 0 */ interface_release,
                                    /* 1 */ get_capabilities,
                                    /* 2 */ create,
                                    /* 3 */ nullptr,
                                    /* 4 */ add_request,
                                    /* 5 */ add_data,
                                    /* 6 */ nullptr,
                                    /* 7 */ add_data_object,
                                    /* 8 */ nullptr,
                                    /* 9 */ set_request_option,
                                    /* 10 */ set_option,
                                    /* 11 */ execute,
                                    /* 12 */ get_response,
                                    /* 13 */ nullptr,
                                    /* 14 */ release,
                                },
                                catalog};
  return &iface->table;
}

void pg_lookup_interface_free(const quelt_lookup_interface* iface) {
  // The table is the first member, so its address is that of the whole record. The cast restores
  // the type that was allocated, which delete needs.
  delete reinterpret_cast<const PgInterface*>(iface);
}

}  // namespace trackfind_server
