// Lyric searches in the PostgreSQL catalog, answered as the catalog file
// answers them: the lyrics whose title, artist and words hold every
// quoted word asked of each (a word holding several of the index's tokens
// is held when they stand one after the other), those holding the
// fragment's words as one phrase first, shorter lyrics before longer ones,
// then the others in catalog order; without a fragment, by the file's
// bm25() over the title and artist. Every token here is the catalog
// file's index tokenizer's (pg_tokens.h), on the query as on the rows.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "answer.h"
#include "fold.h"
#include "pg_reads.h"
#include "pg_text.h"
#include "pg_tokens.h"
#include "search.h"

namespace trackfind_server {

namespace {

// Most fragment words whose phrase is measured in tokens; a longer
// fragment's phrase holders are ordered by the characters of their words,
// as the catalog file orders them.
constexpr uint32_t kMaxRunWords = 32;

// $1 title tokens, $2 the title's words of several tokens (joined by '|',
// which no token holds), $3 and $4 the artist's, $5 and $6 the
// fragment's; $7 the phrase a holder holds (NULL: none can), $8 whether
// holders are ordered by characters rather than tokens, $9 limit, $10
// offset. Rows: lyric id and the number found.
const char* const kLyricsSql =
    "WITH m AS (SELECT x.lyric_id AS id,"
    " ($7::text IS NOT NULL AND strpos(' ' || x.body || ' ', ' ' || $7 || ' ') > 0) AS held,"
    " CASE WHEN $8::boolean THEN char_length(l.body) ELSE cardinality(x.body_tokens) END AS size"
    " FROM lyric_terms x JOIN lyric_text l ON l.lyric_id = x.lyric_id"
    " WHERE x.body_tokens @> string_to_array($5, ' ')"
    " AND ($1::text IS NULL OR x.title_tokens @> string_to_array($1, ' '))"
    " AND ($3::text IS NULL OR x.artist_tokens @> string_to_array($3, ' '))"
    " AND ($2::text IS NULL OR NOT EXISTS (SELECT 1 FROM unnest(string_to_array($2, '|')) p"
    "  WHERE strpos(' ' || x.title || ' ', ' ' || p || ' ') = 0))"
    " AND ($4::text IS NULL OR NOT EXISTS (SELECT 1 FROM unnest(string_to_array($4, '|')) p"
    "  WHERE strpos(' ' || x.artist || ' ', ' ' || p || ' ') = 0))"
    " AND ($6::text IS NULL OR NOT EXISTS (SELECT 1 FROM unnest(string_to_array($6, '|')) p"
    "  WHERE strpos(' ' || x.body || ' ', ' ' || p || ' ') = 0)))"
    " SELECT id, count(*) OVER () FROM m ORDER BY held DESC, CASE WHEN held THEN size END, id"
    " LIMIT $9 OFFSET $10";

// The quoted words of an expression of local_fts_append or
// local_fts_phrase, an inner quote written twice.
std::vector<std::string> quoted_words(const char* expr) {
  std::vector<std::string> out;
  for (const char* p = expr; p && (p = strchr(p, '"')) != nullptr;) {
    ++p;
    std::string word;
    while (*p && !(p[0] == '"' && p[1] != '"')) {
      if (p[0] == '"') ++p;
      word.push_back(*p++);
    }
    if (!*p) break;
    ++p;
    out.push_back(std::move(word));
  }
  return out;
}

// One field asked: every token of its quoted words, its words of several
// tokens, the phrase its words make, and whether a word of it has none.
struct Asked {
  bool given = false;
  bool impossible = false;
  bool empty_word = false;
  uint32_t words = 0;
  std::string tokens;   // space-separated
  std::string several;  // '|'-separated
  std::string run;      // the words' tokens in order, space-separated
  std::vector<std::vector<std::string>> phrases;  // each word with tokens, as its tokens
};

quelt_error_t read_field(PgTokenizer* tok, const char* column, const char* text, Asked* out) {
  if (!text || !*text) return 0;
  out->given = true;
  TextBuf expr;
  if (quelt_error_t rc = local_fts_append(&expr, column, text, &out->words)) return rc;
  if (out->words == 0) {
    out->impossible = true;
    return 0;
  }
  bool any = false;
  for (const std::string& word : quoted_words(expr.text())) {
    std::string joined;
    std::vector<std::string> parts;
    if (!tok->tokens(word.c_str(), &parts)) return LOCALERR_SYSTEM;
    if (parts.empty()) {
      // The index drops a word without tokens from the words beside it.
      out->empty_word = true;
      continue;
    }
    any = true;
    out->phrases.push_back(parts);
    for (const std::string& t : parts) {
      if (!joined.empty()) joined.push_back(' ');
      joined += t;
      if (!out->tokens.empty()) out->tokens.push_back(' ');
      out->tokens += t;
    }
    if (parts.size() > 1) {
      if (!out->several.empty()) out->several.push_back('|');
      out->several += joined;
    }
    if (!out->run.empty()) out->run.push_back(' ');
    out->run += joined;
  }
  // A field whose every word lacks tokens is held by nothing.
  if (!any) out->impossible = true;
  return 0;
}

// The lyrics by title and artist alone (`shape`: bit 0 title, bit 1
// artist), with the title's and the artist's tokens and words of several
// tokens as kLyricsSql takes them: id, title tokens, artist tokens and the
// number of tokens of the whole lyric.
const std::string& named_sql(int shape) {
  static const std::array<std::string, 3> kSql = [] {
    std::array<std::string, 3> out;
    for (int v = 1; v <= 3; ++v) {
      std::string sql =
          "SELECT x.lyric_id, x.title, x.artist,"
          " cardinality(x.title_tokens) + cardinality(x.artist_tokens) + cardinality(x.body_tokens)"
          " FROM lyric_terms x WHERE true";
      if (v & 1) {
        sql += " AND x.title_tokens @> string_to_array($1, ' ') AND ($2::text IS NULL OR NOT EXISTS (SELECT 1 FROM"
               " unnest(string_to_array($2, '|')) p WHERE strpos(' ' || x.title || ' ', ' ' || p || ' ') = 0))";
      }
      if (v & 2) {
        sql += " AND x.artist_tokens @> string_to_array($3, ' ') AND ($4::text IS NULL OR NOT EXISTS (SELECT 1 FROM"
               " unnest(string_to_array($4, '|')) p WHERE strpos(' ' || x.artist || ' ', ' ' || p || ' ') = 0))";
      }
      // Unused parameters still have their place.
      if (!(v & 1)) sql += " AND $1::text IS NULL AND $2::text IS NULL";
      if (!(v & 2)) sql += " AND $3::text IS NULL AND $4::text IS NULL";
      out[v - 1] = sql;
    }
    return out;
  }();
  return kSql[static_cast<size_t>(shape - 1)];
}

// The rows of the lyrics whose title (`column` 0) or artist (1) holds a
// phrase of tokens `joined`.
const char* const kPhraseRowsSql[2] = {
    "SELECT count(*) FROM lyric_terms WHERE title_tokens @> string_to_array($1, ' ')"
    " AND strpos(' ' || title || ' ', ' ' || $1 || ' ') > 0",
    "SELECT count(*) FROM lyric_terms WHERE artist_tokens @> string_to_array($1, ' ')"
    " AND strpos(' ' || artist || ' ', ' ' || $1 || ' ') > 0",
};

// The places where `phrase` starts in the space-separated `tokens`.
int64_t instances(const char* tokens, const std::vector<std::string>& phrase) {
  std::vector<std::string> all;
  local_each_word(tokens, [&](const char* w, size_t n) { all.emplace_back(w, n); });
  int64_t found = 0;
  for (size_t i = 0; i + phrase.size() <= all.size(); ++i) {
    bool at = true;
    for (size_t k = 0; k < phrase.size() && at; ++k) at = all[i + k] == phrase[k];
    if (at) ++found;
  }
  return found;
}

// The lyrics by title and artist alone, ranked as the catalog file ranks
// them: by the bm25() of its index (every phrase weighed by how few lyrics
// hold it in its column, and by how often the lyric holds it there against
// the lyric's length), computed from the same counts in the same order so
// that it gives the same numbers, then catalog order.
quelt_error_t named_hits(PgReads* reads, const Asked (&fields)[3], uint32_t offset, uint32_t size, HitList* hits,
                         uint32_t* total) {
  PgResult totals;
  if (quelt_error_t rc = reads->exec(PG_LYRIC_TOTALS, "SELECT rows, tokens FROM lyric_term_totals", nullptr, 0,
                                     &totals)) {
    return rc;
  }
  if (PQntuples(totals.get()) != 1) return 0;  // no lyric imported
  const int64_t rows = strtoll(PQgetvalue(totals.get(), 0, 0), nullptr, 10);
  const int64_t tokens = strtoll(PQgetvalue(totals.get(), 0, 1), nullptr, 10);
  if (rows <= 0) return 0;
  struct Phrase {
    int column;
    const std::vector<std::string>* tokens;
    double idf;
  };
  std::vector<Phrase> phrases;
  for (int f = 0; f < 2; ++f) {
    for (const auto& p : fields[f].phrases) {
      std::string joined;
      for (const std::string& t : p) joined += (joined.empty() ? "" : " ") + t;
      const char* values[] = {joined.c_str()};
      PgResult res;
      if (quelt_error_t rc =
              reads->exec(PG_LYRIC_PHRASE_ROWS + static_cast<uint32_t>(f), kPhraseRowsSql[f], values, 1, &res)) {
        return rc;
      }
      const int64_t held = strtoll(PQgetvalue(res.get(), 0, 0), nullptr, 10);
      double idf = log((rows - held + 0.5) / (held + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      phrases.push_back({f, &p, idf});
    }
  }
  const double avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  const int shape = (fields[0].given ? 1 : 0) | (fields[1].given ? 2 : 0);
  auto or_null = [](const std::string& s) -> const char* { return s.empty() ? nullptr : s.c_str(); };
  const char* values[] = {fields[0].given ? fields[0].tokens.c_str() : nullptr, or_null(fields[0].several),
                          fields[1].given ? fields[1].tokens.c_str() : nullptr, or_null(fields[1].several)};
  PgResult res;
  if (quelt_error_t rc = reads->exec(PG_LYRIC_NAMED + static_cast<uint32_t>(shape) - 1, named_sql(shape).c_str(),
                                     values, 4, &res)) {
    return rc;
  }
  struct Scored {
    double rank;
    int64_t id;
  };
  std::vector<Scored> scored;
  const double k1 = 1.2, b = 0.75;
  for (int i = 0; i < PQntuples(res.get()); ++i) {
    const double D = static_cast<double>(strtoll(PQgetvalue(res.get(), i, 3), nullptr, 10));
    double score = 0.0;
    for (const Phrase& p : phrases) {
      const double freq = static_cast<double>(instances(PQgetvalue(res.get(), i, 1 + p.column), *p.tokens));
      score += p.idf * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
    }
    scored.push_back({-1.0 * score, strtoll(PQgetvalue(res.get(), i, 0), nullptr, 10)});
  }
  std::sort(scored.begin(), scored.end(),
            [](const Scored& x, const Scored& y) { return x.rank < y.rank || (x.rank == y.rank && x.id < y.id); });
  *total = static_cast<uint32_t>(scored.size());
  for (size_t i = offset; i < scored.size() && hits->count() < size; ++i) {
    if (quelt_error_t rc = hits->add({scored[i].id, 0, 0, 0})) return rc;
  }
  return 0;
}

}  // namespace

quelt_error_t pg_search_lyrics(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why) {
  {
    PgResult version;
    if (quelt_error_t rc =
            reads->exec(PG_SCHEMA_VERSION, "SELECT max(version) FROM trackfind_schema", nullptr, 0, &version)) {
      return rc;
    }
    if (PQntuples(version.get()) != 1 || PQgetisnull(version.get(), 0, 0) ||
        atoi(PQgetvalue(version.get(), 0, 0)) < kPgLyricsVersion) {
      *why = "the PostgreSQL catalog was imported by an older trackfind-server and holds no lyric tokens; import "
             "the catalog again into a new database (trackfind-server import --postgres CONNINFO FILE), or ask a "
             "service on the catalog file (trackfind-server --catalog FILE)";
      return LOCALERR_UNSUPPORTED;
    }
  }
  PgOwnTokenizer own;
  PgTokenizer* tok = own.get();
  if (!tok || !tok->ok()) {
    *why = "this server's SQLite has no FTS5 tokenizer to read lyric fragments with; ask a service on the catalog "
           "file (trackfind-server --catalog FILE)";
    return LOCALERR_UNSUPPORTED;
  }
  const char* title = q->lyric_title && *q->lyric_title ? q->lyric_title : q->track_title;
  const char* artist = q->lyric_artist && *q->lyric_artist ? q->lyric_artist : q->track_artist;
  Asked fields[3];
  if (quelt_error_t rc = read_field(tok, "title", title, &fields[0])) return rc;
  if (quelt_error_t rc = read_field(tok, "artist", artist, &fields[1])) return rc;
  if (quelt_error_t rc = read_field(tok, "body", q->lyric_fragment, &fields[2])) return rc;
  const Asked& body = fields[2];
  bool impossible = false;
  bool empty_word = false;
  for (const Asked& f : fields) {
    impossible = impossible || f.impossible;
    empty_word = empty_word || f.empty_word;
  }
  const uint32_t offset = local_range_offset(q);
  const uint32_t size = local_range_size(q);
  HitList hits;
  uint32_t total = 0;
  if (!impossible && body.given) {
    // The phrase a holder holds: up to kMaxRunWords words, the words'
    // tokens one after the other, and none at all when a word asked of any
    // field has no token (the index then numbers the phrases past it);
    // beyond, the fragment's words read as one phrase.
    std::string run;
    bool by_chars = false;
    if (body.words <= kMaxRunWords) {
      if (!empty_word) run = body.run;
    } else {
      by_chars = true;
      TextBuf phrase;
      if (quelt_error_t rc = local_fts_phrase(&phrase, "body", q->lyric_fragment)) return rc;
      std::vector<std::string> words = quoted_words(phrase.text());
      if (!words.empty() && !tok->joined(words.front().c_str(), &run)) return LOCALERR_SYSTEM;
    }
    auto or_null = [](const std::string& s) -> const char* { return s.empty() ? nullptr : s.c_str(); };
    for (int pass = 0; pass < 2; ++pass) {
      // A page past the end shows nothing: the number found then comes
      // from the first row.
      const std::string limit = pass ? "1" : std::to_string(size), skip = pass ? "0" : std::to_string(offset);
      const char* values[] = {fields[0].given ? fields[0].tokens.c_str() : nullptr,
                              or_null(fields[0].several),
                              fields[1].given ? fields[1].tokens.c_str() : nullptr,
                              or_null(fields[1].several),
                              body.tokens.c_str(),
                              or_null(body.several),
                              or_null(run),
                              by_chars ? "true" : "false",
                              limit.c_str(),
                              skip.c_str()};
      PgResult res;
      if (quelt_error_t rc = reads->exec(PG_LYRICS, kLyricsSql, values, 10, &res)) return rc;
      for (int i = 0; i < PQntuples(res.get()); ++i) {
        total = static_cast<uint32_t>(strtoul(PQgetvalue(res.get(), i, 1), nullptr, 10));
        if (pass) continue;
        if (quelt_error_t rc = hits.add({strtoll(PQgetvalue(res.get(), i, 0), nullptr, 10), 0, 0, 0})) return rc;
      }
      if (PQntuples(res.get()) > 0 || offset == 0) break;
    }
  } else if (!impossible && (fields[0].given || fields[1].given)) {
    if (quelt_error_t rc = named_hits(reads, fields, offset, size, &hits, &total)) return rc;
  }
  const char* code = total == 0 ? LOCAL_RESULT_NONE : total == 1 ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_FUZZY;
  KobRef response;
  if (quelt_error_t rc = local_answer_response("quelt_ctx_response_lyric", code, response.out())) return rc;
  for (uint32_t i = 0; i < hits.count(); ++i) {
    KobRef lyric;
    if (quelt_error_t rc = local_answer_lyric(reads, q, hits[i].id, lyric.out())) return rc;
    if (quelt_error_t rc = local_answer_attach(response.get(), "quelt_ctx_lyric!", lyric.release())) return rc;
  }
  if (quelt_error_t rc = local_answer_range(response.get(), q->range_start, hits.count(), total)) return rc;
  *out = response.release();
  return 0;
}

}  // namespace trackfind_server
