// The spelling index and the romanized names: their schema, their fill
// after an import or a migration, and the expression a forgiving search
// builds from the spelling index.
#include "search_index.h"

#include <unicode/ustring.h>
#include <unicode/utrans.h>

#include "catalog.h"
#include "fold.h"
#include "local_internal.h"
#include "posting.h"

const char* const local_search_index_schema_sql =
    "CREATE TABLE IF NOT EXISTS spell_word(id INTEGER PRIMARY KEY, word TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS spell_key(key TEXT NOT NULL, word_id INTEGER NOT NULL, PRIMARY KEY(key, word_id)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS contributor_roman(id INTEGER PRIMARY KEY, words TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS search_fill(name TEXT PRIMARY KEY, done INTEGER NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS disc_span(track_count INTEGER NOT NULL, length INTEGER NOT NULL,"
    " first_length INTEGER NOT NULL, disc_id INTEGER NOT NULL,"
    " PRIMARY KEY(track_count, length, first_length, disc_id)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS album_words(words INTEGER NOT NULL, id INTEGER NOT NULL,"
    " PRIMARY KEY(words, id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS album_title_folded ON album(title_folded);"
    "CREATE TABLE IF NOT EXISTS album_lead(album_id INTEGER PRIMARY KEY, inherited INTEGER, first INTEGER);";

namespace {

bool romanized_script(uint32_t c) {
  return (c >= 0x0370 && c <= 0x03FF) ||   // Greek
         (c >= 0x1F00 && c <= 0x1FFF) ||   // Greek extended
         (c >= 0x0400 && c <= 0x052F) ||   // Cyrillic
         (c >= 0x1100 && c <= 0x11FF) ||   // hangul jamo
         (c >= 0x3040 && c <= 0x30FF) ||   // hiragana, katakana
         (c >= 0x31F0 && c <= 0x31FF) ||   // katakana extension
         (c >= 0x3400 && c <= 0x4DBF) ||   // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||   // CJK unified ideographs
         (c >= 0xAC00 && c <= 0xD7AF) ||   // hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||   // CJK compatibility ideographs
         (c >= 0xFF66 && c <= 0xFF9F) ||   // half-width katakana
         (c >= 0x20000 && c <= 0x2FFFF);   // CJK extensions B and later
}

// Characters compared by the edit test; longer words are compared whole.
constexpr size_t kMaxChars = 64;

size_t to_chars(const char* text, size_t length, uint32_t (&out)[kMaxChars]) {
  size_t count = 0;
  for (size_t i = 0; i < length;) {
    if (count == kMaxChars) return kMaxChars + 1;
    size_t n = 0;
    out[count++] = local_utf8_decode(text + i, length - i, &n);
    i += n;
  }
  return count;
}

bool same_run(const uint32_t* a, const uint32_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

bool all_digits(const char* w, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (w[i] < '0' || w[i] > '9') return false;
  }
  return true;
}

// True when a folded word holds an ASCII character the index's tokenizer
// splits on; such a word is no single token and is searched as written.
bool splits(const char* w, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(w[i]);
    if (c < 0x80 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return true;
  }
  return false;
}

bool searchable(const char* w, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(w[i]);
    if (c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

void append_quoted(TextBuf* out, const char* word, size_t length) {
  out->append("\"", 1);
  for (size_t i = 0; i < length; ++i) {
    if (word[i] == '"') out->append("\"", 1);
    out->append(word + i, 1);
  }
  out->append("\"", 1);
}

// True when the space-separated `words` hold `word`.
bool has_word(const char* words, const char* word, size_t length) {
  bool found = false;
  local_each_word(words, [&](const char* w, size_t n) {
    if (n == length && memcmp(w, word, n) == 0) found = true;
  });
  return found;
}

// Appends to `out` the words of `folded` that neither `existing` nor
// `out` holds yet; false when `out` could not grow (it is then marked
// failed, so a caller may also test out->ok() later).
[[nodiscard]] bool add_new_words(TextBuf* out, const char* existing, const char* folded) {
  local_each_word(folded, [&](const char* w, size_t n) {
    if (has_word(existing, w, n) || has_word(out->text(), w, n)) return;
    if (out->length()) out->append(" ", 1);
    out->append(w, n);
  });
  return out->ok();
}

// ICU's transliteration into plain Latin, opened on first use, with the
// last words it gave kept (catalogs repeat words a lot).
class Romanizer {
 public:
  ~Romanizer() {
    if (trans_) utrans_close(trans_);
    for (Slot& s : slots_) {
      mem_free(s.key);
      mem_free(s.value);
    }
  }
  // Appends the folded romanization of the original text `text` to `out`.
  quelt_error_t add(const char* text, TextBuf* out) {
    quelt_error_t rc = 0;
    local_each_word(text, [&](const char* w, size_t n) {
      if (rc) return;
      const char* roman = nullptr;
      rc = word(w, n, &roman);
      if (rc == 0 && roman && *roman) {
        if (out->length()) out->append(" ", 1);
        out->append(roman);
      }
    });
    if (rc == 0 && !out->ok()) rc = LOCALERR_NO_MEMORY;
    return rc;
  }

 private:
  struct Slot {
    char* key = nullptr;
    char* value = nullptr;
  };
  static constexpr size_t kSlots = 4096;

  // The folded romanization of one original word (empty when it needs none
  // or ICU cannot give one).
  quelt_error_t word(const char* w, size_t n, const char** out) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(w[i])) * 16777619u;
    Slot& slot = slots_[hash % kSlots];
    if (slot.key && strlen(slot.key) == n && memcmp(slot.key, w, n) == 0) {
      *out = slot.value;
      return 0;
    }
    TextBuf piece;
    piece.append(w, n);
    if (!piece.ok()) return LOCALERR_NO_MEMORY;
    char* folded = nullptr;
    if (local_needs_romanization(piece.text())) {
      TextBuf latin;
      if (quelt_error_t rc = transliterate(piece.text(), &latin)) return rc;
      quelt_error_t rc = local_fold(latin.text(), &folded);
      if (rc == LOCALERR_NO_MEMORY) return rc;
    }
    if (!folded) folded = corx_strdup("");
    char* key = corx_strdup(piece.text());
    if (!folded || !key) {
      mem_free(folded);
      mem_free(key);
      return LOCALERR_NO_MEMORY;
    }
    mem_free(slot.key);
    mem_free(slot.value);
    slot.key = key;
    slot.value = folded;
    *out = folded;
    return 0;
  }

  // ICU's "Any-Latin; Latin-ASCII" of `text` into `out`; a text ICU cannot
  // take gives nothing.
  quelt_error_t transliterate(const char* text, TextBuf* out) {
    UErrorCode status = U_ZERO_ERROR;
    if (!trans_ && !failed_) {
      static const UChar kId[] = {'A', 'n', 'y', '-', 'L', 'a', 't', 'i', 'n', ';', ' ', 'L', 'a', 't',
                                  'i', 'n', '-', 'A', 'S', 'C', 'I', 'I', 0};
      trans_ = utrans_openU(kId, -1, UTRANS_FORWARD, nullptr, 0, nullptr, &status);
      if (U_FAILURE(status)) {
        trans_ = nullptr;
        failed_ = true;
      }
    }
    if (!trans_) return 0;
    int32_t units = 0;
    status = U_ZERO_ERROR;
    u_strFromUTF8(nullptr, 0, &units, text, -1, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return 0;
    // Ideographs become syllables several letters long.
    const int32_t capacity = units * 8 + 16;
    HostBuffer<UChar> buf(static_cast<UChar*>(mem_alloc(sizeof(UChar) * static_cast<size_t>(capacity))));
    if (!buf) return LOCALERR_NO_MEMORY;
    status = U_ZERO_ERROR;
    u_strFromUTF8(buf.get(), capacity, &units, text, -1, &status);
    if (U_FAILURE(status)) return 0;
    int32_t limit = units;
    status = U_ZERO_ERROR;
    utrans_transUChars(trans_, buf.get(), &units, capacity, 0, &limit, &status);
    if (U_FAILURE(status)) return 0;
    int32_t bytes = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &bytes, buf.get(), units, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return 0;
    HostBuffer<char> utf8(static_cast<char*>(mem_alloc(static_cast<size_t>(bytes) + 1)));
    if (!utf8) return LOCALERR_NO_MEMORY;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.get(), bytes + 1, &bytes, buf.get(), units, &status);
    if (U_FAILURE(status)) return 0;
    out->append(utf8.get(), static_cast<size_t>(bytes));
    return out->ok() ? 0 : LOCALERR_NO_MEMORY;
  }

  UTransliterator* trans_ = nullptr;
  bool failed_ = false;
  Slot slots_[kSlots];
};

// The romanized words of a name or title: the folded sortable form when it
// is written in Latin, then the transliteration's words it lacks.
quelt_error_t roman_words(Romanizer* r, const char* text, const char* sortable, TextBuf* out) {
  if (!text || !local_needs_romanization(text)) return 0;
  if (sortable && *sortable && !local_needs_romanization(sortable)) {
    char* folded = nullptr;
    quelt_error_t rc = local_fold(sortable, &folded);
    if (rc == LOCALERR_NO_MEMORY) return rc;
    if (rc == 0) {
      HostBuffer<char> owned(folded);
      if (!add_new_words(out, "", folded)) return LOCALERR_NO_MEMORY;
    }
  }
  TextBuf latin;
  if (quelt_error_t rc = r->add(text, &latin)) return rc;
  return add_new_words(out, "", latin.text()) ? 0 : LOCALERR_NO_MEMORY;
}

quelt_error_t step_done(Stmt* s) {
  int rc = s->step();
  s->reset();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : local_sqlite_result(rc);
}

int64_t single_int(sqlite3* db, const char* sql, int* rc_out) {
  Stmt s(db, sql);
  if (!s.ok()) {
    *rc_out = sqlite3_errcode(db);
    return 0;
  }
  int rc = s.step();
  *rc_out = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
  return rc == SQLITE_ROW ? s.column_int(0) : 0;
}

// Watermarks: the largest row id of each table already filled.
struct Marks {
  int64_t contributor = 0, album = 0, track = 0, disc = 0, lyric = 0;
  // 1 once the full-text indexes were merged after a fill (search_fill
  // "merged"); catalogs filled before that have none.
  int64_t merged = 0;
};

quelt_error_t read_marks(sqlite3* db, Marks* m) {
  Stmt s(db, "SELECT name, done FROM search_fill");
  if (!s.ok()) return local_sqlite_result(sqlite3_errcode(db));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const char* name = s.column_text(0);
    if (!name) continue;
    if (strcmp(name, "contributor") == 0) m->contributor = s.column_int(1);
    if (strcmp(name, "album") == 0) m->album = s.column_int(1);
    if (strcmp(name, "track") == 0) m->track = s.column_int(1);
    if (strcmp(name, "disc") == 0) m->disc = s.column_int(1);
    if (strcmp(name, "lyric") == 0) m->lyric = s.column_int(1);
    if (strcmp(name, "merged") == 0) m->merged = s.column_int(1);
  }
  return local_sqlite_result(rc);
}

quelt_error_t write_mark(sqlite3* db, const char* name, int64_t done) {
  Stmt s(db, "INSERT OR REPLACE INTO search_fill(name, done) VALUES(?1, ?2)");
  if (!s.ok()) return local_sqlite_result(sqlite3_errcode(db));
  s.text(1, name);
  s.integer(2, done);
  return step_done(&s);
}

// Rows whose text holds a character past the Latin blocks: a cheap filter
// in SQL before the exact test of local_needs_romanization.
#define PAST_LATIN(column) column " GLOB '*[^ -\xC9\x8F]*'"

quelt_error_t fill_contributors(sqlite3* db, Romanizer* r, int64_t after) {
  Stmt list(db, "SELECT c.id, c.name, c.sortable, f.name FROM contributor c JOIN contributor_fts f ON f.rowid = c.id"
                " WHERE c.id > ?1 AND " PAST_LATIN("c.name"));
  Stmt keep(db, "INSERT OR REPLACE INTO contributor_roman(id, words) VALUES(?1, ?2)");
  Stmt update(db, "UPDATE contributor_fts SET name = ?2 WHERE rowid = ?1");
  if (!list.ok() || !keep.ok() || !update.ok()) return local_sqlite_result(sqlite3_errcode(db));
  list.integer(1, after);
  int rc;
  while ((rc = list.step()) == SQLITE_ROW) {
    TextBuf words;
    if (quelt_error_t e = roman_words(r, list.column_text(1), list.column_text(2), &words)) return e;
    if (!words.length()) continue;
    keep.integer(1, list.column_int(0));
    keep.text(2, words.text());
    if (quelt_error_t e = step_done(&keep)) return e;
    const char* indexed = list.column_text(3) ? list.column_text(3) : "";
    TextBuf added;
    if (!add_new_words(&added, indexed, words.text())) return LOCALERR_NO_MEMORY;
    if (!added.length()) continue;
    TextBuf row;
    row.append(indexed);
    if (row.length()) row.append(" ", 1);
    row.append(added.text(), added.length());
    if (!row.ok()) return LOCALERR_NO_MEMORY;
    update.integer(1, list.column_int(0));
    update.text(2, row.text());
    if (quelt_error_t e = step_done(&update)) return e;
  }
  return local_sqlite_result(rc);
}

// Appends the words of `extra` that `indexed` lacks; true when some were.
// When memory runs out `out` is left failed (out->ok() is false).
bool extend(const char* indexed, const char* extra, TextBuf* out) {
  out->append(indexed ? indexed : "");
  TextBuf added;
  if (!add_new_words(&added, indexed ? indexed : "", extra ? extra : "")) {
    out->fail();
    return false;
  }
  if (!added.length()) return false;
  if (out->length()) out->append(" ", 1);
  out->append(added.text(), added.length());
  return true;
}

// Albums (`tracks` false) or tracks: romanized titles into the title
// column, the artist's romanized words into the artist column.
quelt_error_t fill_records(sqlite3* db, Romanizer* r, int64_t after, bool tracks) {
  Stmt list(db, tracks ? "SELECT t.id, t.title, NULL, rc.words, f.title, f.artist FROM track t"
                         " JOIN album a ON a.id = t.album_id JOIN track_fts f ON f.rowid = t.id"
                         " LEFT JOIN contributor_roman rc ON rc.id = coalesce(t.artist_id, a.artist_id)"
                         " WHERE t.id > ?1 AND (rc.words IS NOT NULL OR " PAST_LATIN("t.title") ")"
                       : "SELECT a.id, a.title, a.sortable_title, rc.words, f.title, f.artist FROM album a"
                         " JOIN album_fts f ON f.rowid = a.id"
                         " LEFT JOIN contributor_roman rc ON rc.id = a.artist_id"
                         " WHERE a.id > ?1 AND (rc.words IS NOT NULL OR " PAST_LATIN("a.title") ")");
  Stmt update(db, tracks ? "UPDATE track_fts SET title = ?2, artist = ?3 WHERE rowid = ?1"
                         : "UPDATE album_fts SET title = ?2, artist = ?3 WHERE rowid = ?1");
  if (!list.ok() || !update.ok()) return local_sqlite_result(sqlite3_errcode(db));
  list.integer(1, after);
  int rc;
  while ((rc = list.step()) == SQLITE_ROW) {
    TextBuf title_words, title, artist;
    if (quelt_error_t e = roman_words(r, list.column_text(1), list.column_text(2), &title_words)) return e;
    bool changed = extend(list.column_text(4), title_words.text(), &title);
    changed = extend(list.column_text(5), list.column_text(3), &artist) || changed;
    if (!title.ok() || !artist.ok()) return LOCALERR_NO_MEMORY;
    if (!changed) continue;
    update.integer(1, list.column_int(0));
    update.text(2, title.text());
    update.text(3, artist.text());
    if (quelt_error_t e = step_done(&update)) return e;
  }
  return local_sqlite_result(rc);
}

// Every token of the three indexes into spell_word, and the keys of the
// words new to it.
quelt_error_t fill_words(sqlite3* db) {
  int rc = SQLITE_OK;
  const int64_t before = single_int(db, "SELECT coalesce(max(id), 0) FROM spell_word", &rc);
  if (rc != SQLITE_OK) return local_sqlite_result(rc);
  static const char* const kVocab[] = {
      "CREATE VIRTUAL TABLE temp.spell_vocab USING fts5vocab(main, album_fts, row);"
      "INSERT OR IGNORE INTO spell_word(word) SELECT term FROM temp.spell_vocab;"
      "DROP TABLE temp.spell_vocab;",
      "CREATE VIRTUAL TABLE temp.spell_vocab USING fts5vocab(main, track_fts, row);"
      "INSERT OR IGNORE INTO spell_word(word) SELECT term FROM temp.spell_vocab;"
      "DROP TABLE temp.spell_vocab;",
      "CREATE VIRTUAL TABLE temp.spell_vocab USING fts5vocab(main, contributor_fts, row);"
      "INSERT OR IGNORE INTO spell_word(word) SELECT term FROM temp.spell_vocab;"
      "DROP TABLE temp.spell_vocab;",
  };
  for (const char* sql : kVocab) {
    rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_exec(db, "DROP TABLE IF EXISTS temp.spell_vocab", nullptr, nullptr, nullptr);
      return local_sqlite_result(rc);
    }
  }
  Stmt fresh(db, "SELECT id, word FROM spell_word WHERE id > ?1");
  Stmt key(db, "INSERT OR IGNORE INTO spell_key(key, word_id) VALUES(?1, ?2)");
  if (!fresh.ok() || !key.ok()) return local_sqlite_result(sqlite3_errcode(db));
  fresh.integer(1, before);
  while ((rc = fresh.step()) == SQLITE_ROW) {
    const char* w = fresh.column_text(1);
    if (!w) continue;
    const size_t n = strlen(w);
    const size_t chars = local_utf8_chars(w, n);
    if (chars < LOCAL_SPELL_MIN_WORD || all_digits(w, n)) continue;
    const int64_t id = fresh.column_int(0);
    sqlite3_bind_text(key.get(), 1, w, static_cast<int>(n), SQLITE_STATIC);
    key.integer(2, id);
    if (quelt_error_t e = step_done(&key)) return e;
    char shorter[256];
    if (n >= sizeof shorter) continue;
    for (size_t i = 0; i < n;) {
      size_t len = 0;
      local_utf8_decode(w + i, n - i, &len);
      memcpy(shorter, w, i);
      memcpy(shorter + i, w + i + len, n - i - len);
      const size_t m = n - len;
      i += len;
      sqlite3_bind_text(key.get(), 1, shorter, static_cast<int>(m), SQLITE_TRANSIENT);
      key.integer(2, id);
      if (quelt_error_t e = step_done(&key)) return e;
    }
  }
  return local_sqlite_result(rc);
}

// Each disc's shape: track count, length and first track's length, all
// in frames from the first offset (the leading number of a TOC text is its
// first offset, the one after the first space its second).
quelt_error_t fill_shapes(sqlite3* db, int64_t after) {
  Stmt s(db,
         "INSERT OR IGNORE INTO disc_span(track_count, length, first_length, disc_id)"
         " SELECT track_count, length, CAST(substr(toc, instr(toc, ' ') + 1) AS INTEGER) - CAST(toc AS INTEGER), id"
         " FROM disc WHERE id > ?1");
  if (!s.ok()) return local_sqlite_result(sqlite3_errcode(db));
  s.integer(1, after);
  return step_done(&s);
}

// Albums by the number of words of their folded title (spaces counted, as
// the searches rank them), then catalog order; and each album's lead
// tracks: its first track without an artist of its own (null when every
// track has one) and its first track.
quelt_error_t fill_album_words(sqlite3* db, int64_t after) {
  Stmt s(db,
         "INSERT OR IGNORE INTO album_words(words, id)"
         " SELECT length(title_folded) - length(replace(title_folded, ' ', '')), id FROM album WHERE id > ?1");
  Stmt lead(db,
            "INSERT OR REPLACE INTO album_lead(album_id, inherited, first)"
            " SELECT a.id, (SELECT min(t.number) FROM track t WHERE t.album_id = a.id AND t.artist_id IS NULL),"
            " (SELECT min(t.number) FROM track t WHERE t.album_id = a.id) FROM album a WHERE a.id > ?1");
  if (!s.ok() || !lead.ok()) return local_sqlite_result(sqlite3_errcode(db));
  s.integer(1, after);
  if (quelt_error_t e = step_done(&s)) return e;
  lead.integer(1, after);
  return step_done(&lead);
}

// An FTS5 index written row by row holds each word's doclist in many
// segments, and a query reads every segment of each of its words: merged
// into one, a word's doclist is read in one piece, and skipped through by
// its own index where a query only needs some rows of it. Each index is
// merged when this fill added a good share of its rows (an import into an
// empty or small catalog) or was never merged; a small addition leaves a
// few small segments, which FTS5's own merging keeps in check.
quelt_error_t merge_indexes(sqlite3* db, const Marks& before, const Marks& top) {
  struct Index {
    int64_t Marks::*rows;
    const char* sql;
  };
  static const Index kIndexes[] = {
      {&Marks::album, "INSERT INTO album_fts(album_fts) VALUES('optimize')"},
      {&Marks::track, "INSERT INTO track_fts(track_fts) VALUES('optimize')"},
      {&Marks::contributor, "INSERT INTO contributor_fts(contributor_fts) VALUES('optimize')"},
      {&Marks::lyric, "INSERT INTO lyric_fts(lyric_fts) VALUES('optimize')"},
  };
  for (const Index& index : kIndexes) {
    const int64_t added = top.*index.rows - before.*index.rows;
    if (added <= 0 && before.merged) continue;
    if (before.merged && added * 4 < top.*index.rows) continue;
    if (sqlite3_exec(db, index.sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      return local_sqlite_result(sqlite3_errcode(db));
    }
  }
  if (quelt_error_t e = write_mark(db, "lyric", top.lyric)) return e;
  return write_mark(db, "merged", 1);
}

quelt_error_t fill(sqlite3* db) {
  Marks marks;
  if (quelt_error_t e = read_marks(db, &marks)) return e;
  int rc = SQLITE_OK;
  Marks top;
  top.contributor = single_int(db, "SELECT coalesce(max(id), 0) FROM contributor", &rc);
  if (rc == SQLITE_OK) top.album = single_int(db, "SELECT coalesce(max(id), 0) FROM album", &rc);
  if (rc == SQLITE_OK) top.track = single_int(db, "SELECT coalesce(max(id), 0) FROM track", &rc);
  if (rc == SQLITE_OK) top.disc = single_int(db, "SELECT coalesce(max(id), 0) FROM disc", &rc);
  if (rc == SQLITE_OK) top.lyric = single_int(db, "SELECT coalesce(max(id), 0) FROM lyric", &rc);
  if (rc != SQLITE_OK) return local_sqlite_result(rc);
  if (top.disc > marks.disc) {
    if (quelt_error_t e = fill_shapes(db, marks.disc)) return e;
    if (quelt_error_t e = write_mark(db, "disc", top.disc)) return e;
  }
  if (top.contributor <= marks.contributor && top.album <= marks.album && top.track <= marks.track) {
    if (quelt_error_t e = local_posting_fill(db)) return e;
    if (top.lyric > marks.lyric || !marks.merged) return merge_indexes(db, marks, top);
    return 0;
  }
  HostOwned<Romanizer> romanizer(corx_new<Romanizer>());
  if (!romanizer) return LOCALERR_NO_MEMORY;
  if (quelt_error_t e = fill_contributors(db, romanizer.get(), marks.contributor)) return e;
  if (quelt_error_t e = fill_records(db, romanizer.get(), marks.album, false)) return e;
  if (quelt_error_t e = fill_album_words(db, marks.album)) return e;
  if (quelt_error_t e = fill_records(db, romanizer.get(), marks.track, true)) return e;
  if (quelt_error_t e = fill_words(db)) return e;
  if (quelt_error_t e = write_mark(db, "contributor", top.contributor)) return e;
  if (quelt_error_t e = write_mark(db, "album", top.album)) return e;
  if (quelt_error_t e = write_mark(db, "track", top.track)) return e;
  if (quelt_error_t e = local_posting_fill(db)) return e;
  return merge_indexes(db, marks, top);
}

}  // namespace

size_t local_utf8_chars(const char* text, size_t length) {
  size_t count = 0;
  for (size_t i = 0; i < length; i += local_utf8_length(static_cast<unsigned char>(text[i]))) ++count;
  return count;
}

bool local_needs_romanization(const char* text) {
  if (!text) return false;
  const size_t length = strlen(text);
  for (size_t i = 0; i < length;) {
    size_t n = 0;
    uint32_t c = local_utf8_decode(text + i, length - i, &n);
    if (romanized_script(c)) return true;
    i += n;
  }
  return false;
}

bool local_within_one_edit(const char* a, size_t an, const char* b, size_t bn) {
  uint32_t x[kMaxChars], y[kMaxChars];
  const size_t xn = to_chars(a, an, x), yn = to_chars(b, bn, y);
  if (xn > kMaxChars || yn > kMaxChars) return an == bn && memcmp(a, b, an) == 0;
  if (xn > yn + 1 || yn > xn + 1) return false;
  size_t i = 0;
  while (i < xn && i < yn && x[i] == y[i]) ++i;
  if (i == xn || i == yn) return true; /* equal, or one character added at the end */
  if (xn == yn) {
    if (same_run(x + i + 1, y + i + 1, xn - i - 1)) return true;
    return i + 1 < xn && x[i] == y[i + 1] && x[i + 1] == y[i] && same_run(x + i + 2, y + i + 2, xn - i - 2);
  }
  if (xn > yn) return same_run(x + i + 1, y + i, yn - i);
  return same_run(x + i, y + i + 1, xn - i);
}

quelt_error_t local_search_index_fill(sqlite3* db) {
  if (!db) return LOCALERR_INVALID_ARG;
  const bool own = sqlite3_get_autocommit(db) != 0;
  if (own && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return local_sqlite_result(sqlite3_errcode(db));
  }
  quelt_error_t rc = fill(db);
  if (own) {
    if (rc == 0 && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
      rc = local_sqlite_result(sqlite3_errcode(db));
    }
    if (rc != 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return rc;
}

namespace {

// Adds to `alts` (and counts in *count) the catalog words that share the
// key `key` with the query word and lie within one edit of it.
quelt_error_t variants_of_key(StmtCache* db, const char* key, size_t key_length, const char* word, size_t length,
                              TextBuf* alts, uint32_t* count) {
  Stmt s = db->get("SELECT w.word FROM spell_key k JOIN spell_word w ON w.id = k.word_id WHERE k.key = ?1");
  if (!s.ok()) return s.result();
  sqlite3_bind_text(s.get(), 1, key, static_cast<int>(key_length), SQLITE_TRANSIENT);
  int rc;
  while ((rc = s.step()) == SQLITE_ROW && *count < LOCAL_SPELL_MAX_VARIANTS) {
    const char* v = s.column_text(0);
    if (!v) continue;
    const size_t vn = strlen(v);
    if (vn == length && memcmp(v, word, vn) == 0) continue; /* the word itself, written already */
    if (!local_within_one_edit(word, length, v, vn)) continue;
    // The same word reached through two keys is written once.
    TextBuf quoted;
    append_quoted(&quoted, v, vn);
    if (!quoted.ok()) return LOCALERR_NO_MEMORY;
    if (strstr(alts->text(), quoted.text())) continue;
    alts->append(" OR ");
    alts->append(quoted.text(), quoted.length());
    ++*count;
  }
  if (rc == SQLITE_ROW) return 0;
  return local_sqlite_result(rc);
}

// The OR group of `word` into `group`; *out_terms is 0 when the catalog
// has neither the word nor one within an edit of it.
quelt_error_t word_group(StmtCache* db, const char* word, size_t length, TextBuf* group, uint32_t* out_terms) {
  *out_terms = 0;
  Stmt known = db->get("SELECT 1 FROM spell_word WHERE word = ?1");
  if (!known.ok()) return known.result();
  sqlite3_bind_text(known.get(), 1, word, static_cast<int>(length), SQLITE_TRANSIENT);
  int rc = known.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return local_sqlite_result(rc);
  TextBuf alts;
  uint32_t count = 0;
  if (rc == SQLITE_ROW) {
    append_quoted(&alts, word, length);
    count = 1;
  }
  known.reset();
  const size_t chars = local_utf8_chars(word, length);
  if (chars + 1 >= LOCAL_SPELL_MIN_WORD && !all_digits(word, length)) {
    // The word as a key finds catalog words it is a deletion of (or equal
    // to); each of its own deletions finds the words it has one more
    // character than, and those one substitution or transposition away.
    TextBuf found;
    if (quelt_error_t e = variants_of_key(db, word, length, word, length, &found, &count)) return e;
    if (chars >= LOCAL_SPELL_MIN_WORD && length < 256) {
      char shorter[256];
      for (size_t i = 0; i < length;) {
        size_t len = 0;
        local_utf8_decode(word + i, length - i, &len);
        memcpy(shorter, word, i);
        memcpy(shorter + i, word + i + len, length - i - len);
        i += len;
        if (quelt_error_t e = variants_of_key(db, shorter, length - len, word, length, &found, &count)) return e;
      }
    }
    // found holds " OR "-led terms; the first term drops its lead when the
    // word itself is not in the catalog.
    if (!found.ok()) return LOCALERR_NO_MEMORY;
    const char* rest = found.text();
    if (alts.length() == 0 && found.length() >= 4) rest += 4;
    alts.append(rest);
  }
  if (!alts.ok()) return LOCALERR_NO_MEMORY;
  if (count == 0) return 0;
  group->append("( ");
  group->append(alts.text(), alts.length());
  group->append(" )");
  *out_terms = 1;
  return group->ok() ? 0 : LOCALERR_NO_MEMORY;
}

}  // namespace

quelt_error_t local_spell_append(StmtCache* db, TextBuf* expr, const char* column, const char* text,
                                 uint32_t* out_words, uint32_t* out_terms) {
  if (!db || !expr || !out_words || !out_terms) return LOCALERR_INVALID_ARG;
  *out_words = 0;
  *out_terms = 0;
  if (!text || !*text) return 0;
  char* raw = nullptr;
  quelt_error_t rc = local_fold(text, &raw);
  if (rc == LOCALERR_NO_MEMORY) return rc;
  if (rc != 0) return 0; /* text that is not UTF-8 matches nothing */
  HostBuffer<char> folded(raw);
  TextBuf groups;
  uint32_t words = 0, terms = 0;
  local_each_word(folded.get(), [&](const char* w, size_t n) {
    if (rc || !searchable(w, n)) return;
    ++words;
    TextBuf group;
    uint32_t written = 0;
    if (splits(w, n)) {
      append_quoted(&group, w, n);
      written = 1;
    } else {
      rc = word_group(db, w, n, &group, &written);
    }
    if (!rc && !group.ok()) rc = LOCALERR_NO_MEMORY;
    if (rc || !written) return;
    if (terms) groups.append(" AND ");
    groups.append(group.text(), group.length());
    ++terms;
  });
  if (rc) return rc;
  if (!groups.ok()) return LOCALERR_NO_MEMORY;
  *out_words = words;
  if (terms == 0) return 0;
  local_fts_open_group(expr, column);
  expr->append(groups.text(), groups.length());
  expr->append(" )");
  if (!expr->ok()) return LOCALERR_NO_MEMORY;
  *out_terms = terms;
  return 0;
}
