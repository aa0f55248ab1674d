// Generated local catalogs for the benchmarks: built on first use next to
// the benchmark executable with catalog_gen.py and kept for later runs.
//
// One file per size and shape, shared by every benchmark program:
// <exe dir>/lookup_local_bench_<albums>_<shape>[_numbered].db. The shape
// is QUELT_BENCH_SHAPE ("skewed", the default, or "uniform");
// QUELT_BENCH_NUMBERED_ARTISTS=1 numbers every artist name.
#ifndef QUELT_BENCH_LOCAL_CATALOG_H
#define QUELT_BENCH_LOCAL_CATALOG_H

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "quelt_lookup_local.h"

namespace bench_catalog {

inline std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

inline std::string exe_directory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return directory_of(buf);
}

inline uint64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

inline int64_t scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    v = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return v;
}

// Runs `sql` over evenly spread rows, the same on every run: ?1 is the
// step between the row ids it takes (`rows` / `count`, at least 1), ?2 the
// most rows it returns. Calls `each` with the statement on every row.
template <typename Each>
void each_sample(sqlite3* db, const char* sql, int64_t rows, int count, Each each) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, rows / count > 0 ? rows / count : 1);
  sqlite3_bind_int(s, 2, count);
  while (sqlite3_step(s) == SQLITE_ROW) each(s);
  sqlite3_finalize(s);
}

// Column `i` of the current row as text; empty when it is null.
inline std::string text(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? reinterpret_cast<const char*>(t) : "";
}

inline bool numbered_artists() {
  const char* v = getenv("QUELT_BENCH_NUMBERED_ARTISTS");
  return v && *v == '1';
}

inline std::string shape() {
  const char* v = getenv("QUELT_BENCH_SHAPE");
  return v && std::string(v) == "uniform" ? "uniform" : "skewed";
}

// True when `path` is a catalog holding `albums` albums (an import that
// was cut short holds none: it runs in one transaction).
inline bool complete(const std::string& path, int albums) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = scalar(db, "SELECT count(*) FROM album") == albums;
  sqlite3_close(db);
  return ok;
}

inline std::string generator_path() { return directory_of(__FILE__) + "/catalog_gen.py"; }

// Makes `path` a new catalog holding the catalog file `json` (a file left
// at `path` is replaced); false, with the message printed, on failure.
inline bool import(const std::string& path, const std::string& json) {
  for (const char* suffix : {"", "-wal", "-shm"}) remove((path + suffix).c_str());
  char message[512] = {0};
  quelt_error_t rc = quelt_lookup_local_catalog_create(path.c_str());
  if (rc == 0) rc = quelt_lookup_local_catalog_import(path.c_str(), json.c_str(), message, sizeof message);
  if (rc != 0) {
    fprintf(stderr, "import failed (0x%08X): %s\n", rc, message);
    return false;
  }
  return true;
}

// Generates `albums` albums with catalog_gen.py, given `options` (each with
// a leading space), and imports them into `path`; exits with a message on
// failure.
inline void generate(const std::string& path, int albums, const std::string& options) {
  std::string json = path + ".json";
  std::string command =
      "python3 '" + generator_path() + "' --albums " + std::to_string(albums) + options + " '" + json + "'";
  fprintf(stderr, "generating %d albums: %s\n", albums, command.c_str());
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "generating the catalog failed\n");
    exit(1);
  }
  bool imported = import(path, json);
  remove(json.c_str());
  if (!imported) exit(1);
  // Fold the write-ahead log into the file, so the size on disk is the
  // catalog's own.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Generates and imports the catalog in the chosen shape; exits with a
// message on failure.
inline void build(const std::string& path, int albums) {
  generate(path, albums, " --shape " + shape() + (numbered_artists() ? " --numbered-artists" : ""));
}

// The path of the catalog of `albums` albums in the chosen shape, built
// when it is missing or incomplete.
inline std::string ensure(int albums) {
  std::string path = exe_directory() + "/lookup_local_bench_" + std::to_string(albums) + "_" + shape() +
                     (numbered_artists() ? "_numbered" : "") + ".db";
  if (!complete(path, albums)) build(path, albums);
  return path;
}

// The samples of the catalog of `albums` albums, loaded by `load(albums)`
// on first use and kept for the rest of the run, one per size.
template <class Samples, class Load>
Samples& loaded(int albums, Load load) {
  static std::map<int, Samples> cache;
  auto it = cache.find(albums);
  if (it == cache.end()) it = cache.emplace(albums, load(albums)).first;
  return it->second;
}

}  // namespace bench_catalog

#endif  // QUELT_BENCH_LOCAL_CATALOG_H
