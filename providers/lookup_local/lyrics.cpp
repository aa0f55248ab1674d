// local_search_lyrics: lyrics by artist, title and a fragment of the words.
#include "answer.h"
#include "catalog.h"
#include "fold.h"
#include "search.h"

quelt_error_t local_search_lyrics(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  TextBuf expr;
  bool impossible = false;
  struct Field {
    const char* column;
    const char* text;
  };
  const Field fields[] = {
      {"title", q->lyric_title && *q->lyric_title ? q->lyric_title : q->track_title},
      {"artist", q->lyric_artist && *q->lyric_artist ? q->lyric_artist : q->track_artist},
      {"body", q->lyric_fragment},
  };
  // `rest` is `expr` without the fragment's words: a phrase of the
  // fragment holds all of them, so it needs only the other fields beside it.
  TextBuf rest;
  for (const Field& f : fields) {
    if (!f.text || !*f.text) continue;
    uint32_t words = 0;
    if (quelt_error_t rc = local_fts_append(&expr, f.column, f.text, &words)) return rc;
    if (words == 0) impossible = true;
    if (f.text == q->lyric_fragment) continue;
    if (quelt_error_t rc = local_fts_append(&rest, f.column, f.text, &words)) return rc;
  }
  HitList hits;
  uint32_t total = 0;
  if (!impossible && expr.length()) {
    int rc = SQLITE_OK;
    // With a fragment, the lyrics holding its words as one phrase come
    // first, shorter lyrics (where the phrase weighs more) before longer
    // ones; the others follow in
    // catalog order, which the index gives without ranking or sorting
    // every lyric holding the words (a fragment of common words is held by
    // a share of the whole catalog). Nothing here ranks with bm25(): its
    // document frequencies read the whole doclist of every word again.
    TextBuf phrase;
    if (q->lyric_fragment && *q->lyric_fragment) {
      if (quelt_error_t e = local_fts_phrase(&phrase, "body", q->lyric_fragment)) return e;
    }
    const uint32_t offset = local_range_offset(q);
    const uint32_t size = local_range_size(q);
    if (!phrase.length()) {
      Stmt count = db->get("SELECT count(*) FROM lyric_fts WHERE lyric_fts MATCH ?1");
      if (!count.ok()) return count.result();
      count.text(1, expr.text());
      rc = count.step();
      if (rc != SQLITE_ROW) return local_sqlite_result(rc);
      total = static_cast<uint32_t>(count.column_int(0));
      Stmt list = db->get(
          "SELECT rowid, bm25(lyric_fts) AS r FROM lyric_fts WHERE lyric_fts MATCH ?1"
          " ORDER BY r, rowid LIMIT ?2 OFFSET ?3");
      if (!list.ok()) return list.result();
      list.text(1, expr.text());
      list.integer(2, size);
      list.integer(3, offset);
      while ((rc = list.step()) == SQLITE_ROW) {
        if (quelt_error_t e = hits.add({list.column_int(0), 0, 0, 0})) return e;
      }
      if (quelt_error_t e = local_sqlite_result(rc)) return e;
    } else {
      // The phrase holders; then one pass over every lyric holding the
      // words, in catalog order, counts them and fills the rest of the
      // page with those that are not phrase holders.
      TextBuf held;
      if (rest.length()) {
        held.appendf("( %s ) AND %s", rest.text(), phrase.text());
      } else {
        held.append(phrase.text(), phrase.length());
      }
      if (!held.ok()) return LOCALERR_NO_MEMORY;
      HitList holders;
      Stmt ranked = db->get("SELECT rowid FROM lyric_fts WHERE lyric_fts MATCH ?1 ORDER BY length(body), rowid");
      if (!ranked.ok()) return ranked.result();
      ranked.text(1, held.text());
      while ((rc = ranked.step()) == SQLITE_ROW) {
        if (quelt_error_t e = holders.add({ranked.column_int(0), 0, 0, 0})) return e;
      }
      if (quelt_error_t e = local_sqlite_result(rc)) return e;
      for (uint32_t i = offset; i < holders.count() && hits.count() < size; ++i) {
        if (quelt_error_t e = hits.add(holders[i])) return e;
      }
      // The holders by id, to tell them apart in the pass below.
      HitList by_id;
      for (uint32_t i = 0; i < holders.count(); ++i) {
        if (quelt_error_t e = by_id.add({holders[i].id, 0, 0, holders[i].id})) return e;
      }
      by_id.sort();
      Stmt all = db->get("SELECT rowid FROM lyric_fts WHERE lyric_fts MATCH ?1");
      if (!all.ok()) return all.result();
      all.text(1, expr.text());
      uint32_t others = 0;
      const uint32_t skip = offset > holders.count() ? offset - holders.count() : 0;
      total = 0;
      while ((rc = all.step()) == SQLITE_ROW) {
        ++total;
        if (hits.count() >= size) continue;
        const int64_t id = all.column_int(0);
        uint32_t lo = 0, hi = by_id.count();
        while (lo < hi) {
          const uint32_t mid = lo + (hi - lo) / 2;
          if (by_id[mid].id < id) {
            lo = mid + 1;
          } else {
            hi = mid;
          }
        }
        if (lo < by_id.count() && by_id[lo].id == id) continue;
        if (others++ >= skip) {
          if (quelt_error_t e = hits.add({id, 0, 0, 0})) return e;
        }
      }
      if (quelt_error_t e = local_sqlite_result(rc)) return e;
    }
  }
  const char* code = total == 0 ? LOCAL_RESULT_NONE : total == 1 ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_FUZZY;
  KobRef response;
  if (quelt_error_t rc = local_answer_response("quelt_ctx_response_lyric", code, response.out())) return rc;
  for (uint32_t i = 0; i < hits.count(); ++i) {
    KobRef lyric;
    if (quelt_error_t rc = local_answer_lyric(db, q, hits[i].id, lyric.out())) return rc;
    if (quelt_error_t rc = local_answer_attach(response.get(), "quelt_ctx_lyric!", lyric.release())) return rc;
  }
  if (quelt_error_t rc = local_answer_range(response.get(), q->range_start, hits.count(), total)) return rc;
  *out = response.release();
  return 0;
}
