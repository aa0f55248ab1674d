// quelt_stats_report_read, _free and _json: what a statistics file holds,
// its event journal folded in first, read in one read transaction (one
// consistent state while writers go on), handed out as one block of host
// memory.
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>
#include <ctype.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "quelt_stats.h"
#include "stats_internal.h"
#include "stats_json.h"

namespace {

// Builds a report in two stages: SQL queries first gather an unknown number of rows into growable
// lists and one text arena, and once the sizes are known everything is laid out in a single
// allocation. Pending journals are folded before the read-only connection is opened, because the
// snapshot it reads would otherwise lack their events. Texts travel as arena offsets and become
// pointers only when the final block exists. Turning a report into JSON works on that finished
// block alone and does not touch the database.
constexpr int kApplicationId = 0x51535441;
constexpr int kSchemaVersion = 2; /* reads 1 and 2 */

// Rows as read, before they are laid out in the report's block: texts are
// offsets into one text arena.
struct Row {
  // Offsets rather than pointers, because the arena may move each time it grows.
  uint32_t name;
  uint32_t value;
  // Columns 2 to 4 of the queries: events, hits and errors. Only the days query fills the third
  // with anything but 0.
  uint64_t a, b, c;
};

struct RowList {
  Row* rows = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

// Owns the rows and texts until read_report has copied them into the block; its destructor
// releases them on every return path, failures included.
class Builder {
 public:
  ~Builder() {
    for (RowList& list : lists) mem_free(list.rows);
    mem_free(text_);
  }
  // Appends `text` (null as empty) and writes its offset; false when out of
  // memory.
  bool text(const unsigned char* text, uint32_t* out) {
    const char* t = text ? reinterpret_cast<const char*>(text) : "";
    // The terminating NUL is counted, so each offset leads to a complete C string: with "ab"
    // stored first at offset 0, the next text starts at 3.
    size_t length = strlen(t) + 1;
    if (size_ + length > capacity_) {
      // Doubles until the text fits: with 1000 bytes held and 3000 to add, the capacity goes from
      // 1024 to 2048 to 4096.
      size_t capacity = capacity_ ? capacity_ : 1024;
      while (capacity < size_ + length) capacity *= 2;
      // text_ is replaced only after the growth succeeded, so on failure the destructor still has
      // the old block to free.
      char* grown = static_cast<char*>(mem_realloc(text_, capacity));
      if (!grown) return false;
      text_ = grown;
      capacity_ = capacity;
    }
    mem_copy(text_ + size_, t, length);
    *out = static_cast<uint32_t>(size_);
    size_ += length;
    return true;
  }
  bool add(RowList& list, const Row& row) {
    if (list.count == list.capacity) {
      // Rows grow 16, 32, 64 and so on; as with the texts, the list keeps its old pointer when
      // growing fails.
      uint32_t capacity = list.capacity ? list.capacity * 2 : 16;
      void* grown = mem_realloc(list.rows, sizeof(Row) * capacity);
      if (!grown) return false;
      list.rows = static_cast<Row*>(grown);
      list.capacity = capacity;
    }
    list.rows[list.count++] = row;
    return true;
  }
  size_t text_size() const { return size_; }
  const char* text_data() const { return text_; }

  // The order must match kQueries, as read_report fills list i from query i. A new list needs an
  // entry here, a query at the same position and a place in the block's layout.
  enum { kKinds, kFindTypes, kMatchKinds, kInputs, kIdentifiers, kDays, kListCount };
  RowList lists[kListCount];

 private:
  char* text_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Each query yields the same five columns that read_list expects: name, value and three numbers.
// Where a query joins json_each, an event appears once per key or item, so count(DISTINCT e.id) is
// used: an event holding the same key twice still counts once. Days are UTC, so a committed_ms of
// 86400000 falls on 1970-01-02.
const char* const kQueries[Builder::kListCount] = {
    "SELECT kind, NULL, count(*), sum(match_kind IN ('EXACT_MATCH','MULTI_MATCH')), 0 FROM events"
    " GROUP BY kind ORDER BY 3 DESC, 1",
    "SELECT find_type, NULL, count(*), sum(match_kind IN ('EXACT_MATCH','MULTI_MATCH')), 0 FROM events"
    " GROUP BY find_type ORDER BY 3 DESC, 1",
    "SELECT match_kind, NULL, count(*), sum(match_kind IN ('EXACT_MATCH','MULTI_MATCH')), 0 FROM events"
    " GROUP BY match_kind ORDER BY 3 DESC, 1",
    "SELECT k.value ->> 0, k.value ->> 1, count(DISTINCT e.id), 0, 0 FROM events e, json_each(e.keys) k"
    " WHERE k.value ->> 0 IN ('ALBUM','ARTIST','TRACK') GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2 LIMIT ?1",
    "SELECT i.value ->> 2, i.value ->> 3, count(DISTINCT e.id), 0, 0 FROM events e, json_each(e.items) i"
    " GROUP BY 1, 2 ORDER BY 3 DESC, 1, 2 LIMIT ?1",
    "SELECT date(committed_ms / 1000, 'unixepoch'), NULL, count(*),"
    " sum(match_kind IN ('EXACT_MATCH','MULTI_MATCH')), sum(error_code IS NOT NULL) FROM events"
    " GROUP BY 1 ORDER BY 1",
};

// Holds the read connection for one report. Closing it in the destructor also ends the read
// transaction, which nothing commits explicitly.
struct Reader {
  const char* path;
  sqlite3* db = nullptr;
  StatsMessage* why;
  ~Reader() { sqlite3_close_v2(db); }

  // The message belongs to the connection, so this must run before the connection is closed;
  // without a connection only the code is passed on.
  quelt_error_t fail(int rc) { return stats_sqlite_failure(path, rc, db ? sqlite3_errmsg(db) : nullptr, why); }

  // Runs a statement for its first row and reads up to three integers from it. A statement that
  // gives no row returns SQLITE_DONE, which callers treat as a failure, and leaves the outputs
  // untouched.
  int single(const char* sql, uint64_t* out, uint64_t* out2 = nullptr, uint64_t* out3 = nullptr) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        *out = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
        if (out2) *out2 = static_cast<uint64_t>(sqlite3_column_int64(stmt, 1));
        if (out3) *out3 = static_cast<uint64_t>(sqlite3_column_int64(stmt, 2));
        rc = SQLITE_OK;
      }
    }
    // Also reached when preparing failed: stmt is then null, which sqlite3_finalize accepts.
    sqlite3_finalize(stmt);
    return rc;
  }
};

// Reads one list; 0, an SQLite code, or -1 when out of memory.
int read_list(sqlite3* db, const char* sql, uint32_t top, Builder& b, RowList& list) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  // Only the inputs and identifiers queries have a ?1. For the others the bind fails with a range
  // error, which is ignored on purpose here since they have no limit to set.
  sqlite3_bind_int64(stmt, 1, top);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Row row{};
    // The texts must be copied now, because SQLite's pointers are good only until the next step or
    // the finalize.
    if (!b.text(sqlite3_column_text(stmt, 0), &row.name) || !b.text(sqlite3_column_text(stmt, 1), &row.value)) {
      // SQLite's result codes are not negative, so -1 cannot be mistaken for one. Leaving by break
      // lets the statement still be finalized.
      rc = -1;
      break;
    }
    row.a = static_cast<uint64_t>(sqlite3_column_int64(stmt, 2));
    // A sum over nothing but NULLs is NULL, which sqlite3_column_int64 reads as 0.
    row.b = static_cast<uint64_t>(sqlite3_column_int64(stmt, 3));
    row.c = static_cast<uint64_t>(sqlite3_column_int64(stmt, 4));
    if (!b.add(list, row)) {
      rc = -1;
      break;
    }
  }
  sqlite3_finalize(stmt);
  // SQLITE_DONE is the normal end of the rows, so it becomes success; any other code ended the
  // loop early.
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// "file:" URI of `path` with every byte outside the unreserved set
// escaped, in host memory (null when out of memory).
char* file_uri(const char* path, bool immutable) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t length = strlen(path);
  // Worst case: each byte becomes three, plus 5 for "file:", 20 for the longer query and the NUL,
  // which is 26 of the 40 spare bytes.
  char* uri = static_cast<char*>(mem_alloc(length * 3 + 40));
  if (!uri) return nullptr;
  char* out = uri + snprintf(uri, 8, "file:");
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
    // Escaping keeps a '?', '#' or '%' in a file name from being read as URI syntax: '?' (0x3F)
    // becomes "%3F". strchr would also match a NUL, but the loop ends before one gets here.
    if (isalnum(*p) || strchr("/-._~", *p)) {
      *out++ = static_cast<char>(*p);
    } else {
      *out++ = '%';
      *out++ = kHex[*p >> 4];
      *out++ = kHex[*p & 15];
    }
  }
  // immutable=1 makes SQLite skip locking and change detection, so it is only right for a file
  // that nobody can be changing.
  snprintf(out, 32, "%s", immutable ? "?mode=ro&immutable=1" : "?mode=ro");
  return uri;
}

// Opens the file for reading, begins a read transaction and reads its
// application id and schema version.
int open_for_reading(Reader& r, const char* path, bool immutable, uint64_t* app, uint64_t* version) {
  char* uri = file_uri(path, immutable);
  if (!uri) return SQLITE_NOMEM;
  // SQLite usually hands out a connection even when opening fails; it is kept in r.db so that
  // fail() can read its message and the destructor closes it.
  int rc = sqlite3_open_v2(uri, &r.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI, nullptr);
  mem_free(uri);
  if (rc != SQLITE_OK) return rc;
  // Results may now carry detail above the low byte, which is why read_report masks with 0xFF
  // before comparing.
  sqlite3_extended_result_codes(r.db, 1);
  sqlite3_busy_timeout(r.db, static_cast<int>(kStatsBusyMs));
  // A plain BEGIN takes no snapshot yet; the first read after it does. The later queries on this
  // connection then all see that same state.
  rc = sqlite3_exec(r.db, "BEGIN", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = r.single("PRAGMA application_id", app);
  if (rc == SQLITE_OK) rc = r.single("PRAGMA user_version", version);
  return rc;
}

// Rounds up to a multiple of 8: 13 becomes 16, while 0 and 16 stay as they are.
size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

// Checks the arguments, folds pending journals, opens the file, runs the queries and lays out the
// block, in that order. *out is written only at the very end, so a failure leaves the caller's
// pointer as it was.
quelt_error_t read_report(const char* path, uint32_t top, quelt_stats_report** out, StatsMessage* why) {
  if (!path || !*path || !out) {
    why->set(!out ? "no out pointer given for the report" : "no statistics file path given");
    return STATSERR_INVALID_ARG;
  }
  // The bound applies to inputs and identifiers separately, so together they give at most 20000
  // rows.
  if (top < 1 || top > 10000) {
    why->set("the number of top inputs must be from 1 to 10000 (not %u)", top);
    return STATSERR_INVALID_ARG;
  }
  struct stat st;
  // Must come before the fold, since stats_store_open creates a missing file and a mistyped path
  // should not bring one into being.
  if (stat(path, &st) != 0) {
    why->path(path, "no statistics file here; check the path (the file is made when the module starts)");
    return STATSERR_NOT_FOUND;
  }
  if (S_ISDIR(st.st_mode)) {
    why->path(path, "this is a directory; give the path of a statistics file");
    return STATSERR_NOT_A_STATS_FILE;
  }
  // Events committed since the last fold are in the journals: fold them
  // in first (live writers' too, left in place), so that the report counts
  // every committed event.
  char journal[4200];
  if (!stats_journal_path(path, journal, sizeof journal)) {
    why->path(path, "the path is too long; give a shorter one");
    return STATSERR_INVALID_ARG;
  }
  if (stats_journal_pending(path)) {
    StatsStore* store = nullptr;
    // A message of its own, because a StatsMessage keeps the first text set: had the fold written
    // into `why`, the fuller read-only explanation below could not replace it.
    StatsMessage folding;
    quelt_error_t rc = stats_store_open(path, kStatsBusyMs, &store, &folding, false);
    // Failing is preferred to a report that silently leaves out the events still in the journals.
    if (rc == STATSERR_READ_ONLY) {
      why->path(path,
                "the statistics file cannot be read here: its last events are still in its journals (%.300s.*) "
                "and the file cannot be written by you; read it as its owner, or once where it can be written",
                journal);
      return rc;
    }
    if (rc) {
      why->set("%s", folding.text());
      return rc;
    }
    rc = stats_store_fold(store, &folding, true);
    // Closed before the result is looked at, so the store is released whether or not the fold
    // worked.
    stats_store_close(store);
    if (rc) {
      why->set("%s", folding.text());
      return rc;
    }
  }
  Reader r{path, nullptr, why};
  uint64_t app = 0, version = 0;
  int rc = open_for_reading(r, path, false, &app, &version);
  // The low byte is the primary code: SQLITE_READONLY_RECOVERY (264) gives 8, SQLITE_READONLY.
  // Where both the file and its directory are writable, the cause lies elsewhere and the error is
  // reported as it is.
  if (((rc & 0xFF) == SQLITE_READONLY || (rc & 0xFF) == SQLITE_CANTOPEN) &&
      (access(path, W_OK) != 0 || !stats_directory_writable(path))) {
    // A write-ahead-log file needs its shared-memory file, which a reader
    // cannot make beside a file (or in a directory) it may not write. When no log is left, the
    // file alone holds everything and nobody can be writing it: it is read
    // as it stands.
    char wal[4200];
    struct stat log;
    // A cut name would point at a different file, so it is treated as if a log with content were
    // there. A missing or empty log lets the read go on.
    bool cut = snprintf(wal, sizeof wal, "%s-wal", path) >= static_cast<int>(sizeof wal);
    if (cut || (stat(wal, &log) == 0 && log.st_size > 0)) {
      why->path(path,
                "the statistics file cannot be read here: its last events are still in its -wal file and "
                "neither can be written by you; read it as its owner, or once where it can be written");
      return STATSERR_READ_ONLY;
    }
    // The second open stores a new connection in r.db, so the first has to be closed here or it
    // would be lost.
    sqlite3_close_v2(r.db);
    r.db = nullptr;
    rc = open_for_reading(r, path, true, &app, &version);
  }
  if (rc != SQLITE_OK) return r.fail(rc);
  // Tested before the version, which means something only in a file of this kind. An empty
  // database has the id 0 and is turned away here.
  if (app != kApplicationId) {
    why->path(path, "this is not a statistics file (an SQLite database of another program, or empty); check the path");
    return STATSERR_NOT_A_STATS_FILE;
  }
  if (version > kSchemaVersion) {
    why->path(path, "the statistics file has schema %llu, newer than this build reads (%d); use a newer build",
              static_cast<unsigned long long>(version), kSchemaVersion);
    return STATSERR_UNSUPPORTED;
  }
  quelt_stats_report totals{};
  rc = r.single("SELECT count(*) FROM sessions", &totals.sessions);
  if (rc == SQLITE_OK) {
    // Over an empty table sum() gives NULL; coalesce makes that 0.
    rc = r.single(
        "SELECT count(*), coalesce(sum(match_kind IN ('EXACT_MATCH','MULTI_MATCH')), 0),"
        " coalesce(sum(error_code IS NOT NULL), 0) FROM events",
        &totals.events, &totals.hits, &totals.errors);
  }
  Builder b;
  for (int i = 0; rc == SQLITE_OK && i < Builder::kListCount; ++i) rc = read_list(r.db, kQueries[i], top, b, b.lists[i]);
  // Has to be sorted out before fail(), which expects an SQLite code.
  if (rc == -1) {
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  if (rc != SQLITE_OK) return r.fail(rc);

  // One block: the report, its arrays, then the texts.
  size_t counts_size = 0;
  for (int i : {Builder::kKinds, Builder::kFindTypes, Builder::kMatchKinds}) {
    counts_size += sizeof(quelt_stats_count) * b.lists[i].count;
  }
  size_t texts_size = sizeof(quelt_stats_text) * (b.lists[Builder::kInputs].count + b.lists[Builder::kIdentifiers].count);
  size_t days_size = sizeof(quelt_stats_day) * b.lists[Builder::kDays].count;
  // Each part is rounded up so that the array after it starts on an 8-byte boundary. The texts
  // need no alignment and come last. The pointers set below repeat these same steps, so both must
  // change together.
  size_t total = align8(sizeof(quelt_stats_report)) + align8(counts_size) + align8(texts_size) + align8(days_size) +
                 b.text_size();
  auto* block = static_cast<unsigned char*>(mem_alloc(total));
  if (!block) {
    why->set("out of memory");
    return STATSERR_NO_MEMORY;
  }
  mem_fill(block, 0, total);
  auto* report = reinterpret_cast<quelt_stats_report*>(block);
  *report = totals;
  // Without events the rate is 0 rather than 0/0, which would be NaN; 3 hits in 4 events give
  // 0.75.
  report->hit_rate = totals.events ? static_cast<double>(totals.hits) / static_cast<double>(totals.events) : 0.0;
  auto* counts = reinterpret_cast<quelt_stats_count*>(block + align8(sizeof(quelt_stats_report)));
  auto* texts = reinterpret_cast<quelt_stats_text*>(reinterpret_cast<unsigned char*>(counts) + align8(counts_size));
  auto* days = reinterpret_cast<quelt_stats_day*>(reinterpret_cast<unsigned char*>(texts) + align8(texts_size));
  char* strings = reinterpret_cast<char*>(days) + align8(days_size);
  // With no rows at all the arena was never allocated and there is nothing to copy.
  if (b.text_size()) mem_copy(strings, b.text_data(), b.text_size());

  // `counts` is captured by reference and moves on with each entry, so consecutive calls fill
  // consecutive stretches: with 2 kinds and 3 find types, the match kinds start at entry 5. An
  // empty list gets a null pointer.
  auto fill_counts = [&](const RowList& list, const quelt_stats_count** out_list, uint32_t* out_count) {
    *out_list = list.count ? counts : nullptr;
    *out_count = list.count;
    for (uint32_t i = 0; i < list.count; ++i, ++counts) {
      *counts = {strings + list.rows[i].name, list.rows[i].a, list.rows[i].b};
    }
  };
  fill_counts(b.lists[Builder::kKinds], &report->kinds, &report->kind_count);
  fill_counts(b.lists[Builder::kFindTypes], &report->find_types, &report->find_type_count);
  fill_counts(b.lists[Builder::kMatchKinds], &report->match_kinds, &report->match_kind_count);
  // Works like fill_counts on the second array, with inputs first and identifiers right behind
  // them.
  auto fill_texts = [&](const RowList& list, const quelt_stats_text** out_list, uint32_t* out_count) {
    *out_list = list.count ? texts : nullptr;
    *out_count = list.count;
    for (uint32_t i = 0; i < list.count; ++i, ++texts) {
      *texts = {strings + list.rows[i].name, strings + list.rows[i].value, list.rows[i].a};
    }
  };
  fill_texts(b.lists[Builder::kInputs], &report->inputs, &report->input_count);
  fill_texts(b.lists[Builder::kIdentifiers], &report->identifiers, &report->identifier_count);
  const RowList& day_rows = b.lists[Builder::kDays];
  report->days = day_rows.count ? days : nullptr;
  report->day_count = day_rows.count;
  for (uint32_t i = 0; i < day_rows.count; ++i) {
    // The date is stored inside the entry instead of pointing at the texts; "YYYY-MM-DD" is
    // exactly ten characters.
    snprintf(days[i].day, sizeof days[i].day, "%.10s", strings + day_rows.rows[i].name);
    days[i].events = day_rows.rows[i].a;
    days[i].hits = day_rows.rows[i].b;
    days[i].errors = day_rows.rows[i].c;
  }
  *out = report;
  return 0;
}

// Starts with a comma, so it must follow an earlier member of the object. `name` is written
// without escaping and has to be a plain literal, while the entries' own texts go through
// string().
void write_counts(JsonWriter& w, const char* name, const quelt_stats_count* list, uint32_t count) {
  w.raw(",\"");
  w.raw(name);
  w.raw("\":[");
  for (uint32_t i = 0; i < count; ++i) {
    w.raw(i ? ",{\"name\":" : "{\"name\":");
    w.string(list[i].name);
    w.raw(",\"events\":");
    w.number(list[i].events);
    w.raw(",\"hits\":");
    w.number(list[i].hits);
    w.raw("}");
  }
  w.raw("]");
}

// A value that was NULL in the database was stored as an empty text, so it appears as "" and not
// as null.
void write_texts(JsonWriter& w, const char* name, const quelt_stats_text* list, uint32_t count) {
  w.raw(",\"");
  w.raw(name);
  w.raw("\":[");
  for (uint32_t i = 0; i < count; ++i) {
    w.raw(i ? ",{\"key\":" : "{\"key\":");
    w.string(list[i].key);
    w.raw(",\"value\":");
    w.string(list[i].value);
    w.raw(",\"events\":");
    w.number(list[i].events);
    w.raw("}");
  }
  w.raw("]");
}

}  // namespace

// stats_finish runs for success too, so the thread's error record reflects this call and the
// message is copied out when a buffer was given.
extern "C" QUELT_API quelt_error_t quelt_stats_report_read(const char* path, uint32_t top,
                                                           quelt_stats_report** out_report, char* message,
                                                           uint32_t message_size) {
  StatsMessage why;
  quelt_error_t rc = read_report(path, top, out_report, &why);
  return stats_finish(rc, "quelt_stats_report_read", &why, message, message_size);
}

// One free is enough because the arrays and texts live in the report's own block; all pointers
// taken from the report end with it.
extern "C" QUELT_API void quelt_stats_report_free(quelt_stats_report* report) { mem_free(report); }

// Can be called twice: first with a null buffer and size 0, which returns
// STATSERR_BUFFER_TOO_SMALL and sets *out_needed, then with a buffer of that size. The size
// includes the closing NUL.
extern "C" QUELT_API quelt_error_t quelt_stats_report_json(const quelt_stats_report* report, char* buffer,
                                                           uint32_t size, uint32_t* out_needed) {
  StatsMessage why;
  if (!report || (!buffer && size)) {
    why.set(!report ? "no report given" : "a buffer size without a buffer");
    return stats_finish(STATSERR_INVALID_ARG, "quelt_stats_report_json", &why);
  }
  JsonWriter w(buffer, size);
  w.raw("{\"sessions\":");
  w.number(report->sessions);
  w.raw(",\"events\":");
  w.number(report->events);
  w.raw(",\"hits\":");
  w.number(report->hits);
  w.raw(",\"errors\":");
  w.number(report->errors);
  char rate[32];
  // Four decimals, so 2 hits in 3 events print as 0.6667. With a rate from 0 to 1 the text takes
  // 18 characters and a NUL, well within the 32 bytes.
  snprintf(rate, sizeof rate, ",\"hit_rate\":%.4f", report->hit_rate);
  w.raw(rate);
  write_counts(w, "kinds", report->kinds, report->kind_count);
  write_counts(w, "find_types", report->find_types, report->find_type_count);
  write_counts(w, "match_kinds", report->match_kinds, report->match_kind_count);
  write_texts(w, "inputs", report->inputs, report->input_count);
  write_texts(w, "identifiers", report->identifiers, report->identifier_count);
  w.raw(",\"days\":[");
  for (uint32_t i = 0; i < report->day_count; ++i) {
    w.raw(i ? ",{\"day\":" : "{\"day\":");
    w.string(report->days[i].day);
    w.raw(",\"events\":");
    w.number(report->days[i].events);
    w.raw(",\"hits\":");
    w.number(report->days[i].hits);
    w.raw(",\"errors\":");
    w.number(report->days[i].errors);
    w.raw("}");
  }
  w.raw("]}");
  // When the text did not fit, this empties the buffer, so a caller never finds a truncated piece
  // of JSON in it.
  w.terminate();
  uint64_t needed = w.needed();
  // Capped rather than wrapped, as a wrapped size would look like a small one that suffices; the
  // message below still gives the full number.
  if (out_needed) *out_needed = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
  if (!w.fits()) {
    why.set("the buffer of %u bytes is too small for the report; %llu bytes are needed", size,
            static_cast<unsigned long long>(needed));
    return stats_finish(STATSERR_BUFFER_TOO_SMALL, "quelt_stats_report_json", &why);
  }
  return stats_finish(0, "quelt_stats_report_json", &why);
}
