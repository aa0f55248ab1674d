// local_search_toc: albums by CD table of contents, exact or within the
// tolerance of a shifted or slightly drifting pressing.
#include <stdlib.h>

#include "answer.h"
#include "catalog.h"
#include "fold.h"
#include "search.h"

namespace {

// Most offsets a TOC may have: 99 tracks and the lead-out.
constexpr uint32_t kMaxOffsets = 100;

struct Toc {
  uint32_t offsets[kMaxOffsets];
  uint32_t count;
};

// Reads offsets separated by spaces (or '+' and ','), strictly ascending,
// the last one the lead-out. Fewer than two, too many, an unreadable piece
// or a value out of order: false.
bool parse_toc(const char* text, Toc* toc) {
  toc->count = 0;
  if (!text) return false;
  const char* p = text;
  while (*p) {
    while (*p == ' ' || *p == '+' || *p == ',') ++p;
    if (!*p) break;
    if (*p < '0' || *p > '9') return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<uint64_t>(*p - '0');
      if (v > 1000000) return false;
      ++p;
    }
    if (*p && *p != ' ' && *p != '+' && *p != ',') return false;
    if (toc->count == kMaxOffsets) return false;
    if (toc->count && v <= toc->offsets[toc->count - 1]) return false;
    toc->offsets[toc->count++] = static_cast<uint32_t>(v);
  }
  return toc->count >= 2;
}

// The canonical text form the catalog stores: decimal offsets, one space
// between them.
quelt_error_t toc_text(const Toc& toc, TextBuf* out) {
  for (uint32_t i = 0; i < toc.count; ++i) {
    if (i) out->append(" ", 1);
    out->append_number(toc.offsets[i]);
  }
  return out->ok() ? 0 : LOCALERR_NO_MEMORY;
}

// True when `text`, which parse_toc accepted, already has the canonical
// form: digits and single spaces only, no space at either end, no number
// with a leading zero.
bool is_canonical(const char* text) {
  if (*text == ' ') return false;
  for (const char* p = text; *p; ++p) {
    bool starts_number = p == text || p[-1] == ' ';
    if (*p == ' ') {
      if (p[1] == ' ' || p[1] == '\0') return false;
    } else if (*p < '0' || *p > '9' || (starts_number && *p == '0' && p[1] >= '0' && p[1] <= '9')) {
      return false;
    }
  }
  return true;
}

// Sum of the deviations of `candidate` from `query` once both are aligned on
// their first offset, or -1 when one deviation exceeds the tolerance.
int64_t distance(const Toc& query, const Toc& candidate) {
  if (query.count != candidate.count) return -1;
  int64_t sum = 0;
  for (uint32_t i = 1; i < query.count; ++i) {
    int64_t q = static_cast<int64_t>(query.offsets[i]) - query.offsets[0];
    int64_t c = static_cast<int64_t>(candidate.offsets[i]) - candidate.offsets[0];
    int64_t d = q > c ? q - c : c - q;
    if (d > LOCAL_TOC_TOLERANCE) return -1;
    sum += d;
  }
  return sum;
}

quelt_error_t exact_hits(local_reads* db, const char* text, HitList* hits) {
  return local_read_each(db, LOCAL_READ_TOC_EXACT, {local_text_arg(text)},
                         [hits](const local_row& s) { return hits->add({s.integer(0), 0, s.integer(1), 0}); });
}

// Candidates come from the disc shapes: same track count, length and first
// track's length each within the tolerance. Both lengths are offsets from
// the first, so every disc the distance accepts passes, and the index
// reads only the few discs whose first track also fits, however many
// discs of that length the catalog holds.
quelt_error_t fuzzy_hits(local_reads* db, const Toc& toc, HitList* hits) {
  int64_t length = static_cast<int64_t>(toc.offsets[toc.count - 1]) - toc.offsets[0];
  int64_t first = static_cast<int64_t>(toc.offsets[1]) - toc.offsets[0];
  quelt_error_t rc = local_read_each(
      db, LOCAL_READ_TOC_SHAPE,
      {local_number_arg(toc.count - 1), local_number_arg(length - LOCAL_TOC_TOLERANCE),
       local_number_arg(length + LOCAL_TOC_TOLERANCE), local_number_arg(first - LOCAL_TOC_TOLERANCE),
       local_number_arg(first + LOCAL_TOC_TOLERANCE)},
      [&](const local_row& s) -> quelt_error_t {
        Toc candidate;
        if (!parse_toc(s.text(2), &candidate)) return 0;
        int64_t d = distance(toc, candidate);
        if (d < 0) return 0;
        return hits->add({s.integer(0), 0, s.integer(1), d});
      });
  if (rc) return rc;
  hits->sort();
  return 0;
}

}  // namespace

quelt_error_t local_search_toc(local_reads* db, const local_query* q, quelt_kob_handle* out) {
  Toc toc;
  if (!parse_toc(q->toc, &toc)) return LOCALERR_INVALID_TOC;
  // The text is matched in its canonical form, mostly the form it came in.
  TextBuf text;
  const char* canonical = q->toc;
  if (!is_canonical(canonical)) {
    if (quelt_error_t rc = toc_text(toc, &text)) return rc;
    canonical = text.text();
  }
  HitList hits;
  if (quelt_error_t rc = exact_hits(db, canonical, &hits)) return rc;
  bool exact = hits.count() > 0;
  if (!exact) {
    if (quelt_error_t rc = fuzzy_hits(db, toc, &hits)) return rc;
  }
  const char* code = LOCAL_RESULT_NONE;
  if (exact) {
    code = hits.count() == 1 ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_MULTI;
  } else if (hits.count()) {
    code = LOCAL_RESULT_FUZZY;
  }
  KobRef response;
  if (quelt_error_t rc = local_answer_response("quelt_ctx_response_album", code, response.out())) return rc;
  uint32_t first = local_range_offset(q);
  uint32_t shown = 0;
  for (uint32_t i = first; i < hits.count() && shown < local_range_size(q); ++i, ++shown) {
    KobRef album;
    if (quelt_error_t rc = local_answer_album(db, q, hits[i].id, 0, q->full_result, album.out())) return rc;
    if (quelt_error_t rc = local_answer_number(album.get(), "quelt_val_disc_matched", hits[i].aux)) return rc;
    if (!exact) {
      if (quelt_error_t rc = local_answer_number(album.get(), "quelt_val_toc_distance", hits[i].rank)) return rc;
    }
    if (quelt_error_t rc = local_answer_attach(response.get(), "quelt_ctx_album!", album.release())) return rc;
  }
  if (quelt_error_t rc = local_answer_range(response.get(), q->range_start, shown, hits.count())) return rc;
  *out = response.release();
  return 0;
}

quelt_error_t local_search_toc(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  local_sqlite_reads reads(db);
  return local_search_toc(&reads, q, out);
}
