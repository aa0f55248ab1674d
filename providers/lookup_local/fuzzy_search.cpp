// local_fuzzy_albums, _tracks and _contributors: text searches that forgive
// misspellings, for when the exact search found nothing.
#include "corx_text_similarity.h"
#include "fold.h"
#include "search.h"
#include "search_index.h"

namespace {

// Longest word compared, in bytes; a longer word is compared by its start.
constexpr size_t kWordBytes = 128;

// Copies a word into `out` (NUL-terminated, cut on a character boundary
// when too long).
void copy_word(char (&out)[kWordBytes], const char* word, size_t length) {
  size_t n = length < kWordBytes ? length : kWordBytes - 1;
  while (n > 0 && n < length && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) --n;
  memcpy(out, word, n);
  out[n] = 0;
}

// Least similarity of a word to one a single edit from it: the edit the
// spelling index forgave.
constexpr uint32_t kOneEditSimilarity = 90;

// Best similarity (0 to 100) of `word` to any word of `candidate`.
uint32_t best_word(const char* word, const char* candidate) {
  uint32_t best = 0;
  char other[kWordBytes];
  const size_t length = strlen(word);
  const size_t chars = local_utf8_chars(word, length);
  local_each_word(candidate, [&](const char* w, size_t n) {
    if (best == 100) return;
    copy_word(other, w, n);
    uint32_t similarity = 0;
    corx_text_similarity(word, other, 0, &similarity, nullptr, nullptr);
    if (similarity < kOneEditSimilarity && chars + 1 >= LOCAL_SPELL_MIN_WORD &&
        local_utf8_chars(w, n) >= LOCAL_SPELL_MIN_WORD && local_within_one_edit(word, length, w, n)) {
      similarity = kOneEditSimilarity;
    }
    if (similarity > best) best = similarity;
  });
  return best;
}

// The mean of best_word over the words of a query, field by field.
class Score {
 public:
  // Adds the words of the folded query field `query` against the folded
  // candidate field `candidate` (either may be null).
  void add(const char* query, const char* candidate) {
    if (!query) return;
    char word[kWordBytes];
    local_each_word(query, [&](const char* w, size_t n) {
      copy_word(word, w, n);
      sum_ += candidate ? best_word(word, candidate) : 0;
      ++words_;
    });
  }
  // Adds how alike the whole folded query field is to the whole candidate
  // field, which orders candidates of equal score: of two albums holding
  // every word asked, the one with fewer other words comes first.
  void close(const char* query, const char* candidate) {
    if (!query) return;
    uint32_t similarity = 0;
    if (candidate) corx_text_similarity(query, candidate, 1, &similarity, nullptr, nullptr);
    close_sum_ += similarity;
    ++close_fields_;
  }
  uint32_t value() const { return words_ ? sum_ / words_ : 0; }
  // Adds what `other` counted.
  void merge(const Score& other) {
    sum_ += other.sum_;
    words_ += other.words_;
    close_sum_ += other.close_sum_;
    close_fields_ += other.close_fields_;
  }
  // Score and closeness in one number, as a hit's aux carries them.
  int64_t packed() const { return static_cast<int64_t>(value()) * 1000 + (close_fields_ ? close_sum_ / close_fields_ : 0); }

 private:
  uint32_t sum_ = 0;
  uint32_t words_ = 0;
  uint32_t close_sum_ = 0;
  uint32_t close_fields_ = 0;
};

uint32_t score_of(int64_t packed) { return static_cast<uint32_t>(packed / 1000); }
uint32_t closeness_of(int64_t packed) { return static_cast<uint32_t>(packed % 1000); }

// The fields of a search, by the index that holds them and its column.
enum Field { kAlbumTitle, kAlbumArtist, kTrackTitle, kTrackArtist, kComposer, kFieldCount };
struct FieldRow {
  const char* local_text_fields::*text;
  bool track_index;
  const char* column;
};
const FieldRow kFields[kFieldCount] = {
    {&local_text_fields::album_title, false, "title"},  {&local_text_fields::album_artist, false, "artist"},
    {&local_text_fields::track_title, true, "title"},   {&local_text_fields::track_artist, true, "artist"},
    {&local_text_fields::composer, true, "composer"},
};

// A query made ready: each field folded, and the expressions over the
// album and the track index that forgive one edit per word.
struct Prepared {
  ~Prepared() {
    for (char* f : folded) mem_free(f);
  }
  char* folded[kFieldCount] = {};
  TextBuf album;
  TextBuf track;
  bool impossible = false;
};

quelt_error_t prepare(StmtCache* db, const local_text_fields& f, Prepared* p) {
  for (int i = 0; i < kFieldCount; ++i) {
    const char* text = f.*kFields[i].text;
    if (!text || !*text) continue;
    uint32_t words = 0, terms = 0;
    TextBuf* expr = kFields[i].track_index ? &p->track : &p->album;
    if (quelt_error_t rc = local_spell_append(db, expr, kFields[i].column, text, &words, &terms)) return rc;
    if (terms == 0) {
      p->impossible = true;
      return 0;
    }
    quelt_error_t rc = local_fold(text, &p->folded[i]);
    if (rc == LOCALERR_NO_MEMORY) return rc;
    if (rc != 0) {
      p->impossible = true;
      return 0;
    }
  }
  return 0;
}

// The folded album-index texts of album `id` scored into `score`.
// The album index row holds alternate titles beside the official one:
// words are scored against all of them, closeness against the official
// title alone.
quelt_error_t score_album_fields(StmtCache* db, const Prepared& p, int64_t id, Score* score) {
  if (!p.folded[kAlbumTitle] && !p.folded[kAlbumArtist]) return 0;
  Stmt s = db->get(
      "SELECT f.title, f.artist, a.title_folded FROM album_fts f JOIN album a ON a.id = f.rowid WHERE f.rowid = ?1");
  if (!s.ok()) return s.result();
  s.integer(1, id);
  int rc = s.step();
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  score->add(p.folded[kAlbumTitle], s.column_text(0));
  score->add(p.folded[kAlbumArtist], s.column_text(1));
  score->close(p.folded[kAlbumTitle], s.column_text(2));
  score->close(p.folded[kAlbumArtist], s.column_text(1));
  return 0;
}

// Rank of a kept hit: score first, then (for albums) the preferred
// language, then the candidate's place in the index's order.
int64_t rank_of(int64_t packed, bool other_language, uint32_t position) {
  int64_t key = (static_cast<int64_t>(100 - score_of(packed)) * 2 + (other_language ? 1 : 0)) * 128 +
                (100 - closeness_of(packed));
  return key * 1000000 + position;
}

// Albums whose album-index row matches `p.album`, scored by the album
// fields; hits carry the score in aux and the index order in rank. Each
// candidate's row is read once, with its official title beside it.
// Most albums an expression may match for all of them to be weighed in
// catalog order; past it, the index ranks them and the best
// LOCAL_FUZZY_CANDIDATES are weighed.
constexpr uint32_t kFuzzyUnranked = 4 * LOCAL_FUZZY_CANDIDATES;

quelt_error_t album_candidates(StmtCache* db, const Prepared& p, HitList* hits) {
  // Few albums match a whole misspelt title and artist: every one of them
  // is weighed, in catalog order, without ranking by bm25(), which would
  // read the whole doclist of every word and of each of its spelling
  // variants once more to count their albums.
  bool ranked = false;
  for (;;) {
    Stmt s = db->get(
        ranked ? "SELECT f.rowid, f.title, f.artist, a.title_folded FROM album_fts f JOIN album a ON a.id = f.rowid"
                 " WHERE album_fts MATCH ?1 ORDER BY f.rank LIMIT ?2"
               : "SELECT f.rowid, f.title, f.artist, a.title_folded FROM album_fts f JOIN album a ON a.id = f.rowid"
                 " WHERE album_fts MATCH ?1 LIMIT ?2");
    if (!s.ok()) return s.result();
    s.text(1, p.album.text());
    s.integer(2, ranked ? LOCAL_FUZZY_CANDIDATES : kFuzzyUnranked + 1);
    int rc;
    uint32_t position = 0;
    uint32_t read = 0;
    while ((rc = s.step()) == SQLITE_ROW) {
      if (!ranked && ++read > kFuzzyUnranked) break;
      Score score;
      score.add(p.folded[kAlbumTitle], s.column_text(1));
      score.add(p.folded[kAlbumArtist], s.column_text(2));
      if (score.value() < LOCAL_FUZZY_MIN_SCORE) continue;
      score.close(p.folded[kAlbumTitle], s.column_text(3));
      score.close(p.folded[kAlbumArtist], s.column_text(2));
      if (quelt_error_t e = hits->add({s.column_int(0), 0, score.packed(), position++})) return e;
    }
    if (rc == SQLITE_ROW) {
      // Too many to weigh them all: the index's best instead.
      hits->clear();
      ranked = true;
      continue;
    }
    return local_sqlite_result(rc);
  }
}

// Tracks whose track-index row matches `p.track` (within the albums that
// match `p.album`, when album fields were given), scored by every field.
// With `per_album` each album keeps only its best track: id = album,
// track = the track; otherwise id = track.
quelt_error_t weigh_tracks(StmtCache* db, const Prepared& p, bool per_album, bool ranked, HitList* hits, bool* more) {
  const bool albums = p.album.length() > 0;
  const char* sql;
  if (ranked) {
    sql = albums ? "WITH m AS MATERIALIZED (SELECT rowid AS tid, title, artist, composer, bm25(track_fts) AS r"
                   " FROM track_fts WHERE track_fts MATCH ?1)"
                   " SELECT m.tid, t.album_id, m.title, m.artist, m.composer FROM m JOIN track t ON t.id = m.tid"
                   " WHERE t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?3)"
                   " ORDER BY m.r, m.tid LIMIT ?2"
                 : "WITH m AS MATERIALIZED (SELECT rowid AS tid, title, artist, composer, bm25(track_fts) AS r"
                   " FROM track_fts WHERE track_fts MATCH ?1)"
                   " SELECT m.tid, t.album_id, m.title, m.artist, m.composer FROM m JOIN track t ON t.id = m.tid"
                   " ORDER BY m.r, m.tid LIMIT ?2";
  } else {
    sql = albums ? "SELECT f.rowid, t.album_id, f.title, f.artist, f.composer FROM track_fts f"
                   " JOIN track t ON t.id = f.rowid WHERE track_fts MATCH ?1"
                   " AND t.album_id IN (SELECT rowid FROM album_fts WHERE album_fts MATCH ?3) LIMIT ?2"
                 : "SELECT f.rowid, t.album_id, f.title, f.artist, f.composer FROM track_fts f"
                   " JOIN track t ON t.id = f.rowid WHERE track_fts MATCH ?1 LIMIT ?2";
  }
  *more = false;
  Stmt s = db->get(sql);
  if (!s.ok()) return s.result();
  s.text(1, p.track.text());
  s.integer(2, ranked ? LOCAL_FUZZY_CANDIDATES : kFuzzyUnranked + 1);
  if (albums) s.text(3, p.album.text());
  uint32_t read = 0;
  int rc;
  uint32_t position = 0;
  // Each album's fields are read and scored once, however many of its
  // tracks are candidates.
  struct AlbumScore {
    int64_t id;
    Score score;
  };
  AlbumScore seen[LOCAL_FUZZY_CANDIDATES];
  uint32_t seen_count = 0;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (!ranked && ++read > kFuzzyUnranked) {
      *more = true;
      return 0;
    }
    Score score;
    score.add(p.folded[kTrackTitle], s.column_text(2));
    score.add(p.folded[kTrackArtist], s.column_text(3));
    score.add(p.folded[kComposer], s.column_text(4));
    score.close(p.folded[kTrackTitle], s.column_text(2));
    score.close(p.folded[kTrackArtist], s.column_text(3));
    score.close(p.folded[kComposer], s.column_text(4));
    const int64_t track = s.column_int(0);
    const int64_t album = s.column_int(1);
    uint32_t k = 0;
    while (k < seen_count && seen[k].id != album) ++k;
    if (k == seen_count) {
      Score album_score;
      if (quelt_error_t e = score_album_fields(db, p, album, &album_score)) return e;
      if (seen_count < LOCAL_FUZZY_CANDIDATES) seen[seen_count++] = {album, album_score};
      score.merge(album_score);
    } else {
      score.merge(seen[k].score);
    }
    if (score.value() < LOCAL_FUZZY_MIN_SCORE) continue;
    const int64_t value = score.packed();
    if (!per_album) {
      if (quelt_error_t e = hits->add({track, 0, value, position++})) return e;
      continue;
    }
    uint32_t i = 0;
    while (i < hits->count() && (*hits)[i].id != album) ++i;
    if (i == hits->count()) {
      if (quelt_error_t e = hits->add({album, track, value, position++})) return e;
    } else if (value > (*hits)[i].aux) {
      (*hits)[i].track = track;
      (*hits)[i].aux = value;
    }
  }
  return local_sqlite_result(rc);
}

// Tracks whose track-index row matches `p.track`, weighed as
// weigh_tracks does: every one in catalog order while few match (as for
// albums), the index's best by bm25() past kFuzzyUnranked.
quelt_error_t track_candidates(StmtCache* db, const Prepared& p, bool per_album, HitList* hits) {
  bool more = false;
  if (quelt_error_t e = weigh_tracks(db, p, per_album, false, hits, &more)) return e;
  if (!more) return 0;
  hits->clear();
  return weigh_tracks(db, p, per_album, true, hits, &more);
}

// True when album `id` is not in the query's preferred language (false
// without one).
bool other_language(StmtCache* db, const local_query* q, int64_t id) {
  if (!q->language[0]) return false;
  Stmt s = db->get("SELECT language = ?2 FROM album WHERE id = ?1");
  if (!s.ok()) return false;
  s.integer(1, id);
  s.text(2, q->language);
  return !(s.step() == SQLITE_ROW && s.column_int(0) == 1);
}

}  // namespace

namespace {

quelt_error_t fuzzy_album_candidates(StmtCache* db, const local_text_fields& f, HitList* hits) {
  Prepared p;
  if (quelt_error_t rc = prepare(db, f, &p)) return rc;
  if (p.impossible || (!p.album.length() && !p.track.length())) return 0;
  return p.track.length() ? track_candidates(db, p, true, hits) : album_candidates(db, p, hits);
}

}  // namespace

quelt_error_t local_fuzzy_albums(StmtCache* db, const local_query* q, const local_text_fields& f, HitList* hits) {
  // One artist text as album and track artist, with no other track field:
  // the album index answers first (its artist column holds the album
  // artist), which reads the albums of the words asked instead of every
  // track of a popular artist; the track index only when that finds
  // nothing, for an artist who appears on others' albums.
  const bool one_artist = f.album_artist && *f.album_artist && f.track_artist && !(f.track_title && *f.track_title) &&
                          !(f.composer && *f.composer) && strcmp(f.album_artist, f.track_artist) == 0;
  quelt_error_t rc = 0;
  if (one_artist) {
    local_text_fields albums_only = f;
    albums_only.track_artist = nullptr;
    rc = fuzzy_album_candidates(db, albums_only, hits);
  }
  if (rc == 0 && hits->count() == 0) rc = fuzzy_album_candidates(db, f, hits);
  if (rc) return rc;
  for (uint32_t i = 0; i < hits->count(); ++i) {
    local_hit& h = (*hits)[i];
    h.rank = rank_of(h.aux, other_language(db, q, h.id), static_cast<uint32_t>(h.rank));
  }
  hits->sort();
  return 0;
}

quelt_error_t local_fuzzy_tracks(StmtCache* db, const local_query* q, const local_text_fields& f, HitList* hits) {
  Prepared p;
  if (quelt_error_t rc = prepare(db, f, &p)) return rc;
  if (p.impossible || (!p.album.length() && !p.track.length())) return 0;
  if (p.track.length()) {
    if (quelt_error_t rc = track_candidates(db, p, false, hits)) return rc;
    for (uint32_t i = 0; i < hits->count(); ++i) {
      local_hit& h = (*hits)[i];
      h.rank = rank_of(h.aux, false, static_cast<uint32_t>(h.rank));
    }
    hits->sort();
    return 0;
  }
  // Album fields alone: every track of the albums found, album by album.
  HitList albums;
  if (quelt_error_t rc = local_fuzzy_albums(db, q, f, &albums)) return rc;
  for (uint32_t i = 0; i < albums.count(); ++i) {
    Stmt s = db->get("SELECT id FROM track WHERE album_id = ?1 ORDER BY number");
    if (!s.ok()) return s.result();
    s.integer(1, albums[i].id);
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      if (quelt_error_t e = hits->add({s.column_int(0), 0, albums[i].aux, 0})) return e;
    }
    if (quelt_error_t e = local_sqlite_result(rc)) return e;
  }
  return 0;
}

quelt_error_t local_fuzzy_contributors(StmtCache* db, const char* artist, HitList* hits) {
  if (!artist || !*artist) return 0;
  TextBuf expr;
  uint32_t words = 0, terms = 0;
  if (quelt_error_t rc = local_spell_append(db, &expr, nullptr, artist, &words, &terms)) return rc;
  if (terms == 0) return 0;
  char* raw = nullptr;
  quelt_error_t folded_rc = local_fold(artist, &raw);
  if (folded_rc == LOCALERR_NO_MEMORY) return folded_rc;
  if (folded_rc != 0) return 0;
  HostBuffer<char> folded(raw);
  Stmt s = db->get("SELECT rowid, name FROM contributor_fts WHERE contributor_fts MATCH ?1 ORDER BY rank LIMIT ?2");
  if (!s.ok()) return s.result();
  s.text(1, expr.text());
  s.integer(2, LOCAL_FUZZY_CANDIDATES);
  int rc;
  uint32_t position = 0;
  while ((rc = s.step()) == SQLITE_ROW) {
    Score score;
    score.add(folded.get(), s.column_text(1));
    score.close(folded.get(), s.column_text(1));
    if (score.value() < LOCAL_FUZZY_MIN_SCORE) continue;
    if (quelt_error_t e = hits->add({s.column_int(0), 0, score.packed(), rank_of(score.packed(), false, position++)})) {
      return e;
    }
  }
  if (quelt_error_t e = local_sqlite_result(rc)) return e;
  hits->sort();
  return 0;
}
