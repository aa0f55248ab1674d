// The lookup handle: creation, requests with their data and options,
// responses by request id, release.
#include "lookup.h"

#include "catalog.h"
#include "problem.h"

namespace {

// Lookup types a request may carry.
const char* const kLookupTypes[] = {
    "quelt_lookup_type_album",
    "quelt_lookup_type_track",
    "quelt_lookup_type_text_match",
    "quelt_lookup_type_lyric",
};

// Types match exactly, letter case included, unlike request ids and pair keys, which ignore ASCII
// case.
bool known_type(const char* type) {
  for (const char* t : kLookupTypes) {
    if (strcmp(t, type) == 0) return true;
  }
  return false;
}

// Frees a request together with everything it owns. The id, type and tag need no call of their own
// because they lie in the block that mem_free returns; the pairs and the response are held
// separately and have to go first, while r can still be read.
void request_free(local_request* r) {
  if (!r) return;
  local_pairs_free(r->data);
  local_pairs_free(r->options);
  quelt_manager_kob_release(r->response);
  mem_free(r);
}

// Deleter that lets a unique_ptr own a request until the handle's list takes it over.
struct RequestFree {
  void operator()(local_request* r) const noexcept { request_free(r); }
};

}  // namespace

// The walk goes on after a match, so a key added twice yields the text added last: after ("lang",
// "eng") and ("LANG", "ger"), a search for "lang" gives "ger". The stored length is compared
// first, so strcasecmp runs only on keys of the same length. The result points into the pair and
// lasts only as long as the list does.
const char* local_pairs_find(const local_pair* pairs, const char* key) {
  const char* found = nullptr;
  size_t length = strlen(key);
  for (const local_pair* p = pairs; p; p = p->next) {
    if (p->key_length == length && strcasecmp(p->key, key) == 0) found = p->text;
  }
  return found;
}

// Appends at the tail, which keeps the order of arrival that local_pairs_find relies on for its
// last-one-wins rule. A null text is stored as an empty string, so a stored text is never null.
// When memory runs out the list is left as it was.
quelt_error_t local_pairs_add(local_pair** head, const char* key, const char* text) {
  if (!text) text = "";
  size_t key_size = strlen(key) + 1;
  size_t text_size = strlen(text) + 1;
  // The pair, its key and its text in one block.
  auto* pair = static_cast<local_pair*>(mem_alloc(sizeof(local_pair) + key_size + text_size));
  if (!pair) return LOCALERR_NO_MEMORY;
  pair->next = nullptr;
  // The key starts right behind the struct and the text right behind the key's NUL. With key "toc"
  // the key takes 4 bytes and the text begins at key + 4.
  pair->key = reinterpret_cast<char*>(pair + 1);
  pair->text = pair->key + key_size;
  pair->key_length = key_size - 1;
  memcpy(pair->key, key, key_size);
  memcpy(pair->text, text, text_size);
  // Walking the links rather than the nodes lets an empty list need no special case: tail is then
  // head itself, and the store sets the caller's pointer.
  local_pair** tail = head;
  while (*tail) tail = &(*tail)->next;
  *tail = pair;
  return 0;
}

void local_pairs_free(local_pair* head) {
  while (head) {
    // The link has to be read before the free, since it lies in the block being freed.
    local_pair* next = head->next;
    mem_free(head);
    head = next;
  }
}

// The whole text must match, in any letter case; nothing is trimmed, so " true" counts as false,
// as do null and the empty string.
bool local_text_is_true(const char* text) {
  if (!text) return false;
  static const char* const kTrue[] = {"1", "true", "yes", "on", "y"};
  for (const char* t : kTrue) {
    if (strcasecmp(text, t) == 0) return true;
  }
  return false;
}

// Turns an error into a message a user can act on and hands code, slot and message to
// local_record. Success and warnings come back unchanged with no message made. The catalog may be
// null, as when a handle could not be created; the word "catalog" then stands in for the path.
quelt_error_t local_lookup_failed(const local_catalog* catalog, quelt_error_t code, const char* slot) {
  if (!QUELT_IS_ERROR(code)) return code;
  const char* path = catalog ? local_catalog_path(catalog) : "catalog";
  LocalMessage why;
  switch (code) {
    case LOCALERR_DAMAGED:
      why.path(path, "the catalog is damaged; run `trackfind catalog check`, and rebuild it from its JSON");
      break;
    case LOCALERR_BUSY:
      why.path(path, "the catalog is locked by another program (an import?); try again when it has finished");
      break;
    case LOCALERR_NOT_FOUND:
      // A request meets it when a record refers to one that is not there;
      // opening a connection, when the file has gone.
      if (strcmp(slot, "lookup_get_response") == 0) {
        why.path(path, "the catalog is inconsistent (a record it refers to is missing); run `trackfind catalog "
                       "check`, and rebuild it from its JSON");
      } else {
        why.path(path, "the catalog file cannot be opened any more (was it moved or deleted?); start the "
                       "provider again on the catalog");
      }
      break;
    case LOCALERR_READ_ONLY:
      why.path(path, "the catalog is read-only here and could not be read without writing; see \"Read-only "
                     "catalogs\" in docs/local_catalog.md");
      break;
    case LOCALERR_SYSTEM:
      why.path(path, "reading the catalog failed (an input/output error, or its permissions changed)");
      break;
    case LOCALERR_NO_MEMORY:
      why.set("out of memory while answering a local lookup");
      break;
    case LOCALERR_NOT_INITED:
      why.set("the local catalog provider is not started (quelt_lookup_local_start)");
      break;
    case LOCALERR_INVALID_TOC:
      why.set("the TOC is unusable: it needs 2 to 100 offsets in CD frames, strictly ascending, each from 0 to "
              "1000000, the last one the lead-out");
      break;
    case LOCALERR_UNSUPPORTED:
      why.set("the local catalog does not answer that kind of lookup (album, track, text match and lyric "
              "lookups, and fingerprints of the QLMK stream and Chromaprint file kinds, only)");
      break;
    case LOCALERR_INVALID_FORMAT:
      why.set("the request's fingerprint cannot be read: give a print the fingerprint engine wrote, whole and "
              "unchanged (docs/fingerprint_format.md)");
      break;
    case LOCALERR_INVALID_HANDLE:
      why.set("not a lookup handle of the local catalog provider (released already?)");
      break;
    case LOCALERR_CALL_ORDER:
      why.set("lookup calls out of order: data and options go before execute, responses after it");
      break;
    case LOCALERR_ALREADY_EXISTS:
      why.set("a request with that id is already on the lookup handle");
      break;
    case LOCALERR_INVALID_ARG:
      why.set("a lookup call was given a null or empty argument");
      break;
    // Codes without a text of their own, including those of other packages, are shown as eight hex
    // digits next to the path.
    default:
      why.path(path, "the local lookup failed (0x%08X)", code);
      break;
  }
  return local_record(code, slot, &why);
}

// Shared entry check of the calls on a handle: null is a bad argument, while a record whose first
// word is not the tag is an invalid handle. It returns the bare code and records no message.
quelt_error_t local_lookup_check(quelt_lookup_handle lookup) {
  if (!lookup) return LOCALERR_INVALID_ARG;
  if (lookup->tag != LOCAL_LOOKUP_TAG) return LOCALERR_INVALID_HANDLE;
  return 0;
}

namespace {

// Request ids compare without regard to ASCII letter case, as the batch
// identifiers that become them do: a fetch may name the request in
// another case than the one it was added under.
unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// The loop stops at the first difference or at the end of a, so the ids are equal only if both
// stand at their NUL. "Ab" equals "aB"; for "ab" and "abc" it stops with 'c' left in b, which
// gives false.
bool same_id(const char* a, const char* b) {
  for (; *a && ascii_lower(static_cast<unsigned char>(*a)) == ascii_lower(static_cast<unsigned char>(*b)); ++a, ++b) {
  }
  return *a == 0 && *b == 0;
}

// 32-bit FNV-1a over the lowered bytes. The folding has to agree with same_id: if "Req" and "req"
// hashed differently, the probe could start past the stored request and miss it.
uint32_t id_hash(const char* id) {
  uint32_t h = 2166136261u;
  for (; *id; ++id) {
    h = (h ^ ascii_lower(static_cast<unsigned char>(*id))) * 16777619u;
  }
  return h;
}

// The slot of `id` in the index: the request's, or the empty one where it
// would go.
local_request** index_slot(local_request** index, uint32_t capacity, const char* id) {
  // Masking replaces a modulo and works only because the capacity is a power of two: 64 gives mask
  // 63, and a probe at slot 63 wraps to 0.
  uint32_t mask = capacity - 1;
  // The loop has no end test of its own. It ends because index_reserve keeps at least half of the
  // slots empty, so a probe for an unknown id reaches an empty one.
  for (uint32_t i = id_hash(id) & mask;; i = (i + 1) & mask) {
    if (!index[i] || same_id(index[i]->id, id)) return &index[i];
  }
}

// Makes room in the index for one more request.
quelt_error_t index_reserve(quelt_lookup_handle lookup) {
  // Keeps the table at most half full, counting the request about to be added. With 64 slots the
  // 32nd request still fits (32 * 2 = 64), and the 33rd doubles the table to 128.
  if ((lookup->count + 1) * 2 <= lookup->index_capacity) return 0;
  uint32_t capacity = lookup->index_capacity ? lookup->index_capacity * 2 : 64;
  // Doubling 2^31 wraps to 0 in 32 bits, which shows here as a capacity smaller than the old one.
  if (capacity < lookup->index_capacity) return LOCALERR_NO_MEMORY;
  auto* index = static_cast<local_request**>(mem_alloc(sizeof(local_request*) * capacity));
  if (!index) return LOCALERR_NO_MEMORY;
  memset(index, 0, sizeof(local_request*) * capacity);
  // Slots depend on the mask, so each request is placed anew from the list instead of copying the
  // old table. The old index is freed only afterwards, and a failed allocation above leaves the
  // handle unchanged.
  for (local_request* r = lookup->requests; r; r = r->next) *index_slot(index, capacity, r->id) = r;
  mem_free(lookup->index);
  lookup->index = index;
  lookup->index_capacity = capacity;
  return 0;
}

}  // namespace

local_request* local_lookup_request(quelt_lookup_handle lookup, const char* id) {
  // Before the first request there is no table, and a capacity of 0 would give a mask of all ones.
  if (!lookup->index) return nullptr;
  return *index_slot(lookup->index, lookup->index_capacity, id);
}

// Makes an empty handle on the module's current catalog. The handle keeps the catalog reference
// until local_lookup_release, and *out_lookup is written only on success.
quelt_error_t local_lookup_create(const void* iface, quelt_lookup_status_fn callback, void* callback_data,
                                  quelt_lookup_handle* out_lookup) {
  if (!iface || !out_lookup) return LOCALERR_INVALID_ARG;
  local_catalog* catalog = local_module_catalog();
  if (!catalog) return local_lookup_failed(nullptr, LOCALERR_NOT_INITED, "lookup_create");
  quelt_lookup_s* lookup = corx_new<quelt_lookup_s>();
  if (!lookup) {
    // No handle exists to give the reference back later, so it is dropped here.
    local_catalog_release(catalog);
    return LOCALERR_NO_MEMORY;
  }
  lookup->tag = LOCAL_LOOKUP_TAG;
  lookup->catalog = catalog;
  lookup->callback = callback;
  lookup->callback_data = callback_data;
  lookup->requests = nullptr;
  lookup->options = nullptr;
  lookup->executed = 0;
  lookup->index = nullptr;
  lookup->index_capacity = 0;
  lookup->count = 0;
  lookup->last = nullptr;
  *out_lookup = lookup;
  return 0;
}

// Adds a request under an id that must be new to the handle, ignoring ASCII case: "REQ1" is
// refused once "req1" is there. The id, type and tag are copied, so the caller's texts need not
// outlive the call.
quelt_error_t local_lookup_add_request(quelt_lookup_handle lookup, const char* lookup_type, const char* request_id,
                                       const char* tag, uint32_t flag) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  if (!lookup_type || !request_id || !*request_id) return LOCALERR_INVALID_ARG;
  if (!known_type(lookup_type)) return LOCALERR_UNSUPPORTED;
  if (lookup->executed) return LOCALERR_CALL_ORDER;
  if (local_lookup_request(lookup, request_id)) return LOCALERR_ALREADY_EXISTS;
  // Growing comes before the request is allocated, so a failure here leaves nothing to undo, and
  // the insertion below is sure to find an empty slot.
  if (quelt_error_t rc = index_reserve(lookup)) return rc;
  if (!tag) tag = "";
  size_t id_size = strlen(request_id) + 1;
  size_t type_size = strlen(lookup_type) + 1;
  size_t tag_size = strlen(tag) + 1;
  // The request and its three texts in one block.
  std::unique_ptr<local_request, RequestFree> r(
      static_cast<local_request*>(mem_alloc(sizeof(local_request) + id_size + type_size + tag_size)));
  if (!r) return LOCALERR_NO_MEMORY;
  // Zeroing gives empty pair lists, no response and answered 0, the state that request_free and
  // local_lookup_get_response expect of a request not yet executed.
  memset(r.get(), 0, sizeof(local_request));
  r->id = reinterpret_cast<char*>(r.get() + 1);
  r->type = r->id + id_size;
  r->tag = r->type + type_size;
  memcpy(r->id, request_id, id_size);
  memcpy(r->type, lookup_type, type_size);
  memcpy(r->tag, tag, tag_size);
  r->flag = flag;
  *index_slot(lookup->index, lookup->index_capacity, r->id) = r.get();
  ++lookup->count;
  // Keeping the last request makes an append constant in time, while the list still holds the
  // requests in the order they were added.
  if (lookup->last) {
    lookup->last->next = r.get();
  } else {
    lookup->requests = r.get();
  }
  // From here the list owns the request; the index only points to it.
  lookup->last = r.release();
  return 0;
}

// Appends without looking for an earlier pair of the same key, so a repeated key overrides through
// local_pairs_find. An id that was never added gives a warning, not an error.
quelt_error_t local_lookup_add_data(quelt_lookup_handle lookup, const char* request_id, const char* key,
                                    const char* text, uint32_t) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  if (!request_id || !key || !*key || !text) return LOCALERR_INVALID_ARG;
  if (lookup->executed) return LOCALERR_CALL_ORDER;
  local_request* r = local_lookup_request(lookup, request_id);
  if (!r) return LOCALWARN_NOT_FOUND;
  return local_pairs_add(&r->data, key, text);
}

// Checks the handle, the arguments and the request id, then succeeds. No reference to kob is
// taken, so the caller's own reference is unaffected.
quelt_error_t local_lookup_add_data_object(quelt_lookup_handle lookup, const char* request_id, const char* key,
                                           quelt_kob_handle kob, uint32_t) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  if (!request_id || !key || !kob) return LOCALERR_INVALID_ARG;
  if (!local_lookup_request(lookup, request_id)) return LOCALWARN_NOT_FOUND;
  // The identifiers of the object arrive as data of their own; the object
  // adds nothing a catalog lookup needs, so it is not kept.
  return 0;
}

// Works as local_lookup_add_data does, but on the request's options, a separate list, so an option
// and a data item may share a key.
quelt_error_t local_lookup_set_request_option(quelt_lookup_handle lookup, const char* request_id, const char* key,
                                              const char* text) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  if (!request_id || !key || !*key || !text) return LOCALERR_INVALID_ARG;
  if (lookup->executed) return LOCALERR_CALL_ORDER;
  local_request* r = local_lookup_request(lookup, request_id);
  if (!r) return LOCALWARN_NOT_FOUND;
  return local_pairs_add(&r->options, key, text);
}

// These options belong to the handle as a whole and are kept apart from those of its requests.
quelt_error_t local_lookup_set_option(quelt_lookup_handle lookup, const char* key, const char* text) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  if (!key || !*key || !text) return LOCALERR_INVALID_ARG;
  return local_pairs_add(&lookup->options, key, text);
}

// The id is looked up before the call order is checked, so an unknown id gives the not-found
// warning even before execute.
quelt_error_t local_lookup_get_response(quelt_lookup_handle lookup, const char* request_id,
                                        quelt_kob_handle* out_response) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  if (!request_id || !out_response) return LOCALERR_INVALID_ARG;
  local_request* r = local_lookup_request(lookup, request_id);
  if (!r) return LOCALWARN_NOT_FOUND;
  if (!lookup->executed) return LOCALERR_CALL_ORDER;
  // A request that execute left unanswered reports its stored result when there is one, and
  // otherwise the aborted warning.
  if (!r->answered) return r->result ? local_lookup_failed(lookup->catalog, r->result, "lookup_get_response") : LOCALWARN_ABORTED;
  if (r->result) return local_lookup_failed(lookup->catalog, r->result, "lookup_get_response");
  // The caller gets a reference of its own while the request keeps the one it holds, so the same
  // response can be fetched again and outlasts the release of the handle.
  if (quelt_error_t rc = quelt_manager_kob_addref(r->response)) return rc;
  *out_response = r->response;
  return 0;
}

quelt_error_t local_lookup_release(quelt_lookup_handle lookup) {
  if (quelt_error_t rc = local_lookup_check(lookup)) return rc;
  while (local_request* r = lookup->requests) {
    // The head moves on before the request is freed, because next lies in the freed block.
    lookup->requests = r->next;
    request_free(r);
  }
  // Only the table of pointers is left to free; the requests it pointed to went with the list.
  mem_free(lookup->index);
  local_pairs_free(lookup->options);
  // Gives back the reference taken in local_lookup_create.
  local_catalog_release(lookup->catalog);
  lookup->tag = 0;
  corx_delete(lookup);
  return 0;
}
