// local_answer_*: native data objects built from catalog rows.
#include "answer.h"

#include <string.h>

#include "catalog.h"
#include "corx_utils.h"
#include "fold.h"
#include "reads.h"

namespace {

// Every object built here starts in this call and stays in a KobRef while it is filled. Builders
// hand it on with release() only after the last step has succeeded, so an error on the way returns
// without giving the caller a half-filled object.
quelt_error_t make(const char* context, KobRef* out) { return quelt_manager_kob_native_create(context, 0, out->out()); }

// Adds a value unless the text is missing or empty.
quelt_error_t add(quelt_kob_handle kob, const char* key, const char* text) {
  // A missing text counts as success and leaves the key off the object. Callers rely on this in
  // two ways: null or empty columns need no test of their own, and passing nullptr switches an
  // optional value off.
  if (!text || !*text) return 0;
  return quelt_manager_kob_value_add(kob, key, text);
}

// A display object ("quelt_ctx_title" or "quelt_ctx_name") under `key`.
quelt_error_t add_display(quelt_kob_handle parent, const char* context, const char* key, const char* display,
                          const char* sortable, const char* language, const char* global_id) {
  KobRef d;
  if (quelt_error_t rc = make(context, &d)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_display", display)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_sortable", sortable)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_language", language)) return rc;
  if (quelt_error_t rc = add(d.get(), "quelt_val_globalid", global_id)) return rc;
  // release() gives up this function's reference and local_answer_attach drops it whether or not
  // the add succeeds, so nothing is left to clean up here.
  return local_answer_attach(parent, key, d.release());
}

// Fills a contributor object: identifiers, official name and, as asked,
// sortable name, global identifier and alternate names.
quelt_error_t fill_contributor(local_reads* db, const local_query* q, int64_t id, quelt_kob_handle kob) {
  uint32_t rows = 0;
  // The row count goes to `rows` because a read that finds nothing still returns 0; without the
  // count an unknown id would pass as an empty contributor.
  quelt_error_t rc = local_read_each(db, LOCAL_READ_CONTRIBUTOR, {local_number_arg(id)}, [&](const local_row& s) {
    if (quelt_error_t e = add(kob, "_sdkmgr_val_artist_id", s.text(0))) return e;
    if (quelt_error_t e = add(kob, "_sdkmgr_val_contrib_id", s.text(0))) return e;
    if (quelt_error_t e = add(kob, "quelt_val_qeuid", s.text(4))) return e;
    // The flag is written only when set, so readers must take a missing key as "no".
    if (s.integer(5)) {
      if (quelt_error_t e = add(kob, "quelt_val_collab_result", "1")) return e;
    }
    return add_display(kob, "quelt_ctx_name", "quelt_ctx_name!off", s.text(1), q->sortable ? s.text(2) : nullptr,
                       nullptr, q->globalids ? s.text(3) : nullptr);
  }, &rows);
  if (rc) return rc;
  if (rows == 0) return LOCALERR_NOT_FOUND;
  if (!q->alternates) return 0;
  // No row count is asked for, since a contributor without alternate names is a normal case. This
  // read starts after the contributor read has ended, not inside its callback.
  return local_read_each(db, LOCAL_READ_CONTRIBUTOR_ALTNAMES, {local_number_arg(id)}, [&](const local_row& alt) {
    return add_display(kob, "quelt_ctx_name", "quelt_ctx_name!alt", alt.text(0), nullptr, alt.text(1), nullptr);
  });
}

// The last artist object built for an answer: the tracks of an album mostly
// share its artist, and one object serves them all.
struct ArtistCache {
  // The id means something only while `kob` holds an object. There is one entry: with an album
  // artist 7 and track artists 7, 7, 9, 7, objects are built for 7, then 9, then 7 again.
  int64_t id = 0;
  KobRef kob;
};

// The artist child "quelt_ctx_artist!" of an album, track or lyric; built
// once per contributor when a cache is given.
quelt_error_t add_artist(local_reads* db, const local_query* q, int64_t contributor_id, quelt_kob_handle parent,
                         ArtistCache* cache) {
  // The handle is tested before the id because an unused cache has id 0, which must not count as a
  // hit. On a hit the same object becomes a child of one more parent, so a later change to it
  // would show under all of them.
  if (cache && cache->kob.get() && cache->id == contributor_id) {
    return quelt_manager_kob_child_add(parent, "quelt_ctx_artist!", cache->kob.get());
  }
  KobRef a;
  if (quelt_error_t rc = make("quelt_ctx_artist", &a)) return rc;
  if (quelt_error_t rc = fill_contributor(db, q, contributor_id, a.get())) return rc;
  // The artist is attached only after it is completely filled, so a failed read cannot leave a
  // partial artist under the parent.
  if (quelt_error_t rc = quelt_manager_kob_child_add(parent, "quelt_ctx_artist!", a.get())) return rc;
  // The cache is updated last, so it holds only artists that were filled and attached. release()
  // moves the local reference into the cache, replacing the entry before it.
  if (cache) {
    cache->id = contributor_id;
    cache->kob = KobRef(a.release());
  }
  return 0;
}

// A track object from a row of the track columns (reads.h).
quelt_error_t track_from_row(local_reads* db, const local_query* q, const local_row& s, int64_t album_artist,
                             ArtistCache* artists, KobRef* out) {
  KobRef t;
  if (quelt_error_t rc = make("quelt_ctx_track", &t)) return rc;
  quelt_kob_handle k = t.get();
  if (quelt_error_t rc = add(k, "quelt_val_qeuid", s.text(10))) return rc;
  if (quelt_error_t rc = add(k, "quelt_val_tui", s.text(8))) return rc;
  if (quelt_error_t rc = add(k, "quelt_val_tui_tag", s.text(9))) return rc;
  if (quelt_error_t rc = local_answer_number(k, "quelt_val_track_number", s.integer(1))) return rc;
  if (quelt_error_t rc = local_answer_number(k, "quelt_val_disc_number", s.integer(2))) return rc;
  if (quelt_error_t rc = local_answer_number(k, "quelt_val_disc_track_number", s.integer(3))) return rc;
  // A null duration is left out, while a stored 0 is written as "0"; local_answer_number does not
  // skip zero the way add skips empty text.
  if (!s.null(7)) {
    if (quelt_error_t rc = local_answer_number(k, "quelt_val_duration_ms", s.integer(7))) return rc;
  }
  if (quelt_error_t rc = add(k, "quelt_val_composer", s.text(6))) return rc;
  if (quelt_error_t rc =
          add_display(k, "quelt_ctx_title", "quelt_ctx_title!off", s.text(4), nullptr, nullptr, nullptr)) {
    return rc;
  }
  // A track without an artist of its own takes the album's. With album_artist 12, a null column 5
  // gives 12 and a column value of 30 gives 30. If the result is 0, the track gets no artist
  // child.
  int64_t artist = s.null(5) ? album_artist : s.integer(5);
  if (artist) {
    if (quelt_error_t rc = add_artist(db, q, artist, k, artists)) return rc;
  }
  *out->out() = t.release();
  return 0;
}

// One callback serves both reads, so both must deliver the same track columns. Neither read counts
// its rows: a matched track that is not on this album leaves the album without that child and
// still returns success.
quelt_error_t add_album_tracks(local_reads* db, const local_query* q, int64_t album_id, int64_t album_artist,
                               int64_t matched_track, bool full, ArtistCache* artists, quelt_kob_handle album) {
  auto each = [&](const local_row& s) -> quelt_error_t {
    KobRef t;
    if (quelt_error_t e = track_from_row(db, q, s, album_artist, artists, &t)) return e;
    // The same track object is added under up to three keys, not copied by this code: this one,
    // the numbered one when `full` is set, and the matching one.
    if (quelt_error_t e = quelt_manager_kob_child_add(album, "quelt_ctx_track!", t.get())) return e;
    if (full) {
      if (quelt_error_t e = quelt_manager_kob_child_add(album, "quelt_ctx_track!number", t.get())) return e;
    }
    // The row is read again here after track_from_row may have run contributor reads, so a store
    // must keep an outer row readable while inner reads run.
    if (s.integer(0) == matched_track) {
      if (quelt_error_t e = quelt_manager_kob_child_add(album, "quelt_ctx_track!matching", t.get())) return e;
      if (quelt_error_t e = local_answer_number(album, "quelt_val_track_matched", s.integer(1))) return e;
      if (quelt_error_t e = add(album, "quelt_val_track_matched_ident", s.text(10))) return e;
    }
    return 0;
  };
  if (full) return local_read_each(db, LOCAL_READ_ALBUM_TRACKS, {local_number_arg(album_id)}, each);
  return local_read_each(db, LOCAL_READ_ALBUM_TRACK, {local_number_arg(album_id), local_number_arg(matched_track)},
                         each);
}

}  // namespace

quelt_error_t local_answer_attach(quelt_kob_handle parent, const char* key, quelt_kob_handle child) {
  quelt_error_t rc = quelt_manager_kob_child_add(parent, key, child);
  // The release happens even when the add failed. Callers therefore lose their reference in both
  // cases and must not release the child again.
  quelt_manager_kob_release(child);
  return rc;
}

quelt_error_t local_answer_number(quelt_kob_handle kob, const char* key, int64_t value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so 24
  // bytes are enough.
  char text[24];
  corx_int_to_string(value, text, sizeof text);
  return quelt_manager_kob_value_add(kob, key, text);
}

quelt_error_t local_answer_response(const char* context, const char* code, quelt_kob_handle* out) {
  KobRef r;
  if (quelt_error_t rc = make(context, &r)) return rc;
  // The code goes through add, so a null or empty one gives a response without this key, not an
  // error.
  if (quelt_error_t rc = add(r.get(), "_sdkmgr_val_response_code", code)) return rc;
  *out = r.release();
  return 0;
}

quelt_error_t local_answer_range(quelt_kob_handle response, uint32_t start, uint32_t shown, uint32_t total) {
  // With start 11, shown 10 and total 57 the values are 11, 20 and 57. With nothing shown the test
  // avoids start + 0 - 1, which would give an end of 10 before the start, or wrap around for start
  // 0. The total is written either way.
  uint32_t first = shown ? start : 0;
  uint32_t last = shown ? start + shown - 1 : 0;
  if (quelt_error_t rc = local_answer_number(response, "quelt_val_rangestart", first)) return rc;
  if (quelt_error_t rc = local_answer_number(response, "quelt_val_rangeend", last)) return rc;
  return local_answer_number(response, "quelt_val_rangecount", total);
}

quelt_error_t local_answer_album(local_reads* db, const local_query* q, int64_t album_id, int64_t matched_track,
                                 bool full, quelt_kob_handle* out) {
  KobRef a;
  uint32_t rows = 0;
  // The whole album is built inside this callback, with the other reads nested in it while the
  // album row is open. `a` lives outside so that the finished object outlasts the read.
  quelt_error_t rc = local_read_each(db, LOCAL_READ_ALBUM, {local_number_arg(album_id)}, [&](const local_row& s) {
    if (quelt_error_t e = make("quelt_ctx_album", &a)) return e;
    quelt_kob_handle k = a.get();
    struct Row {
      const char* key;
      int column;
    };
    // These texts are copied unconditionally, each skipped when empty. The label in column 10 is
    // kept out of the table because it depends on the query.
    static const Row kTexts[] = {
        {"quelt_val_qeuid", 0},    {"quelt_val_tui", 1},   {"quelt_val_tui_tag", 2},   {"_sdkmgr_val_mui", 3},
        {"_sdkmgr_val_muitag", 4}, {"quelt_val_genre", 9}, {"quelt_val_language", 11},
    };
    for (const Row& r : kTexts) {
      if (quelt_error_t e = add(k, r.key, s.text(r.column))) return e;
    }
    if (!s.null(8)) {
      if (quelt_error_t e = local_answer_number(k, "quelt_val_year", s.integer(8))) return e;
    }
    if (q->record_label) {
      if (quelt_error_t e = add(k, "quelt_val_label", s.text(10))) return e;
    }
    if (s.integer(12)) {
      if (quelt_error_t e = add(k, "quelt_val_compilation", "1")) return e;
    }
    if (quelt_error_t e = local_answer_number(k, "_sdkmgr_val_tui_rev", s.integer(13))) return e;
    if (quelt_error_t e = local_answer_number(k, "quelt_val_disccount", s.integer(14))) return e;
    if (quelt_error_t e = local_answer_number(k, "quelt_val_albumtrackcnt", s.integer(15))) return e;
    // Unlike the compilation flag, this value is written in both cases: "0" is not an empty text,
    // so add keeps it.
    if (quelt_error_t e = add(k, "quelt_val_full_result", full ? "1" : "0")) return e;
    if (quelt_error_t e = add_display(k, "quelt_ctx_title", "quelt_ctx_title!off", s.text(5),
                                      q->sortable ? s.text(6) : nullptr, nullptr, nullptr)) {
      return e;
    }
    int64_t artist = s.integer(7);
    ArtistCache artists;
    // Building the album's artist before the tracks fills the cache, so tracks that fall back to
    // it reuse this object. If the contributor is not found, the whole album fails with that
    // error.
    if (quelt_error_t e = add_artist(db, q, artist, k, &artists)) return e;
    if (q->alternates) {
      quelt_error_t e = local_read_each(db, LOCAL_READ_ALBUM_ALTNAMES, {local_number_arg(album_id)},
                                        [&](const local_row& alt) {
                                          return add_display(k, "quelt_ctx_title", "quelt_ctx_title!alt", alt.text(0),
                                                             nullptr, alt.text(1), nullptr);
                                        });
      if (e) return e;
    }
    if (q->xids) {
      quelt_error_t e = local_read_each(db, LOCAL_READ_ALBUM_XIDS, {local_number_arg(album_id)}, [&](const local_row& x) {
        KobRef xid;
        if (quelt_error_t f = make("quelt_ctx_xid", &xid)) return f;
        if (quelt_error_t f = add(xid.get(), "quelt_val_xid_source", x.text(0))) return f;
        if (quelt_error_t f = add(xid.get(), "quelt_val_xid_value", x.text(1))) return f;
        return local_answer_attach(k, "quelt_ctx_xid!", xid.release());
      });
      if (e) return e;
    }
    // With neither `full` nor a matched track, the track read is skipped and the album carries
    // only its counts.
    if (full || matched_track) {
      if (quelt_error_t e = add_album_tracks(db, q, album_id, artist, matched_track, full, &artists, k)) return e;
    }
    // The lambda declares no return type, so all its returns must agree; a plain 0 would be
    // deduced as int beside the quelt_error_t returns above.
    return quelt_error_t{0};
  }, &rows);
  if (rc) return rc;
  // When no row came, the callback never ran and `a` is still empty, so this test must come before
  // the release.
  if (rows == 0) return LOCALERR_NOT_FOUND;
  *out = a.release();
  return 0;
}

quelt_error_t local_answer_track(local_reads* db, const local_query* q, int64_t track_id, quelt_kob_handle* out) {
  KobRef t;
  uint32_t rows = 0;
  quelt_error_t rc = local_read_each(db, LOCAL_READ_TRACK, {local_number_arg(track_id)}, [&](const local_row& s) {
    uint32_t albums = 0;
    // Column 11 of the track row leads to its album. The track is built inside this inner read
    // because the album's artist, its column 2, is needed as the fallback. No cache is passed, as
    // a single track needs one artist at most.
    quelt_error_t e = local_read_each(db, LOCAL_READ_TRACK_ALBUM, {local_number_arg(s.integer(11))},
                                      [&](const local_row& album) {
                                        if (quelt_error_t f = track_from_row(db, q, s, album.integer(2), nullptr, &t)) {
                                          return f;
                                        }
                                        if (quelt_error_t f = add(t.get(), "quelt_val_album_qeuid", album.text(0))) {
                                          return f;
                                        }
                                        return add(t.get(), "quelt_val_album_title", album.text(1));
                                      },
                                      &albums);
    if (e) return e;
    // A track whose album row is absent is reported as not found, although the track itself
    // exists.
    return albums ? quelt_error_t{0} : LOCALERR_NOT_FOUND;
  }, &rows);
  if (rc) return rc;
  if (rows == 0) return LOCALERR_NOT_FOUND;
  *out = t.release();
  return 0;
}

quelt_error_t local_answer_contributor(local_reads* db, const local_query* q, int64_t contributor_id,
                                       quelt_kob_handle* out) {
  KobRef c;
  if (quelt_error_t rc = make("quelt_ctx_contributor", &c)) return rc;
  // The not-found case comes from fill_contributor, which counts the rows itself; the object made
  // above is then not handed out.
  if (quelt_error_t rc = fill_contributor(db, q, contributor_id, c.get())) return rc;
  *out = c.release();
  return 0;
}

quelt_error_t local_answer_lyric(local_reads* db, const local_query* q, int64_t lyric_id, quelt_kob_handle* out) {
  KobRef l;
  uint32_t rows = 0;
  quelt_error_t rc = local_read_each(db, LOCAL_READ_LYRIC, {local_number_arg(lyric_id)}, [&](const local_row& s) {
    if (quelt_error_t e = make("quelt_ctx_lyric", &l)) return e;
    quelt_kob_handle k = l.get();
    if (quelt_error_t e = add(k, "quelt_val_qeuid", s.text(0))) return e;
    if (quelt_error_t e = add(k, "quelt_val_language", s.text(3))) return e;
    if (quelt_error_t e = add(k, "quelt_val_lyric_text", s.text(4))) return e;
    if (quelt_error_t e = add(k, "quelt_val_track_qeuid", s.text(5))) return e;
    if (quelt_error_t e =
            add_display(k, "quelt_ctx_title", "quelt_ctx_title!off", s.text(1), nullptr, nullptr, nullptr)) {
      return e;
    }
    // The artist is required here: a lyric whose contributor is not found fails as a whole, and
    // `out` stays unwritten.
    return add_artist(db, q, s.integer(2), k, nullptr);
  }, &rows);
  if (rc) return rc;
  if (rows == 0) return LOCALERR_NOT_FOUND;
  *out = l.release();
  return 0;
}

// The same builders on a connection of the catalog file.
quelt_error_t local_answer_album(StmtCache* db, const local_query* q, int64_t album_id, int64_t matched_track, bool full,
                                 quelt_kob_handle* out) {
  // The adapter lives on the stack for this one call. Passing its address selects the local_reads
  // overload; passing `db` on would call this same function again.
  local_sqlite_reads reads(db);
  return local_answer_album(&reads, q, album_id, matched_track, full, out);
}

quelt_error_t local_answer_track(StmtCache* db, const local_query* q, int64_t track_id, quelt_kob_handle* out) {
  local_sqlite_reads reads(db);
  return local_answer_track(&reads, q, track_id, out);
}

quelt_error_t local_answer_contributor(StmtCache* db, const local_query* q, int64_t contributor_id,
                                       quelt_kob_handle* out) {
  local_sqlite_reads reads(db);
  return local_answer_contributor(&reads, q, contributor_id, out);
}

quelt_error_t local_answer_lyric(StmtCache* db, const local_query* q, int64_t lyric_id, quelt_kob_handle* out) {
  local_sqlite_reads reads(db);
  return local_answer_lyric(&reads, q, lyric_id, out);
}
