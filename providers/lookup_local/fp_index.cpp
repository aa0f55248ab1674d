// The fingerprint tables of the catalog, the readers of both print kinds
// and quelt_lookup_local_catalog_add_prints.
#include "fp_index.h"

#include <chromaprint.h>

#include <algorithm>
#include <memory>

#include "fp_print.h"
#include "problem.h"

const char* const local_fp_schema_sql =
    // One row per track that has a print. file_items: the file print's
    // Chromaprint items, 32-bit little-endian; stream_records: the stream
    // print's records (hash key, frame) as 32-bit little-endian pairs,
    // kept so that a print can be replaced without a scan of the index.
    "CREATE TABLE IF NOT EXISTS track_print("
    " track_id INTEGER PRIMARY KEY REFERENCES track(id),"
    " file_algorithm INTEGER, file_items BLOB,"
    " stream_frames INTEGER, stream_records BLOB);"
    // Postings of the file prints: the top bits of an item, the track and
    // the item's position.
    "CREATE TABLE IF NOT EXISTS print_item("
    " key INTEGER NOT NULL, track_id INTEGER NOT NULL, pos INTEGER NOT NULL,"
    " PRIMARY KEY(key, track_id, pos)) WITHOUT ROWID;"
    // Postings of the stream prints: the hash key (pairs as they are,
    // triplets above kLmTripletKeyBase), the track and the anchor frame.
    "CREATE TABLE IF NOT EXISTS print_hash("
    " key INTEGER NOT NULL, track_id INTEGER NOT NULL, time INTEGER NOT NULL,"
    " PRIMARY KEY(key, track_id, time)) WITHOUT ROWID;";

const char* const local_fp_packed_schema_sql =
    // The stream postings packed per key (fp_print.h): n postings in the
    // blob, or, with a NULL blob, a key that went past its cap. The step
    // in code (local_fp_pack_migrate) adds track_print.stream_keys: the
    // keys whose rows hold the track's postings, as varint steps (what a
    // replacement of the print visits).
    "CREATE TABLE IF NOT EXISTS print_post(key INTEGER PRIMARY KEY, n INTEGER NOT NULL, postings BLOB);";

namespace {

int b64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

}  // namespace

quelt_error_t local_file_print_read(const char* text, FilePrint* out, LocalMessage* why) {
  size_t n = strlen(text);
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '\t')) --n;
  while (n && (*text == ' ' || *text == '\n' || *text == '\r' || *text == '\t')) ++text, --n;
  if (n == 0) {
    why->set("the file fingerprint is empty; give the text fpcalc prints after FINGERPRINT=");
    return LOCALERR_INVALID_FORMAT;
  }
  if (n > kMaxFilePrintText) {
    why->set("the file fingerprint is %zu bytes long; at most %zu are read (about %u s of audio)", n,
             kMaxFilePrintText, kMaxFileItems * 1365u / 11025u);
    return LOCALERR_INVALID_FORMAT;
  }
  for (size_t i = 0; i < n; ++i) {
    if (b64url_value(text[i]) < 0 && text[i] != '=') {
      why->set("the file fingerprint has a byte that is not base64 at offset %zu", i);
      return LOCALERR_INVALID_FORMAT;
    }
  }
  // The header (algorithm byte, item count in 24 bits) is read here first,
  // so that a short text cannot make the decoder reserve room for millions
  // of items it does not hold.
  if (n < 6) {
    why->set("the file fingerprint is too short to hold its header (%zu bytes)", n);
    return LOCALERR_INVALID_FORMAT;
  }
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits = bits << 6 | uint64_t(b64url_value(text[i]));
  const uint32_t items = uint32_t(bits >> 4) & 0xFFFFFFu;
  if (items > kMaxFileItems) {
    why->set("the file fingerprint says it holds %u items; at most %u are read", items, kMaxFileItems);
    return LOCALERR_INVALID_FORMAT;
  }
  // Audio too short for Chromaprint (under about 3 s) makes a print of no
  // items: a print that matches nothing.
  if (items == 0) {
    out->items.clear();
    out->algorithm = uint32_t(b64url_value(text[0]) << 2 | b64url_value(text[1]) >> 4);
    return 0;
  }
  // Each item takes at least 3 bits of the compressed form.
  if (uint64_t(items) * 3 > uint64_t(n) * 6) {
    why->set("the file fingerprint is cut short: %u items cannot fit in %zu bytes", items, n);
    return LOCALERR_INVALID_FORMAT;
  }
  uint32_t* raw = nullptr;
  int size = 0, algorithm = 0;
  if (!chromaprint_decode_fingerprint(text, int(n), &raw, &size, &algorithm, 1) || !raw || size <= 0) {
    if (raw) chromaprint_dealloc(raw);
    why->set("the file fingerprint is not Chromaprint's compressed base64 (Chromaprint could not decode it)");
    return LOCALERR_INVALID_FORMAT;
  }
  struct Dealloc {
    void operator()(uint32_t* p) const noexcept { chromaprint_dealloc(p); }
  };
  std::unique_ptr<uint32_t, Dealloc> owned(raw);
  if (size_t(size) > kMaxFileItems) {
    why->set("the file fingerprint holds %d items; at most %u are read", size, kMaxFileItems);
    return LOCALERR_INVALID_FORMAT;
  }
  if (!out->items.resize(size_t(size))) return LOCALERR_NO_MEMORY;
  mem_copy(out->items.data(), raw, size_t(size) * sizeof(uint32_t));
  out->algorithm = uint32_t(algorithm);
  return 0;
}

quelt_error_t local_stream_print_read(const char* text, StreamPrint* out, LocalMessage* why) {
  size_t n = strlen(text);
  if (n == 0) {
    why->set("the stream fingerprint is empty");
    return LOCALERR_INVALID_FORMAT;
  }
  if (n > kMaxStreamPrintText) {
    why->set("the stream fingerprint is %zu bytes long; at most %zu are read (about 17 minutes of audio)", n,
             kMaxStreamPrintText);
    return LOCALERR_INVALID_FORMAT;
  }
  LmHeader header;
  LmPrint print;
  char message[256] = {0};
  quelt_error_t rc = lm_text_read(text, n, &header, &print, message, sizeof message);
  if (rc != 0) {
    if (rc == QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_NO_MEMORY)) return LOCALERR_NO_MEMORY;
    why->set("the stream fingerprint cannot be read: %s", message[0] ? message : "not a QLMK print");
    return rc == QUELT_ERR(QUELT_DSP_PKG, QUELT_CODE_UNSUPPORTED) ? LOCALERR_UNSUPPORTED : LOCALERR_INVALID_FORMAT;
  }
  if (!out->records.reserve(print.pairs.size() + print.triplets.size())) return LOCALERR_NO_MEMORY;
  for (size_t i = 0; i < print.pairs.size(); ++i) {
    if (!out->records.push({print.pairs[i].hash, print.pairs[i].time})) return LOCALERR_NO_MEMORY;
  }
  for (size_t i = 0; i < print.triplets.size(); ++i) {
    if (!out->records.push({kLmTripletKeyBase | print.triplets[i].hash, print.triplets[i].time})) {
      return LOCALERR_NO_MEMORY;
    }
  }
  out->frames = header.frames;
  // Sorted and without repeats: a hash written many times at one frame
  // counts once, and the search walks the keys in index order.
  LmRecord* r = out->records.data();
  std::sort(r, r + out->records.size(),
            [](const LmRecord& a, const LmRecord& b) { return a.hash != b.hash ? a.hash < b.hash : a.time < b.time; });
  size_t kept = std::unique(r, r + out->records.size(),
                            [](const LmRecord& a, const LmRecord& b) { return a.hash == b.hash && a.time == b.time; }) -
                r;
  if (!out->records.resize(kept)) return LOCALERR_NO_MEMORY;
  return 0;
}

namespace {

quelt_error_t step_done(Stmt& s) {
  int rc = s.step();
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return 0;
  return local_sqlite_result(rc);
}

// Binds `bytes` as a blob, an empty one as a blob of no bytes (not NULL).
void bind_bytes(Stmt& s, int index, const HostBuf<uint8_t>& bytes) {
  if (bytes.size()) {
    sqlite3_bind_blob(s.get(), index, bytes.data(), int(bytes.size()), SQLITE_STATIC);
  } else {
    sqlite3_bind_zeroblob(s.get(), index, 0);
  }
}

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// Appends the LEB128 form of `v` (at most 5 bytes).
[[nodiscard]] bool put_varint(HostBuf<uint8_t>* out, uint32_t v) {
  uint8_t b[5];
  size_t n = 0;
  do {
    b[n] = uint8_t(v & 0x7F);
    v >>= 7;
    if (v) b[n] |= 0x80;
    ++n;
  } while (v);
  return out->append(b, n);
}

// Reads one varint of at most 32 bits; false when the bytes end first or
// it is longer.
bool get_varint(const uint8_t** p, const uint8_t* end, uint32_t* v) {
  uint64_t x = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (*p == end) return false;
    uint8_t b = *(*p)++;
    x |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) {
      if (x > UINT32_MAX) return false;
      *v = uint32_t(x);
      return true;
    }
  }
  return false;
}

// The sorted distinct keys of a track's stream postings (track_print.
// stream_keys): varints of each key less the one before.
[[nodiscard]] bool encode_keys(const uint32_t* keys, size_t n, HostBuf<uint8_t>* out) {
  out->clear();
  uint32_t prev = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!put_varint(out, keys[i] - prev)) return false;
    prev = keys[i];
  }
  return true;
}

quelt_error_t decode_keys(const uint8_t* p, size_t bytes, HostBuf<uint32_t>* out) {
  out->clear();
  const uint8_t* end = p + bytes;
  uint64_t key = 0;
  while (p != end) {
    uint32_t step = 0;
    if (!get_varint(&p, end, &step) || (key += step) > UINT32_MAX) return LOCALERR_DAMAGED;
    if (!out->push(uint32_t(key))) return LOCALERR_NO_MEMORY;
  }
  return 0;
}

// One stream posting on its way into the index.
struct Entry {
  uint32_t key;
  uint32_t track;
  uint32_t time;
};

bool entry_less(const Entry& a, const Entry& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.track != b.track ? a.track < b.track : a.time < b.time;
}

// The postings row of `key`: *exists false when there is none; *saturated
// when the key went past its cap (then `out` is left empty).
quelt_error_t read_key(sqlite3* db, Stmt& read, uint32_t key, bool* exists, bool* saturated, HostBuf<Posting>* out) {
  out->clear();
  *exists = *saturated = false;
  read.integer(1, key);
  int rc = read.step();
  quelt_error_t result = 0;
  if (rc == SQLITE_ROW) {
    *exists = true;
    const int64_t n = read.column_int(0);
    if (sqlite3_column_type(read.get(), 1) == SQLITE_NULL) {
      *saturated = true;
    } else if (n < 0 || n > local_posting_cap(key)) {
      result = LOCALERR_DAMAGED;
    } else {
      const uint8_t* blob = static_cast<const uint8_t*>(sqlite3_column_blob(read.get(), 1));
      if (!blob && sqlite3_errcode(db) == SQLITE_NOMEM) {
        result = LOCALERR_NO_MEMORY;
      } else {
        result = local_postings_decode(blob, size_t(sqlite3_column_bytes(read.get(), 1)), uint32_t(n), out);
      }
    }
  } else if (rc != SQLITE_DONE) {
    result = local_sqlite_result(rc);
  }
  read.reset();
  return result;
}

constexpr const char kReadKeySql[] = "SELECT n, postings FROM print_post WHERE key = ?1";
constexpr const char kWriteKeySql[] = "INSERT OR REPLACE INTO print_post(key, n, postings) VALUES(?1, ?2, ?3)";

// Writes the postings of `key`, or only their count when they pass its cap.
quelt_error_t write_key(Stmt& write, uint32_t key, const Posting* p, size_t n, HostBuf<uint8_t>* scratch) {
  write.integer(1, key);
  write.integer(2, int64_t(n));
  if (n > local_posting_cap(key)) {
    write.null(3);
  } else {
    if (quelt_error_t rc = local_postings_encode(p, n, scratch)) return rc;
    sqlite3_bind_blob(write.get(), 3, scratch->data(), int(scratch->size()), SQLITE_STATIC);
  }
  quelt_error_t rc = step_done(write);
  write.reset();
  return rc;
}

// Removes the postings of the track's present prints.
quelt_error_t drop_postings(sqlite3* db, int64_t track_id) {
  Stmt old(db, "SELECT file_items, stream_keys FROM track_print WHERE track_id = ?1");
  if (!old.ok()) return old.result();
  old.integer(1, track_id);
  int rc = old.step();
  if (rc == SQLITE_DONE) return 0;
  if (rc != SQLITE_ROW) return local_sqlite_result(rc);
  {
    Stmt del(db, "DELETE FROM print_item WHERE key = ?1 AND track_id = ?2");
    if (!del.ok()) return del.result();
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(old.get(), 0));
    int bytes = sqlite3_column_bytes(old.get(), 0);
    for (int i = 0; p && i + 4 <= bytes; i += 4) {
      del.integer(1, get32(p + i) >> kFileKeyShift);
      del.integer(2, track_id);
      if (quelt_error_t e = step_done(del)) return e;
      del.reset();
    }
  }
  HostBuf<uint32_t> keys;
  if (quelt_error_t e = decode_keys(static_cast<const uint8_t*>(sqlite3_column_blob(old.get(), 1)),
                                    size_t(sqlite3_column_bytes(old.get(), 1)), &keys)) {
    return e;
  }
  Stmt read(db, kReadKeySql), write(db, kWriteKeySql), del(db, "DELETE FROM print_post WHERE key = ?1");
  if (!read.ok()) return read.result();
  if (!write.ok()) return write.result();
  if (!del.ok()) return del.result();
  HostBuf<Posting> postings;
  HostBuf<uint8_t> scratch;
  for (size_t k = 0; k < keys.size(); ++k) {
    bool exists = false, saturated = false;
    if (quelt_error_t e = read_key(db, read, keys[k], &exists, &saturated, &postings)) return e;
    // A key that went past its cap since keeps its count: it stays
    // skipped whatever is removed from it.
    if (!exists || saturated) continue;
    size_t kept = 0;
    for (size_t i = 0; i < postings.size(); ++i) {
      if (postings[i].track != uint64_t(track_id)) postings[kept++] = postings[i];
    }
    if (kept == postings.size()) continue;
    if (kept == 0) {
      del.integer(1, keys[k]);
      if (quelt_error_t e = step_done(del)) return e;
      del.reset();
    } else if (quelt_error_t e = write_key(write, keys[k], postings.data(), kept, &scratch)) {
      return e;
    }
  }
  return 0;
}

}  // namespace

quelt_error_t local_postings_encode(const Posting* p, size_t n, HostBuf<uint8_t>* out) {
  out->clear();
  if (!out->reserve(n * 3)) return LOCALERR_NO_MEMORY;
  uint32_t track = 0, time = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t step = p[i].track - track;
    if (!put_varint(out, step) || !put_varint(out, step == 0 ? p[i].time - time : p[i].time)) {
      return LOCALERR_NO_MEMORY;
    }
    track = p[i].track;
    time = p[i].time;
  }
  return 0;
}

quelt_error_t local_postings_decode(const uint8_t* blob, size_t bytes, uint32_t n, HostBuf<Posting>* out) {
  out->clear();
  // Each posting takes at least two bytes: a count the blob cannot hold is
  // refused before any room is reserved for it.
  if (n == 0) return bytes == 0 ? 0 : LOCALERR_DAMAGED;
  if (!blob || uint64_t(n) * 2 > bytes) return LOCALERR_DAMAGED;
  if (!out->resize(n)) return LOCALERR_NO_MEMORY;
  const uint8_t* p = blob;
  const uint8_t* end = blob + bytes;
  uint64_t track = 0, time = 0;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t step = 0, t = 0;
    if (!get_varint(&p, end, &step) || !get_varint(&p, end, &t)) return LOCALERR_DAMAGED;
    if (step == 0 && i == 0) return LOCALERR_DAMAGED;
    track += step;
    time = step == 0 ? time + t : t;
    if (track > INT32_MAX || time > 0xFFFFFF) return LOCALERR_DAMAGED;
    (*out)[i] = {uint32_t(track), uint32_t(time)};
  }
  if (p != end) return LOCALERR_DAMAGED;
  return 0;
}

// The prints of one add_prints call: the file prints go in as each track
// is met, the stream postings of every track are gathered and merged into
// the index one key at a time at the end, so that a key's row is written
// once per call, not once per track.
class PrintBatch {
 public:
  explicit PrintBatch(sqlite3* db) : db_(db) {}

  // Replaces what `track_id` held with the given prints (either may be
  // null). A print that cannot be read: LOCALERR_INVALID_FORMAT with its
  // reason in `why`, nothing changed.
  quelt_error_t add(int64_t track_id, const char* file_print, const char* stream_print, LocalMessage* why) {
    if (track_id <= 0 || track_id > INT32_MAX) {
      why->set("track id %lld is out of the range the fingerprint index holds", static_cast<long long>(track_id));
      return LOCALERR_INVALID_ARG;
    }
    FilePrint file;
    StreamPrint stream;
    if (file_print) {
      if (quelt_error_t rc = local_file_print_read(file_print, &file, why)) return rc;
    }
    if (stream_print) {
      if (quelt_error_t rc = local_stream_print_read(stream_print, &stream, why)) return rc;
    }
    const uint32_t track = uint32_t(track_id);
    // A track named twice in one call keeps its last prints.
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].track != track) entries_[kept++] = entries_[i];
    }
    if (!entries_.resize(kept)) return LOCALERR_NO_MEMORY;
    if (quelt_error_t rc = drop_postings(db_, track_id)) return rc;
    HostBuf<uint8_t> items;
    if (!items.resize(file.items.size() * 4)) return LOCALERR_NO_MEMORY;
    for (size_t i = 0; i < file.items.size(); ++i) put32(items.data() + 4 * i, file.items[i]);
    Stmt row(db_,
             "INSERT OR REPLACE INTO track_print(track_id, file_algorithm, file_items, stream_frames, stream_keys)"
             " VALUES(?1, ?2, ?3, ?4, NULL)");
    if (!row.ok()) return row.result();
    row.integer(1, track_id);
    if (file_print) {
      row.integer(2, file.algorithm);
      sqlite3_bind_blob(row.get(), 3, items.data(), int(items.size()), SQLITE_STATIC);
    }
    if (stream_print) row.integer(4, stream.frames);
    if (quelt_error_t e = step_done(row)) return e;
    Stmt ins(db_, "INSERT OR IGNORE INTO print_item(key, track_id, pos) VALUES(?1, ?2, ?3)");
    if (!ins.ok()) return ins.result();
    for (size_t i = 0; i < file.items.size(); ++i) {
      ins.integer(1, file.items[i] >> kFileKeyShift);
      ins.integer(2, track_id);
      ins.integer(3, int64_t(i));
      if (quelt_error_t e = step_done(ins)) return e;
      ins.reset();
    }
    if (!entries_.reserve(entries_.size() + stream.records.size())) return LOCALERR_NO_MEMORY;
    for (size_t i = 0; i < stream.records.size(); ++i) {
      if (!entries_.push({stream.records[i].hash, track, stream.records[i].time})) return LOCALERR_NO_MEMORY;
    }
    if (stream_print && !has_stream_.push(track)) return LOCALERR_NO_MEMORY;
    return 0;
  }

  // Merges the gathered postings into the index and writes each track's
  // key list.
  quelt_error_t finish() {
    Entry* e = entries_.data();
    std::sort(e, e + entries_.size(), entry_less);
    Stmt read(db_, kReadKeySql), write(db_, kWriteKeySql);
    if (!read.ok()) return read.result();
    if (!write.ok()) return write.result();
    // (track, key) for every key whose row holds the track's postings:
    // what a later replacement of the track must visit.
    HostBuf<Entry> held;
    HostBuf<Posting> old, merged;
    HostBuf<uint8_t> scratch;
    for (size_t i = 0; i < entries_.size();) {
      size_t j = i;
      while (j < entries_.size() && e[j].key == e[i].key) ++j;
      const uint32_t key = e[i].key;
      bool exists = false, saturated = false;
      if (quelt_error_t rc = read_key(db_, read, key, &exists, &saturated, &old)) return rc;
      if (!saturated) {
        const size_t total = old.size() + (j - i);
        merged.clear();
        if (total <= local_posting_cap(key)) {
          if (!merged.reserve(total)) return LOCALERR_NO_MEMORY;
          size_t a = 0, b = i;
          while (a < old.size() || b < j) {
            const bool take_old = b == j || (a < old.size() && (old[a].track != e[b].track
                                                                    ? old[a].track < e[b].track
                                                                    : old[a].time < e[b].time));
            if (!merged.push(take_old ? old[a++] : Posting{e[b].track, e[b++].time})) return LOCALERR_NO_MEMORY;
          }
          for (size_t k = i; k < j; ++k) {
            if ((k == i || e[k].track != e[k - 1].track) && !held.push({key, e[k].track, 0})) {
              return LOCALERR_NO_MEMORY;
            }
          }
        }
        if (quelt_error_t rc = write_key(write, key, merged.data(), total, &scratch)) return rc;
      }
      i = j;
    }
    Entry* h = held.data();
    std::sort(h, h + held.size(),
              [](const Entry& a, const Entry& b) { return a.track != b.track ? a.track < b.track : a.key < b.key; });
    Stmt keys(db_, "UPDATE track_print SET stream_keys = ?2 WHERE track_id = ?1");
    if (!keys.ok()) return keys.result();
    HostBuf<uint32_t> list;
    for (size_t t = 0; t < has_stream_.size(); ++t) {
      const uint32_t track = has_stream_[t];
      Entry probe{0, track, 0};
      const Entry* lo = std::lower_bound(h, h + held.size(), probe,
                                         [](const Entry& a, const Entry& b) { return a.track < b.track; });
      list.clear();
      for (const Entry* p = lo; p < h + held.size() && p->track == track; ++p) {
        if (!list.push(p->key)) return LOCALERR_NO_MEMORY;
      }
      if (!encode_keys(list.data(), list.size(), &scratch)) return LOCALERR_NO_MEMORY;
      keys.integer(1, track);
      bind_bytes(keys, 2, scratch);
      if (quelt_error_t rc = step_done(keys)) return rc;
      keys.reset();
    }
    return 0;
  }

 private:
  sqlite3* db_;
  HostBuf<Entry> entries_;
  HostBuf<uint32_t> has_stream_;  // tracks given a stream print, possibly repeated
};

quelt_error_t local_fp_store(sqlite3* db, int64_t track_id, const char* file_print, const char* stream_print,
                             LocalMessage* why) {
  PrintBatch batch(db);
  if (quelt_error_t rc = batch.add(track_id, file_print, stream_print, why)) return rc;
  return batch.finish();
}

namespace {

int sqlite_code_of(quelt_error_t rc) {
  if (rc == LOCALERR_NO_MEMORY) return SQLITE_NOMEM;
  if (rc == LOCALERR_DAMAGED) return SQLITE_CORRUPT;
  if (rc == LOCALERR_BUSY) return SQLITE_BUSY;
  if (rc == LOCALERR_READ_ONLY) return SQLITE_READONLY;
  return SQLITE_ERROR;
}

// Packs the row-per-posting index into print_post, one key at a time in
// the old table's order, so that memory holds one key's postings (at most
// its cap) whatever the catalog's size.
quelt_error_t pack_postings(sqlite3* db) {
  Stmt rows(db, "SELECT key, track_id, time FROM print_hash");
  Stmt write(db, kWriteKeySql);
  if (!rows.ok()) return rows.result();
  if (!write.ok()) return write.result();
  HostBuf<Posting> group;
  HostBuf<uint8_t> scratch;
  uint64_t key = UINT64_MAX, n = 0;
  auto flush = [&]() -> quelt_error_t {
    if (n == 0) return 0;
    return write_key(write, uint32_t(key), group.data(), size_t(n), &scratch);
  };
  int rc;
  while ((rc = rows.step()) == SQLITE_ROW) {
    const int64_t k = rows.column_int(0), track = rows.column_int(1), time = rows.column_int(2);
    if (k < 0 || k > UINT32_MAX || track <= 0 || track > INT32_MAX || time < 0 || time > 0xFFFFFF) {
      return LOCALERR_DAMAGED;
    }
    if (uint64_t(k) != key) {
      if (quelt_error_t e = flush()) return e;
      key = uint64_t(k);
      n = 0;
      group.clear();
    }
    ++n;
    if (group.size() <= local_posting_cap(uint32_t(key)) && !group.push({uint32_t(track), uint32_t(time)})) {
      return LOCALERR_NO_MEMORY;
    }
  }
  if (rc != SQLITE_DONE) return local_sqlite_result(rc);
  return flush();
}

// Gives every track with a stream print its key list, from the copy of its
// records the old layout kept.
quelt_error_t list_track_keys(sqlite3* db) {
  HostBuf<int64_t> tracks;
  {
    Stmt s(db, "SELECT track_id FROM track_print WHERE stream_records IS NOT NULL");
    if (!s.ok()) return s.result();
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      if (!tracks.push(s.column_int(0))) return LOCALERR_NO_MEMORY;
    }
    if (rc != SQLITE_DONE) return local_sqlite_result(rc);
  }
  Stmt records(db, "SELECT stream_records FROM track_print WHERE track_id = ?1");
  Stmt held(db, "SELECT postings IS NOT NULL FROM print_post WHERE key = ?1");
  Stmt update(db, "UPDATE track_print SET stream_keys = ?2 WHERE track_id = ?1");
  if (!records.ok()) return records.result();
  if (!held.ok()) return held.result();
  if (!update.ok()) return update.result();
  HostBuf<uint32_t> keys;
  HostBuf<uint8_t> blob;
  for (size_t t = 0; t < tracks.size(); ++t) {
    records.integer(1, tracks[t]);
    int rc = records.step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? LOCALERR_DAMAGED : local_sqlite_result(rc);
    const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(records.get(), 0));
    const size_t bytes = size_t(sqlite3_column_bytes(records.get(), 0));
    keys.clear();
    for (size_t i = 0; p && i + 8 <= bytes; i += 8) {
      const uint32_t k = get32(p + i);
      if (keys.size() && keys[keys.size() - 1] == k) continue;
      held.integer(1, k);
      int h = held.step();
      if (h == SQLITE_ROW && held.column_int(0) && !keys.push(k)) return LOCALERR_NO_MEMORY;
      if (h != SQLITE_ROW && h != SQLITE_DONE) return local_sqlite_result(h);
      held.reset();
    }
    records.reset();
    // The copy is sorted by key; a damaged one could repeat keys out of
    // order, which the list must not.
    std::sort(keys.data(), keys.data() + keys.size());
    size_t kept = size_t(std::unique(keys.data(), keys.data() + keys.size()) - keys.data());
    if (!encode_keys(keys.data(), kept, &blob)) return LOCALERR_NO_MEMORY;
    update.integer(1, tracks[t]);
    bind_bytes(update, 2, blob);
    if (quelt_error_t e = step_done(update)) return e;
    update.reset();
  }
  return 0;
}

}  // namespace

int local_fp_pack_migrate(sqlite3* db) {
  // Each part runs only when its table or column is there, so that the
  // step also serves a catalog whose version number was set back.
  auto has = [db](const char* sql) {
    Stmt s(db, sql);
    return s.ok() && s.step() == SQLITE_ROW && s.column_int(0) > 0;
  };
  if (!has("SELECT count(*) FROM pragma_table_info('track_print') WHERE name = 'stream_keys'")) {
    int rc = sqlite3_exec(db, "ALTER TABLE track_print ADD COLUMN stream_keys BLOB", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  if (has("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'print_hash'")) {
    if (quelt_error_t rc = pack_postings(db)) return sqlite_code_of(rc);
    int rc = sqlite3_exec(db, "DROP TABLE print_hash", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  if (has("SELECT count(*) FROM pragma_table_info('track_print') WHERE name = 'stream_records'")) {
    if (quelt_error_t rc = list_track_keys(db)) return sqlite_code_of(rc);
    int rc = sqlite3_exec(db, "ALTER TABLE track_print DROP COLUMN stream_records", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

namespace {

using CloseDb = LocalDbCloser;

// The track a print entry names, or 0 with the reason in `why`.
quelt_error_t find_track(sqlite3* db, const quelt_lookup_local_print& p, uint32_t index, int64_t* out,
                         LocalMessage* why) {
  const bool by_qeuid = p.track_qeuid && *p.track_qeuid;
  if (!by_qeuid && (!p.album_qeuid || !*p.album_qeuid || p.track_number == 0)) {
    why->set("print %u names no track: give the track's qeuid, or its album's qeuid and its track number", index);
    return LOCALERR_INVALID_ARG;
  }
  Stmt s(db, by_qeuid ? "SELECT id FROM track WHERE qeuid = ?1"
                      : "SELECT t.id FROM track t JOIN album a ON a.id = t.album_id"
                        " WHERE a.qeuid = ?1 AND t.number = ?2");
  if (!s.ok()) return s.result();
  s.text(1, by_qeuid ? p.track_qeuid : p.album_qeuid);
  if (!by_qeuid) s.integer(2, p.track_number);
  int rc = s.step();
  if (rc == SQLITE_ROW) {
    *out = s.column_int(0);
    return 0;
  }
  if (rc != SQLITE_DONE) return local_sqlite_result(rc);
  if (by_qeuid) {
    why->set("print %u: the catalog has no track with qeuid \"%.40s\"", index, p.track_qeuid);
  } else {
    why->set("print %u: the catalog has no track %u on an album with qeuid \"%.40s\"", index, p.track_number,
             p.album_qeuid);
  }
  return LOCALERR_NOT_FOUND;
}

quelt_error_t add_prints(const char* catalog_path, const quelt_lookup_local_print* prints, uint32_t count,
                         LocalMessage* why) {
  if (!catalog_path || !*catalog_path) {
    why->set("no catalog path given");
    return LOCALERR_INVALID_ARG;
  }
  if (count && !prints) {
    why->set("no prints given");
    return LOCALERR_INVALID_ARG;
  }
  sqlite3* raw = nullptr;
  if (quelt_error_t rc = local_db_open_write(catalog_path, false, &raw, why)) return rc;
  std::unique_ptr<sqlite3, CloseDb> db(raw);
  if (sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    return local_catalog_failure(catalog_path, sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()), why);
  }
  quelt_error_t rc = 0;
  PrintBatch batch(db.get());
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    int64_t track = 0;
    rc = find_track(db.get(), prints[i], i, &track, why);
    if (rc == 0) {
      LocalMessage reason;
      rc = batch.add(track, prints[i].file_print, prints[i].stream_print, &reason);
      if (rc && !reason.empty()) why->set("print %u: %s", i, reason.text());
    }
  }
  if (rc == 0) rc = batch.finish();
  if (rc == 0 && sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    rc = local_catalog_failure(catalog_path, sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()), why);
  } else if (rc && why->empty() && rc != LOCALERR_NO_MEMORY) {
    rc = local_catalog_failure(catalog_path, sqlite3_extended_errcode(db.get()), sqlite3_errmsg(db.get()), why);
  }
  if (rc) sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  return rc;
}

}  // namespace

extern "C" QUELT_API quelt_error_t quelt_lookup_local_catalog_add_prints(const char* catalog_path,
                                                                         const quelt_lookup_local_print* prints,
                                                                         uint32_t count, char* message,
                                                                         uint32_t message_size) {
  LocalMessage why;
  quelt_error_t rc = add_prints(catalog_path, prints, count, &why);
  return local_finish(rc, "quelt_lookup_local_catalog_add_prints", &why, message, message_size);
}
