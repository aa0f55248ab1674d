// Album searches by album title and album artist in the PostgreSQL
// catalog: the albums whose folded title and artist words hold every
// folded word asked of each, ranked as the catalog file ranks them; when
// none does, the albums that forgive misspellings, found through the
// trigrams of the catalog's words and scored as the catalog file scores
// its forgiving answers.
#include <stdlib.h>

#include <array>
#include <string>
#include <vector>

#include "answer.h"
#include "corx_text_similarity.h"
#include "fold.h"
#include "pg_reads.h"
#include "pg_text.h"
#include "search.h"
#include "search_index.h"

namespace trackfind_server {

namespace {

// The fields searched, by the column of album_text that holds their words.
enum Field { kTitle, kArtist, kFields };
const char* const kWordColumn[kFields] = {"t.title_words", "t.artist_words"};

// The placeholder of parameter `n`.
std::string param(size_t n) {
  std::string out = "$";
  out += std::to_string(n);
  return out;
}

// Shapes of a search: which fields it asks (bit 0 title, bit 1 artist).
constexpr int kShapes = 4;

// The statements of one shape, made of placeholders only: the words of
// each field asked ($1, then $2 for the artist when both are), the whole
// folded title, the preferred language (NULL: none), the limit and the
// offset. Rows best first: the whole folded title equal to the one asked,
// then the preferred language, then fewer title words, then catalog
// order; each with whether the album is in that language and the number
// found.
struct ShapeSql {
  std::string list;
  std::string count;
};
const ShapeSql& shape_sql(int shape) {
  static const std::array<ShapeSql, kShapes> kSql = [] {
    std::array<ShapeSql, kShapes> out;
    for (int shape = 1; shape < kShapes; ++shape) {
      std::string where;
      int n = 0;
      for (int f = 0; f < kFields; ++f) {
        if (!(shape & (1 << f))) continue;
        if (n) where += " AND ";
        where += kWordColumn[f];
        where += " @> string_to_array(";
        where += param(static_cast<size_t>(++n));
        where += ", ' ')";
      }
      const std::string title = param(static_cast<size_t>(n) + 1), language = param(static_cast<size_t>(n) + 2);
      out[static_cast<size_t>(shape)].list =
          "SELECT a.id, a.language = " + language +
          ", count(*) OVER () FROM album_text t JOIN album a ON a.id = t.album_id WHERE " + where +
          " ORDER BY (a.title_folded = " + title + ") DESC NULLS LAST, (a.language = " + language +
          ") DESC NULLS LAST, length(a.title_folded) - length(replace(a.title_folded, ' ', '')), a.id LIMIT " +
          param(static_cast<size_t>(n) + 3) + " OFFSET " + param(static_cast<size_t>(n) + 4);
      out[static_cast<size_t>(shape)].count = "SELECT count(*) FROM album_text t WHERE " + where;
    }
    return out;
  }();
  return kSql[static_cast<size_t>(shape)];
}

// The albums of the contributors whose names hold the track artist's
// words ($1), by their own tracks or as album artist, as the catalog file
// finds them: each album's matched track is its first by the artist (its
// first without an artist of its own for an album artist's album; or, when
// the album artist asked is the track artist, $3 not NULL, its first
// track); $2 is the whole folded artist, $4 the preferred language, $5 the
// whole folded title (NULL: none), $6 and $7 limit and offset; with a
// title ($8) the album's title words must hold it; with an album artist of
// its own (the last parameter) the album's artist's names must hold its
// words. Rows best first: the whole title, then artists whose whole
// folded name is the one asked, then the preferred language, then the
// artist's own albums before those it appears on, then artists of fewer
// words, then (with a title) fewer title words, then catalog order; each
// with the album, its matched track, whether it is in the language and the
// number found. One statement per variant, made of placeholders only.
const std::string& artist_albums_sql(bool titled, bool album_artist) {
  static const std::array<std::string, 4> kSql = [] {
    std::array<std::string, 4> out;
    for (int v = 0; v < 4; ++v) {
      const bool t = v & 1, own = v & 2;
      int n = 7;
      const std::string title_param = t ? param(static_cast<size_t>(++n)) : std::string();
      const std::string artist_param = own ? param(static_cast<size_t>(++n)) : std::string();
      std::string sql =
          "WITH ta AS MATERIALIZED (SELECT c.id AS cid, c.name_folded = $2 AS exact,"
          " length(c.name_folded) - length(replace(c.name_folded, ' ', '')) AS words"
          " FROM contributor_text x JOIN contributor c ON c.id = x.contributor_id"
          " WHERE x.name_words @> string_to_array($1, ' ')),";
      // With a title only the albums holding it are looked at.
      if (t) {
        sql += " tm AS MATERIALIZED (SELECT album_id AS aid FROM album_text WHERE title_words @> string_to_array(";
        sql += title_param;
        sql += ", ' ')),";
      }
      sql += " own AS (SELECT t.album_id AS aid, min(t.number) AS num FROM ta JOIN track t ON t.artist_id = ta.cid";
      if (t) sql += " WHERE t.album_id IN (SELECT aid FROM tm)";
      sql += " GROUP BY t.album_id),"
             " inherited AS (SELECT a.id AS aid, CASE WHEN $3::text IS NULL THEN l.inherited"
             " ELSE coalesce(l.inherited, l.first) END AS num"
             " FROM ta JOIN album a ON a.artist_id = ta.cid JOIN album_lead l ON l.album_id = a.id";
      if (t) sql += " WHERE a.id IN (SELECT aid FROM tm)";
      sql += "),"
             " best AS (SELECT aid, min(num) AS num FROM (SELECT aid, num FROM own"
             " UNION ALL SELECT aid, num FROM inherited WHERE num IS NOT NULL) u GROUP BY aid)"
             " SELECT best.aid, t.id, a.language = $4, count(*) OVER ()"
             " FROM best JOIN album a ON a.id = best.aid JOIN track t ON t.album_id = best.aid AND t.number = best.num"
             " LEFT JOIN ta AS own_artist ON own_artist.cid = a.artist_id";
      if (own) {
        sql += " WHERE a.artist_id IN (SELECT contributor_id FROM contributor_text"
               " WHERE name_words @> string_to_array(";
        sql += artist_param;
        sql += ", ' '))";
      }
      sql += " ORDER BY (a.title_folded = $5) DESC NULLS LAST, coalesce(own_artist.exact, false) DESC,"
             " (a.language = $4) DESC NULLS LAST, own_artist.cid IS NULL, coalesce(own_artist.words, 1000), ";
      if (t) sql += "length(a.title_folded) - length(replace(a.title_folded, ' ', '')), ";
      sql += "a.id LIMIT $6 OFFSET $7";
      out[static_cast<size_t>(v)] = sql;
    }
    return out;
  }();
  return kSql[(titled ? 1 : 0) | (album_artist ? 2 : 0)];
}

// The catalog's album words like $1 by their trigrams, likest first.
const char* const kVariantsSql =
    "SELECT word FROM album_word WHERE word % $1 ORDER BY similarity(word, $1) DESC, word LIMIT 24";

// Most groups of like words that narrow a forgiving search in the
// database; every group is checked on the rows.
constexpr size_t kMaxGroups = 8;

// Words the catalog's tokenizer keeps: those holding a letter or digit.
bool searchable(const char* w, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(w[i]);
    if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// Least similarity of a word to one a single edit from it.
constexpr uint32_t kOneEditSimilarity = 90;

// Best similarity (0 to 100) of `word` to any word of `candidate`, a single
// edit counting as kOneEditSimilarity at least.
uint32_t best_word(const std::string& word, const char* candidate) {
  uint32_t best = 0;
  const size_t chars = local_utf8_chars(word.data(), word.size());
  local_each_word(candidate ? candidate : "", [&](const char* w, size_t n) {
    if (best == 100) return;
    std::string other(w, n);
    uint32_t similarity = 0;
    corx_text_similarity(word.c_str(), other.c_str(), 0, &similarity, nullptr, nullptr);
    if (similarity < kOneEditSimilarity && chars + 1 >= LOCAL_SPELL_MIN_WORD &&
        local_utf8_chars(w, n) >= LOCAL_SPELL_MIN_WORD &&
        local_within_one_edit(word.data(), word.size(), w, n)) {
      similarity = kOneEditSimilarity;
    }
    if (similarity > best) best = similarity;
  });
  return best;
}

bool is_true(const PGresult* res, int row, int column) {
  return !PQgetisnull(res, row, column) && PQgetvalue(res, row, column)[0] == 't';
}

// A folded field of the query: all its words, and those the catalog's
// tokenizer keeps.
struct Asked {
  bool given = false;
  std::string folded;
  std::string searchable;  // space-separated
  std::vector<std::string> words;
};

// True when the space-separated `text` holds a word of `group`.
bool holds_one(const char* text, const std::vector<std::string>& group) {
  bool met = false;
  local_each_word(text, [&](const char* w, size_t n) {
    for (const std::string& v : group) met = met || (v.size() == n && v.compare(0, n, w, n) == 0);
  });
  return met;
}

// The misspelling-forgiving albums for the fields asked, ranked best first
// (score, then the preferred language, then closeness to the whole fields,
// then catalog order).
quelt_error_t fuzzy_hits(PgReads* reads, const local_query* q, const Asked (&asked)[kFields], HitList* hits) {
  // Each searchable word stands for the catalog words like it; a word like
  // none is left out, since no album could hold it; a field left with no
  // word finds nothing.
  struct Group {
    Field field;
    std::vector<std::string> words;
    std::string joined;
  };
  std::vector<Group> groups;
  for (int f = 0; f < kFields; ++f) {
    if (!asked[f].given) continue;
    size_t before = groups.size();
    for (const std::string& w : asked[f].words) {
      if (!searchable(w.data(), w.size())) continue;
      PgResult res;
      const char* values[] = {w.c_str()};
      if (quelt_error_t rc = reads->exec(PG_WORD_VARIANTS, kVariantsSql, values, 1, &res)) return rc;
      Group g{static_cast<Field>(f), {}, {}};
      for (int i = 0; i < PQntuples(res.get()); ++i) {
        g.words.emplace_back(PQgetvalue(res.get(), i, 0));
        if (!g.joined.empty()) g.joined.push_back(' ');
        g.joined += g.words.back();
      }
      if (!g.words.empty()) groups.push_back(std::move(g));
    }
    if (groups.size() == before) return 0;
  }
  std::string sql = "SELECT t.album_id, t.title, t.artist, a.title_folded, a.language = $1"
                    " FROM album_text t JOIN album a ON a.id = t.album_id WHERE ";
  std::vector<const char*> values = {q->language[0] ? q->language : nullptr};
  for (size_t i = 0; i < groups.size() && i < kMaxGroups; ++i) {
    if (i) sql += " AND ";
    values.push_back(groups[i].joined.c_str());
    sql += kWordColumn[groups[i].field];
    sql += " && string_to_array(";
    sql += param(values.size());
    sql += ", ' ')";
  }
  sql += " ORDER BY t.album_id LIMIT 800";
  // Its shape follows the groups: run once, not kept prepared.
  PgResult res;
  if (quelt_error_t rc = reads->exec_once(sql.c_str(), values.data(), static_cast<int>(values.size()), &res)) {
    return rc;
  }
  HitList kept;
  for (int i = 0; i < PQntuples(res.get()); ++i) {
    const char* texts[kFields] = {PQgetvalue(res.get(), i, 1), PQgetvalue(res.get(), i, 2)};
    bool all = true;
    for (const Group& g : groups) all = all && holds_one(texts[g.field], g.words);
    if (!all) continue;
    uint32_t sum = 0, words = 0, close_sum = 0, close_fields = 0;
    for (int f = 0; f < kFields; ++f) {
      if (!asked[f].given) continue;
      for (const std::string& w : asked[f].words) {
        sum += best_word(w, texts[f]);
        ++words;
      }
      uint32_t close = 0;
      corx_text_similarity(asked[f].folded.c_str(), f == kTitle ? PQgetvalue(res.get(), i, 3) : texts[f], 1, &close,
                           nullptr, nullptr);
      close_sum += close;
      ++close_fields;
    }
    const uint32_t score = words ? sum / words : 0;
    if (score < LOCAL_FUZZY_MIN_SCORE) continue;
    const uint32_t close = close_fields ? close_sum / close_fields : 0;
    const bool other_language = q->language[0] && !is_true(res.get(), i, 4);
    const int64_t key = (static_cast<int64_t>(100 - score) * 2 + (other_language ? 1 : 0)) * 128 + (100 - close);
    const int64_t id = strtoll(PQgetvalue(res.get(), i, 0), nullptr, 10);
    if (quelt_error_t rc = kept.add({id, 0, 0, key * 1000000 + i})) return rc;
  }
  kept.sort();
  for (uint32_t i = 0; i < kept.count(); ++i) {
    if (quelt_error_t rc = hits->add(kept[i])) return rc;
  }
  return 0;
}

// Folds one field of the query; false when it is given but not UTF-8.
quelt_error_t fold_field(const char* text, Asked* out, bool* readable) {
  *readable = true;
  if (!text || !*text) return 0;
  out->given = true;
  char* raw = nullptr;
  if (quelt_error_t rc = local_fold(text, &raw)) {
    if (rc == LOCALERR_NO_MEMORY) return rc;
    *readable = false;
    return 0;
  }
  HostBuffer<char> folded(raw);
  out->folded = folded.get();
  local_each_word(out->folded.c_str(), [&](const char* w, size_t n) {
    out->words.emplace_back(w, n);
    if (!searchable(w, n)) return;
    if (!out->searchable.empty()) out->searchable.push_back(' ');
    out->searchable.append(w, n);
  });
  return 0;
}

}  // namespace

bool pg_serves_text(const local_query* q) {
  auto given = [](const char* t) { return t && *t; };
  return strcmp(q->type, "quelt_lookup_type_album") == 0 &&
         (given(q->album_title) || given(q->album_artist) || given(q->track_artist)) && !given(q->track_title) &&
         !given(q->composer);
}

namespace {

// The albums of an artist search (a track artist asked, with or without an
// album title and album artist); the matched track of each in `hits`.
quelt_error_t artist_hits(PgReads* reads, const local_query* q, const Asked (&asked)[kFields], const Asked& artist,
                          bool same, uint32_t offset, uint32_t size, HitList* hits, std::vector<int>* in_language,
                          uint32_t* total) {
  const bool titled = asked[kTitle].given;
  const bool own = asked[kArtist].given && !same;
  const std::string& sql = artist_albums_sql(titled, own);
  for (int pass = 0; pass < 2; ++pass) {
    // A page past the end shows nothing: the number found then comes from
    // the first row.
    const std::string limit = pass ? "1" : std::to_string(size), skip = pass ? "0" : std::to_string(offset);
    std::vector<const char*> values = {artist.searchable.c_str(),
                                       artist.folded.c_str(),
                                       same ? "1" : nullptr,
                                       q->language[0] ? q->language : nullptr,
                                       titled ? asked[kTitle].folded.c_str() : nullptr,
                                       limit.c_str(),
                                       skip.c_str()};
    if (titled) values.push_back(asked[kTitle].searchable.c_str());
    if (own) values.push_back(asked[kArtist].searchable.c_str());
    PgResult res;
    if (quelt_error_t rc = reads->exec(PG_ARTIST_ALBUMS + (titled ? 1u : 0u) + (own ? 2u : 0u), sql.c_str(),
                                       values.data(), static_cast<int>(values.size()), &res)) {
      return rc;
    }
    for (int i = 0; i < PQntuples(res.get()); ++i) {
      *total = static_cast<uint32_t>(strtoul(PQgetvalue(res.get(), i, 3), nullptr, 10));
      if (pass) continue;
      if (quelt_error_t rc = hits->add({strtoll(PQgetvalue(res.get(), i, 0), nullptr, 10),
                                        strtoll(PQgetvalue(res.get(), i, 1), nullptr, 10), 0, 0})) {
        return rc;
      }
      in_language->push_back(is_true(res.get(), i, 2) ? 1 : 0);
    }
    if (PQntuples(res.get()) > 0 || offset == 0) break;
  }
  return 0;
}

}  // namespace

quelt_error_t pg_search_albums(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why) {
  Asked asked[kFields];
  Asked artist;  // the track artist
  bool readable[kFields] = {true, true};
  bool artist_readable = true;
  if (quelt_error_t rc = fold_field(q->album_title, &asked[kTitle], &readable[kTitle])) return rc;
  if (quelt_error_t rc = fold_field(q->album_artist, &asked[kArtist], &readable[kArtist])) return rc;
  if (quelt_error_t rc = fold_field(q->track_artist, &artist, &artist_readable)) return rc;
  // A field given with nothing searchable in it cannot be met.
  bool impossible = artist.given && (!artist_readable || artist.searchable.empty());
  int shape = 0;
  for (int f = 0; f < kFields; ++f) {
    if (!asked[f].given) continue;
    if (!readable[f] || asked[f].searchable.empty()) impossible = true;
    shape |= 1 << f;
  }
  // The album artist asked is the track artist when their searchable
  // words are the same.
  const bool same = artist.given && asked[kArtist].given && asked[kArtist].searchable == artist.searchable;
  const uint32_t offset = local_range_offset(q);
  const uint32_t size = local_range_size(q);
  HitList hits;
  std::vector<int> in_language;
  uint32_t total = 0;
  if (!impossible && artist.given) {
    if (quelt_error_t rc = artist_hits(reads, q, asked, artist, same, offset, size, &hits, &in_language, &total)) {
      return rc;
    }
  } else if (!impossible) {
    const std::string limit = std::to_string(size), skip = std::to_string(offset);
    std::vector<const char*> values;
    for (int f = 0; f < kFields; ++f) {
      if (asked[f].given) values.push_back(asked[f].searchable.c_str());
    }
    const size_t words = values.size();
    values.push_back(asked[kTitle].given ? asked[kTitle].folded.c_str() : nullptr);
    values.push_back(q->language[0] ? q->language : nullptr);
    values.push_back(limit.c_str());
    values.push_back(skip.c_str());
    const ShapeSql& sql = shape_sql(shape);
    PgResult res;
    if (quelt_error_t rc = reads->exec(PG_ALBUM_LIST + static_cast<uint32_t>(shape) - 1, sql.list.c_str(),
                                       values.data(), static_cast<int>(values.size()), &res)) {
      return rc;
    }
    for (int i = 0; i < PQntuples(res.get()); ++i) {
      total = static_cast<uint32_t>(strtoul(PQgetvalue(res.get(), i, 2), nullptr, 10));
      if (quelt_error_t rc = hits.add({strtoll(PQgetvalue(res.get(), i, 0), nullptr, 10), 0, 0, 0})) return rc;
      in_language.push_back(is_true(res.get(), i, 1) ? 1 : 0);
    }
    if (hits.count() == 0 && offset > 0) {
      PgResult count;
      if (quelt_error_t rc = reads->exec(PG_ALBUM_COUNT + static_cast<uint32_t>(shape) - 1, sql.count.c_str(),
                                         values.data(), static_cast<int>(words), &count)) {
        return rc;
      }
      total = static_cast<uint32_t>(strtoul(PQgetvalue(count.get(), 0, 0), nullptr, 10));
    }
  }
  const bool fuzzy = total == 0 && !impossible;
  if (fuzzy) {
    // With a track artist, the catalog file forgives misspellings over
    // the album index only when the one artist asked stands for both; what
    // it then finds through the tracks' artists is not served here.
    const bool one_artist = artist.given && q->album_artist && strcmp(q->album_artist, q->track_artist) == 0;
    if (artist.given && !one_artist) {
      *why = "the PostgreSQL catalog does not forgive misspelt track artists yet; ask a service on the catalog file "
             "(trackfind-server --catalog FILE)";
      return LOCALERR_UNSUPPORTED;
    }
    HitList all;
    if (quelt_error_t rc = fuzzy_hits(reads, q, asked, &all)) return rc;
    if (artist.given && all.count() == 0) {
      *why = "the PostgreSQL catalog does not forgive misspelt track artists yet; ask a service on the catalog file "
             "(trackfind-server --catalog FILE)";
      return LOCALERR_UNSUPPORTED;
    }
    total = all.count();
    for (uint32_t i = offset; i < all.count() && i - offset < size; ++i) {
      if (quelt_error_t rc = hits.add(all[i])) return rc;
      // The rank's language bit says whether the album is in the language.
      in_language.push_back(((all[i].rank / 1000000 / 128) & 1) ? 0 : 1);
    }
  }
  const char* code = total == 0 ? LOCAL_RESULT_NONE : total == 1 && !fuzzy ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_FUZZY;
  KobRef response;
  if (quelt_error_t rc = local_answer_response("quelt_ctx_response_album", code, response.out())) return rc;
  for (uint32_t i = 0; i < hits.count(); ++i) {
    KobRef album;
    if (quelt_error_t rc = local_answer_album(reads, q, hits[i].id, hits[i].track, q->full_result, album.out())) {
      return rc;
    }
    if (q->language[0]) {
      if (quelt_error_t rc =
              local_answer_number(album.get(), "_sdkmgr_val_text_match_lang_score", in_language[i] ? 100 : 0)) {
        return rc;
      }
    }
    if (quelt_error_t rc = local_answer_attach(response.get(), "quelt_ctx_album!", album.release())) return rc;
  }
  if (quelt_error_t rc = local_answer_range(response.get(), q->range_start, hits.count(), total)) return rc;
  *out = response.release();
  return 0;
}

}  // namespace trackfind_server
