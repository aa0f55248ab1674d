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

// Runs `read` with `value` (and `tag` when given) and reads one row of
// (album id, track id).
quelt_error_t find_one(local_reads* db, local_read read, const char* value, const char* tag, Found* found) {
  // Runs only when a row is found. A miss therefore leaves `found` as it was, and an album id of 0
  // is how the callers recognise it.
  auto each = [found](const local_row& s) -> quelt_error_t {
    found->album = s.integer(0);
    found->track = s.integer(1);
    return 0;
  };
  // The tagged reads take two values and the plain ones take one, so `tag` must be null exactly
  // when `read` is a plain one.
  if (tag) return local_read_each(db, read, {local_text_arg(value), local_text_arg(tag)}, each);
  return local_read_each(db, read, {local_text_arg(value)}, each);
}

// Reads keyed by identifier kind, tried in order; the first that finds
// wins. LOCAL_READ_COUNT: none.
struct Finder {
  local_read album;
  // Takes the place of `album` when a tag came with the value.
  local_read album_tagged;
  local_read track;
  local_read track_tagged;
};

const Finder kTuiFinder = {LOCAL_READ_ALBUM_BY_TUI, LOCAL_READ_ALBUM_BY_TUI_TAG, LOCAL_READ_TRACK_BY_TUI,
                           LOCAL_READ_TRACK_BY_TUI_TAG};
// With no track reads, a MUI that matches no album ends as no match.
const Finder kMuiFinder = {LOCAL_READ_ALBUM_BY_MUI, LOCAL_READ_ALBUM_BY_MUI_MEDIA, LOCAL_READ_COUNT,
                           LOCAL_READ_COUNT};
const Finder kQeuidFinder = {LOCAL_READ_ALBUM_BY_QEUID, LOCAL_READ_COUNT, LOCAL_READ_TRACK_BY_QEUID,
                             LOCAL_READ_COUNT};

// Tries the album read first and the track read only if that found nothing. For a TUI with a tag
// that no album has, the second read is the tagged track read. A tagged read that misses is not
// repeated without the tag, while a kind with no tagged read ignores the tag.
quelt_error_t run_finder(local_reads* db, const Finder& f, const char* value, const char* tag, Found* found) {
  const bool tagged = tag && *tag;
  const bool album_tagged = tagged && f.album_tagged != LOCAL_READ_COUNT;
  if (quelt_error_t rc =
          find_one(db, album_tagged ? f.album_tagged : f.album, value, album_tagged ? tag : nullptr, found)) {
    return rc;
  }
  if (found->album || f.track == LOCAL_READ_COUNT) return 0;
  const bool track_tagged = tagged && f.track_tagged != LOCAL_READ_COUNT;
  return find_one(db, track_tagged ? f.track_tagged : f.track, value, track_tagged ? tag : nullptr, found);
}

// `rows` tells an album that is not there from one whose stored revision is 0.
quelt_error_t album_revision(local_reads* db, int64_t album, int64_t* out) {
  uint32_t rows = 0;
  quelt_error_t rc = local_read_each(db, LOCAL_READ_ALBUM_REVISION, {local_number_arg(album)},
                                     [out](const local_row& s) -> quelt_error_t {
                                       *out = s.integer(0);
                                       return 0;
                                     },
                                     &rows);
  if (rc) return rc;
  return rows ? 0 : LOCALERR_NOT_FOUND;
}

}  // namespace

// Uses the first identifier given, in the order TUI, MUI, qeuid, and ignores the rest even when
// that one finds nothing. With none given, `found` stays empty and the answer is no match.
quelt_error_t local_search_identifier(local_reads* db, const local_query* q, quelt_kob_handle* out) {
  Found found;
  quelt_error_t rc = 0;
  if (q->tui && *q->tui) {
    rc = run_finder(db, kTuiFinder, q->tui, q->tui_tag, &found);
  } else if (q->mui && *q->mui) {
    rc = run_finder(db, kMuiFinder, q->mui, q->media_id, &found);
  } else if (q->qeuid && *q->qeuid) {
    rc = run_finder(db, kQeuidFinder, q->qeuid, nullptr, &found);
  }
  if (rc) return rc;
  if (!found.album) return local_search_none(q, out);

  // q->type must not be null here. Anything other than the track type is answered as an album.
  const bool want_tracks = strcmp(q->type, "quelt_lookup_type_track") == 0;
  const char* context = want_tracks ? "quelt_ctx_response_track" : "quelt_ctx_response_album";
  // The revision compared is the album's, even when tracks are asked for.
  if (q->revision && *q->revision) {
    int64_t current = 0;
    if (quelt_error_t e = album_revision(db, found.album, &current)) return e;
    // If the caller holds "12" and the album is at 12, the answer is an empty response saying
    // there is nothing newer. Any difference, lower or higher, leads to the full answer.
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
  // Three cases: the identifier named a track and tracks are wanted, it named an album and tracks
  // are wanted, or an album is wanted. The first and last attach one item and share the closing
  // range of 1, 1, 1.
  if (want_tracks && found.track) {
    if (quelt_error_t e = local_answer_track(db, q, found.track, item.out())) return e;
    if (quelt_error_t e = local_answer_attach(response.get(), "quelt_ctx_track!", item.release())) return e;
  } else if (want_tracks) {
    // An album identifier asked for tracks: every track of the album.
    uint32_t n = 0;
    quelt_error_t listed = local_read_each(db, LOCAL_READ_ALBUM_TRACK_IDS, {local_number_arg(found.album)},
                                      [&](const local_row& s) -> quelt_error_t {
                                        KobRef t;
                                        if (quelt_error_t f = local_answer_track(db, q, s.integer(0), t.out())) {
                                          return f;
                                        }
                                        // Counted as the tracks are built, because the range below
                                        // needs the number and it is not known beforehand.
                                        ++n;
                                        return local_answer_attach(response.get(), "quelt_ctx_track!", t.release());
                                      });
    if (listed) return listed;
    if (quelt_error_t e = local_answer_range(response.get(), 1, n, n)) return e;
    *out = response.release();
    return 0;
  } else {
    // found.track is 0 when the identifier named the album itself, otherwise the track it named on
    // that album.
    if (quelt_error_t e = local_answer_album(db, q, found.album, found.track, true, item.out())) return e;
    if (quelt_error_t e = local_answer_attach(response.get(), "quelt_ctx_album!", item.release())) return e;
  }
  if (quelt_error_t e = local_answer_range(response.get(), 1, 1, 1)) return e;
  *out = response.release();
  return 0;
}

// Wraps the statement cache for the reads above. The wrapper lives on this stack frame, for the
// length of the call.
quelt_error_t local_search_identifier(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  local_sqlite_reads reads(db);
  return local_search_identifier(&reads, q, out);
}
