// Album searches by title in the PostgreSQL catalog: the albums whose
// folded title words hold every folded word of the query, ranked as the
// catalog file ranks them; when none does, the titles that forgive
// misspellings, found through the trigrams of the catalog's title words
// and scored as the catalog file scores its forgiving answers.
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

// The albums holding every word of $1 (space-separated folded words), best
// first: the whole folded title equal to $2, then the preferred language
// $3 (NULL: none), then fewer title words, then catalog order; each row
// with whether the album is in that language and the number found.
const char* const kTitleListSql =
    "SELECT a.id, a.language = $3, count(*) OVER () FROM album_text t JOIN album a ON a.id = t.album_id"
    " WHERE t.title_words @> string_to_array($1, ' ')"
    " ORDER BY (a.title_folded = $2) DESC, (a.language = $3) DESC NULLS LAST,"
    " length(a.title_folded) - length(replace(a.title_folded, ' ', '')), a.id LIMIT $4 OFFSET $5";
const char* const kTitleCountSql =
    "SELECT count(*) FROM album_text WHERE title_words @> string_to_array($1, ' ')";
// The catalog's title words like $1 by their trigrams, likest first.
const char* const kVariantsSql =
    "SELECT word FROM album_word WHERE word % $1 ORDER BY similarity(word, $1) DESC, word LIMIT 24";
// The albums holding, for each of the first N groups of words $1 .. $N,
// one word of the group, in catalog order, with their indexed title words
// and official folded title; $(N+1) is the preferred language. One
// statement per N, its text made of placeholders only.
constexpr int kMaxGroups = 8;
const char* word_albums_sql(int groups) {
  static const std::array<std::string, kMaxGroups + 1> kSql = [] {
    std::array<std::string, kMaxGroups + 1> out;
    for (int n = 1; n <= kMaxGroups; ++n) {
      std::string sql =
          "SELECT t.album_id, t.title, a.title_folded, a.language = $" + std::to_string(n + 1) +
          " FROM album_text t JOIN album a ON a.id = t.album_id WHERE ";
      for (int i = 1; i <= n; ++i) {
        if (i > 1) sql += " AND ";
        sql += "t.title_words && string_to_array($" + std::to_string(i) + ", ' ')";
      }
      sql += " ORDER BY t.album_id LIMIT 800";
      out[n] = sql;
    }
    return out;
  }();
  return kSql[groups].c_str();
}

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

// The misspelling-forgiving albums for the folded title `folded`, ranked
// best first (score, then the preferred language, then closeness to the
// whole title, then catalog order).
quelt_error_t fuzzy_title_hits(PgReads* reads, const local_query* q, const std::string& folded, HitList* hits) {
  std::vector<std::string> words;
  local_each_word(folded.c_str(), [&](const char* w, size_t n) { words.emplace_back(w, n); });
  // Each searchable word stands for the catalog words like it; a word
  // like none is left out, since no album could hold it.
  std::vector<std::vector<std::string>> variants;
  for (const std::string& w : words) {
    if (!searchable(w.data(), w.size())) continue;
    PgResult res;
    const char* values[] = {w.c_str()};
    if (quelt_error_t rc = reads->exec(PG_WORD_VARIANTS, kVariantsSql, values, 1, &res)) return rc;
    std::vector<std::string> group;
    for (int i = 0; i < PQntuples(res.get()); ++i) {
      group.emplace_back(PQgetvalue(res.get(), i, 0));
    }
    if (!group.empty()) variants.push_back(std::move(group));
  }
  if (variants.empty()) return 0;
  // The first kMaxGroups groups narrow the albums in the database; every
  // group is checked on the rows.
  std::vector<std::string> joined;
  for (const auto& group : variants) {
    std::string text;
    for (const std::string& v : group) {
      if (!text.empty()) text.push_back(' ');
      text += v;
    }
    joined.push_back(std::move(text));
  }
  const int groups = static_cast<int>(joined.size() < kMaxGroups ? joined.size() : kMaxGroups);
  std::vector<const char*> values;
  for (int i = 0; i < groups; ++i) values.push_back(joined[static_cast<size_t>(i)].c_str());
  values.push_back(q->language[0] ? q->language : nullptr);
  PgResult res;
  if (quelt_error_t rc = reads->exec(PG_WORD_ALBUMS + static_cast<uint32_t>(groups) - 1, word_albums_sql(groups),
                                     values.data(), groups + 1, &res)) {
    return rc;
  }
  HitList kept;
  for (int i = 0; i < PQntuples(res.get()); ++i) {
    const char* indexed = PQgetvalue(res.get(), i, 1);
    // Every word must be met by one of its variants.
    bool all = true;
    for (const auto& group : variants) {
      bool met = false;
      local_each_word(indexed, [&](const char* w, size_t n) {
        for (const std::string& v : group) met = met || (v.size() == n && v.compare(0, n, w, n) == 0);
      });
      all = all && met;
    }
    if (!all) continue;
    uint32_t sum = 0;
    for (const std::string& w : words) sum += best_word(w, indexed);
    const uint32_t score = words.empty() ? 0 : sum / static_cast<uint32_t>(words.size());
    if (score < LOCAL_FUZZY_MIN_SCORE) continue;
    uint32_t close = 0;
    corx_text_similarity(folded.c_str(), PQgetvalue(res.get(), i, 2), 1, &close, nullptr, nullptr);
    const bool other_language = q->language[0] && !is_true(res.get(), i, 3);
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

}  // namespace

bool pg_serves_text(const local_query* q) {
  auto given = [](const char* t) { return t && *t; };
  return strcmp(q->type, "quelt_lookup_type_album") == 0 && given(q->album_title) && !given(q->album_artist) &&
         !given(q->track_title) && !given(q->track_artist) && !given(q->composer);
}

quelt_error_t pg_search_album_title(PgReads* reads, const local_query* q, quelt_kob_handle* out) {
  char* raw = nullptr;
  if (quelt_error_t rc = local_fold(q->album_title, &raw)) {
    // A title that is not UTF-8 holds nothing a catalog word could match.
    if (rc == LOCALERR_NO_MEMORY) return rc;
    return local_search_none(q, out);
  }
  HostBuffer<char> folded_title(raw);
  std::string folded = folded_title.get();
  std::string asked;
  local_each_word(folded.c_str(), [&](const char* w, size_t n) {
    if (!searchable(w, n)) return;
    if (!asked.empty()) asked.push_back(' ');
    asked.append(w, n);
  });
  const uint32_t offset = local_range_offset(q);
  const uint32_t size = local_range_size(q);
  HitList hits;
  std::vector<int> in_language;
  uint32_t total = 0;
  if (!asked.empty()) {
    const std::string limit = std::to_string(size), skip = std::to_string(offset);
    const char* values[] = {asked.c_str(), folded.c_str(), q->language[0] ? q->language : nullptr, limit.c_str(),
                            skip.c_str()};
    PgResult res;
    if (quelt_error_t rc = reads->exec(PG_ALBUM_TITLE_LIST, kTitleListSql, values, 5, &res)) return rc;
    for (int i = 0; i < PQntuples(res.get()); ++i) {
      total = static_cast<uint32_t>(strtoul(PQgetvalue(res.get(), i, 2), nullptr, 10));
      if (quelt_error_t rc = hits.add({strtoll(PQgetvalue(res.get(), i, 0), nullptr, 10), 0, 0, 0})) return rc;
      in_language.push_back(is_true(res.get(), i, 1) ? 1 : 0);
    }
    if (hits.count() == 0 && offset > 0) {
      PgResult count;
      if (quelt_error_t rc = reads->exec(PG_ALBUM_TITLE_COUNT, kTitleCountSql, values, 1, &count)) return rc;
      total = static_cast<uint32_t>(strtoul(PQgetvalue(count.get(), 0, 0), nullptr, 10));
    }
  }
  const bool fuzzy = total == 0 && !asked.empty();
  if (fuzzy) {
    HitList all;
    if (quelt_error_t rc = fuzzy_title_hits(reads, q, folded, &all)) return rc;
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
    if (quelt_error_t rc = local_answer_album(reads, q, hits[i].id, 0, q->full_result, album.out())) return rc;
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
