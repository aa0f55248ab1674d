// Track searches by track title, track artist and composer in the
// PostgreSQL catalog, answered as the catalog file answers them: the
// tracks whose index columns hold every quoted word asked of each, ranked
// by the bm25() of the file's track index, then catalog order. When none
// does, the file forgives misspellings through its spelling index, which
// is not held here: such a search answers UNSUPPORTED with its reason.
#include <string>

#include "answer.h"
#include "pg_reads.h"
#include "pg_terms.h"
#include "pg_text.h"
#include "search.h"

namespace trackfind_server {

namespace {

const char* const kMisspelt =
    "the PostgreSQL catalog does not forgive misspelt track searches yet (no track holds every word asked); ask a "
    "service on the catalog file (trackfind-server --catalog FILE)";

}  // namespace

bool pg_serves_tracks(const local_query* q) {
  auto given = [](const char* t) { return t && *t; };
  return strcmp(q->type, "quelt_lookup_type_track") == 0 && !given(q->album_title) && !given(q->album_artist) &&
         (given(q->track_title) || given(q->track_artist) || given(q->composer));
}

quelt_error_t pg_search_tracks(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why) {
  if (quelt_error_t rc = pg_terms_held(reads, "track", why)) return rc;
  PgTokenizer* tok = reads->tokenizer();
  if (!tok || !tok->ok()) {
    *why = "this server's SQLite has no FTS5 tokenizer to read track searches with; ask a service on the catalog "
           "file (trackfind-server --catalog FILE)";
    return LOCALERR_UNSUPPORTED;
  }
  PgAsked fields[3];
  if (quelt_error_t rc = pg_read_field(tok, "title", q->track_title, &fields[0])) return rc;
  if (quelt_error_t rc = pg_read_field(tok, "artist", q->track_artist, &fields[1])) return rc;
  if (quelt_error_t rc = pg_read_field(tok, "composer", q->composer, &fields[2])) return rc;
  // A field with nothing searchable finds nothing, without forgiving;
  // one whose words the index reads as no token finds nothing exactly.
  bool searchable = true, held = true;
  for (const PgAsked& f : fields) {
    if (f.given && f.words == 0) searchable = false;
    if (f.impossible) held = false;
  }
  HitList hits;
  uint32_t total = 0;
  if (searchable) {
    if (held) {
      static const PgTermIndex kTrackIndex = {"track_terms", "track_id", "track_term_totals",
                                              {"title", "artist", "composer", nullptr}, 3, PG_TRACK_RANKED};
      if (quelt_error_t rc = pg_ranked_hits(reads, kTrackIndex, fields, local_range_offset(q), local_range_size(q),
                                            &hits, &total)) {
        return rc;
      }
    }
    if (total == 0) {
      *why = kMisspelt;
      return LOCALERR_UNSUPPORTED;
    }
  }
  const char* code = total == 0 ? LOCAL_RESULT_NONE : total == 1 ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_FUZZY;
  return local_answer_track_hits(reads, q, hits, total, code, out);
}

}  // namespace trackfind_server
