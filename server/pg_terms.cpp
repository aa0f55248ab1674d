// Searches over the index tokens in PostgreSQL: query fields read as the
// catalog file's index reads them, and its bm25() ranking.
#include "pg_terms.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "fold.h"

namespace trackfind_server {

// The quoted words of an expression of local_fts_append or
// local_fts_phrase, an inner quote written twice.
std::vector<std::string> pg_quoted_words(const char* expr) {
  std::vector<std::string> out;
  // Text outside the quotes, such as a column name before them, is skipped. A null expression
  // gives an empty list.
  for (const char* p = expr; p && (p = strchr(p, '"')) != nullptr;) {
    ++p;
    std::string word;
    // A quote ends the word only when no second quote follows. A doubled one is stepped over once
    // and kept once, so "a""b" in quotes reads as a"b.
    while (*p && !(p[0] == '"' && p[1] != '"')) {
      if (p[0] == '"') ++p;
      word.push_back(*p++);
    }
    // The text ended before a closing quote, so the unfinished word is dropped.
    if (!*p) break;
    ++p;
    out.push_back(std::move(word));
  }
  return out;
}

namespace {

// The places where `phrase` starts in the space-separated `tokens`.
int64_t instances(const char* tokens, const std::vector<std::string>& phrase) {
  std::vector<std::string> all;
  local_each_word(tokens, [&](const char* w, size_t n) { all.emplace_back(w, n); });
  int64_t found = 0;
  // Adding to i, rather than subtracting the phrase's length from the unsigned size, keeps a
  // phrase longer than the text from wrapping around. Overlapping places count: the phrase "a a"
  // starts twice in "a a a".
  for (size_t i = 0; i + phrase.size() <= all.size(); ++i) {
    bool at = true;
    for (size_t k = 0; k < phrase.size() && at; ++k) at = all[i + k] == phrase[k];
    if (at) ++found;
  }
  return found;
}

}  // namespace

quelt_error_t pg_read_field(PgTokenizer* tok, const char* column, const char* text, PgAsked* out) {
  if (!text || !*text) return 0;
  out->given = true;
  TextBuf expr;
  if (quelt_error_t rc = local_fts_append(&expr, column, text, &out->words)) return rc;
  // Text was given but held no words. The field stays given and is marked impossible, so that
  // callers find nothing instead of searching as if it had not been asked.
  if (out->words == 0) {
    out->impossible = true;
    return 0;
  }
  bool any = false;
  for (const std::string& word : pg_quoted_words(expr.text())) {
    std::string joined;
    std::vector<std::string> parts;
    if (!tok->tokens(word.c_str(), &parts)) return LOCALERR_SYSTEM;
    if (parts.empty()) {
      // The index drops a word without tokens from the words beside it.
      out->empty_word = true;
      continue;
    }
    any = true;
    // Kept word by word because the ranking weighs and counts each word as a phrase of its own.
    out->phrases.push_back(parts);
    for (const std::string& t : parts) {
      if (!joined.empty()) joined.push_back(' ');
      joined += t;
      if (!out->tokens.empty()) out->tokens.push_back(' ');
      out->tokens += t;
    }
    // Array containment ignores order and distance, so a word of several tokens also needs a check
    // on the joined text. A word read as "ac" and "dc" adds "ac dc" here, while a word of one
    // token is settled by containment alone.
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

quelt_error_t pg_terms_held(PgReads* reads, const char* kind, std::string* why) {
  int version = 0;
  if (quelt_error_t rc = reads->schema_version(&version)) return rc;
  // A catalog with no version stamped reads as 0 and is judged by the same comparison.
  if (version >= kPgTermsVersion) return 0;
  *why = std::string("the PostgreSQL catalog was imported by an older trackfind-server and holds no index tokens for ") +
         kind + " lookups; import the catalog again into a new database (trackfind-server import --postgres CONNINFO "
         "FILE), or ask a service on the catalog file (trackfind-server --catalog FILE)";
  return LOCALERR_UNSUPPORTED;
}

quelt_error_t pg_ranked_hits(PgReads* reads, const PgTermIndex& index, const PgAsked* fields, uint32_t offset,
                             uint32_t size, HitList* hits, uint32_t* total) {
  const int searched = index.searched;
  std::string totals_sql = "SELECT rows, tokens FROM ";
  totals_sql += index.totals;
  PgResult totals;
  if (quelt_error_t rc = reads->exec(index.slot, totals_sql.c_str(), nullptr, 0, &totals)) return rc;
  if (PQntuples(totals.get()) != 1) return 0;  // nothing imported
  const int64_t rows = strtoll(PQgetvalue(totals.get(), 0, 0), nullptr, 10);
  const int64_t tokens = strtoll(PQgetvalue(totals.get(), 0, 1), nullptr, 10);
  // Past this point rows is a divisor for the average length.
  if (rows <= 0) return 0;
  struct Phrase {
    int column;
    const std::vector<std::string>* tokens;
    double idf;
  };
  std::vector<Phrase> phrases;
  for (int f = 0; f < searched; ++f) {
    const std::string column = index.columns[f];
    // The rows holding a phrase of tokens $1 in the column.
    const std::string sql = "SELECT count(*) FROM " + std::string(index.table) + " WHERE " + column +
                            "_tokens @> string_to_array($1, ' ') AND strpos(' ' || " + column +
                            " || ' ', ' ' || $1 || ' ') > 0";
    // Counted over the whole table, not only over rows that meet the other fields, since the
    // weight depends on how rare the phrase is in the catalog.
    for (const auto& p : fields[f].phrases) {
      std::string joined;
      for (const std::string& t : p) joined += (joined.empty() ? "" : " ") + t;
      const char* values[] = {joined.c_str()};
      PgResult res;
      if (quelt_error_t rc = reads->exec(index.slot + 1 + static_cast<uint32_t>(f), sql.c_str(), values, 1, &res)) {
        return rc;
      }
      const int64_t held = strtoll(PQgetvalue(res.get(), 0, 0), nullptr, 10);
      // Rare phrases weigh more: held by 10 of 1000 rows gives log(990.5 / 10.5), about 4.55. One
      // held by 6 of 10 gives log(4.5 / 6.5), which is negative, and is raised to 1e-6 so that a
      // match never lowers a score.
      double idf = log((rows - held + 0.5) / (held + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      // The address points into the caller's fields, which must stay unchanged until scoring ends;
      // p has to remain a reference for this to hold.
      phrases.push_back({f, &p, idf});
    }
  }
  const double avgdl = static_cast<double>(tokens) / static_cast<double>(rows);
  // The rows holding every field asked: key, the searched columns' tokens,
  // the row's number of tokens; the unasked fields' parameters still have
  // their places.
  int shape = 0;
  std::string sql = "SELECT x." + std::string(index.key);
  std::string length;
  // The length takes in every column, searched or not, so a lyric's body counts towards it even
  // when only title and artist are searched.
  for (int c = 0; index.columns[c]; ++c) {
    if (c < searched) sql += std::string(", x.") + index.columns[c];
    length += std::string(c ? " + " : "") + "cardinality(x." + index.columns[c] + "_tokens)";
  }
  sql += ", " + length + " FROM " + index.table + " x WHERE true";
  std::vector<const char*> values;
  auto or_null = [](const std::string& t) -> const char* { return t.empty() ? nullptr : t.c_str(); };
  for (int f = 0; f < searched; ++f) {
    const std::string column = index.columns[f];
    // Each field owns two fixed numbers: $1 and $2 for the first, $3 and $4 for the second.
    const std::string tokens_param = "$" + std::to_string(2 * f + 1), several_param = "$" + std::to_string(2 * f + 2);
    if (fields[f].given) {
      shape |= 1 << f;
      sql += " AND x." + column + "_tokens @> string_to_array(" + tokens_param + ", ' ') AND (" + several_param +
             "::text IS NULL OR NOT EXISTS (SELECT 1 FROM unnest(string_to_array(" + several_param +
             ", '|')) p WHERE strpos(' ' || x." + column + " || ' ', ' ' || p || ' ') = 0))";
      values.push_back(fields[f].tokens.c_str());
      values.push_back(or_null(fields[f].several));
    } else {
      // Both values are bound as NULL, so this is true for every row. Naming the parameters with a
      // cast also gives PostgreSQL a type for them.
      sql += " AND " + tokens_param + "::text IS NULL AND " + several_param + "::text IS NULL";
      values.push_back(nullptr);
      values.push_back(nullptr);
    }
  }
  // With no field asked the statement would select the whole table.
  if (shape == 0) return 0;
  PgResult res;
  // The statement's text depends on which fields are given, so each combination has its own slot.
  // With two searched columns, the totals take slot + 0, the phrase counts + 1 and + 2, and shapes
  // 1 to 3 take + 3 to + 5.
  if (quelt_error_t rc = reads->exec(index.slot + 1 + static_cast<uint32_t>(searched) + static_cast<uint32_t>(shape) - 1,
                                     sql.c_str(), values.data(), static_cast<int>(values.size()), &res)) {
    return rc;
  }
  struct Scored {
    double rank;
    int64_t id;
  };
  std::vector<Scored> scored;
  const double k1 = 1.2, b = 0.75;
  for (int i = 0; i < PQntuples(res.get()); ++i) {
    const double D = static_cast<double>(strtoll(PQgetvalue(res.get(), i, 1 + searched), nullptr, 10));
    double score = 0.0;
    for (const Phrase& p : phrases) {
      const double freq = static_cast<double>(instances(PQgetvalue(res.get(), i, 1 + p.column), *p.tokens));
      // One occurrence in a row of average length gives 2.2 / 2.2, so the phrase adds exactly its
      // idf. In a row twice that long it gives 2.2 / 3.1, about 0.71 of it.
      score += p.idf * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl)));
    }
    // Negated so that the best row has the lowest rank and sorts first.
    scored.push_back({-1.0 * score, strtoll(PQgetvalue(res.get(), i, 0), nullptr, 10)});
  }
  // Breaking ties by id gives a fixed order, so successive pages neither repeat nor miss a row
  // while the catalog is unchanged.
  std::sort(scored.begin(), scored.end(),
            [](const Scored& x, const Scored& y) { return x.rank < y.rank || (x.rank == y.rank && x.id < y.id); });
  *total = static_cast<uint32_t>(scored.size());
  // The total is set before the page is cut, so an offset past the end adds no hits but still
  // reports the number found. The limit counts what hits already holds, so it should arrive empty.
  for (size_t i = offset; i < scored.size() && hits->count() < size; ++i) {
    if (quelt_error_t rc = hits->add({scored[i].id, 0, 0, 0})) return rc;
  }
  return 0;
}

}  // namespace trackfind_server
