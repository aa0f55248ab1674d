// Word postings: their schema, their fill after an import or a migration,
// and the rows a find's words have in common.
#include "posting.h"

#include <string.h>

#include <algorithm>

#include "catalog.h"
#include "fold.h"
#include "local_internal.h"

const char* const local_posting_schema_sql =
    "CREATE TABLE IF NOT EXISTS word_posting(kind INTEGER NOT NULL, word TEXT NOT NULL, rows INTEGER NOT NULL,"
    " ids BLOB NOT NULL, PRIMARY KEY(kind, word)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS artist_album(cid INTEGER NOT NULL, appears INTEGER NOT NULL, aid INTEGER NOT NULL,"
    " num INTEGER NOT NULL, PRIMARY KEY(cid, appears, aid)) WITHOUT ROWID;";

IdList::~IdList() { mem_free(items_); }

quelt_error_t IdList::add(int64_t id) {
  if (count_ == capacity_) {
    const uint32_t want = capacity_ ? capacity_ * 2 : 16;
    auto* grown = static_cast<int64_t*>(mem_realloc(items_, sizeof(int64_t) * want));
    if (!grown) return LOCALERR_NO_MEMORY;
    items_ = grown;
    capacity_ = want;
  }
  items_[count_++] = id;
  return 0;
}

bool IdList::holds(int64_t id) const {
  uint32_t lo = 0, hi = count_;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (items_[mid] < id) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < count_ && items_[lo] == id;
}

namespace {

// A posting's bytes: 'L' then each row id as four bytes, little-endian,
// ascending; or 'B', the first row id as four bytes, then one bit per id
// from it (bit j of byte i: first + 8 i + j), whichever is shorter.
constexpr unsigned char kList = 'L';
constexpr unsigned char kBits = 'B';
constexpr int64_t kLargestId = 0xFFFFFFFFll;

uint32_t read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void write32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// A posting read from the catalog; valid() is false for bytes this file
// did not write (a damaged catalog).
class Posting {
 public:
  Posting(const unsigned char* data, size_t size, int64_t rows) : data_(data), size_(size), rows_(rows) {}
  bool valid() const {
    if (!data_ || size_ < 1 || rows_ < 1) return false;
    if (data_[0] == kList) return size_ == 1 + 4 * static_cast<uint64_t>(rows_);
    return data_[0] == kBits && size_ >= 6;
  }
  int64_t rows() const { return rows_; }
  bool holds(int64_t id) const {
    if (data_[0] == kBits) {
      const int64_t first = read32(data_ + 1);
      if (id < first) return false;
      const uint64_t bit = static_cast<uint64_t>(id - first);
      if (bit / 8 >= size_ - 5) return false;
      return (data_[5 + bit / 8] >> (bit % 8)) & 1;
    }
    uint64_t lo = 0, hi = static_cast<uint64_t>(rows_);
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      if (read32(data_ + 1 + 4 * mid) < id) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < static_cast<uint64_t>(rows_) && read32(data_ + 1 + 4 * lo) == id;
  }
  quelt_error_t decode(IdList* out) const {
    if (data_[0] == kBits) {
      const int64_t first = read32(data_ + 1);
      for (size_t i = 5; i < size_; ++i) {
        for (unsigned j = 0; j < 8; ++j) {
          if ((data_[i] >> j) & 1) {
            if (quelt_error_t rc = out->add(first + static_cast<int64_t>(8 * (i - 5) + j))) return rc;
          }
        }
      }
      return 0;
    }
    for (int64_t i = 0; i < rows_; ++i) {
      if (quelt_error_t rc = out->add(read32(data_ + 1 + 4 * i))) return rc;
    }
    return 0;
  }

 private:
  const unsigned char* data_;
  size_t size_;
  int64_t rows_;
};

// The bytes of the posting of `ids` (ascending, at least one) into a new
// host block of *size bytes.
quelt_error_t encode(const IdList& ids, HostBuffer<unsigned char>* out, size_t* size) {
  const uint32_t n = ids.count();
  const uint64_t span = static_cast<uint64_t>(ids[n - 1] - ids[0]);
  const uint64_t list_size = 1 + 4 * static_cast<uint64_t>(n);
  const uint64_t bits_size = 5 + span / 8 + 1;
  const bool bits = bits_size < list_size;
  *size = static_cast<size_t>(bits ? bits_size : list_size);
  out->reset(static_cast<unsigned char*>(mem_alloc(*size)));
  if (!*out) return LOCALERR_NO_MEMORY;
  unsigned char* p = out->get();
  if (bits) {
    memset(p, 0, *size);
    p[0] = kBits;
    write32(p + 1, static_cast<uint32_t>(ids[0]));
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t bit = static_cast<uint64_t>(ids[i] - ids[0]);
      p[5 + bit / 8] = static_cast<unsigned char>(p[5 + bit / 8] | (1u << (bit % 8)));
    }
  } else {
    p[0] = kList;
    for (uint32_t i = 0; i < n; ++i) write32(p + 1 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(ids[i]));
  }
  return 0;
}

// The unicode61 tokenizer of FTS5 with the arguments the catalog's indexes
// are declared with, on one connection.
class Tokenizer {
 public:
  // `fts5` is a statement "SELECT fts5(?1)" on the connection.
  explicit Tokenizer(sqlite3_stmt* fts5) {
    fts5_api* api = nullptr;
    sqlite3_bind_pointer(fts5, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(fts5);
    sqlite3_reset(fts5);
    if (!api) return;
    void* user = nullptr;
    if (api->xFindTokenizer(api, "unicode61", &user, &methods_) != SQLITE_OK) return;
    static const char* kArgs[] = {"remove_diacritics", "2"};
    if (methods_.xCreate(user, kArgs, 2, &tokenizer_) != SQLITE_OK) tokenizer_ = nullptr;
  }
  ~Tokenizer() {
    if (tokenizer_) methods_.xDelete(tokenizer_);
  }
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;
  bool ok() const { return tokenizer_ != nullptr; }
  // Calls fn(token, length) for each token of `text`; fn returns 0 to go
  // on. Returns fn's first other result, or the tokenizer's.
  template <class F>
  int each(const char* text, size_t length, bool query, F fn) {
    struct Call {
      F* fn;
      static int token(void* ctx, int, const char* token, int n, int, int) {
        return (*static_cast<Call*>(ctx)->fn)(token, static_cast<size_t>(n));
      }
    } call{&fn};
    if (length > 0x7FFFFFFF) return SQLITE_TOOBIG;
    return methods_.xTokenize(tokenizer_, &call, query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT, text,
                              static_cast<int>(length), &Call::token);
  }

 private:
  fts5_tokenizer methods_ = {};
  Fts5Tokenizer* tokenizer_ = nullptr;
};

quelt_error_t step_done(Stmt* s) {
  int rc = s->step();
  s->reset();
  return rc == SQLITE_DONE || rc == SQLITE_ROW ? 0 : local_sqlite_result(rc);
}

// The key `kind`/`word` given the fresh ids `fresh` (ascending): merged
// with the ids its posting held (none when `first`: the source's first
// rows), written back.
quelt_error_t write_posting(StmtCache* db, int kind, const char* word, const IdList& fresh, bool first) {
  IdList all;
  Stmt old = db->get("SELECT rows, ids FROM word_posting WHERE kind = ?1 AND word = ?2");
  if (!old.ok()) return old.result();
  old.integer(1, kind);
  old.text(2, word);
  int rc = first ? SQLITE_DONE : old.step();
  if (rc == SQLITE_ROW) {
    Posting p(static_cast<const unsigned char*>(sqlite3_column_blob(old.get(), 1)),
              static_cast<size_t>(sqlite3_column_bytes(old.get(), 1)), old.column_int(0));
    if (!p.valid()) return LOCALERR_DAMAGED;
    if (quelt_error_t e = p.decode(&all)) return e;
  } else if (rc != SQLITE_DONE) {
    return local_sqlite_result(rc);
  }
  old.reset();
  // Fresh rows come after every row a posting holds; should one not, the
  // two are merged in order.
  IdList merged;
  const bool in_order = !all.count() || !fresh.count() || fresh[0] > all[all.count() - 1];
  if (!in_order) {
    uint32_t i = 0, j = 0;
    while (i < all.count() || j < fresh.count()) {
      int64_t next;
      if (j == fresh.count() || (i < all.count() && all[i] < fresh[j])) {
        next = all[i++];
      } else if (i < all.count() && all[i] == fresh[j]) {
        next = all[i++];
        ++j;
      } else {
        next = fresh[j++];
      }
      if (quelt_error_t e = merged.add(next)) return e;
    }
  } else {
    for (uint32_t i = 0; i < fresh.count(); ++i) {
      if (quelt_error_t e = all.add(fresh[i])) return e;
    }
  }
  const IdList& ids = in_order ? all : merged;
  if (ids.count() == 0) return 0;
  HostBuffer<unsigned char> bytes;
  size_t size = 0;
  if (quelt_error_t e = encode(ids, &bytes, &size)) return e;
  Stmt put = db->get(first ? "INSERT INTO word_posting(kind, word, rows, ids) VALUES(?1, ?2, ?3, ?4)"
                           : "INSERT OR REPLACE INTO word_posting(kind, word, rows, ids) VALUES(?1, ?2, ?3, ?4)");
  if (!put.ok()) return put.result();
  put.integer(1, kind);
  put.text(2, word);
  put.integer(3, ids.count());
  sqlite3_bind_blob(put.get(), 4, bytes.get(), static_cast<int>(size), SQLITE_STATIC);
  return step_done(&put);
}

struct Source {
  int kind;
  const char* mark;
  const char* rows_sql; /* rowid and the column's text of the rows above ?1 */
  const char* top_sql;  /* the largest record id (an index row has its record's), read without the index */
  bool pairs;
};

const Source kSources[] = {
    {LOCAL_POSTING_TITLE, "posting_title", "SELECT rowid, title FROM album_fts WHERE rowid > ?1",
     "SELECT coalesce(max(id), 0) FROM album", false},
    {LOCAL_POSTING_LYRIC, "posting_lyric", "SELECT rowid, body FROM lyric_fts WHERE rowid > ?1",
     "SELECT coalesce(max(id), 0) FROM lyric", true},
};

quelt_error_t read_mark(StmtCache* db, const char* name, int64_t* out) {
  Stmt s = db->get("SELECT done FROM search_fill WHERE name = ?1");
  if (!s.ok()) return s.result();
  s.text(1, name);
  int rc = s.step();
  *out = rc == SQLITE_ROW ? s.column_int(0) : 0;
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : local_sqlite_result(rc);
}

// Keys gathered in memory before they go into the postings: a bound on
// the memory a fill takes (some 8 MB), whatever the size of the import.
constexpr uint32_t kChunkKeys = 200000;

// One key of a row: its text in the chunk's arena, its kind, the row.
struct Key {
  uint32_t at;
  uint32_t length;
  int64_t kind;
  int64_t id;
};

// The keys of the rows read so far, not yet in the postings.
class Chunk {
 public:
  Chunk() = default;
  ~Chunk() { mem_free(keys_); }
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  uint32_t count() const { return count_; }
  // The key `a` (and, when given, " " and `b`) of `kind` held by `id`.
  quelt_error_t add(int kind, int64_t id, const char* a, size_t an, const char* b = nullptr, size_t bn = 0) {
    if (count_ == capacity_) {
      const uint32_t want = capacity_ ? capacity_ * 2 : 1024;
      auto* grown = static_cast<Key*>(mem_realloc(keys_, sizeof(Key) * want));
      if (!grown) return LOCALERR_NO_MEMORY;
      keys_ = grown;
      capacity_ = want;
    }
    const size_t at = text_.length();
    text_.append(a, an);
    if (b) {
      text_.append(" ", 1);
      text_.append(b, bn);
    }
    if (!text_.ok()) return LOCALERR_NO_MEMORY;
    if (text_.length() > 0xFFFFFFFFu) return LOCALERR_UNSUPPORTED;
    keys_[count_++] = {static_cast<uint32_t>(at), static_cast<uint32_t>(text_.length() - at), kind, id};
    return 0;
  }
  // Into the postings, key by key (`first`: the source's first rows, so
  // no posting of theirs exists yet), and emptied.
  quelt_error_t flush(StmtCache* db, bool first) {
    const char* base = text_.text();
    auto word_less = [base](const Key& x, const Key& y) {
      const int c = memcmp(base + x.at, base + y.at, x.length < y.length ? x.length : y.length);
      return c != 0 ? c < 0 : x.length < y.length;
    };
    std::sort(keys_, keys_ + count_, [&](const Key& x, const Key& y) {
      if (x.kind != y.kind) return x.kind < y.kind;
      if (word_less(x, y)) return true;
      if (word_less(y, x)) return false;
      return x.id < y.id;
    });
    IdList fresh;
    TextBuf word;
    for (uint32_t i = 0; i < count_;) {
      uint32_t j = i;
      fresh.truncate(0);
      while (j < count_ && keys_[j].kind == keys_[i].kind && !word_less(keys_[i], keys_[j])) {
        if (!fresh.count() || fresh[fresh.count() - 1] != keys_[j].id) {
          if (quelt_error_t e = fresh.add(keys_[j].id)) return e;
        }
        ++j;
      }
      word.truncate(0);
      word.append(base + keys_[i].at, keys_[i].length);
      if (!word.ok()) return LOCALERR_NO_MEMORY;
      if (quelt_error_t e = write_posting(db, static_cast<int>(keys_[i].kind), word.text(), fresh, first)) return e;
      i = j;
    }
    count_ = 0;
    text_.truncate(0);
    return 0;
  }

 private:
  Key* keys_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  TextBuf text_;
};

// The tokens of the rows of one source above `after` into the postings,
// a chunk at a time.
quelt_error_t fill_source(StmtCache* db, Tokenizer* tok, const Source& src, int64_t after) {
  Stmt rows = db->get(src.rows_sql);
  if (!rows.ok()) return rows.result();
  rows.integer(1, after);
  Chunk chunk;
  bool flushed = false;
  int rc;
  while ((rc = rows.step()) == SQLITE_ROW) {
    const int64_t id = rows.column_int(0);
    if (id > kLargestId) return LOCALERR_UNSUPPORTED;
    const char* text = rows.column_text(1);
    if (!text) continue;
    TextBuf previous;
    quelt_error_t failed = 0;
    int trc = tok->each(text, strlen(text), false, [&](const char* token, size_t n) -> int {
      if ((failed = chunk.add(src.kind, id, token, n))) return SQLITE_ABORT;
      if (!src.pairs) return SQLITE_OK;
      if (previous.length()) {
        if ((failed = chunk.add(src.kind + 1, id, previous.text(), previous.length(), token, n))) return SQLITE_ABORT;
      }
      previous.truncate(0);
      previous.append(token, n);
      if (!previous.ok()) {
        failed = LOCALERR_NO_MEMORY;
        return SQLITE_ABORT;
      }
      return SQLITE_OK;
    });
    if (failed) return failed;
    if (trc != SQLITE_OK) return local_sqlite_result(trc);
    if (chunk.count() >= kChunkKeys) {
      if (quelt_error_t e = chunk.flush(db, after == 0 && !flushed)) return e;
      flushed = true;
    }
  }
  if (quelt_error_t e = local_sqlite_result(rc)) return e;
  rows.reset();
  return chunk.flush(db, after == 0 && !flushed);
}

// Each album above `after` under its own artist (appears 0), its matched
// track that artist's first track, with one of its own or without an
// artist of its own; and under every other artist of its tracks (appears
// 1), the first track by it.
quelt_error_t fill_artists(StmtCache* db, int64_t after) {
  Stmt own = db->get(
      "INSERT OR REPLACE INTO artist_album(cid, appears, aid, num)"
      " SELECT a.artist_id, 0, a.id, min(coalesce(l.inherited, l.first), coalesce((SELECT min(t.number) FROM track t"
      " WHERE t.album_id = a.id AND t.artist_id = a.artist_id), coalesce(l.inherited, l.first))) FROM album a"
      " JOIN album_lead l ON l.album_id = a.id WHERE a.id > ?1 AND l.first IS NOT NULL");
  Stmt others = db->get(
      "INSERT OR REPLACE INTO artist_album(cid, appears, aid, num)"
      " SELECT t.artist_id, 1, t.album_id, min(t.number) FROM track t JOIN album a ON a.id = t.album_id"
      " WHERE t.album_id > ?1 AND t.artist_id IS NOT NULL AND t.artist_id <> a.artist_id"
      " GROUP BY t.artist_id, t.album_id");
  if (!own.ok()) return own.result();
  if (!others.ok()) return others.result();
  own.integer(1, after);
  if (quelt_error_t e = step_done(&own)) return e;
  others.integer(1, after);
  return step_done(&others);
}

quelt_error_t fill(StmtCache* db) {
  {
    int64_t done = 0;
    if (quelt_error_t e = read_mark(db, "posting_artist", &done)) return e;
    Stmt top = db->get("SELECT coalesce(max(id), 0) FROM album");
    if (!top.ok()) return top.result();
    int rc = top.step();
    if (rc != SQLITE_ROW) return local_sqlite_result(rc);
    const int64_t last = top.column_int(0);
    top.reset();
    if (last > done) {
      if (quelt_error_t e = fill_artists(db, done)) return e;
      Stmt mark = db->get("INSERT OR REPLACE INTO search_fill(name, done) VALUES(?1, ?2)");
      if (!mark.ok()) return mark.result();
      mark.text(1, "posting_artist");
      mark.integer(2, last);
      if (quelt_error_t e = step_done(&mark)) return e;
    }
  }
  Tokenizer tok(db->get("SELECT fts5(?1)").get());
  if (!tok.ok()) return LOCALERR_UNSUPPORTED;
  for (const Source& src : kSources) {
    int64_t done = 0;
    if (quelt_error_t e = read_mark(db, src.mark, &done)) return e;
    Stmt top = db->get(src.top_sql);
    if (!top.ok()) return top.result();
    int rc = top.step();
    if (rc != SQLITE_ROW) return local_sqlite_result(rc);
    const int64_t last = top.column_int(0);
    top.reset();
    if (last <= done) continue;
    if (done == 0) {
      // Built from the first row: nothing of an earlier build stays.
      Stmt clear = db->get("DELETE FROM word_posting WHERE kind = ?1 OR kind = ?2");
      if (!clear.ok()) return clear.result();
      clear.integer(1, src.kind);
      clear.integer(2, src.pairs ? src.kind + 1 : src.kind);
      if (quelt_error_t e = step_done(&clear)) return e;
    }
    if (quelt_error_t e = fill_source(db, &tok, src, done)) return e;
    Stmt mark = db->get("INSERT OR REPLACE INTO search_fill(name, done) VALUES(?1, ?2)");
    if (!mark.ok()) return mark.result();
    mark.text(1, src.mark);
    mark.integer(2, last);
    if (quelt_error_t e = step_done(&mark)) return e;
  }
  return 0;
}

}  // namespace

quelt_error_t local_posting_fill(sqlite3* db) {
  StmtCache statements(db);
  return fill(&statements);
}

quelt_error_t local_posting_tokens(StmtCache* db, const char* expr, TextBuf* tokens, uint32_t* count, bool* usable) {
  *count = 0;
  *usable = false;
  if (!expr) return 0;
  Tokenizer tok(db->get("SELECT fts5(?1)").get());
  if (!tok.ok()) return 0;
  TextBuf word;
  // The quoted words of the expression, an inner quote written twice.
  for (const char* p = expr; (p = strchr(p, '"')) != nullptr;) {
    ++p;
    word.truncate(0);
    while (*p && !(p[0] == '"' && p[1] != '"')) {
      if (p[0] == '"') ++p; /* the first of a doubled quote */
      word.append(p++, 1);
    }
    if (!*p) return 0; /* not an expression of local_fts_append */
    ++p;
    if (!word.ok()) return LOCALERR_NO_MEMORY;
    uint32_t found = 0;
    bool grown = true;
    int rc = tok.each(word.text(), word.length(), true, [&](const char* token, size_t n) -> int {
      if (++found > 1) return SQLITE_DONE;
      if (*count) tokens->append("\n", 1);
      tokens->append(token, n);
      grown = tokens->ok();
      return grown ? SQLITE_OK : SQLITE_NOMEM;
    });
    if (!grown) return LOCALERR_NO_MEMORY;
    if (found != 1 || (rc != SQLITE_OK && rc != SQLITE_DONE)) return 0;
    if (++*count > LOCAL_POSTING_MAX_TOKENS) return 0;
  }
  *usable = *count > 0;
  return 0;
}

LocalPosting::~LocalPosting() { mem_free(bytes_); }

bool LocalPosting::holds(int64_t id) const { return rows_ > 0 && Posting(bytes_, size_, rows_).holds(id); }

quelt_error_t LocalPosting::decode(IdList* out) const {
  return rows_ > 0 ? Posting(bytes_, size_, rows_).decode(out) : 0;
}

quelt_error_t local_posting_get(StmtCache* db, int kind, const char* key, size_t length, LocalPosting* out,
                                bool* usable) {
  *usable = false;
  mem_free(out->bytes_);
  out->bytes_ = nullptr;
  out->size_ = 0;
  out->rows_ = 0;
  if (length > 0x7FFFFFFF) return 0;
  Stmt s = db->get("SELECT rows, ids FROM word_posting WHERE kind = ?1 AND word = ?2");
  if (!s.ok()) return s.result();
  s.integer(1, kind);
  sqlite3_bind_text(s.get(), 2, key, static_cast<int>(length), SQLITE_STATIC);
  int rc = s.step();
  if (rc == SQLITE_DONE) {
    *usable = true;
    return 0;
  }
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  const int64_t rows = s.column_int(0);
  const size_t size = static_cast<size_t>(sqlite3_column_bytes(s.get(), 1));
  const void* blob = sqlite3_column_blob(s.get(), 1);
  if (!blob || !size || !Posting(static_cast<const unsigned char*>(blob), size, rows).valid()) return 0;
  out->bytes_ = static_cast<unsigned char*>(mem_alloc(size));
  if (!out->bytes_) return LOCALERR_NO_MEMORY;
  memcpy(out->bytes_, blob, size);
  out->size_ = size;
  out->rows_ = rows;
  *usable = true;
  return 0;
}

quelt_error_t local_posting_rows(StmtCache* db, int kind, const char* keys, IdList* out, bool* usable) {
  *usable = false;
  // Each key's posting, then taken smallest first: the first gives the
  // candidates, each other one keeps those it holds.
  LocalPosting held[LOCAL_POSTING_MAX_TOKENS];
  uint32_t n = 0;
  for (const char* k = keys; *k;) {
    const char* end = strchr(k, '\n');
    const size_t length = end ? static_cast<size_t>(end - k) : strlen(k);
    if (n == LOCAL_POSTING_MAX_TOKENS) return 0;
    if (quelt_error_t rc = local_posting_get(db, kind, k, length, &held[n], usable)) return rc;
    if (!*usable) return 0;
    // No row holds this key, so none holds them all.
    if (held[n].rows() == 0) return 0;
    ++n;
    k = end ? end + 1 : k + length;
  }
  *usable = n > 0;
  if (n == 0) return 0;
  uint32_t order[LOCAL_POSTING_MAX_TOKENS];
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  for (uint32_t i = 1; i < n; ++i) {
    for (uint32_t j = i; j > 0 && held[order[j]].rows() < held[order[j - 1]].rows(); --j) {
      const uint32_t t = order[j];
      order[j] = order[j - 1];
      order[j - 1] = t;
    }
  }
  if (quelt_error_t rc = held[order[0]].decode(out)) return rc;
  for (uint32_t i = 1; i < n && out->count(); ++i) {
    const LocalPosting& p = held[order[i]];
    uint32_t kept = 0;
    for (uint32_t j = 0; j < out->count(); ++j) {
      if (p.holds((*out)[j])) out->set(kept++, (*out)[j]);
    }
    out->truncate(kept);
  }
  return 0;
}

quelt_error_t local_posting_phrases(StmtCache* db, const char* tokens, const IdList& candidates, IdList* out) {
  Tokenizer tok(db->get("SELECT fts5(?1)").get());
  if (!tok.ok()) return LOCALERR_UNSUPPORTED;
  // The phrase's tokens as (start, length) in `tokens`.
  struct Span {
    const char* at;
    size_t length;
  };
  Span phrase[LOCAL_POSTING_MAX_TOKENS];
  uint32_t n = 0;
  for (const char* t = tokens; *t;) {
    const char* end = strchr(t, '\n');
    const size_t length = end ? static_cast<size_t>(end - t) : strlen(t);
    if (n == LOCAL_POSTING_MAX_TOKENS) return LOCALERR_INVALID_ARG;
    phrase[n++] = {t, length};
    t = end ? end + 1 : t + length;
  }
  if (n == 0) return LOCALERR_INVALID_ARG;
  Stmt row = db->get("SELECT body FROM lyric_fts WHERE rowid = ?1");
  if (!row.ok()) return row.result();
  for (uint32_t i = 0; i < candidates.count(); ++i) {
    row.integer(1, candidates[i]);
    int rc = row.step();
    int64_t found = -1;
    if (rc == SQLITE_ROW) {
      const char* body = row.column_text(0);
      // The phrase starts matched so far at each of the last n tokens,
      // kept as how far each got: a token extends a start that expects it.
      uint32_t reached[LOCAL_POSTING_MAX_TOKENS];
      uint32_t live = 0;
      int64_t count = 0;
      bool held = false;
      if (body) {
        int trc = tok.each(body, strlen(body), false, [&](const char* token, size_t length) -> int {
          ++count;
          if (held) return SQLITE_OK; /* the rest is only counted */
          auto is = [&](uint32_t k) { return phrase[k].length == length && memcmp(phrase[k].at, token, length) == 0; };
          uint32_t kept = 0;
          for (uint32_t k = 0; k < live; ++k) {
            if (!is(reached[k])) continue;
            if (reached[k] + 1 == n) {
              held = true;
            } else {
              reached[kept++] = reached[k] + 1;
            }
          }
          live = kept;
          if (!held && is(0)) {
            if (n == 1) {
              held = true;
            } else if (live < LOCAL_POSTING_MAX_TOKENS) {
              reached[live++] = 1;
            }
          }
          return SQLITE_OK;
        });
        if (trc != SQLITE_OK) return local_sqlite_result(trc);
      }
      if (held) found = count;
    } else if (rc != SQLITE_DONE) {
      return local_sqlite_result(rc);
    }
    row.reset();
    if (quelt_error_t e = out->add(found)) return e;
  }
  return 0;
}
