// local_search_lyrics: lyrics by artist, title and a fragment of the words.
#include "answer.h"
#include "catalog.h"
#include "fold.h"
#include "posting.h"
#include "search.h"

namespace {

// Column of the lyric index that holds the words.
constexpr int kBodyColumn = 2;
// Most fragment words the one-pass search follows at once.
constexpr int kMaxRunWords = 32;

// local_phrase_run(lyric_fts, first, count): the number of tokens of the
// row's body when the match's phrases first .. first + count - 1 stand one
// right after the other in the body, in that order; else -1. Every
// phrase's instances are walked once, in order, so the cost follows the
// row's instances whatever the words.
void phrase_run(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_error(ctx, "local_phrase_run takes the first phrase and the number of phrases", -1);
    return;
  }
  const int first = sqlite3_value_int(argv[0]);
  const int count = sqlite3_value_int(argv[1]);
  if (first < 0 || count < 1 || count > kMaxRunWords || first + count > api->xPhraseCount(fts)) {
    sqlite3_result_int(ctx, -1);
    return;
  }
  // One iterator per phrase, each at its current instance (column -1: no
  // more), only ever moved forward: the starts tried grow.
  Fts5PhraseIter iter[kMaxRunWords];
  int column[kMaxRunWords];
  int offset[kMaxRunWords];
  int size[kMaxRunWords];
  for (int j = 0; j < count; ++j) {
    size[j] = api->xPhraseSize(fts, first + j);
    if (api->xPhraseFirst(fts, first + j, &iter[j], &column[j], &offset[j]) != SQLITE_OK) {
      sqlite3_result_int(ctx, -1);
      return;
    }
  }
  for (; column[0] >= 0; api->xPhraseNext(fts, &iter[0], &column[0], &offset[0])) {
    if (column[0] != kBodyColumn) continue;
    int at = offset[0] + size[0];
    bool run = true;
    for (int j = 1; j < count && run; ++j) {
      while (column[j] >= 0 && (column[j] < kBodyColumn || (column[j] == kBodyColumn && offset[j] < at))) {
        api->xPhraseNext(fts, &iter[j], &column[j], &offset[j]);
      }
      run = column[j] == kBodyColumn && offset[j] == at;
      at += size[j];
    }
    if (run) {
      int tokens = 0;
      if (api->xColumnSize(fts, kBodyColumn, &tokens) != SQLITE_OK) tokens = 0;
      sqlite3_result_int(ctx, tokens);
      return;
    }
  }
  sqlite3_result_int(ctx, -1);
}

// Lyrics holding the fragment's words as one phrase, from one pass over the
// lyrics holding its words: `first` is the number of title and artist
// words before them in `expr`, `count` the fragment's. Fills the page as
// local_search_lyrics says and counts every lyric found. *done is false
// when the connection lacks the function (the caller then runs the two
// passes).
quelt_error_t one_pass_hits(StmtCache* db, const char* expr, uint32_t first, uint32_t count, uint32_t offset,
                            uint32_t size, HitList* hits, uint32_t* total, bool* done) {
  *done = false;
  if (count == 0 || count > static_cast<uint32_t>(kMaxRunWords)) return 0;
  Stmt all = db->get("SELECT rowid, local_phrase_run(lyric_fts, ?2, ?3) FROM lyric_fts WHERE lyric_fts MATCH ?1");
  if (!all.ok()) return 0;
  all.text(1, expr);
  all.integer(2, first);
  all.integer(3, count);
  // Every holder (few hold a phrase), and the others needed for the page
  // in catalog order, however many holders there turn out to be.
  HitList holders, others;
  uint32_t found = 0;
  const uint64_t wanted = static_cast<uint64_t>(offset) + size;
  int rc;
  while ((rc = all.step()) == SQLITE_ROW) {
    ++found;
    const int64_t id = all.column_int(0);
    const int64_t tokens = all.column_int(1);
    if (tokens >= 0) {
      if (quelt_error_t e = holders.add({id, 0, 0, tokens})) return e;
    } else if (others.count() < wanted) {
      if (quelt_error_t e = others.add({id, 0, 0, 0})) return e;
    }
  }
  if (quelt_error_t e = local_sqlite_result(rc)) return e;
  holders.sort();
  for (uint32_t i = offset; i < holders.count() && hits->count() < size; ++i) {
    if (quelt_error_t e = hits->add(holders[i])) return e;
  }
  const uint32_t skip = offset > holders.count() ? offset - holders.count() : 0;
  for (uint32_t i = skip; i < others.count() && hits->count() < size; ++i) {
    if (quelt_error_t e = hits->add(others[i])) return e;
  }
  *total = found;
  *done = true;
  return 0;
}

// Most phrase candidates the posting search checks one by one.
constexpr uint32_t kMaxPhraseCandidates = 2048;
// Up to this many lyrics holding every word are checked without the pairs.
constexpr uint32_t kFewPhraseCandidates = 8;

// The same answer as one_pass_hits for a fragment alone (`expr` holds only
// its words), from the word postings: the lyrics holding every word, and
// so their number, from the words' postings; the phrase holders among
// those that hold each pair of neighbouring words (far fewer), each
// checked and measured on the words of its own index row. *done is false
// when the postings cannot say (a word that is no single token, one word,
// too many candidates); the caller then reads the index.
quelt_error_t posted_hits(StmtCache* db, const char* expr, uint32_t count, uint32_t offset, uint32_t size,
                          HitList* hits, uint32_t* total, bool* done) {
  *done = false;
  if (count < 2 || count > static_cast<uint32_t>(kMaxRunWords)) return 0;
  TextBuf tokens;
  uint32_t found = 0;
  bool usable = false;
  if (quelt_error_t e = local_posting_tokens(db, expr, &tokens, &found, &usable)) return e;
  if (!usable || found != count) return 0;
  IdList all;
  if (quelt_error_t e = local_posting_rows(db, LOCAL_POSTING_LYRIC, tokens.text(), &all, &usable)) return e;
  if (!usable) return 0;
  // "a b\nb c\n...": each token with the next.
  TextBuf pairs;
  const char* previous = nullptr;
  size_t previous_length = 0;
  for (const char* t = tokens.text(); *t;) {
    const char* end = strchr(t, '\n');
    const size_t n = end ? static_cast<size_t>(end - t) : strlen(t);
    if (previous) {
      if (pairs.length()) pairs.append("\n", 1);
      pairs.append(previous, previous_length);
      pairs.append(" ", 1);
      pairs.append(t, n);
    }
    previous = t;
    previous_length = n;
    t = end ? end + 1 : t + n;
  }
  if (!pairs.ok()) return LOCALERR_NO_MEMORY;
  // When few lyrics hold the words, each is checked itself: fewer reads
  // than the pairs' postings.
  IdList candidates;
  if (all.count() <= kFewPhraseCandidates) {
    for (uint32_t i = 0; i < all.count(); ++i) {
      if (quelt_error_t e = candidates.add(all[i])) return e;
    }
  } else {
    if (quelt_error_t e = local_posting_rows(db, LOCAL_POSTING_LYRIC_PAIR, pairs.text(), &candidates, &usable)) {
      return e;
    }
    if (!usable || candidates.count() > kMaxPhraseCandidates) return 0;
  }
  HitList holders;
  if (candidates.count()) {
    IdList lengths;
    if (quelt_error_t e = local_posting_phrases(db, tokens.text(), candidates, &lengths)) return e;
    for (uint32_t i = 0; i < candidates.count(); ++i) {
      if (lengths[i] < 0) continue;
      if (quelt_error_t e = holders.add({candidates[i], 0, 0, lengths[i]})) return e;
    }
  }
  holders.sort();
  for (uint32_t i = offset; i < holders.count() && hits->count() < size; ++i) {
    if (quelt_error_t e = hits->add(holders[i])) return e;
  }
  // The others in catalog order; a holder is a candidate, so a lyric that
  // is none of those is none of these.
  uint32_t skip = offset > holders.count() ? offset - holders.count() : 0;
  for (uint32_t i = 0; i < all.count() && hits->count() < size; ++i) {
    const int64_t id = all[i];
    if (candidates.holds(id)) {
      bool held = false;
      for (uint32_t k = 0; k < holders.count() && !held; ++k) held = holders[k].id == id;
      if (held) continue;
    }
    if (skip) {
      --skip;
      continue;
    }
    if (quelt_error_t e = hits->add({id, 0, 0, 0})) return e;
  }
  *total = all.count();
  *done = true;
  return 0;
}

}  // namespace

void local_lyric_functions_register(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &s, nullptr) != SQLITE_OK) return;
  sqlite3_bind_pointer(s, 1, &api, "fts5_api_ptr", nullptr);
  sqlite3_step(s);
  sqlite3_finalize(s);
  if (!api || api->iVersion < 2) return;
  api->xCreateFunction(api, "local_phrase_run", nullptr, phrase_run, nullptr);
}

quelt_error_t local_search_lyrics(StmtCache* db, const local_query* q, quelt_kob_handle* out) {
  TextBuf expr;
  bool impossible = false;
  struct Field {
    const char* column;
    const char* text;
  };
  const Field fields[] = {
      {"title", q->lyric_title && *q->lyric_title ? q->lyric_title : q->track_title},
      {"artist", q->lyric_artist && *q->lyric_artist ? q->lyric_artist : q->track_artist},
      {"body", q->lyric_fragment},
  };
  // `rest` is `expr` without the fragment's words: a phrase of the
  // fragment holds all of them, so it needs only the other fields beside it.
  TextBuf rest;
  uint32_t before_body = 0, body_words = 0;
  for (const Field& f : fields) {
    if (!f.text || !*f.text) continue;
    uint32_t words = 0;
    if (quelt_error_t rc = local_fts_append(&expr, f.column, f.text, &words)) return rc;
    if (words == 0) impossible = true;
    if (f.text == q->lyric_fragment) {
      body_words = words;
      continue;
    }
    before_body += words;
    if (quelt_error_t rc = local_fts_append(&rest, f.column, f.text, &words)) return rc;
  }
  HitList hits;
  uint32_t total = 0;
  if (!impossible && expr.length()) {
    int rc = SQLITE_OK;
    // With a fragment, the lyrics holding its words as one phrase come
    // first, shorter lyrics (where the phrase weighs more) before longer
    // ones; the others follow in
    // catalog order, which the index gives without ranking or sorting
    // every lyric holding the words (a fragment of common words is held by
    // a share of the whole catalog). Nothing here ranks with bm25(): its
    // document frequencies read the whole doclist of every word again.
    TextBuf phrase;
    if (q->lyric_fragment && *q->lyric_fragment) {
      if (quelt_error_t e = local_fts_phrase(&phrase, "body", q->lyric_fragment)) return e;
    }
    const uint32_t offset = local_range_offset(q);
    const uint32_t size = local_range_size(q);
    if (!phrase.length()) {
      Stmt count = db->get("SELECT count(*) FROM lyric_fts WHERE lyric_fts MATCH ?1");
      if (!count.ok()) return count.result();
      count.text(1, expr.text());
      rc = count.step();
      if (rc != SQLITE_ROW) return local_sqlite_result(rc);
      total = static_cast<uint32_t>(count.column_int(0));
      Stmt list = db->get(
          "SELECT rowid, bm25(lyric_fts) AS r FROM lyric_fts WHERE lyric_fts MATCH ?1"
          " ORDER BY r, rowid LIMIT ?2 OFFSET ?3");
      if (!list.ok()) return list.result();
      list.text(1, expr.text());
      list.integer(2, size);
      list.integer(3, offset);
      while ((rc = list.step()) == SQLITE_ROW) {
        if (quelt_error_t e = hits.add({list.column_int(0), 0, 0, 0})) return e;
      }
      if (quelt_error_t e = local_sqlite_result(rc)) return e;
    } else {
      bool done = false;
      if (before_body == 0) {
        if (quelt_error_t e = posted_hits(db, expr.text(), body_words, offset, size, &hits, &total, &done)) return e;
      }
      if (!done) {
        if (quelt_error_t e =
                one_pass_hits(db, expr.text(), before_body, body_words, offset, size, &hits, &total, &done)) {
          return e;
        }
      }
      if (!done) {
        // The phrase holders; then one pass over every lyric holding the
        // words, in catalog order, counts them and fills the rest of the
        // page with those that are not phrase holders.
        TextBuf held;
        if (rest.length()) {
          held.appendf("( %s ) AND %s", rest.text(), phrase.text());
        } else {
          held.append(phrase.text(), phrase.length());
        }
        if (!held.ok()) return LOCALERR_NO_MEMORY;
        HitList holders;
        Stmt ranked = db->get("SELECT rowid FROM lyric_fts WHERE lyric_fts MATCH ?1 ORDER BY length(body), rowid");
        if (!ranked.ok()) return ranked.result();
        ranked.text(1, held.text());
        while ((rc = ranked.step()) == SQLITE_ROW) {
          if (quelt_error_t e = holders.add({ranked.column_int(0), 0, 0, 0})) return e;
        }
        if (quelt_error_t e = local_sqlite_result(rc)) return e;
        for (uint32_t i = offset; i < holders.count() && hits.count() < size; ++i) {
          if (quelt_error_t e = hits.add(holders[i])) return e;
        }
        // The holders by id, to tell them apart in the pass below.
        HitList by_id;
        for (uint32_t i = 0; i < holders.count(); ++i) {
          if (quelt_error_t e = by_id.add({holders[i].id, 0, 0, holders[i].id})) return e;
        }
        by_id.sort();
        Stmt all = db->get("SELECT rowid FROM lyric_fts WHERE lyric_fts MATCH ?1");
        if (!all.ok()) return all.result();
        all.text(1, expr.text());
        uint32_t others = 0;
        const uint32_t skip = offset > holders.count() ? offset - holders.count() : 0;
        total = 0;
        while ((rc = all.step()) == SQLITE_ROW) {
          ++total;
          if (hits.count() >= size) continue;
          const int64_t id = all.column_int(0);
          uint32_t lo = 0, hi = by_id.count();
          while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (by_id[mid].id < id) {
              lo = mid + 1;
            } else {
              hi = mid;
            }
          }
          if (lo < by_id.count() && by_id[lo].id == id) continue;
          if (others++ >= skip) {
            if (quelt_error_t e = hits.add({id, 0, 0, 0})) return e;
          }
        }
        if (quelt_error_t e = local_sqlite_result(rc)) return e;
      }
    }
  }
  const char* code = total == 0 ? LOCAL_RESULT_NONE : total == 1 ? LOCAL_RESULT_SINGLE : LOCAL_RESULT_FUZZY;
  local_sqlite_reads reads(db);
  return local_answer_lyric_hits(&reads, q, hits, total, code, out);
}
