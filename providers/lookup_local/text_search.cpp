// local_search_text: albums, tracks and matches (albums and contributors)
// by title and name, over the full-text index of folded text.
#include "answer.h"
#include "catalog.h"
#include "fold.h"
#include "posting.h"
#include "search.h"

namespace {

// The either-artist condition on a track row t: ?7 null, or the track's
// artist matches ?7, or its album's artist matches ?8 (see Exprs).
#define EITHER_ARTIST                                                     \
  " (?7 IS NULL OR t.id IN (SELECT rowid FROM track_fts WHERE track_fts MATCH ?7)" \
  " OR t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?8))"

// The expressions of one search. A field that was given but holds nothing
// searchable makes the whole search find nothing: it cannot be satisfied.
struct Exprs {
  TextBuf album;       /* over album_fts */
  TextBuf track;       /* over track_fts */
  TextBuf contributor; /* over contributor_fts */
  bool impossible = false;
  // The same album search with its artists over contributor_fts, for when
  // the track fields name only an artist: the album title alone over
  // album_fts, the album artist and the track artist over contributor_fts.
  // Both indexes hold a contributor's names as contributor_fts does, so a
  // record matches the same either way.
  TextBuf album_title;
  TextBuf album_artist;
  TextBuf track_artist;
  bool track_artist_only = false;
  // When the album artist and the track artist carry the same text and a
  // track title or composer is asked, either artist may match: the artist
  // over the track index's artist column (either_track) or over the album
  // index's (either_album), and neither is part of album or track.
  TextBuf either_track;
  TextBuf either_album;
};

quelt_error_t add_field(TextBuf* expr, const char* column, const char* text, bool* impossible) {
  if (!text || !*text) return 0;
  uint32_t words = 0;
  if (quelt_error_t rc = local_fts_append(expr, column, text, &words)) return rc;
  if (words == 0) *impossible = true;
  return 0;
}

// Album search: album fields over the album index, track fields over the
// track index; `artist` stands for the album artist.
quelt_error_t album_exprs(const local_query* q, const char* artist, Exprs* e) {
  const bool same_artist = artist && *artist && q->track_artist && strcmp(artist, q->track_artist) == 0;
  if (same_artist && ((q->track_title && *q->track_title) || (q->composer && *q->composer))) {
    if (quelt_error_t rc = add_field(&e->album, "title", q->album_title, &e->impossible)) return rc;
    if (quelt_error_t rc = add_field(&e->track, "title", q->track_title, &e->impossible)) return rc;
    if (quelt_error_t rc = add_field(&e->track, "composer", q->composer, &e->impossible)) return rc;
    if (quelt_error_t rc = add_field(&e->either_track, "artist", artist, &e->impossible)) return rc;
    return add_field(&e->either_album, "artist", artist, &e->impossible);
  }
  if (quelt_error_t rc = add_field(&e->album, "title", q->album_title, &e->impossible)) return rc;
  if (quelt_error_t rc = add_field(&e->album, "artist", artist, &e->impossible)) return rc;
  if (quelt_error_t rc = add_field(&e->track, "title", q->track_title, &e->impossible)) return rc;
  if (quelt_error_t rc = add_field(&e->track, "artist", q->track_artist, &e->impossible)) return rc;
  const size_t before_composer = e->track.length();
  if (quelt_error_t rc = add_field(&e->track, "composer", q->composer, &e->impossible)) return rc;
  const bool titled = q->track_title && *q->track_title;
  const bool composed = e->track.length() != before_composer;
  if (e->impossible || titled || composed || !q->track_artist || !*q->track_artist) return 0;
  bool unused = false;
  if (quelt_error_t rc = add_field(&e->album_title, "title", q->album_title, &unused)) return rc;
  if (quelt_error_t rc = add_field(&e->album_artist, nullptr, artist, &unused)) return rc;
  if (quelt_error_t rc = add_field(&e->track_artist, nullptr, q->track_artist, &unused)) return rc;
  e->track_artist_only = e->track_artist.length() > 0;
  return 0;
}

// The response code of a text answer: a misspelling-forgiving answer is
// never an exact one.
const char* text_code(uint32_t total, bool fuzzy) {
  if (total == 0) return LOCAL_RESULT_NONE;
  return total == 1 && !fuzzy ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_FUZZY;
}

// Copies the hits from `offset` on, at most `limit` of them.
quelt_error_t slice(const HitList& all, uint32_t offset, uint32_t limit, HitList* out) {
  for (uint32_t i = offset; i < all.count() && i - offset < limit; ++i) {
    if (quelt_error_t rc = out->add(all[i])) return rc;
  }
  return 0;
}

local_text_fields album_fields(const local_query* q) {
  return {q->album_title, q->album_artist, q->track_title, q->track_artist, q->composer};
}

void bind_language(Stmt* s, int index, const local_query* q) {
  if (q->language[0]) {
    s->text(index, q->language);
  } else {
    s->null(index);
  }
}


// Binds the either-artist expressions as ?7 and ?8 (null when not used).
void bind_either(Stmt* s, const Exprs& e) {
  if (!e.either_track.length()) return;
  s->text(7, e.either_track.text());
  s->text(8, e.either_album.text());
}

// Whether album `id`'s index row, whose title column holds `indexed`,
// matches `expr`, an expression over that column alone.
quelt_error_t row_matches(StmtCache* db, const char* expr, const char* indexed, int64_t id, bool* out) {
  int found = local_fts_row_matches(expr, indexed ? indexed : "");
  if (found >= 0) {
    *out = found == 1;
    return 0;
  }
  // Characters the quick test cannot judge: the index decides.
  Stmt s = db->get("SELECT 1 FROM album_fts WHERE album_fts MATCH ?1 AND rowid = ?2");
  if (!s.ok()) return s.result();
  s.text(1, expr);
  s.integer(2, id);
  int rc = s.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return local_sqlite_result(rc);
  *out = rc == SQLITE_ROW;
  return 0;
}

// The same search driven from the albums whose title matches ?5 (over
// album_fts) instead of from every album of the artist, for an artist with
// many albums (a "Various Artists" of thousands of compilations): the title
// is tested by the index once, and only the albums holding it are looked
// at. Parameters and order as local_artist_albums_sql; no title words come
// back, since every row holds the title.
const char* const kTitledArtistAlbumsSql =
    "WITH ta AS MATERIALIZED (SELECT f.rowid AS cid, c.name_folded = ?9 AS exact,"
    " length(c.name_folded) - length(replace(c.name_folded, ' ', '')) AS words"
    " FROM contributor_fts f JOIN contributor c ON c.id = f.rowid WHERE contributor_fts MATCH ?1),"
    " tm AS MATERIALIZED (SELECT rowid AS aid FROM album_fts WHERE album_fts MATCH ?5),"
    " own AS (SELECT t.album_id AS aid, min(t.number) AS num FROM ta CROSS JOIN track t ON t.artist_id = ta.cid"
    " WHERE t.album_id IN (SELECT aid FROM tm) GROUP BY t.album_id),"
    " inherited AS (SELECT a.id AS aid, CASE WHEN ?8 IS NULL THEN l.inherited ELSE coalesce(l.inherited, l.first) END"
    " AS num FROM tm CROSS JOIN album a ON a.id = tm.aid JOIN album_lead l ON l.album_id = a.id"
    " WHERE a.artist_id IN (SELECT cid FROM ta)),"
    " best AS (SELECT aid, min(num) AS num FROM (SELECT aid, num FROM own"
    " UNION ALL SELECT aid, num FROM inherited WHERE num IS NOT NULL) GROUP BY aid)"
    " SELECT best.aid, t.id, NULL"
    " FROM best JOIN album a ON a.id = best.aid JOIN track t ON t.album_id = best.aid AND t.number = best.num"
    " LEFT JOIN ta AS own_artist ON own_artist.cid = a.artist_id"
    " WHERE (?7 IS NULL OR a.artist_id IN (SELECT rowid FROM contributor_fts WHERE contributor_fts MATCH ?7))"
    " ORDER BY (a.title_folded = ?6) DESC, coalesce(own_artist.exact, 0) DESC,"
    " (a.language = ?2) DESC, own_artist.cid IS NULL, coalesce(own_artist.words, 1000),"
    " length(a.title_folded) - length(replace(a.title_folded, ' ', '')), a.id";

// The same search again for when few albums hold the title: ?5 is a JSON
// array of their ids, read from the index beforehand, and everything is
// driven from them (their tracks, their album rows); the contributors named
// are only ids to test against, their names read for the albums found.
// Parameters and order as kTitledArtistAlbumsSql.
const char* const kFewTitledArtistAlbumsSql =
    "WITH ta AS MATERIALIZED (SELECT rowid AS cid FROM contributor_fts WHERE contributor_fts MATCH ?1),"
    " tm AS MATERIALIZED (SELECT value AS aid FROM json_each(?5)),"
    " own AS (SELECT t.album_id AS aid, min(t.number) AS num FROM tm CROSS JOIN track t ON t.album_id = tm.aid"
    " WHERE t.artist_id IN (SELECT cid FROM ta) GROUP BY t.album_id),"
    " inherited AS (SELECT a.id AS aid, CASE WHEN ?8 IS NULL THEN l.inherited ELSE coalesce(l.inherited, l.first) END"
    " AS num FROM tm CROSS JOIN album a ON a.id = tm.aid JOIN album_lead l ON l.album_id = a.id"
    " WHERE a.artist_id IN (SELECT cid FROM ta)),"
    " best AS (SELECT aid, min(num) AS num FROM (SELECT aid, num FROM own"
    " UNION ALL SELECT aid, num FROM inherited WHERE num IS NOT NULL) GROUP BY aid)"
    " SELECT best.aid, t.id, NULL"
    " FROM best JOIN album a ON a.id = best.aid JOIN track t ON t.album_id = best.aid AND t.number = best.num"
    " LEFT JOIN (SELECT c.id AS cid, c.name_folded = ?9 AS exact,"
    " length(c.name_folded) - length(replace(c.name_folded, ' ', '')) AS words FROM contributor c) AS own_artist"
    " ON own_artist.cid = a.artist_id AND a.artist_id IN (SELECT cid FROM ta)"
    " WHERE (?7 IS NULL OR a.artist_id IN (SELECT rowid FROM contributor_fts WHERE contributor_fts MATCH ?7))"
    " ORDER BY (a.title_folded = ?6) DESC, coalesce(own_artist.exact, 0) DESC,"
    " (a.language = ?2) DESC, own_artist.cid IS NULL, coalesce(own_artist.words, 1000),"
    " length(a.title_folded) - length(replace(a.title_folded, ' ', '')), a.id";

// The albums whose title holds every word of `expr` (an expression over
// the title column alone), ascending, from the word postings; *posted is
// false when the postings cannot say (the index must then be asked).
quelt_error_t title_ids(StmtCache* db, const char* expr, HitList* ids, bool* posted) {
  *posted = false;
  TextBuf tokens;
  uint32_t count = 0;
  bool usable = false;
  if (quelt_error_t err = local_posting_tokens(db, expr, &tokens, &count, &usable)) return err;
  if (!usable) return 0;
  IdList rows;
  if (quelt_error_t err = local_posting_rows(db, LOCAL_POSTING_TITLE, tokens.text(), &rows, &usable)) return err;
  if (!usable) return 0;
  for (uint32_t i = 0; i < rows.count(); ++i) {
    if (quelt_error_t err = ids->add({rows[i], 0, 0, 0})) return err;
  }
  *posted = true;
  return 0;
}

// Most albums holding the title for kFewTitledArtistAlbumsSql.
constexpr uint32_t kFewTitledAlbums = 64;

// Reads the ids of the albums whose title matches `expr` into `json` as a
// JSON array, unless more than kFewTitledAlbums do (*few false then).
quelt_error_t few_titled_albums(StmtCache* db, const char* expr, TextBuf* json, uint32_t* count, bool* few) {
  Stmt match = db->get("SELECT rowid FROM album_fts WHERE album_fts MATCH ?1 LIMIT ?2");
  if (!match.ok()) return match.result();
  match.text(1, expr);
  match.integer(2, kFewTitledAlbums + 1);
  *count = 0;
  json->append("[");
  int rc;
  while ((rc = match.step()) == SQLITE_ROW) {
    json->appendf(*count ? ",%lld" : "%lld", static_cast<long long>(match.column_int(0)));
    ++*count;
  }
  if (quelt_error_t err = local_sqlite_result(rc)) return err;
  json->append("]");
  if (!json->ok()) return LOCALERR_NO_MEMORY;
  *few = *count <= kFewTitledAlbums;
  return 0;
}

// The first page of an album search by artist alone (no title), with the
// number of albums found on every row: the same albums, matched tracks and
// order as local_artist_albums_sql with ?5 null, ?3 rows from offset ?4.
// Only the order's keys of every album found are gathered and ranked; the
// album and track rows are read for the page alone, so an artist of
// thousands of albums costs an index walk, not a join and sort of every
// row. Returns album, matched track, number found.
const char* const kArtistPageSql =
    "WITH ta AS MATERIALIZED (SELECT f.rowid AS cid, c.name_folded = ?9 AS exact,"
    " length(c.name_folded) - length(replace(c.name_folded, ' ', '')) AS words"
    " FROM contributor_fts f JOIN contributor c ON c.id = f.rowid WHERE contributor_fts MATCH ?1),"
    " own AS (SELECT t.album_id AS aid, min(t.number) AS num FROM ta CROSS JOIN track t ON t.artist_id = ta.cid"
    " GROUP BY t.album_id),"
    " found AS (SELECT a.id AS aid, ta.exact AS k1, 0 AS k3, ta.words AS k4,"
    " CASE WHEN ?8 IS NULL THEN l.inherited ELSE coalesce(l.inherited, l.first) END AS num"
    " FROM ta CROSS JOIN album a ON a.artist_id = ta.cid JOIN album_lead l ON l.album_id = a.id WHERE num IS NOT NULL"
    " UNION ALL SELECT own.aid, coalesce(x.exact, 0), x.cid IS NULL, coalesce(x.words, 1000), own.num"
    " FROM own CROSS JOIN album a ON a.id = own.aid LEFT JOIN ta AS x ON x.cid = a.artist_id),"
    " best AS (SELECT aid, k1, CASE WHEN ?2 IS NULL THEN 0 ELSE (SELECT language = ?2 FROM album WHERE id = aid) END"
    " AS k2, k3, k4, min(num) AS num FROM found GROUP BY aid),"
    " page AS MATERIALIZED (SELECT aid, k1, k2, k3, k4, num, count(*) OVER () AS total FROM best"
    " WHERE ?7 IS NULL OR (SELECT artist_id FROM album WHERE id = aid) IN"
    " (SELECT rowid FROM contributor_fts WHERE contributor_fts MATCH ?7)"
    " ORDER BY k1 DESC, k2 DESC, k3, k4, aid LIMIT ?3 OFFSET ?4)"
    " SELECT page.aid, t.id, page.total FROM page JOIN track t ON t.album_id = page.aid AND t.number = page.num"
    " ORDER BY page.k1 DESC, page.k2 DESC, page.k3, page.k4, page.aid";

// The page of kArtistPageSql when the artist named is one contributor,
// asked as album and as track artist, without a preferred language: every
// album found then ranks by the same keys but two, so the order is the
// contributor's own albums, then those it appears on, each in catalog
// order, which artist_album holds with each album's matched track. The
// page and the number found are read from there, whatever the number of
// albums. *done is false when the search is not of that kind.
quelt_error_t one_artist_page(StmtCache* db, const local_query* q, const Exprs& e, bool same_artist, uint32_t offset,
                              uint32_t limit, HitList* hits, uint32_t* total, bool* done) {
  *done = false;
  if (!same_artist || q->language[0]) return 0;
  Stmt who = db->get("SELECT rowid FROM contributor_fts WHERE contributor_fts MATCH ?1 LIMIT 2");
  if (!who.ok()) return who.result();
  who.text(1, e.track_artist.text());
  int64_t contributor = 0;
  uint32_t named = 0;
  int rc;
  while ((rc = who.step()) == SQLITE_ROW) {
    contributor = who.column_int(0);
    ++named;
  }
  if (quelt_error_t err = local_sqlite_result(rc)) return err;
  if (named != 1) return 0;
  Stmt count = db->get("SELECT count(*) FROM artist_album WHERE cid = ?1");
  if (!count.ok()) return count.result();
  count.integer(1, contributor);
  rc = count.step();
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  *total = static_cast<uint32_t>(count.column_int(0));
  count.reset();
  if (limit > 0 && offset < *total) {
    Stmt page = db->get(
        "SELECT x.aid, t.id FROM artist_album x JOIN track t ON t.album_id = x.aid AND t.number = x.num"
        " WHERE x.cid = ?1 ORDER BY x.appears, x.aid LIMIT ?2 OFFSET ?3");
    if (!page.ok()) return page.result();
    page.integer(1, contributor);
    page.integer(2, limit);
    page.integer(3, offset);
    while ((rc = page.step()) == SQLITE_ROW) {
      if (quelt_error_t err = hits->add({page.column_int(0), page.column_int(1), 0, 0})) return err;
    }
    if (quelt_error_t err = local_sqlite_result(rc)) return err;
  }
  *done = true;
  return 0;
}

quelt_error_t artist_page_hits(StmtCache* db, const local_query* q, const Exprs& e, const char* folded_artist,
                               bool same_artist, uint32_t offset, uint32_t limit, HitList* hits, uint32_t* total) {
  *total = 0;
  bool done = false;
  if (quelt_error_t err = one_artist_page(db, q, e, same_artist, offset, limit, hits, total, &done)) return err;
  if (done) return 0;
  *total = 0;
  // A page past the end (or none asked) shows nothing: the number found
  // then comes from the first row.
  const bool shows = limit > 0;
  for (int pass = 0; pass < 2; ++pass) {
    Stmt list = db->get(kArtistPageSql);
    if (!list.ok()) return list.result();
    list.text(1, e.track_artist.text());
    bind_language(&list, 2, q);
    list.integer(3, pass == 0 && shows ? limit : 1);
    list.integer(4, pass == 0 && shows ? offset : 0);
    if (e.album_artist.length() && !same_artist) list.text(7, e.album_artist.text());
    if (same_artist) list.integer(8, 1);
    list.text(9, folded_artist);
    int rc;
    bool any = false;
    while ((rc = list.step()) == SQLITE_ROW) {
      any = true;
      *total = static_cast<uint32_t>(list.column_int(2));
      if (pass == 0 && shows) {
        if (quelt_error_t err = hits->add({list.column_int(0), list.column_int(1), 0, 0})) return err;
      }
    }
    if (quelt_error_t err = local_sqlite_result(rc)) return err;
    if (any || (shows && offset == 0)) break;
  }
  return 0;
}

// Above this many albums by the artists named, a search with a title is
// driven from the title.
constexpr int64_t kArtistAlbumsFromTitle = 64;

quelt_error_t artist_album_hits(StmtCache* db, const local_query* q, const Exprs& e, uint32_t offset, uint32_t limit,
                                HitList* hits, uint32_t* total) {
  const bool titled = e.album_title.length() > 0;
  char* folded_title = nullptr;
  if (q->album_title && *q->album_title) {
    if (quelt_error_t err = local_fold(q->album_title, &folded_title)) return err;
  }
  HostBuffer<char> owned_title(folded_title);
  char* folded_artist = nullptr;
  if (quelt_error_t err = local_fold(q->track_artist, &folded_artist)) return err;
  HostBuffer<char> owned_artist(folded_artist);
  const bool same_artist = e.album_artist.length() && strcmp(e.album_artist.text(), e.track_artist.text()) == 0;
  if (!titled) return artist_page_hits(db, q, e, folded_artist, same_artist, offset, limit, hits, total);
  bool from_title = false;
  TextBuf few_ids;
  bool few = false;
  if (titled) {
    // The albums holding the title, from the word postings: when few do,
    // the search starts from them whoever the artists are.
    HitList holding;
    bool posted = false;
    if (quelt_error_t err = title_ids(db, e.album_title.text(), &holding, &posted)) return err;
    if (posted && holding.count() == 0) {
      *total = 0;
      return 0;
    }
    if (posted && holding.count() <= kFewTitledAlbums) {
      few_ids.append("[");
      for (uint32_t i = 0; i < holding.count(); ++i) {
        few_ids.appendf(i ? ",%lld" : "%lld", static_cast<long long>(holding[i].id));
      }
      few_ids.append("]");
      if (!few_ids.ok()) return LOCALERR_NO_MEMORY;
      few = true;
    }
  }
  if (titled && !few) {
    Stmt albums = db->get(
        "SELECT count(*) FROM album WHERE artist_id IN"
        " (SELECT rowid FROM contributor_fts WHERE contributor_fts MATCH ?1)");
    if (!albums.ok()) return albums.result();
    albums.text(1, e.track_artist.text());
    int rc = albums.step();
    if (rc != SQLITE_ROW) return local_sqlite_result(rc);
    from_title = albums.column_int(0) > kArtistAlbumsFromTitle;
  }
  if (from_title) {
    uint32_t holding = 0;
    if (quelt_error_t err = few_titled_albums(db, e.album_title.text(), &few_ids, &holding, &few)) return err;
    if (holding == 0) {
      *total = 0;
      return 0;
    }
  }
  Stmt list = db->get(few ? kFewTitledArtistAlbumsSql : from_title ? kTitledArtistAlbumsSql : local_artist_albums_sql);
  if (!list.ok()) return list.result();
  list.text(1, e.track_artist.text());
  bind_language(&list, 2, q);
  if (few) {
    list.text(5, few_ids.text());
  } else if (from_title) {
    list.text(5, e.album_title.text());
  } else if (titled) {
    list.integer(5, 1);
  }
  list.text(6, folded_title);
  if (e.album_artist.length() && !same_artist) list.text(7, e.album_artist.text());
  if (same_artist) list.integer(8, 1);
  list.text(9, folded_artist);
  int rc;
  uint32_t found = 0;
  while ((rc = list.step()) == SQLITE_ROW) {
    const int64_t album = list.column_int(0);
    if (titled && !from_title && !few) {
      bool matches = false;
      if (quelt_error_t err = row_matches(db, e.album_title.text(), list.column_text(2), album, &matches)) return err;
      if (!matches) continue;
    }
    if (found >= offset && found - offset < limit) {
      if (quelt_error_t err = hits->add({album, list.column_int(1), 0, 0})) return err;
    }
    ++found;
  }
  if (quelt_error_t err = local_sqlite_result(rc)) return err;
  *total = found;
  return 0;
}

// Least number of albums holding a title search's words for it to read
// albums in rank order instead of ranking all of them.
constexpr uint32_t kCommonTitleAlbums = 64;

bool holds(const HitList& sorted_ids, int64_t id) {
  uint32_t lo = 0, hi = sorted_ids.count();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (sorted_ids[mid].id < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < sorted_ids.count() && sorted_ids[lo].id == id;
}

// Ranks the albums `ids` of a title search (album title alone, no
// preferred language) as the general album search does: the whole folded
// title equal to the query's first, then fewer title words, then catalog
// order; adds the range from `offset` to `hits`.
quelt_error_t rank_title_hits(StmtCache* db, const local_query* q, const HitList& ids, uint32_t offset, uint32_t limit,
                              HitList* hits) {
  if (offset >= ids.count() || limit == 0) return 0;
  char* raw = nullptr;
  if (quelt_error_t err = local_fold(q->album_title, &raw)) return err;
  HostBuffer<char> folded(raw);
  HitList ranked;
  Stmt row = db->get("SELECT title_folded FROM album WHERE id = ?1");
  if (!row.ok()) return row.result();
  for (uint32_t i = 0; i < ids.count(); ++i) {
    row.integer(1, ids[i].id);
    int rc = row.step();
    if (rc == SQLITE_DONE) {
      row.reset();
      continue;
    }
    if (rc != SQLITE_ROW) return local_sqlite_result(rc);
    const char* title = row.column_text(0);
    int64_t spaces = 0;
    for (const char* c = title ? title : ""; *c; ++c) spaces += *c == ' ';
    const bool exact = title && strcmp(title, folded.get()) == 0;
    row.reset();
    if (quelt_error_t err = ranked.add({ids[i].id, 0, 0, (exact ? 0 : INT64_C(1) << 40) + spaces})) return err;
  }
  ranked.sort();
  for (uint32_t i = offset; i < ranked.count() && i - offset < limit; ++i) {
    if (quelt_error_t err = hits->add({ranked[i].id, 0, 0, 0})) return err;
  }
  return 0;
}

// A title search (album title alone, no preferred language) for words many
// albums hold: the ids of the albums holding them are read from the index
// (no row of theirs), then the albums whose whole folded title is the
// query, then the others by fewer title words, then catalog order
// (album_words), are read in that order until the range is full, each
// looked up among those ids. *done is false when the search is not of that
// kind or the words are not common enough for it to pay; the caller then
// ranks every album found.
quelt_error_t common_title_hits(StmtCache* db, const local_query* q, const Exprs& e, uint32_t offset, uint32_t limit,
                                HitList* hits, uint32_t* total, bool* done) {
  *done = false;
  if (q->language[0] || (q->album_artist && *q->album_artist) || (q->track_artist && *q->track_artist) ||
      !q->album_title || !*q->album_title || !e.album.length() || limit == 0) {
    return 0;
  }
  HitList ids;
  bool posted = false;
  // A title of one word: its posting tells which albums hold it without
  // being read out, unless they are to be ranked one by one.
  LocalPosting word;
  bool one_word = false;
  {
    TextBuf tokens;
    uint32_t count = 0;
    bool usable = false;
    if (quelt_error_t err = local_posting_tokens(db, e.album.text(), &tokens, &count, &usable)) return err;
    if (usable && count == 1) {
      if (quelt_error_t err = local_posting_get(db, LOCAL_POSTING_TITLE, tokens.text(), tokens.length(), &word,
                                                &one_word)) {
        return err;
      }
    }
  }
  posted = one_word;
  if (!one_word) {
    if (quelt_error_t err = title_ids(db, e.album.text(), &ids, &posted)) return err;
  }
  // The ids of the albums holding the one word, for ranking them all.
  auto read_out = [&]() -> quelt_error_t {
    if (!one_word || ids.count()) return 0;
    IdList rows;
    if (quelt_error_t err = word.decode(&rows)) return err;
    for (uint32_t i = 0; i < rows.count(); ++i) {
      if (quelt_error_t err = ids.add({rows[i], 0, 0, 0})) return err;
    }
    return 0;
  };
  auto held = [&](int64_t id) { return one_word ? word.holds(id) : holds(ids, id); };
  int rc;
  if (!posted) {
    Stmt match = db->get("SELECT rowid FROM album_fts WHERE album_fts MATCH ?1");
    if (!match.ok()) return match.result();
    match.text(1, e.album.text());
    while ((rc = match.step()) == SQLITE_ROW) {
      if (quelt_error_t err = ids.add({match.column_int(0), 0, 0, 0})) return err;
    }
    if (quelt_error_t err = local_sqlite_result(rc)) return err;
  }
  const uint32_t found = one_word ? static_cast<uint32_t>(word.rows()) : ids.count();
  if (found < kCommonTitleAlbums || offset >= found) {
    // Few enough to rank here from their rows, without running the match
    // a second time.
    *total = found;
    *done = true;
    if (quelt_error_t err = read_out()) return err;
    return rank_title_hits(db, q, ids, offset, limit, hits);
  }
  Stmt top = db->get("SELECT coalesce(max(id), 0) FROM album");
  if (!top.ok()) return top.result();
  rc = top.step();
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  // Albums expected to be read before the range is full, if the words'
  // albums are spread evenly; reading one costs far less than ranking one,
  // and reading stops at a few times the expected.
  const uint64_t expected = (static_cast<uint64_t>(offset) + limit) * static_cast<uint64_t>(top.column_int(0)) / found;
  top.reset();
  if (expected >= static_cast<uint64_t>(found) * 8) {
    if (!posted) return 0;
    // Too few albums hold the words for reading in rank order to pay, and
    // the ids are at hand: they are ranked from their rows.
    *total = found;
    *done = true;
    if (quelt_error_t err = read_out()) return err;
    return rank_title_hits(db, q, ids, offset, limit, hits);
  }
  const uint64_t budget = expected * 4 + 1024;
  char* raw = nullptr;
  if (quelt_error_t err = local_fold(q->album_title, &raw)) return err;
  HostBuffer<char> folded(raw);
  HitList exact;
  uint32_t position = 0;
  auto take = [&](int64_t id) -> quelt_error_t {
    if (position++ >= offset) return hits->add({id, 0, 0, 0});
    return 0;
  };
  Stmt same = db->get("SELECT id FROM album WHERE title_folded = ?1 ORDER BY id");
  if (!same.ok()) return same.result();
  same.text(1, folded.get());
  while ((rc = same.step()) == SQLITE_ROW) {
    const int64_t id = same.column_int(0);
    if (!held(id)) continue;
    if (quelt_error_t err = exact.add({id, 0, 0, 0})) return err;
    if (hits->count() < limit) {
      if (quelt_error_t err = take(id)) return err;
    }
  }
  if (quelt_error_t err = local_sqlite_result(rc)) return err;
  same.reset();
  if (hits->count() < limit) {
    Stmt list = db->get("SELECT id FROM album_words ORDER BY words, id");
    if (!list.ok()) return list.result();
    uint64_t read = 0;
    while (hits->count() < limit && (rc = list.step()) == SQLITE_ROW) {
      if (++read > budget) {
        // The words' albums sit late in the order: rank them all instead.
        hits->clear();
        if (!posted) return 0;
        *total = found;
        *done = true;
        if (quelt_error_t err = read_out()) return err;
        return rank_title_hits(db, q, ids, offset, limit, hits);
      }
      const int64_t id = list.column_int(0);
      if (!held(id) || holds(exact, id)) continue;
      if (quelt_error_t err = take(id)) return err;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return local_sqlite_result(rc);
  }
  *total = found;
  *done = true;
  return 0;
}

// Albums found by the expressions, best first; the matched track is the
// best-ranked track of each album when track fields were given. Fills
// `hits` with the shown range and `*total` with how many there are.
quelt_error_t album_hits(StmtCache* db, const local_query* q, const Exprs& e, uint32_t offset, uint32_t limit,
                         HitList* hits, uint32_t* total) {
  *total = 0;
  if (e.impossible || (!e.album.length() && !e.track.length())) return 0;
  if (e.track_artist_only) return artist_album_hits(db, q, e, offset, limit, hits, total);
  const bool tracks = e.track.length() > 0;
  const bool albums = e.album.length() > 0;
  if (!tracks) {
    bool done = false;
    if (quelt_error_t rc = common_title_hits(db, q, e, offset, limit, hits, total, &done)) return rc;
    if (done) return 0;
  }
  // The list carries the number of albums found on each row, so one run of
  // the full-text match gives both; the count runs on its own only when the
  // list shows nothing of a non-empty range.
  const char* list_sql;
  const char* count_sql;
  if (!tracks) {
    list_sql =
        "WITH m AS MATERIALIZED (SELECT rowid AS aid FROM album_fts WHERE album_fts MATCH ?1)"
        " SELECT a.id, 0, 0, count(*) OVER () FROM m JOIN album a ON a.id = m.aid"
        " ORDER BY (a.title_folded = ?6) DESC, (a.language = ?2) DESC,"
        " length(a.title_folded) - length(replace(a.title_folded, ' ', '')), a.id LIMIT ?3 OFFSET ?4";
    count_sql = "SELECT count(*) FROM album_fts WHERE album_fts MATCH ?1";
  } else if (!albums) {
    list_sql =
        "WITH m AS MATERIALIZED (SELECT rowid AS tid, bm25(track_fts) AS r FROM track_fts WHERE track_fts MATCH ?1),"
        " best AS (SELECT t.album_id AS aid, t.id AS tid, min(m.r) AS r FROM m JOIN track t ON t.id = m.tid"
        " WHERE" EITHER_ARTIST " GROUP BY t.album_id)"
        " SELECT best.aid, best.tid, best.r, count(*) OVER () FROM best JOIN album a ON a.id = best.aid"
        " ORDER BY (a.title_folded = ?6) DESC, (a.language = ?2) DESC, best.r, best.aid LIMIT ?3 OFFSET ?4";
    count_sql =
        "SELECT count(DISTINCT t.album_id) FROM track_fts JOIN track t ON t.id = track_fts.rowid"
        " WHERE track_fts MATCH ?1 AND" EITHER_ARTIST;
  } else {
    list_sql =
        "WITH m AS MATERIALIZED (SELECT rowid AS tid, bm25(track_fts) AS r FROM track_fts WHERE track_fts MATCH ?1),"
        " best AS (SELECT t.album_id AS aid, t.id AS tid, min(m.r) AS r FROM m JOIN track t ON t.id = m.tid"
        " WHERE t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?5) AND" EITHER_ARTIST
        " GROUP BY t.album_id)"
        " SELECT best.aid, best.tid, best.r, count(*) OVER () FROM best JOIN album a ON a.id = best.aid"
        " ORDER BY (a.title_folded = ?6) DESC, (a.language = ?2) DESC, best.r, best.aid LIMIT ?3 OFFSET ?4";
    count_sql =
        "SELECT count(DISTINCT t.album_id) FROM track_fts JOIN track t ON t.id = track_fts.rowid"
        " WHERE track_fts MATCH ?1"
        " AND t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?5) AND" EITHER_ARTIST;
  }
  const char* first = tracks ? e.track.text() : e.album.text();
  int rc;
  if (limit > 0) {
    // An album whose whole title is the query ranks before those that only
    // contain its words.
    char* folded_title = nullptr;
    if (q->album_title && *q->album_title) {
      if (quelt_error_t err = local_fold(q->album_title, &folded_title)) return err;
    }
    HostBuffer<char> owned_title(folded_title);
    Stmt list = db->get(list_sql);
    if (!list.ok()) return list.result();
    list.text(1, first);
    bind_language(&list, 2, q);
    list.text(6, folded_title);
    list.integer(3, limit);
    list.integer(4, offset);
    if (tracks && albums) list.text(5, e.album.text());
    bind_either(&list, e);
    while ((rc = list.step()) == SQLITE_ROW) {
      *total = static_cast<uint32_t>(list.column_int(3));
      if (quelt_error_t err = hits->add({list.column_int(0), list.column_int(1), 0, 0})) return err;
    }
    if (quelt_error_t err = local_sqlite_result(rc)) return err;
    if (hits->count() > 0 || offset == 0) return 0;
  }
  Stmt count = db->get(count_sql);
  if (!count.ok()) return count.result();
  count.text(1, first);
  if (tracks && albums) count.text(5, e.album.text());
  bind_either(&count, e);
  rc = count.step();
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  *total = static_cast<uint32_t>(count.column_int(0));
  return 0;
}

// 1 when the album is in the preferred language, else 0; -1 without a
// preferred language.
int album_in_language(StmtCache* db, const local_query* q, int64_t album_id) {
  if (!q->language[0]) return -1;
  Stmt s = db->get("SELECT language = ?2 FROM album WHERE id = ?1");
  if (!s.ok()) return -1;
  s.integer(1, album_id);
  s.text(2, q->language);
  return s.step() == SQLITE_ROW && s.column_int(0) == 1 ? 1 : 0;
}

quelt_error_t attach_albums(StmtCache* db, const local_query* q, const HitList& hits, const char* key,
                            quelt_kob_handle response) {
  for (uint32_t i = 0; i < hits.count(); ++i) {
    KobRef album;
    bool full = q->full_result;
    if (quelt_error_t rc = local_answer_album(db, q, hits[i].id, hits[i].track, full, album.out())) return rc;
    int in_language = album_in_language(db, q, hits[i].id);
    if (in_language >= 0) {
      if (quelt_error_t rc =
              local_answer_number(album.get(), "_sdkmgr_val_text_match_lang_score", in_language ? 100 : 0)) {
        return rc;
      }
    }
    if (quelt_error_t rc = local_answer_attach(response, key, album.release())) return rc;
  }
  return 0;
}

// Contributor score: 100 when the folded name equals the folded query,
// otherwise the share of the name the query covers.
quelt_error_t contributor_score(StmtCache* db, int64_t id, const char* folded_query, int64_t* out) {
  Stmt s = db->get("SELECT name_folded FROM contributor WHERE id = ?1");
  if (!s.ok()) return s.result();
  s.integer(1, id);
  int rc = s.step();
  if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? LOCALERR_NOT_FOUND : local_sqlite_result(rc);
  const char* name = s.column_text(0);
  size_t n = name ? strlen(name) : 0;
  size_t m = strlen(folded_query);
  if (n == 0) {
    *out = 0;
  } else if (strcmp(name, folded_query) == 0) {
    *out = 100;
  } else {
    int64_t share = static_cast<int64_t>(m * 100 / n);
    *out = share > 99 ? 99 : share;
  }
  return 0;
}

quelt_error_t contributor_hits(StmtCache* db, const char* expr, uint32_t offset, uint32_t limit, HitList* hits,
                               uint32_t* total) {
  Stmt count = db->get("SELECT count(*) FROM contributor_fts WHERE contributor_fts MATCH ?1");
  if (!count.ok()) return count.result();
  count.text(1, expr);
  int rc = count.step();
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  *total = static_cast<uint32_t>(count.column_int(0));
  if (limit == 0 || offset >= *total) return 0;
  Stmt list = db->get(
            "SELECT rowid, bm25(contributor_fts) AS r FROM contributor_fts WHERE contributor_fts MATCH ?1"
            " ORDER BY r, rowid LIMIT ?2 OFFSET ?3");
  if (!list.ok()) return list.result();
  list.text(1, expr);
  list.integer(2, limit);
  list.integer(3, offset);
  while ((rc = list.step()) == SQLITE_ROW) {
    if (quelt_error_t e = hits->add({list.column_int(0), 0, 0, 0})) return e;
  }
  return local_sqlite_result(rc);
}

quelt_error_t search_albums(StmtCache* db, const local_query* q, KobRef* response) {
  Exprs e;
  if (quelt_error_t rc = album_exprs(q, q->album_artist, &e)) return rc;
  HitList hits;
  uint32_t total = 0;
  if (quelt_error_t rc = album_hits(db, q, e, local_range_offset(q), local_range_size(q), &hits, &total)) return rc;
  const bool fuzzy = total == 0 && !e.impossible;
  if (fuzzy) {
    HitList all;
    if (quelt_error_t rc = local_fuzzy_albums(db, q, album_fields(q), &all)) return rc;
    total = all.count();
    if (quelt_error_t rc = slice(all, local_range_offset(q), local_range_size(q), &hits)) return rc;
  }
  const char* code = text_code(total, fuzzy);
  if (quelt_error_t rc = local_answer_response("quelt_ctx_response_album", code, response->out())) return rc;
  if (quelt_error_t rc = attach_albums(db, q, hits, "quelt_ctx_album!", response->get())) return rc;
  return local_answer_range(response->get(), q->range_start, hits.count(), total);
}

// The statements of a track search by which indexes it searches: track
// fields (?1 over the track index, ?5 over the album index when album
// fields are given too) or album fields alone (?1 over the album index).
// The ranked matches are materialized: bm25() works only in the query that
// runs the match, never in one the planner folded into another.
struct TrackSql {
  const char* count;
  const char* list;
};
#define TRACK_MATCHES \
  "WITH m AS MATERIALIZED (SELECT rowid AS tid, bm25(track_fts) AS r FROM track_fts WHERE track_fts MATCH ?1) "
const TrackSql kTrackOnly = {
    TRACK_MATCHES "SELECT count(*) FROM m JOIN track t ON t.id = m.tid WHERE" EITHER_ARTIST,
    TRACK_MATCHES "SELECT t.id FROM m JOIN track t ON t.id = m.tid WHERE" EITHER_ARTIST
                  " ORDER BY m.r, t.id LIMIT ?3 OFFSET ?4"};
const TrackSql kTrackOnAlbum = {
    TRACK_MATCHES "SELECT count(*) FROM m JOIN track t ON t.id = m.tid"
                  " WHERE t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?5) AND" EITHER_ARTIST,
    TRACK_MATCHES "SELECT t.id FROM m JOIN track t ON t.id = m.tid"
                  " WHERE t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?5) AND" EITHER_ARTIST
                  " ORDER BY m.r, t.id LIMIT ?3 OFFSET ?4"};
const TrackSql kAlbumOnly = {
    "SELECT count(*) FROM track t WHERE t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?1)",
    "SELECT t.id FROM track t WHERE t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?1)"
    " ORDER BY t.album_id, t.number LIMIT ?3 OFFSET ?4"};
#undef TRACK_MATCHES
#undef EITHER_ARTIST

quelt_error_t search_tracks(StmtCache* db, const local_query* q, KobRef* response) {
  Exprs e;
  if (quelt_error_t rc = album_exprs(q, q->album_artist, &e)) return rc;
  uint32_t total = 0;
  HitList hits;
  const bool searched = !e.impossible && (e.album.length() || e.track.length());
  if (searched) {
    const bool tracks = e.track.length() > 0;
    const bool albums = e.album.length() > 0;
    const TrackSql& sql = tracks ? (albums ? kTrackOnAlbum : kTrackOnly) : kAlbumOnly;
    const char* first = tracks ? e.track.text() : e.album.text();
    Stmt count = db->get(sql.count);
    if (!count.ok()) return count.result();
    count.text(1, first);
    if (tracks && albums) count.text(5, e.album.text());
    bind_either(&count, e);
    int rc = count.step();
    if (rc != SQLITE_ROW) return local_sqlite_result(rc);
    total = static_cast<uint32_t>(count.column_int(0));
    count.reset();
    if (local_range_offset(q) < total) {
      Stmt list = db->get(sql.list);
      if (!list.ok()) return list.result();
      list.text(1, first);
      list.integer(3, local_range_size(q));
      list.integer(4, local_range_offset(q));
      if (tracks && albums) list.text(5, e.album.text());
      bind_either(&list, e);
      while ((rc = list.step()) == SQLITE_ROW) {
        if (quelt_error_t err = hits.add({list.column_int(0), 0, 0, 0})) return err;
      }
      if (quelt_error_t err = local_sqlite_result(rc)) return err;
    }
  }
  const bool fuzzy = searched && total == 0;
  if (fuzzy) {
    HitList all;
    if (quelt_error_t rc = local_fuzzy_tracks(db, q, album_fields(q), &all)) return rc;
    total = all.count();
    if (quelt_error_t rc = slice(all, local_range_offset(q), local_range_size(q), &hits)) return rc;
  }
  const char* code = text_code(total, fuzzy);
  local_sqlite_reads reads(db);
  return local_answer_track_hits(&reads, q, hits, total, code, response->out());
}

// Matches: contributors named by the artist field first, then albums.
// The range runs over both lists as one.
quelt_error_t search_matches(StmtCache* db, const local_query* q, KobRef* response) {
  const char* artist = q->album_artist && *q->album_artist ? q->album_artist : q->track_artist;
  Exprs e;
  if (quelt_error_t rc = add_field(&e.contributor, nullptr, artist, &e.impossible)) return rc;
  if (quelt_error_t rc = add_field(&e.album, "title", q->album_title, &e.impossible)) return rc;
  if (quelt_error_t rc = add_field(&e.album, "artist", artist, &e.impossible)) return rc;
  if (quelt_error_t rc = add_field(&e.track, "title", q->track_title, &e.impossible)) return rc;
  if (quelt_error_t rc = add_field(&e.track, "composer", q->composer, &e.impossible)) return rc;
  const uint32_t offset = local_range_offset(q);
  const uint32_t size = local_range_size(q);
  HitList people, albums;
  uint32_t people_total = 0, album_total = 0;
  if (!e.impossible && e.contributor.length()) {
    if (quelt_error_t rc = contributor_hits(db, e.contributor.text(), offset, size, &people, &people_total)) {
      return rc;
    }
  }
  uint32_t album_offset = offset > people_total ? offset - people_total : 0;
  uint32_t album_limit = size - people.count();
  if (quelt_error_t rc = album_hits(db, q, e, album_offset, album_limit, &albums, &album_total)) return rc;
  uint32_t total = people_total + album_total;
  const bool fuzzy = total == 0 && !e.impossible;
  if (fuzzy) {
    HitList all_people, all_albums;
    if (quelt_error_t rc = local_fuzzy_contributors(db, artist, &all_people)) return rc;
    const local_text_fields fields = {q->album_title, artist, q->track_title, nullptr, q->composer};
    if (quelt_error_t rc = local_fuzzy_albums(db, q, fields, &all_albums)) return rc;
    people_total = all_people.count();
    total = people_total + all_albums.count();
    if (quelt_error_t rc = slice(all_people, offset, size, &people)) return rc;
    album_offset = offset > people_total ? offset - people_total : 0;
    if (quelt_error_t rc = slice(all_albums, album_offset, size - people.count(), &albums)) return rc;
  }
  const char* code = text_code(total, fuzzy);
  if (quelt_error_t rc = local_answer_response("quelt_ctx_response_match", code, response->out())) return rc;
  if (people.count()) {
    char* folded = nullptr;
    if (quelt_error_t rc = local_fold(artist, &folded)) return rc;
    HostBuffer<char> owned(folded);
    for (uint32_t i = 0; i < people.count(); ++i) {
      KobRef c;
      if (quelt_error_t rc = local_answer_contributor(db, q, people[i].id, c.out())) return rc;
      int64_t score = 0;
      if (quelt_error_t rc = contributor_score(db, people[i].id, folded, &score)) return rc;
      if (quelt_error_t rc = local_answer_number(c.get(), "_sdkmgr_val_text_match_contrib_score", score)) return rc;
      if (quelt_error_t rc = local_answer_attach(response->get(), "quelt_ctx_response_match!", c.release())) return rc;
    }
  }
  if (quelt_error_t rc = attach_albums(db, q, albums, "quelt_ctx_response_match!", response->get())) return rc;
  return local_answer_range(response->get(), q->range_start, people.count() + albums.count(), total);
}

}  // namespace

// An album search whose track fields name only an artist, run from the
// contributors instead of the track index. ?1 (the track artist) over
// contributor_fts gives contributor ids; those give their albums and
// tracks through the artist indexes (a track without an artist of its own
// has its album's), and each album's matched track is its first track by
// the artist (album_lead gives an album's first track without an artist of
// its own). ?7 (the album artist over contributor_fts, or null) keeps
// the albums of the album artist. ?8 (not null: the album artist is the
// track artist, as when one artist field was given for both) lets either
// match: an album whose own artist matches counts even when no track has
// that artist, as a compilation's "Various Artists", its matched track
// then its first. Rows come best first: the whole folded title equal to ?6,
// then albums whose artist's whole folded name is ?9, then the preferred
// language (?2), then the artist's own albums before those it only appears
// on, then artists of fewer words, then (?5 not null: a title was asked)
// titles of fewer words, then catalog order; with a title each row carries
// the album's indexed title words, which the caller tests. Nothing here
// reads a whole doclist of a common word or ranks with bm25(), whose
// document frequencies would: the cost follows the albums found, not the
// catalog.
const char* const local_artist_albums_sql =
    "WITH ta AS MATERIALIZED (SELECT f.rowid AS cid, c.name_folded = ?9 AS exact,"
    " length(c.name_folded) - length(replace(c.name_folded, ' ', '')) AS words"
    " FROM contributor_fts f JOIN contributor c ON c.id = f.rowid WHERE contributor_fts MATCH ?1),"
    " own AS (SELECT t.album_id AS aid, min(t.number) AS num FROM ta CROSS JOIN track t ON t.artist_id = ta.cid"
    " GROUP BY t.album_id),"
    " inherited AS (SELECT a.id AS aid, CASE WHEN ?8 IS NULL THEN l.inherited ELSE coalesce(l.inherited, l.first) END"
    " AS num FROM ta CROSS JOIN album a ON a.artist_id = ta.cid JOIN album_lead l ON l.album_id = a.id),"
    " best AS (SELECT aid, min(num) AS num FROM (SELECT aid, num FROM own"
    " UNION ALL SELECT aid, num FROM inherited WHERE num IS NOT NULL) GROUP BY aid)"
    " SELECT best.aid, t.id, CASE WHEN ?5 IS NULL THEN NULL ELSE (SELECT title FROM album_fts WHERE rowid = best.aid) END"
    " FROM best JOIN album a ON a.id = best.aid JOIN track t ON t.album_id = best.aid AND t.number = best.num"
    " LEFT JOIN ta AS own_artist ON own_artist.cid = a.artist_id"
    " WHERE (?7 IS NULL OR a.artist_id IN (SELECT rowid FROM contributor_fts WHERE contributor_fts MATCH ?7))"
    " ORDER BY (a.title_folded = ?6) DESC, coalesce(own_artist.exact, 0) DESC,"
    " (a.language = ?2) DESC, own_artist.cid IS NULL, coalesce(own_artist.words, 1000),"
    " CASE WHEN ?5 IS NULL THEN 0 ELSE length(a.title_folded) - length(replace(a.title_folded, ' ', '')) END, a.id";

quelt_error_t local_search_text(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  KobRef response;
  quelt_error_t rc;
  if (strcmp(q->type, "quelt_lookup_type_track") == 0) {
    rc = search_tracks(db, q, &response);
  } else if (strcmp(q->type, "quelt_lookup_type_text_match") == 0) {
    rc = search_matches(db, q, &response);
  } else {
    rc = search_albums(db, q, &response);
  }
  if (rc) return rc;
  *out = response.release();
  return 0;
}
