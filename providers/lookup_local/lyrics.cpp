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
  for (const Field& f : fields) {
    if (!f.text || !*f.text) continue;
    uint32_t words = 0;
    if (quelt_error_t rc = local_fts_append(&expr, f.column, f.text, &words)) return rc;
    if (words == 0) impossible = true;
  }
  HitList hits;
  uint32_t total = 0;
  if (!impossible && expr.length()) {
    Stmt count = db->get("SELECT count(*) FROM lyric_fts WHERE lyric_fts MATCH ?1");
    if (!count.ok()) return count.result();
    count.text(1, expr.text());
    int rc = count.step();
    if (rc != SQLITE_ROW) return local_sqlite_result(rc);
    total = static_cast<uint32_t>(count.column_int(0));
    // With a fragment, the lyrics holding its words as one phrase come
    // first, by rank among themselves (few do); the others follow in
    // catalog order, which the index gives without ranking or sorting
    // every lyric holding the words (a fragment of common words is held by
    // a share of the whole catalog).
    TextBuf phrase;
    if (q->lyric_fragment && *q->lyric_fragment) {
      if (quelt_error_t e = local_fts_phrase(&phrase, "body", q->lyric_fragment)) return e;
    }
    const uint32_t offset = local_range_offset(q);
    const uint32_t size = local_range_size(q);
    if (!phrase.length()) {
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
      TextBuf held, rest;
      held.appendf("( %s ) AND %s", expr.text(), phrase.text());
      rest.appendf("( %s ) NOT %s", expr.text(), phrase.text());
      if (!held.ok() || !rest.ok()) return LOCALERR_NO_MEMORY;
      count.reset();
      count.text(1, held.text());
      rc = count.step();
      if (rc != SQLITE_ROW) return local_sqlite_result(rc);
      const uint32_t holding = static_cast<uint32_t>(count.column_int(0));
      count.reset();
      if (offset < holding) {
        Stmt list = db->get(
            "SELECT rowid, bm25(lyric_fts) AS r FROM lyric_fts WHERE lyric_fts MATCH ?1"
            " ORDER BY r, rowid LIMIT ?2 OFFSET ?3");
        if (!list.ok()) return list.result();
        list.text(1, held.text());
        list.integer(2, size);
        list.integer(3, offset);
        while ((rc = list.step()) == SQLITE_ROW) {
          if (quelt_error_t e = hits.add({list.column_int(0), 0, 0, 0})) return e;
        }
        if (quelt_error_t e = local_sqlite_result(rc)) return e;
      }
      if (hits.count() < size && total > holding) {
        Stmt list = db->get("SELECT rowid FROM lyric_fts WHERE lyric_fts MATCH ?1 ORDER BY rowid LIMIT ?2 OFFSET ?3");
        if (!list.ok()) return list.result();
        list.text(1, rest.text());
        list.integer(2, size - hits.count());
        list.integer(3, offset > holding ? offset - holding : 0);
        while ((rc = list.step()) == SQLITE_ROW) {
          if (quelt_error_t e = hits.add({list.column_int(0), 0, 0, 0})) return e;
        }
        if (quelt_error_t e = local_sqlite_result(rc)) return e;
      }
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
