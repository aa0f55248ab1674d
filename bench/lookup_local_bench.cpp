// Album finds on the local catalog, three ways side by side in one run, on
// generated catalogs of 10,000 and 100,000 albums (bench/catalog_gen.py):
//
//   module   quelt_trackfind_query_find_albums: the module builds the
//            request, runs it through the provider and judges and scores
//            the answer;
//   provider the same request straight through the provider's table;
//   sql      the bare SQLite statements the provider runs for that request,
//            prepared once, then bound, stepped and every column read.
//
// A fuzzy TOC find (a shifted, slightly drifting pressing) and a text find
// with a misspelt title (answered by the search that forgives
// misspellings) run through the provider beside them.
//
// Both by TOC (a disc of the catalog) and by text (an album's title and
// artist). After the table it prints full find / bare SQL for each, the
// growth of each median from 10,000 to 100,000 albums and the catalogs'
// sizes on disk.
//
// The catalogs are built on first use next to the benchmark executable and
// kept for later runs (generating and importing the larger takes about a
// minute). The catalogs are skewed like real ones (catalog_gen.py's
// default); QUELT_BENCH_SHAPE=uniform runs on the older even shape.
// QUELT_BENCH_NUMBERED_ARTISTS=1 runs on catalogs whose artist
// names end in numbers (catalog_gen.py --numbered-artists), whose folded
// words most names share: the worst case for text. QUELT_BENCH_TRACE=1
// instead prints the statements the provider runs for one find of each
// kind, to check the bare SQL against.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "catalog.h"
#include "fold.h"
#include "lookup.h"
#include "quelt_lookup_interface.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "search.h"

namespace {

constexpr int kSizes[] = {10000, 100000};
constexpr int kSamples = 500;

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string exe_directory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return directory_of(buf);
}

uint64_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

int64_t scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
    v = sqlite3_column_int64(s, 0);
  }
  sqlite3_finalize(s);
  return v;
}

// A generated catalog and the queries drawn from it.
struct Catalog {
  int albums = 0;
  std::string path;
  uint64_t bytes = 0;
  std::vector<std::string> tocs;
  std::vector<std::string> drifted; /* the same discs, pregap shifted and boundaries moved */
  std::vector<std::pair<std::string, std::string>> texts; /* album title, artist name */
  /* The same with two letters of the title swapped: found only by the
   * search that forgives misspellings. */
  std::vector<std::pair<std::string, std::string>> misspelt;
};

// `title` with the second and third letters of its first ASCII word of at
// least five letters swapped ("harbour" -> "hrabour"); unchanged without one.
std::string misspell(const std::string& title) {
  size_t start = 0;
  while (start < title.size()) {
    size_t end = title.find(' ', start);
    if (end == std::string::npos) end = title.size();
    bool ascii = end - start >= 5;
    for (size_t i = start; ascii && i < end; ++i) ascii = title[i] >= 'a' && title[i] <= 'z';
    if (ascii && title[start + 1] != title[start + 2]) {
      std::string out = title;
      std::swap(out[start + 1], out[start + 2]);
      return out;
    }
    start = end + 1;
  }
  return title;
}

bool complete(const std::string& path, int albums) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  bool ok = scalar(db, "SELECT count(*) FROM album") == albums;
  sqlite3_close(db);
  return ok;
}

bool numbered_artists() {
  const char* v = getenv("QUELT_BENCH_NUMBERED_ARTISTS");
  return v && *v == '1';
}

// The catalog's shape: "skewed" (like a real one, the default) or
// "uniform" (QUELT_BENCH_SHAPE=uniform), as catalog_gen.py --shape.
std::string shape() {
  const char* v = getenv("QUELT_BENCH_SHAPE");
  return v && std::string(v) == "uniform" ? "uniform" : "skewed";
}

void build(const std::string& path, int albums) {
  std::string json = path + ".json";
  std::string script = directory_of(__FILE__) + "/catalog_gen.py";
  std::string command = "python3 '" + script + "' --albums " + std::to_string(albums) +
                        " --shape " + shape() + (numbered_artists() ? " --numbered-artists" : "") + " '" + json + "'";
  fprintf(stderr, "generating %d albums: %s\n", albums, command.c_str());
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "generating the catalog failed\n");
    exit(1);
  }
  for (const char* suffix : {"", "-wal", "-shm"}) remove((path + suffix).c_str());
  char message[512] = {0};
  quelt_error_t rc = quelt_lookup_local_catalog_create(path.c_str());
  if (rc == 0) rc = quelt_lookup_local_catalog_import(path.c_str(), json.c_str(), message, sizeof message);
  remove(json.c_str());
  if (rc != 0) {
    fprintf(stderr, "import failed (0x%08X): %s\n", rc, message);
    exit(1);
  }
  // Fold the write-ahead log into the file, so the size on disk is the
  // catalog's own.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

Catalog load(int albums) {
  Catalog c;
  c.albums = albums;
  c.path = exe_directory() + "/lookup_local_bench_" + std::to_string(albums) + "_" + shape() +
           (numbered_artists() ? "_numbered" : "") + ".db";
  if (!complete(c.path, albums)) build(c.path, albums);
  c.bytes = file_size(c.path) + file_size(c.path + "-wal");
  sqlite3* db = nullptr;
  sqlite3_open_v2(c.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // Evenly spread samples, the same on every run.
  int64_t discs = scalar(db, "SELECT count(*) FROM disc");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT toc FROM disc WHERE id % ?1 = 0 LIMIT ?2", -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, discs / kSamples > 0 ? discs / kSamples : 1);
  sqlite3_bind_int(s, 2, kSamples);
  while (sqlite3_step(s) == SQLITE_ROW) c.tocs.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  // A pressing with a longer pregap and boundaries moved by up to 20
  // frames: found only by the fuzzy match.
  for (const std::string& toc : c.tocs) {
    std::string out;
    long i = 0;
    for (const char* p = toc.c_str(); *p;) {
      char* end = nullptr;
      long offset = strtol(p, &end, 10) + 32 + (i ? (i * 7) % 41 - 20 : 0);
      if (!out.empty()) out += ' ';
      out += std::to_string(offset);
      p = *end ? end + 1 : end;
      ++i;
    }
    c.drifted.push_back(out);
  }
  sqlite3_prepare_v2(db,
                     "SELECT a.title, c.name FROM album a JOIN contributor c ON c.id = a.artist_id"
                     " WHERE a.id % ?1 = 0 LIMIT ?2",
                     -1, &s, nullptr);
  sqlite3_bind_int64(s, 1, albums / kSamples > 0 ? albums / kSamples : 1);
  sqlite3_bind_int(s, 2, kSamples);
  while (sqlite3_step(s) == SQLITE_ROW) {
    c.texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    std::string wrong = misspell(c.texts.back().first);
    if (wrong != c.texts.back().first) c.misspelt.emplace_back(wrong, c.texts.back().second);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return c;
}

Catalog& catalog(int albums) {
  static std::map<int, Catalog> loaded;
  auto it = loaded.find(albums);
  if (it == loaded.end()) it = loaded.emplace(albums, load(albums)).first;
  return it->second;
}

// The host, the provider on one catalog and the module, with a query for
// each kind of find. Switching catalogs stops and starts them all.
struct Session {
  int albums = 0;
  const quelt_manager_handle* manager = nullptr;
  const quelt_lookup_interface* iface = nullptr;
  quelt_user_handle user = nullptr;
  quelt_trackfind_query_handle toc_query = nullptr;
  quelt_trackfind_query_handle text_query = nullptr;

  void end() {
    if (!manager) return;
    quelt_trackfind_query_release(toc_query);
    quelt_trackfind_query_release(text_query);
    quelt_manager_user_release(user);
    iface->interface_release(iface);
    quelt_trackfind_shutdown();
    quelt_lookup_local_stop();
    quelt_manager_stop();
    *this = Session();
  }

  void use(int size) {
    if (albums == size) return;
    end();
    Catalog& c = catalog(size);
    quelt_manager_start(&manager);
    if (quelt_lookup_local_start(manager, c.path.c_str()) != 0 || quelt_trackfind_initialize(manager) != 0) {
      fprintf(stderr, "cannot start on %s\n", c.path.c_str());
      exit(1);
    }
    const void* table = nullptr;
    manager->interface_get(QUELT_IFACE_LOOKUP, QUELT_LOOKUP_CAP_LOCAL | QUELT_LOOKUP_CAP_TOC, 0, &table);
    iface = static_cast<const quelt_lookup_interface*>(table);
    quelt_manager_user_create(&user);
    for (quelt_trackfind_query_handle* q : {&toc_query, &text_query}) {
      quelt_trackfind_query_create(user, nullptr, nullptr, q);
      quelt_trackfind_query_option_set(*q, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_LOCAL);
    }
    albums = size;
  }
};

Session& session() {
  static Session s;
  return s;
}

// ---- through the module ------------------------------------------------------

uint32_t module_find(quelt_trackfind_query_handle q) {
  quelt_kob_handle response = nullptr;
  if (quelt_trackfind_query_find_albums(q, &response) != 0) return 0;
  const char* count = nullptr;
  quelt_manager_kob_value_get(response, "quelt_val_resultcount", 1, &count);
  uint32_t n = count ? static_cast<uint32_t>(atoi(count)) : 0;
  quelt_manager_kob_release(response);
  return n;
}

uint32_t module_toc(const std::string& toc) {
  quelt_trackfind_query_handle q = session().toc_query;
  quelt_trackfind_query_set_toc_string(q, toc.c_str());
  return module_find(q);
}

uint32_t module_text(const std::pair<std::string, std::string>& text) {
  quelt_trackfind_query_handle q = session().text_query;
  quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ALBUM, text.first.c_str());
  quelt_trackfind_query_set_text(q, QUELT_TRACKFIND_FIELD_ARTIST, text.second.c_str());
  return module_find(q);
}

// ---- straight through the provider ---------------------------------------------

uint32_t provider_find(const std::vector<std::pair<const char*, const char*>>& data) {
  const quelt_lookup_interface* i = session().iface;
  quelt_lookup_handle h = nullptr;
  i->lookup_create(i, nullptr, nullptr, &h);
  i->lookup_add_request(h, "quelt_lookup_type_album", "TFD_1", "tfd", 0);
  for (const auto& [key, value] : data) i->lookup_add_data(h, "TFD_1", key, value, 1);
  i->lookup_set_request_option(h, "TFD_1", "quelt_lookup_option_full_result", "1");
  i->lookup_execute(h, nullptr, nullptr);
  quelt_kob_handle r = nullptr;
  uint32_t n = 0;
  if (i->lookup_get_response(h, "TFD_1", &r) == 0) quelt_manager_kob_child_count(r, "quelt_ctx_album!", &n);
  quelt_manager_kob_release(r);
  i->lookup_release(h);
  return n;
}

// ---- the bare statements ----------------------------------------------------------

// The statements a full-album answer runs, prepared once on a connection
// of its own.
class BareSql {
 public:
  explicit BareSql(const std::string& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    begin_ = prepare("BEGIN");
    commit_ = prepare("COMMIT");
    disc_ = prepare("SELECT album_id, number FROM disc WHERE toc = ?1 ORDER BY album_id, number");
    list_ = prepare(local_artist_albums_sql);
    title_ = prepare("SELECT 1 FROM album_fts WHERE album_fts MATCH ?1 AND rowid = ?2");
    album_ = prepare(
        "SELECT qeuid, tui, tui_tag, mui, media_id, title, sortable_title, artist_id, year, genre, label,"
        " language, compilation, revision, disc_count, track_count FROM album WHERE id = ?1");
    contributor_ = prepare(
        "SELECT artist_id, name, sortable, global_id, qeuid, collaboration FROM contributor WHERE id = ?1");
    tracks_ = prepare(
        "SELECT id, number, disc, disc_position, title, artist_id, composer, duration_ms, tui, tui_tag, qeuid,"
        " album_id FROM track WHERE album_id = ?1 ORDER BY number");
    language_ = prepare("SELECT language = ?2 FROM album WHERE id = ?1");
  }
  ~BareSql() {
    for (sqlite3_stmt* s : {begin_, commit_, disc_, list_, title_, album_, contributor_, tracks_, language_}) {
      sqlite3_finalize(s);
    }
    sqlite3_close(db_);
  }

  // The TOC find: the discs with these offsets, then each album in full.
  int toc(const std::string& toc) {
    run(begin_);
    int64_t albums[16];
    int n = 0;
    sqlite3_bind_text(disc_, 1, toc.c_str(), -1, SQLITE_STATIC);
    while (sqlite3_step(disc_) == SQLITE_ROW && n < 16) albums[n++] = sqlite3_column_int64(disc_, 0);
    sqlite3_reset(disc_);
    for (int i = 0; i < n; ++i) album(albums[i], false);
    run(commit_);
    return n;
  }

  // The text find as the module asks it (the artist both as album and as
  // track artist): rank the albums, counting them on the way, then each
  // shown one in full, with its language check when a language is asked.
  // `artist_expr` (over the contributors), `title_expr` (over the album
  // titles) and `folded_title` are what the provider derives from the
  // query text.
  int text(const std::string& artist_expr, const std::string& title_expr, const std::string& folded_title,
           const char* language) {
    run(begin_);
    int64_t albums[10];
    int n = 0;
    // The album artist is the track artist: ?8 says so.
    sqlite3_bind_text(list_, 1, artist_expr.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int(list_, 5, 1);
    sqlite3_bind_int(list_, 8, 1);
    sqlite3_bind_text(list_, 2, language, -1, SQLITE_STATIC);
    sqlite3_bind_text(list_, 6, folded_title.c_str(), -1, SQLITE_STATIC);
    // Every candidate is read and its title tested, so the count is known;
    // the first ten that pass are shown.
    int found = 0;
    while (sqlite3_step(list_) == SQLITE_ROW) {
      const int64_t id = sqlite3_column_int64(list_, 0);
      const char* indexed = reinterpret_cast<const char*>(sqlite3_column_text(list_, 2));
      int match = local_fts_row_matches(title_expr.c_str(), indexed ? indexed : "");
      if (match < 0) {
        sqlite3_bind_text(title_, 1, title_expr.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(title_, 2, id);
        match = sqlite3_step(title_) == SQLITE_ROW ? 1 : 0;
        sqlite3_reset(title_);
      }
      if (match == 0) continue;
      if (n < 10) albums[n++] = id;
      ++found;
    }
    sink_ += found;
    sqlite3_reset(list_);
    for (int i = 0; i < n; ++i) album(albums[i], true, language);
    run(commit_);
    return n;
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
      fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(db_));
      exit(1);
    }
    return s;
  }
  static void run(sqlite3_stmt* s) {
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  // Reads every column of the current row, as an answer builder does.
  static int64_t read_row(sqlite3_stmt* s) {
    int64_t sum = 0;
    for (int i = 0, n = sqlite3_column_count(s); i < n; ++i) {
      const unsigned char* t = sqlite3_column_text(s, i);
      sum += t ? t[0] : 0;
    }
    return sum;
  }
  void contributor(int64_t id) {
    sqlite3_bind_int64(contributor_, 1, id);
    if (sqlite3_step(contributor_) == SQLITE_ROW) sink_ += read_row(contributor_);
    sqlite3_reset(contributor_);
  }
  void album(int64_t id, bool check_language, const char* language = nullptr) {
    sqlite3_bind_int64(album_, 1, id);
    int64_t artist = 0;
    if (sqlite3_step(album_) == SQLITE_ROW) {
      sink_ += read_row(album_);
      artist = sqlite3_column_int64(album_, 7);
    }
    sqlite3_reset(album_);
    contributor(artist);
    int64_t last_artist = artist;
    sqlite3_bind_int64(tracks_, 1, id);
    while (sqlite3_step(tracks_) == SQLITE_ROW) {
      sink_ += read_row(tracks_);
      // A track's own artist other than the last one built is read too.
      if (sqlite3_column_type(tracks_, 5) != SQLITE_NULL && sqlite3_column_int64(tracks_, 5) != last_artist) {
        last_artist = sqlite3_column_int64(tracks_, 5);
        contributor(last_artist);
      }
    }
    sqlite3_reset(tracks_);
    if (check_language && language) {
      sqlite3_bind_int64(language_, 1, id);
      sqlite3_bind_text(language_, 2, language, -1, SQLITE_STATIC);
      if (sqlite3_step(language_) == SQLITE_ROW) sink_ += sqlite3_column_int64(language_, 0);
      sqlite3_reset(language_);
    }
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt *begin_, *commit_, *disc_, *list_, *title_, *album_, *contributor_, *tracks_, *language_;
  int64_t sink_ = 0;
};

// The provider's derived texts for a title and artist query.
struct TextQuery {
  std::string artist_expr;
  std::string title_expr;
  std::string folded_title;
};

TextQuery derive(const std::pair<std::string, std::string>& text) {
  TextQuery t;
  TextBuf title, artist;
  uint32_t words = 0;
  local_fts_append(&title, "title", text.first.c_str(), &words);
  local_fts_append(&artist, nullptr, text.second.c_str(), &words);
  t.title_expr = title.text();
  t.artist_expr = artist.text();
  char* folded = nullptr;
  local_fold(text.first.c_str(), &folded);
  t.folded_title = folded ? folded : "";
  mem_free(folded);
  return t;
}

// The language the module asks for: none, as the host here has no music
// locale (QUELT_BENCH_TRACE shows the request).
const char* const kLanguage = nullptr;

// ---- the benchmarks -----------------------------------------------------------------

void BM_module_toc(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(module_toc(c.tocs[k++ % c.tocs.size()]));
}

void BM_provider_toc(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(provider_find({{"quelt_lookup_data_toc", c.tocs[k++ % c.tocs.size()].c_str()}}));
  }
}

void BM_provider_fuzzy_toc(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(provider_find({{"quelt_lookup_data_toc", c.drifted[k++ % c.drifted.size()].c_str()}}));
  }
}

void BM_sql_toc(benchmark::State& state) {
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  BareSql sql(c.path);
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sql.toc(c.tocs[k++ % c.tocs.size()]));
}

void BM_module_text(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(module_text(c.texts[k++ % c.texts.size()]));
}

void BM_provider_text(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    const auto& t = c.texts[k++ % c.texts.size()];
    benchmark::DoNotOptimize(provider_find({{"quelt_lookup_data_album_title", t.first.c_str()},
                                            {"quelt_lookup_data_album_artist", t.second.c_str()},
                                            {"quelt_lookup_data_track_artist", t.second.c_str()}}));
  }
}

// A title + artist find whose title is misspelt, through the provider:
// the exact search finds nothing and the one that forgives misspellings
// answers.
void BM_provider_misspelt_text(benchmark::State& state) {
  session().use(static_cast<int>(state.range(0)));
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  size_t k = 0;
  for (auto _ : state) {
    const auto& t = c.misspelt[k++ % c.misspelt.size()];
    benchmark::DoNotOptimize(provider_find({{"quelt_lookup_data_album_title", t.first.c_str()},
                                            {"quelt_lookup_data_album_artist", t.second.c_str()},
                                            {"quelt_lookup_data_track_artist", t.second.c_str()}}));
  }
}

void BM_sql_text(benchmark::State& state) {
  const Catalog& c = catalog(static_cast<int>(state.range(0)));
  std::vector<TextQuery> queries;
  for (const auto& t : c.texts) queries.push_back(derive(t));
  BareSql sql(c.path);
  size_t k = 0;
  for (auto _ : state) {
    const TextQuery& q = queries[k++ % queries.size()];
    benchmark::DoNotOptimize(sql.text(q.artist_expr, q.title_expr, q.folded_title, kLanguage));
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_sql_toc)->Apply(sizes);
BENCHMARK(BM_provider_toc)->Apply(sizes);
BENCHMARK(BM_module_toc)->Apply(sizes);
BENCHMARK(BM_provider_fuzzy_toc)->Apply(sizes);
BENCHMARK(BM_sql_text)->Apply(sizes);
BENCHMARK(BM_provider_text)->Apply(sizes);
BENCHMARK(BM_module_text)->Apply(sizes);
BENCHMARK(BM_provider_misspelt_text)->Apply(sizes);

// Console output plus the ratios this benchmark is about, from the medians.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.str()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nFull find / bare SQL (median CPU time; goal <= 1.5x):\n");
    for (const char* kind : {"toc", "text"}) {
      for (int n : kSizes) {
        for (const char* way : {"provider", "module"}) {
          double own = median(way, kind, n), ref = median("sql", kind, n);
          if (own > 0 && ref > 0) {
            printf("  %-8s %-4s %6d albums: %8.1f us / %7.1f us = %6.2fx\n", way, kind, n, own, ref, own / ref);
          }
        }
      }
    }
    for (int n : kSizes) {
      double own = median("provider_fuzzy", "toc", n), ref = median("sql", "toc", n);
      if (own > 0 && ref > 0) {
        printf("  fuzzy provider toc %6d albums: %8.1f us (%.2fx the exact bare SQL)\n", n, own, own / ref);
      }
    }
    printf("\nGrowth of the median from %d to %d albums (goal <= 2x):\n", kSizes[0], kSizes[1]);
    for (const char* kind : {"toc", "text"}) {
      for (const char* way : {"sql", "provider", "module", "provider_fuzzy", "provider_misspelt"}) {
        double small = median(way, kind, kSizes[0]), large = median(way, kind, kSizes[1]);
        if (small > 0 && large > 0) {
          printf("  %-8s %-4s %8.1f us -> %8.1f us = %5.2fx\n", way, kind, small, large, large / small);
        }
      }
    }
    printf("\nCatalogs on disk:\n");
    for (int n : kSizes) {
      const Catalog& c = catalog(n);
      printf("  %6d albums: %.1f MB  %s\n", n, static_cast<double>(c.bytes) / 1e6, c.path.c_str());
    }
  }

 private:
  double median(const char* way, const char* kind, int n) const {
    auto it = medians_.find(std::string("BM_") + way + "_" + kind + "/" + std::to_string(n) + "/repeats:5");
    return it == medians_.end() ? 0 : it->second;
  }
  std::map<std::string, double> medians_;
};

// Prints the statements the provider runs for one find of each kind.
int trace() {
  session().use(kSizes[0]);
  const Catalog& c = catalog(kSizes[0]);
  local_catalog* cat = local_module_catalog();
  local_conn* conn = nullptr;
  local_catalog_acquire(cat, &conn);
  sqlite3_trace_v2(
      conn->db, SQLITE_TRACE_STMT,
      [](unsigned, void*, void* stmt, void*) -> int {
        char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
        printf("  %s\n", sql ? sql : "?");
        sqlite3_free(sql);
        return 0;
      },
      nullptr);
  local_catalog_give_back(cat, conn);
  local_catalog_release(cat);
  printf("module TOC find:\n");
  uint32_t n = module_toc(c.tocs[0]);
  printf("-> %u results\nmodule text find:\n", n);
  n = module_text(c.texts[0]);
  printf("-> %u results\n", n);
  session().end();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tracing = getenv("QUELT_BENCH_TRACE");
  if (tracing && *tracing == '1') return trace();
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  session().end();
  benchmark::Shutdown();
  return 0;
}
