// local_search_identifier: albums and tracks by TUI (with its tag), by MUI
// (with its media id) and by qeuid. Identifiers always answer in full.
#include <stdlib.h>

#include "answer.h"
#include "catalog.h"
#include "search.h"

namespace {

// What an identifier names.
struct Found {
  int64_t album = 0;
  int64_t track = 0; /* 0: the album itself */
};

// Runs `sql` with `value` (and `tag` as ?2 when given) and reads one row of
// (album id, track id).
quelt_error_t find_one(StmtCache* db, const char* sql, const char* value, const char* tag, Found* found) {
  Stmt s = db->get(sql);
  if (!s.ok()) return s.result();
  s.text(1, value);
  if (tag) s.text(2, tag);
  int rc = s.step();
  // Only the first row is read. Without a row `found` stays untouched, so an album id of 0 is how
  // callers see that nothing matched.
  if (rc == SQLITE_ROW) {
    found->album = s.column_int(0);
    found->track = s.column_int(1);
    return 0;
  }
  return local_sqlite_result(rc);
}

// Rows keyed by identifier kind, tried in order; the first that finds wins.
struct Finder {
  // A null statement means that this kind of identifier has no such form; run_finder then uses the
  // untagged one or skips tracks.
  const char* album_sql;
  const char* album_sql_tagged;
  const char* track_sql;
  const char* track_sql_tagged;
};

// A value shared by several rows resolves to the lowest id. The constant 0 in the album statements
// fills the track column of Found.
const Finder kTuiFinder = {
    "SELECT id, 0 FROM album WHERE tui = ?1 ORDER BY id LIMIT 1",
    "SELECT id, 0 FROM album WHERE tui = ?1 AND tui_tag = ?2 ORDER BY id LIMIT 1",
    "SELECT album_id, id FROM track WHERE tui = ?1 ORDER BY id LIMIT 1",
    "SELECT album_id, id FROM track WHERE tui = ?1 AND tui_tag = ?2 ORDER BY id LIMIT 1",
};
const Finder kMuiFinder = {
    "SELECT id, 0 FROM album WHERE mui = ?1 ORDER BY id LIMIT 1",
    "SELECT id, 0 FROM album WHERE mui = ?1 AND media_id = ?2 ORDER BY id LIMIT 1",
    nullptr,
    nullptr,
};
const Finder kQeuidFinder = {
    "SELECT id, 0 FROM album WHERE qeuid = ?1",
    nullptr,
    "SELECT album_id, id FROM track WHERE qeuid = ?1",
    nullptr,
};

// Looks among the albums first and among the tracks only when no album matched. An empty tag
// counts as no tag, but a given tag is binding: if it matches nothing, the untagged statement is
// not tried instead.
quelt_error_t run_finder(StmtCache* db, const Finder& f, const char* value, const char* tag, Found* found) {
  const bool tagged = tag && *tag;
  const char* album_sql = tagged && f.album_sql_tagged ? f.album_sql_tagged : f.album_sql;
  // The tag is passed only along with a statement that has a ?2 to bind it to.
  if (quelt_error_t rc = find_one(db, album_sql, value, tagged && f.album_sql_tagged ? tag : nullptr, found)) {
    return rc;
  }
  if (found->album || !f.track_sql) return 0;
  const char* track_sql = tagged && f.track_sql_tagged ? f.track_sql_tagged : f.track_sql;
  return find_one(db, track_sql, value, tagged && f.track_sql_tagged ? tag : nullptr, found);
}

quelt_error_t album_revision(StmtCache* db, int64_t album, int64_t* out) {
  Stmt s = db->get("SELECT revision FROM album WHERE id = ?1");
  if (!s.ok()) return s.result();
  s.integer(1, album);
  int rc = s.step();
  // The album id comes from a row just found, so a missing row is an error here and not an empty
  // answer.
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? LOCALERR_NOT_FOUND : local_sqlite_result(rc);
  *out = s.column_int(0);
  return 0;
}

}  // namespace

quelt_error_t local_search_identifier(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  Found found;
  quelt_error_t rc = 0;
  // The first identifier that is not empty decides alone, in the order TUI, MUI, qeuid. If it
  // finds nothing, the later ones are not tried.
  if (q->tui && *q->tui) {
    rc = run_finder(db, kTuiFinder, q->tui, q->tui_tag, &found);
  } else if (q->mui && *q->mui) {
    rc = run_finder(db, kMuiFinder, q->mui, q->media_id, &found);
  } else if (q->qeuid && *q->qeuid) {
    rc = run_finder(db, kQeuidFinder, q->qeuid, nullptr, &found);
  }
  if (rc) return rc;
  // This also covers a query in which all three identifiers are empty, since `found` then keeps
  // its zeros.
  if (!found.album) return local_search_none(q, out);

  const bool want_tracks = strcmp(q->type, "quelt_lookup_type_track") == 0;
  const char* context = want_tracks ? "quelt_ctx_response_track" : "quelt_ctx_response_album";
  // The caller may name the revision it already holds. If that equals the album's current one, say
  // \"7\" against 7, the answer says so and carries no items. A track lookup is checked against
  // its album's revision too.
  if (q->revision && *q->revision) {
    int64_t current = 0;
    if (quelt_error_t e = album_revision(db, found.album, &current)) return e;
    if (current == strtoll(q->revision, nullptr, 10)) {
      KobRef r;
      if (quelt_error_t e = local_answer_response(context, LOCAL_RESULT_NO_NEW_REV, r.out())) return e;
      if (quelt_error_t e = local_answer_range(r.get(), 1, 0, 0)) return e;
      *out = r.release();
      return 0;
    }
  }
  KobRef response;
  if (quelt_error_t e = local_answer_response(context, LOCAL_RESULT_SINGLE, response.out())) return e;
  KobRef item;
  // The identifier named a track and tracks are wanted, so exactly that one is the answer.
  if (want_tracks && found.track) {
    if (quelt_error_t e = local_answer_track(db, q, found.track, item.out())) return e;
    if (quelt_error_t e = local_answer_attach(response.get(), "quelt_ctx_track!", item.release())) return e;
  } else if (want_tracks) {
    // An album identifier asked for tracks: every track of the album.
    Stmt s = db->get("SELECT id FROM track WHERE album_id = ?1 ORDER BY number");
    if (!s.ok()) return s.result();
    s.integer(1, found.album);
    int step;
    uint32_t n = 0;
    while ((step = s.step()) == SQLITE_ROW) {
      KobRef t;
      if (quelt_error_t e = local_answer_track(db, q, s.column_int(0), t.out())) return e;
      if (quelt_error_t e = local_answer_attach(response.get(), "quelt_ctx_track!", t.release())) return e;
      ++n;
    }
    // The loop ends on anything but a row, so a failed step has to be told from the normal end
    // before the partial response is released to the caller.
    if (quelt_error_t e = local_sqlite_result(step)) return e;
    // The count is known only after the loop, so the range is set last: an album of 12 tracks
    // gives 1, 12, 12.
    if (quelt_error_t e = local_answer_range(response.get(), 1, n, n)) return e;
    *out = response.release();
    return 0;
  } else {
    // found.track is 0 when the identifier named the album itself, and otherwise the track through
    // which the album was found.
    if (quelt_error_t e = local_answer_album(db, q, found.album, found.track, true, item.out())) return e;
    if (quelt_error_t e = local_answer_attach(response.get(), "quelt_ctx_album!", item.release())) return e;
  }
  if (quelt_error_t e = local_answer_range(response.get(), 1, 1, 1)) return e;
  *out = response.release();
  return 0;
}
