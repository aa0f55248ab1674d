// local_answer_*: native data objects built from catalog rows.
#include "answer.h"

#include <string.h>

#include "catalog.h"
#include "corx_utils.h"
#include "fold.h"

namespace {

// Builds the data objects for local lookup answers from SQLite catalog rows. The album, track,
// contributor and lyric builders each read one main row by id, create an object, add its values
// and attach child objects for titles, names, artists and tracks; the query's flags decide which
// optional parts are added. Errors are passed up at once, and a caller's out handle is written
// only after the whole object is built. Builders hold objects in KobRef until release() hands the
// reference on, and local_answer_attach uses up the child reference it is given. The helpers come
// first because the public functions below build on them.
quelt_error_t make(const char* context, KobRef* out) { return quelt_manager_kob_native_create(context, 0, out->out()); }

// Adds a value unless the text is missing or empty.
quelt_error_t add(quelt_kob_handle kob, const char* key, const char* text) {
  // A NULL column or an empty text counts as success and leaves the key out, so callers can pass
  // optional columns without testing them first.
  if (!text || !*text) return 0;
  return quelt_manager_kob_value_add(kob, key, text);
}

// A display object ("quelt_ctx_title" or "quelt_ctx_name") under `key`.
quelt_error_t add_display(quelt_kob_handle parent, const char* context, const char* key, const char* display,
                          const char* sortable, const char* language, const char* global_id) {
  // The object is filled before it is attached, so a failure on the way leaves the parent without
  // a half-built child. The release() at the end gives the reference to local_answer_attach, which
  // drops it even when attaching fails; d must not be used after that.
  KobRef d;
  if (quelt_error_t rc = make(context, &d)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_display", display)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_sortable", sortable)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_language", language)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_globalid", global_id)) return rc;
  return local_answer_attach(parent, key, d.release());
}

// Fills a contributor object: identifiers, official name and, as asked,
// sortable name, global identifier and alternate names.
quelt_error_t fill_contributor(StmtCache* db, const local_query* q, int64_t id, quelt_kob_handle kob) {
  // Column numbers below follow this SELECT list, so a column added or moved here shifts every
  // reader. On an error kob may already hold some of the values; the callers in this file then
  // return without passing the object on.
  Stmt s = db->get(
         "SELECT artist_id, name, sortable, global_id, qeuid, collaboration "
         "FROM contributor WHERE id = ?1");
  if (!s.ok()) return s.result();
  s.integer(1, id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return LOCALERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  // The same artist_id column is written under two keys, here and on the next line.
  if (quelt_error_t e = add(kob, "_sdkmgr_val_artist_id", s.column_text(0))) return e;
  if (quelt_error_t e = add(kob, "_sdkmgr_val_contrib_id", s.column_text(0))) return e;
  if (quelt_error_t e = add(kob, "quelt_val_qeuid", s.column_text(4))) return e;
  if (s.column_int(5)) {
    if (quelt_error_t e = add(kob, "quelt_val_collab_result", "1")) return e;
  }
  // Passing nullptr for a part the query did not ask for makes add() skip its key, so no separate
  // branches are needed.
  if (quelt_error_t e =
          add_display(kob, "quelt_ctx_name", "quelt_ctx_name!off", s.column_text(1),
                      q->sortable ? s.column_text(2) : nullptr, nullptr, q->globalids ? s.column_text(3) : nullptr)) {
    return e;
  }
  if (!q->alternates) return 0;
  Stmt alt = db->get("SELECT name, language FROM contributor_altname WHERE contributor_id = ?1 ORDER BY rowid");
  if (!alt.ok()) return alt.result();
  alt.integer(1, id);
  while ((rc = alt.step()) == SQLITE_ROW) {
    if (quelt_error_t e = add_display(kob, "quelt_ctx_name", "quelt_ctx_name!alt", alt.column_text(0), nullptr,
                                      alt.column_text(1), nullptr)) {
      return e;
    }
  }
  // The loop ends on SQLITE_DONE and on failures alike, so the last step code is converted here;
  // returning 0 outright would hide a list cut short by a database error.
  return local_sqlite_result(rc);
}

// The last artist object built for an answer: the tracks of an album mostly
// share its artist, and one object serves them all.
struct ArtistCache {
  // Means something only while kob holds an object; the 0 it starts with is not a cached
  // contributor.
  int64_t id = 0;
  KobRef kob;
};

// The artist child "quelt_ctx_artist!" of an album, track or lyric; built
// once per contributor when a cache is given.
quelt_error_t add_artist(StmtCache* db, const local_query* q, int64_t contributor_id, quelt_kob_handle parent,
                         ArtistCache* cache) {
  // Only the latest contributor is remembered. With album artist 7 and track artists 7, 7, 9, 7,
  // objects are built for the album, for 9, and again for the last 7. The cache keeps its own
  // reference, so the child is added without being released.
  if (cache && cache->kob.get() && cache->id == contributor_id) {
    return quelt_manager_kob_child_add(parent, "quelt_ctx_artist!", cache->kob.get());
  }
  KobRef a;
  if (quelt_error_t rc = make("quelt_ctx_artist", &a)) return rc;
  if (quelt_error_t rc = fill_contributor(db, q, contributor_id, a.get())) return rc;
  if (quelt_error_t rc = quelt_manager_kob_child_add(parent, "quelt_ctx_artist!", a.get())) return rc;
  if (cache) {
    cache->id = contributor_id;
    // Ownership moves from the local holder to the cache, replacing the previous entry. This
    // happens only after filling and attaching succeeded, so an incomplete artist is never cached.
    cache->kob = KobRef(a.release());
  }
  return 0;
}

// The columns of a track row, in the order track_from_row reads them.
#define TRACK_COLUMNS \
  "id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag, qeuid, album_id"

// A track object from the current row of `s` (columns as TRACK_COLUMNS).
quelt_error_t track_from_row(StmtCache* db, const local_query* q, const Stmt& s, int64_t album_artist,
                             ArtistCache* artists, KobRef* out) {
  // Reads s by position without stepping it, so s must already stand on a row selected with
  // TRACK_COLUMNS. The indexes must change together with that list: 10 is qeuid, 8 is tui and 5 is
  // artist_id. The last column, album_id, is left to local_answer_track.
  KobRef t;
  if (quelt_error_t rc = make("quelt_ctx_track", &t)) return rc;
  quelt_kob_handle k = t.get();
  if (quelt_error_t rc = add(k, "quelt_val_qeuid", s.column_text(10))) return rc;
  if (quelt_error_t rc = add(k, "quelt_val_tui", s.column_text(8))) return rc;
  if (quelt_error_t rc = add(k, "quelt_val_tui_tag", s.column_text(9))) return rc;
  if (quelt_error_t rc = local_answer_number(k, "quelt_val_track_number", s.column_int(1))) return rc;
  if (quelt_error_t rc = local_answer_number(k, "quelt_val_disc_number", s.column_int(2))) return rc;
  if (quelt_error_t rc = local_answer_number(k, "quelt_val_disc_track_number", s.column_int(3))) return rc;
  // The null test keeps an unknown duration out of the answer, as local_answer_number writes a
  // value for whatever number it gets, 0 included.
  if (!s.column_null(7)) {
    if (quelt_error_t rc = local_answer_number(k, "quelt_val_duration_ms", s.column_int(7))) return rc;
  }
  if (quelt_error_t rc = add(k, "quelt_val_composer", s.column_text(6))) return rc;
  if (quelt_error_t rc =
          add_display(k, "quelt_ctx_title", "quelt_ctx_title!off", s.column_text(4), nullptr, nullptr, nullptr)) {
    return rc;
  }
  // A track without its own artist takes the album's: NULL with album artist 7 gives 7. A stored 0
  // does not fall back; it leaves the track with no artist child.
  int64_t artist = s.column_null(5) ? album_artist : s.column_int(5);
  if (artist) {
    if (quelt_error_t rc = add_artist(db, q, artist, k, artists)) return rc;
  }
  *out->out() = t.release();
  return 0;
}

// Adds either all tracks of the album in number order or just the matched one. Each track is one
// object attached under several keys: in a full answer the matched track appears under
// "quelt_ctx_track!", "!number" and "!matching", in a short one under the first and last. The
// short query also filters by album, so a matched track of another album adds nothing.
quelt_error_t add_album_tracks(StmtCache* db, const local_query* q, int64_t album_id, int64_t album_artist,
                               int64_t matched_track, bool full, ArtistCache* artists, quelt_kob_handle album) {
  Stmt s = db->get(full ? "SELECT " TRACK_COLUMNS " FROM track WHERE album_id = ?1 ORDER BY number"
                  : "SELECT " TRACK_COLUMNS " FROM track WHERE album_id = ?1 AND id = ?2");
  if (!s.ok()) return s.result();
  s.integer(1, album_id);
  // Parameter ?2 exists only in the short statement.
  if (!full) s.integer(2, matched_track);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    KobRef t;
    if (quelt_error_t e = track_from_row(db, q, s, album_artist, artists, &t)) return e;
    if (quelt_error_t e = quelt_manager_kob_child_add(album, "quelt_ctx_track!", t.get())) return e;
    if (full) {
      if (quelt_error_t e = quelt_manager_kob_child_add(album, "quelt_ctx_track!number", t.get())) return e;
    }
    // The match is decided by the row id in column 0, while the value reported as matched is the
    // track number in column 1.
    if (s.column_int(0) == matched_track) {
      if (quelt_error_t e = quelt_manager_kob_child_add(album, "quelt_ctx_track!matching", t.get())) return e;
      if (quelt_error_t e = local_answer_number(album, "quelt_val_track_matched", s.column_int(1))) return e;
      if (quelt_error_t e = add(album, "quelt_val_track_matched_ident", s.column_text(10))) return e;
    }
  }
  return local_sqlite_result(rc);
}

}  // namespace

// Takes over the caller's reference to child whether or not the add succeeds, so callers must
// neither release it nor use it afterwards. The add comes first because the child must still be
// alive for it.
quelt_error_t local_answer_attach(quelt_kob_handle parent, const char* key, quelt_kob_handle child) {
  quelt_error_t rc = quelt_manager_kob_child_add(parent, key, child);
  quelt_manager_kob_release(child);
  return rc;
}

quelt_error_t local_answer_number(quelt_kob_handle kob, const char* key, int64_t value) {
  // The longest int64_t text, -9223372036854775808, has 20 characters, so 24 bytes also hold the
  // terminator.
  char text[24];
  corx_int_to_string(value, text, sizeof text);
  return quelt_manager_kob_value_add(kob, key, text);
}

quelt_error_t local_answer_response(const char* context, const char* code, quelt_kob_handle* out) {
  KobRef r;
  if (quelt_error_t rc = make(context, &r)) return rc;
  // A null or empty code yields a response without this value.
  if (quelt_error_t rc = add(r.get(), "_sdkmgr_val_response_code", code)) return rc;
  *out = r.release();
  return 0;
}

quelt_error_t local_answer_range(quelt_kob_handle response, uint32_t start, uint32_t shown, uint32_t total) {
  // With start 11, shown 10 and total 35 the range is 11 to 20 and the count 35. When nothing is
  // shown both ends become 0, which also avoids start + shown - 1 wrapping around for start 0; the
  // total is still reported.
  uint32_t first = shown ? start : 0;
  uint32_t last = shown ? start + shown - 1 : 0;
  if (quelt_error_t rc = local_answer_number(response, "quelt_val_rangestart", first)) return rc;
  if (quelt_error_t rc = local_answer_number(response, "quelt_val_rangeend", last)) return rc;
  return local_answer_number(response, "quelt_val_rangecount", total);
}

// Gathers one album from up to four kinds of query: the album row, its artist, the optional
// alternate titles and external ids, and the tracks. A failure in any of them fails the whole
// album. A matched_track of 0 means that no track was matched.
quelt_error_t local_answer_album(StmtCache* db, const local_query* q, int64_t album_id, int64_t matched_track, bool full,
                                 quelt_kob_handle* out) {
  Stmt s = db->get(
         "SELECT qeuid, tui, tui_tag, mui, media_id, title, sortable_title, artist_id, year, genre, label,"
         " language, compilation, revision, disc_count, track_count FROM album WHERE id = ?1");
  if (!s.ok()) return s.result();
  s.integer(1, album_id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return LOCALERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  KobRef a;
  if (quelt_error_t e = make("quelt_ctx_album", &a)) return e;
  quelt_kob_handle k = a.get();
  struct Row {
    const char* key;
    int column;
  };
  // Plain text columns that are copied whenever present. Columns that are numeric, optional or
  // need a child object are handled one by one below.
  static const Row kTexts[] = {
      {"quelt_val_qeuid", 0},    {"quelt_val_tui", 1},   {"quelt_val_tui_tag", 2},   {"_sdkmgr_val_mui", 3},
      {"_sdkmgr_val_muitag", 4}, {"quelt_val_genre", 9}, {"quelt_val_language", 11},
  };
  for (const Row& r : kTexts) {
    if (quelt_error_t e = add(k, r.key, s.column_text(r.column))) return e;
  }
  if (!s.column_null(8)) {
    if (quelt_error_t e = local_answer_number(k, "quelt_val_year", s.column_int(8))) return e;
  }
  if (q->record_label) {
    if (quelt_error_t e = add(k, "quelt_val_label", s.column_text(10))) return e;
  }
  if (s.column_int(12)) {
    if (quelt_error_t e = add(k, "quelt_val_compilation", "1")) return e;
  }
  if (quelt_error_t e = local_answer_number(k, "_sdkmgr_val_tui_rev", s.column_int(13))) return e;
  if (quelt_error_t e = local_answer_number(k, "quelt_val_disccount", s.column_int(14))) return e;
  if (quelt_error_t e = local_answer_number(k, "quelt_val_albumtrackcnt", s.column_int(15))) return e;
  if (quelt_error_t e = add(k, "quelt_val_full_result", full ? "1" : "0")) return e;
  if (quelt_error_t e = add_display(k, "quelt_ctx_title", "quelt_ctx_title!off", s.column_text(5),
                                    q->sortable ? s.column_text(6) : nullptr, nullptr, nullptr)) {
    return e;
  }
  int64_t artist = s.column_int(7);
  // Adding the album artist first fills the cache, so tracks by the same artist reuse that object.
  // The artist is looked up unconditionally, so an album whose artist has no contributor row ends
  // with LOCALERR_NOT_FOUND.
  ArtistCache artists;
  if (quelt_error_t e = add_artist(db, q, artist, k, &artists)) return e;
  if (q->alternates) {
    Stmt alt = db->get("SELECT title, language FROM album_altname WHERE album_id = ?1 ORDER BY rowid");
    if (!alt.ok()) return alt.result();
    alt.integer(1, album_id);
    while ((rc = alt.step()) == SQLITE_ROW) {
      if (quelt_error_t e = add_display(k, "quelt_ctx_title", "quelt_ctx_title!alt", alt.column_text(0), nullptr,
                                        alt.column_text(1), nullptr)) {
        return e;
      }
    }
    // Checked before going on, since rc is reused by the next loop and a failed read would
    // otherwise be lost.
    if (quelt_error_t e = local_sqlite_result(rc)) return e;
  }
  if (q->xids) {
    Stmt x = db->get("SELECT source, value FROM album_xid WHERE album_id = ?1 ORDER BY rowid");
    if (!x.ok()) return x.result();
    x.integer(1, album_id);
    while ((rc = x.step()) == SQLITE_ROW) {
      KobRef xid;
      if (quelt_error_t e = make("quelt_ctx_xid", &xid)) return e;
      if (quelt_error_t e = add(xid.get(), "quelt_val_xid_source", x.column_text(0))) return e;
      if (quelt_error_t e = add(xid.get(), "quelt_val_xid_value", x.column_text(1))) return e;
      if (quelt_error_t e = local_answer_attach(k, "quelt_ctx_xid!", xid.release())) return e;
    }
    if (quelt_error_t e = local_sqlite_result(rc)) return e;
  }
  // With neither a full result nor a matched track, the album carries its track count but no track
  // children.
  if (full || matched_track) {
    if (quelt_error_t e = add_album_tracks(db, q, album_id, artist, matched_track, full, &artists, k)) return e;
  }
  *out = a.release();
  return 0;
}

quelt_error_t local_answer_track(StmtCache* db, const local_query* q, int64_t track_id, quelt_kob_handle* out) {
  Stmt s = db->get("SELECT " TRACK_COLUMNS " FROM track WHERE id = ?1");
  if (!s.ok()) return s.result();
  s.integer(1, track_id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return LOCALERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  // A second statement is used while s stays on its row, because track_from_row reads s afterwards
  // and needs the album's artist as fallback. A track whose album row is absent is reported as not
  // found.
  Stmt album = db->get("SELECT qeuid, title, artist_id FROM album WHERE id = ?1");
  if (!album.ok()) return album.result();
  album.integer(1, s.column_int(11));
  rc = album.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? LOCALERR_NOT_FOUND : local_sqlite_result(rc);
  KobRef t;
  if (quelt_error_t e = track_from_row(db, q, s, album.column_int(2), nullptr, &t)) return e;
  if (quelt_error_t e = add(t.get(), "quelt_val_album_qeuid", album.column_text(0))) return e;
  if (quelt_error_t e = add(t.get(), "quelt_val_album_title", album.column_text(1))) return e;
  *out = t.release();
  return 0;
}

quelt_error_t local_answer_contributor(StmtCache* db, const local_query* q, int64_t contributor_id,
                                       quelt_kob_handle* out) {
  KobRef c;
  if (quelt_error_t rc = make("quelt_ctx_contributor", &c)) return rc;
  // Uses the same filling as the artist children, so the query's sortable, global id and alternate
  // name flags act here too; only the context differs.
  if (quelt_error_t rc = fill_contributor(db, q, contributor_id, c.get())) return rc;
  *out = c.release();
  return 0;
}

quelt_error_t local_answer_lyric(StmtCache* db, const local_query* q, int64_t lyric_id, quelt_kob_handle* out) {
  // The LEFT JOIN keeps lyrics that have no track row. Their track qeuid is then NULL, and add()
  // leaves "quelt_val_track_qeuid" out.
  Stmt s = db->get(
         "SELECT l.qeuid, l.title, l.artist_id, l.language, l.body, t.qeuid FROM lyric l"
         " LEFT JOIN track t ON t.id = l.track_id WHERE l.id = ?1");
  if (!s.ok()) return s.result();
  s.integer(1, lyric_id);
  int rc = s.step();
  if (rc == SQLITE_DONE) return LOCALERR_NOT_FOUND;
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  KobRef l;
  if (quelt_error_t e = make("quelt_ctx_lyric", &l)) return e;
  quelt_kob_handle k = l.get();
  if (quelt_error_t e = add(k, "quelt_val_qeuid", s.column_text(0))) return e;
  if (quelt_error_t e = add(k, "quelt_val_language", s.column_text(3))) return e;
  if (quelt_error_t e = add(k, "quelt_val_lyric_text", s.column_text(4))) return e;
  if (quelt_error_t e = add(k, "quelt_val_track_qeuid", s.column_text(5))) return e;
  if (quelt_error_t e =
          add_display(k, "quelt_ctx_title", "quelt_ctx_title!off", s.column_text(1), nullptr, nullptr, nullptr)) {
    return e;
  }
  // No cache is passed, as a lyric has a single artist to build.
  if (quelt_error_t e = add_artist(db, q, s.column_int(2), k, nullptr)) return e;
  *out = l.release();
  return 0;
}
