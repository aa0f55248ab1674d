// Lyric searches in the PostgreSQL catalog, answered as the catalog file
// answers them: the lyrics whose title, artist and words hold every
// quoted word asked of each (a word holding several of the index's tokens
// is held when they stand one after the other), those holding the
// fragment's words as one phrase first, shorter lyrics before longer ones,
// then the others in catalog order; without a fragment, by the file's
// bm25() over the title and artist. Every token here is the catalog
// file's index tokenizer's (pg_tokens.h), on the query as on the rows.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "answer.h"
#include "fold.h"
#include "pg_reads.h"
#include "pg_text.h"
#include "pg_terms.h"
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

}  // namespace

quelt_error_t pg_search_lyrics(PgReads* reads, const local_query* q, quelt_kob_handle* out, std::string* why) {
  if (quelt_error_t rc = pg_terms_held(reads, "lyric", why)) return rc;
  PgTokenizer* tok = reads->tokenizer();
  if (!tok || !tok->ok()) {
    *why = "this server's SQLite has no FTS5 tokenizer to read lyric fragments with; ask a service on the catalog "
           "file (trackfind-server --catalog FILE)";
    return LOCALERR_UNSUPPORTED;
  }
  const char* title = q->lyric_title && *q->lyric_title ? q->lyric_title : q->track_title;
  const char* artist = q->lyric_artist && *q->lyric_artist ? q->lyric_artist : q->track_artist;
  PgAsked fields[3];
  if (quelt_error_t rc = pg_read_field(tok, "title", title, &fields[0])) return rc;
  if (quelt_error_t rc = pg_read_field(tok, "artist", artist, &fields[1])) return rc;
  if (quelt_error_t rc = pg_read_field(tok, "body", q->lyric_fragment, &fields[2])) return rc;
  const PgAsked& body = fields[2];
  bool impossible = false;
  bool empty_word = false;
  for (const PgAsked& f : fields) {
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
      std::vector<std::string> words = pg_quoted_words(phrase.text());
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
    // Ranked as the file ranks them, by the bm25() of its lyric index.
    static const PgTermIndex kLyricIndex = {
        "lyric_terms", "lyric_id", "lyric_term_totals", {"title", "artist", "body", nullptr}, 2, PG_LYRIC_RANKED};
    if (quelt_error_t rc = pg_ranked_hits(reads, kLyricIndex, fields, offset, size, &hits, &total)) return rc;
  }
  const char* code = total == 0 ? LOCAL_RESULT_NONE : total == 1 ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_FUZZY;
  return local_answer_lyric_hits(reads, q, hits, total, code, out);
}

}  // namespace trackfind_server
