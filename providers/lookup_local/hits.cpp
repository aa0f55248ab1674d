// HitList, response shapes, result ranges and the no-match answer.
#include <algorithm>

#include "answer.h"
#include "search.h"

namespace {

// One row ties a lookup type to the context its response is built with and the key its child
// records are attached under. local_shape_of finds rows by comparing the type string, so their
// order carries no meaning.
const local_shape kShapes[] = {
    {"quelt_lookup_type_album", "quelt_ctx_response_album", "quelt_ctx_album!"},
    {"quelt_lookup_type_track", "quelt_ctx_response_track", "quelt_ctx_track!"},
    {"quelt_lookup_type_text_match", "quelt_ctx_response_match", "quelt_ctx_response_match!"},
    {"quelt_lookup_type_lyric", "quelt_ctx_response_lyric", "quelt_ctx_lyric!"},
};

// Orders by rank, then id, then aux. std::sort is not stable, so the two tie-breakers are what
// make hits of equal rank come out in the same order each time. Example: rank 1, id 9 comes before
// rank 2, id 3.
bool before(const local_hit& a, const local_hit& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  if (a.id != b.id) return a.id < b.id;
  return a.aux < b.aux;
}

using one_answer = quelt_error_t (*)(local_reads*, const local_query*, int64_t, quelt_kob_handle*);

// Keeps the order of `hits`, so a list that should be ranked has to be sorted before it gets here.
// `total` may be larger than the list. *out is written last, so a failure leaves it as the caller
// had it.
quelt_error_t answer_hits(local_reads* db, const local_query* q, const HitList& hits, uint32_t total, const char* code,
                          const local_shape& shape, one_answer one, quelt_kob_handle* out) {
  KobRef response;
  if (quelt_error_t rc = local_answer_response(shape.response_context, code, response.out())) return rc;
  for (uint32_t i = 0; i < hits.count(); ++i) {
    KobRef child;
    if (quelt_error_t rc = one(db, q, hits[i].id, child.out())) return rc;
    // release() gives up this scope's hold on the child, so it must not be used here after the
    // call.
    if (quelt_error_t rc = local_answer_attach(response.get(), shape.child_key, child.release())) return rc;
  }
  // With a start of 11, ten hits in the list and 57 matches, this passes 11, 10 and 57.
  if (quelt_error_t rc = local_answer_range(response.get(), q->range_start, hits.count(), total)) return rc;
  *out = response.release();
  return 0;
}

}  // namespace

HitList::~HitList() { mem_free(items_); }

// Room grows from 0 to 16 and then doubles, so the 17th hit moves the list to 32 places. The new
// block is held in a local until it is known to be there: a failed growth leaves items_, count_
// and capacity_ unchanged.
quelt_error_t HitList::add(const local_hit& hit) {
  if (count_ == capacity_) {
    uint32_t want = capacity_ ? capacity_ * 2 : 16;
    auto* grown = static_cast<local_hit*>(mem_realloc(items_, sizeof(local_hit) * want));
    if (!grown) return LOCALERR_NO_MEMORY;
    items_ = grown;
    capacity_ = want;
  }
  items_[count_++] = hit;
  return 0;
}

// In place, without allocating: the lists sorted here run from a few
// disc candidates to every lyric holding a common phrase.
void HitList::sort() {
  if (count_ > 1) std::sort(items_, items_ + count_, before);
}

// Gives null for a null or unknown type. Otherwise the pointer leads into the static table, so the
// caller has nothing to free.
const local_shape* local_shape_of(const char* lookup_type) {
  if (!lookup_type) return nullptr;
  for (const local_shape& s : kShapes) {
    if (strcmp(s.type, lookup_type) == 0) return &s;
  }
  return nullptr;
}

// Ranges count from 1 and offsets from 0: a start of 11 gives offset 10. The start must be at
// least 1, as 0 would wrap to 4294967295.
uint32_t local_range_offset(const local_query* q) { return q->range_start - 1; }

// Both ends belong to the range, so 11 to 20 is 10 records. The end must not lie before the start.
uint32_t local_range_size(const local_query* q) { return q->range_end - q->range_start + 1; }

// An unknown type is an error here, not an empty answer, because without a shape there is no
// context to answer in.
quelt_error_t local_search_none(const local_query* q, quelt_kob_handle* out) {
  const local_shape* shape = local_shape_of(q->type);
  if (!shape) return LOCALERR_UNSUPPORTED;
  KobRef r;
  if (quelt_error_t rc = local_answer_response(shape->response_context, LOCAL_RESULT_NONE, r.out())) return rc;
  if (quelt_error_t rc = local_answer_range(r.get(), q->range_start, 0, 0)) return rc;
  *out = r.release();
  return 0;
}

// The lookup result is dereferenced without a test because this type has a row in kShapes.
// Renaming that row means changing the string here too.
quelt_error_t local_answer_track_hits(local_reads* db, const local_query* q, const HitList& hits, uint32_t total,
                                      const char* code, quelt_kob_handle* out) {
  return answer_hits(db, q, hits, total, code, *local_shape_of("quelt_lookup_type_track"), local_answer_track, out);
}

quelt_error_t local_answer_lyric_hits(local_reads* db, const local_query* q, const HitList& hits, uint32_t total,
                                      const char* code, quelt_kob_handle* out) {
  return answer_hits(db, q, hits, total, code, *local_shape_of("quelt_lookup_type_lyric"), local_answer_lyric, out);
}
