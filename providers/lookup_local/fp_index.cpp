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

quelt_error_t step_done(sqlite3* db, Stmt& s) {
  int rc = s.step();
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) return 0;
  (void)db;
  return local_sqlite_result(rc);
}

// Removes the postings of the track's present prints.
quelt_error_t drop_postings(sqlite3* db, int64_t track_id) {
  Stmt old(db, "SELECT file_items, stream_records FROM track_print WHERE track_id = ?1");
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
      uint32_t v = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
      del.integer(1, v >> kFileKeyShift);
      del.integer(2, track_id);
      if (quelt_error_t e = step_done(db, del)) return e;
      del.reset();
    }
  }
  Stmt del(db, "DELETE FROM print_hash WHERE key = ?1 AND track_id = ?2");
  if (!del.ok()) return del.result();
  const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(old.get(), 1));
  int bytes = sqlite3_column_bytes(old.get(), 1);
  for (int i = 0; p && i + 8 <= bytes; i += 8) {
    uint32_t v = uint32_t(p[i]) | uint32_t(p[i + 1]) << 8 | uint32_t(p[i + 2]) << 16 | uint32_t(p[i + 3]) << 24;
    del.integer(1, v);
    del.integer(2, track_id);
    if (quelt_error_t e = step_done(db, del)) return e;
    del.reset();
  }
  return 0;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

}  // namespace

quelt_error_t local_fp_store(sqlite3* db, int64_t track_id, const char* file_print, const char* stream_print,
                             LocalMessage* why) {
  FilePrint file;
  StreamPrint stream;
  if (file_print) {
    if (quelt_error_t rc = local_file_print_read(file_print, &file, why)) return rc;
  }
  if (stream_print) {
    if (quelt_error_t rc = local_stream_print_read(stream_print, &stream, why)) return rc;
  }
  if (quelt_error_t rc = drop_postings(db, track_id)) return rc;
  HostBuf<uint8_t> items, records;
  if (!items.resize(file.items.size() * 4) || !records.resize(stream.records.size() * 8)) return LOCALERR_NO_MEMORY;
  for (size_t i = 0; i < file.items.size(); ++i) put32(items.data() + 4 * i, file.items[i]);
  for (size_t i = 0; i < stream.records.size(); ++i) {
    put32(records.data() + 8 * i, stream.records[i].hash);
    put32(records.data() + 8 * i + 4, stream.records[i].time);
  }
  Stmt row(db,
           "INSERT OR REPLACE INTO track_print(track_id, file_algorithm, file_items, stream_frames, stream_records)"
           " VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!row.ok()) return row.result();
  row.integer(1, track_id);
  if (file_print) {
    row.integer(2, file.algorithm);
    sqlite3_bind_blob(row.get(), 3, items.data(), int(items.size()), SQLITE_STATIC);
  }
  if (stream_print) {
    row.integer(4, stream.frames);
    sqlite3_bind_blob(row.get(), 5, records.data(), int(records.size()), SQLITE_STATIC);
  }
  if (quelt_error_t e = step_done(db, row)) return e;
  {
    Stmt ins(db, "INSERT OR IGNORE INTO print_item(key, track_id, pos) VALUES(?1, ?2, ?3)");
    if (!ins.ok()) return ins.result();
    for (size_t i = 0; i < file.items.size(); ++i) {
      ins.integer(1, file.items[i] >> kFileKeyShift);
      ins.integer(2, track_id);
      ins.integer(3, int64_t(i));
      if (quelt_error_t e = step_done(db, ins)) return e;
      ins.reset();
    }
  }
  Stmt ins(db, "INSERT OR IGNORE INTO print_hash(key, track_id, time) VALUES(?1, ?2, ?3)");
  if (!ins.ok()) return ins.result();
  for (size_t i = 0; i < stream.records.size(); ++i) {
    ins.integer(1, stream.records[i].hash);
    ins.integer(2, track_id);
    ins.integer(3, stream.records[i].time);
    if (quelt_error_t e = step_done(db, ins)) return e;
    ins.reset();
  }
  return 0;
}

namespace {

struct CloseDb {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};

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
  for (uint32_t i = 0; i < count && rc == 0; ++i) {
    int64_t track = 0;
    rc = find_track(db.get(), prints[i], i, &track, why);
    if (rc == 0) {
      LocalMessage reason;
      rc = local_fp_store(db.get(), track, prints[i].file_print, prints[i].stream_print, &reason);
      if (rc && !reason.empty()) why->set("print %u: %s", i, reason.text());
    }
  }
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
