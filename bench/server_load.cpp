// server_load: a bounded load test of a lookup service, through the whole
// client stack an application uses (the module in an online mode and the
// online provider, one HTTP call per find).
//
//   server_load --service URL --catalog FILE [--kind toc|text] [--clients N]
//               [--requests N] [--warmup N] [--server-pid PID]
//   server_load --make-catalog ALBUMS
//
// --service    the service to load, http://HOST:PORT[/PATH]; any backend
//              that speaks the wire format of docs/online_service.md
// --catalog    an SQLite catalog file holding the albums the service
//              serves: the queries are drawn from it, evenly spread over
//              its discs (toc) or albums (text), the same on every run
// --kind       toc (default): an album find by the disc's TOC; text: an
//              album find by the album's title and artist
// --clients    client processes, each with its own module session (8)
// --requests   finds per client, after the warm-up (2000)
// --warmup     finds per client before the measured run (100)
// --server-pid the service's process, whose resident memory is read from
//              /proc before the warm-up, after it, while the run goes on
//              and at its end
// --make-catalog  prints the path of the generated catalog of ALBUMS albums
//              beside this program (bench/local_catalog.h), built on first use
//
// Every find is checked: it must answer without error and name the album
// the query was drawn from; anything else counts as an error. The run
// stops by itself once every client made its finds, and prints one line
// of throughput (finds per second over the wall time from the first
// measured find to the last), latency percentiles and errors, one line of
// the server's memory (after the warm-up, halfway through the measured
// run and at its end: what grows from the half to the end would keep
// growing), and the same as one JSON object. Exit status 0 when
// no find failed, 1 otherwise, 2 for a bad command line.
#include <errno.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "local_catalog.h"
#include "quelt_lookup_online.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"

namespace {

struct Query {
  std::string toc;
  std::string title, artist;
  std::string qeuid;  // the album the query was drawn from
};

struct Options {
  std::string service, catalog, kind = "toc";
  long clients = 8, requests = 2000, warmup = 100, server_pid = 0;
};

uint64_t now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Resident memory of a process in KiB: all of it, and its anonymous part
// (heap and stacks, without the pages of files it maps, such as a
// catalog's, which the system may drop and read again).
struct Rss {
  long total = 0, anon = 0;
};

Rss rss_of(long pid) {
  Rss r;
  if (pid <= 0) return r;
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return r;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    if (strncmp(line, "VmRSS:", 6) == 0) r.total = strtol(line + 6, nullptr, 10);
    if (strncmp(line, "RssAnon:", 8) == 0) r.anon = strtol(line + 8, nullptr, 10);
  }
  fclose(f);
  return r;
}

std::vector<Query> draw(const Options& o, int count) {
  std::vector<Query> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(o.catalog.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    fprintf(stderr, "server_load: cannot open the catalog %s: %s\n", o.catalog.c_str(), sqlite3_errmsg(db));
    exit(1);
  }
  using bench_catalog::text;
  if (o.kind == "toc") {
    bench_catalog::each_sample(db,
                               "SELECT d.toc, a.qeuid FROM disc d JOIN album a ON a.id = d.album_id"
                               " WHERE d.id % ?1 = 0 LIMIT ?2",
                               bench_catalog::scalar(db, "SELECT count(*) FROM disc"), count, [&](sqlite3_stmt* s) {
                                 Query q;
                                 q.toc = text(s, 0);
                                 q.qeuid = text(s, 1);
                                 out.push_back(q);
                               });
  } else {
    bench_catalog::each_sample(db,
                               "SELECT a.title, c.name, a.qeuid FROM album a JOIN contributor c"
                               " ON c.id = a.artist_id WHERE a.id % ?1 = 0 LIMIT ?2",
                               bench_catalog::scalar(db, "SELECT count(*) FROM album"), count, [&](sqlite3_stmt* s) {
                                 Query q;
                                 q.title = text(s, 0);
                                 q.artist = text(s, 1);
                                 q.qeuid = text(s, 2);
                                 out.push_back(q);
                               });
  }
  sqlite3_close(db);
  if (out.empty()) {
    fprintf(stderr, "server_load: the catalog %s holds no %s to ask for\n", o.catalog.c_str(),
            o.kind == "toc" ? "discs" : "albums");
    exit(1);
  }
  return out;
}

// True when one of the answer's albums is `qeuid`.
bool names(quelt_kob_handle response, const std::string& qeuid) {
  uint32_t count = 0;
  if (quelt_manager_kob_child_count(response, "quelt_ctx_album!", &count) != 0) return false;
  for (uint32_t i = 1; i <= count; ++i) {
    quelt_kob_handle album = nullptr;
    if (quelt_manager_kob_child_get(response, "quelt_ctx_album!", i, 0, &album) != 0) continue;
    const char* text = nullptr;
    bool hit = quelt_manager_kob_value_get(album, "quelt_val_qeuid", 1, &text) == 0 && text && qeuid == text;
    quelt_manager_kob_release(album);
    if (hit) return true;
  }
  return false;
}

// One find; its latency in microseconds, or -1 when it failed or named
// another album.
long find_once(quelt_user_handle user, const Query& q, bool toc, std::string* why) {
  uint64_t started = now_ns();
  quelt_trackfind_query_handle query = nullptr;
  quelt_kob_handle response = nullptr;
  quelt_error_t rc = quelt_trackfind_query_create(user, nullptr, nullptr, &query);
  if (rc == 0) rc = quelt_trackfind_query_option_set(query, QUELT_QUERYOPT_LOOKUP_MODE, QUELT_LOOKUPMODE_ONLINE_NOCACHE);
  if (rc == 0 && toc) rc = quelt_trackfind_query_set_toc_string(query, q.toc.c_str());
  if (rc == 0 && !toc) rc = quelt_trackfind_query_set_text(query, QUELT_TRACKFIND_FIELD_ALBUM, q.title.c_str());
  if (rc == 0 && !toc) rc = quelt_trackfind_query_set_text(query, QUELT_TRACKFIND_FIELD_ARTIST, q.artist.c_str());
  if (rc == 0) rc = quelt_trackfind_query_find_albums(query, &response);
  uint64_t ended = now_ns();
  bool ok = rc == 0 && names(response, q.qeuid);
  if (!ok && why->empty()) {
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    char code[16];
    snprintf(code, sizeof code, "0x%08X", rc);
    *why = rc ? std::string(code) + " " + (info && info->message ? info->message : "") : "an answer without the album of " + q.qeuid;
  }
  quelt_manager_kob_release(response);
  quelt_trackfind_query_release(query);
  return ok ? static_cast<long>((ended - started) / 1000) : -1;
}

// What a client process leaves in its file.
struct ClientHead {
  uint64_t first_ns, last_ns;
  uint64_t errors;
  uint64_t count;  // latencies that follow, in microseconds (uint32 each)
  char why[256];
};

[[noreturn]] void client(const Options& o, const std::vector<Query>& queries, long index, int go_fd, int ready_fd,
                         FILE* out) {
  const quelt_manager_handle* manager = nullptr;
  quelt_user_handle user = nullptr;
  quelt_lookup_online_settings settings = {};
  settings.size = sizeof settings;
  settings.service_url = o.service.c_str();
  if (quelt_manager_start(&manager) != 0 || quelt_lookup_online_start(manager, &settings) != 0 ||
      quelt_trackfind_initialize(manager) != 0 || quelt_manager_user_create(&user) != 0) {
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    fprintf(stderr, "server_load: client %ld could not start: %s\n", index, info && info->message ? info->message : "");
    _exit(1);
  }
  const bool toc = o.kind == "toc";
  // Each client walks the queries from its own place, so the clients ask
  // different things at any moment.
  size_t next = static_cast<size_t>(index) * queries.size() / static_cast<size_t>(o.clients);
  std::string why;
  for (long i = 0; i < o.warmup; ++i) find_once(user, queries[next++ % queries.size()], toc, &why);
  why.clear();
  char byte = 1;
  if (write(ready_fd, &byte, 1) != 1) _exit(1);
  if (read(go_fd, &byte, 1) < 0) _exit(1);  // returns 0 when the parent closes it: go
  std::vector<uint32_t> latencies;
  latencies.reserve(static_cast<size_t>(o.requests));
  ClientHead head = {};
  head.first_ns = now_ns();
  for (long i = 0; i < o.requests; ++i) {
    long us = find_once(user, queries[next++ % queries.size()], toc, &why);
    if (us < 0) {
      ++head.errors;
    } else {
      latencies.push_back(static_cast<uint32_t>(us));
    }
  }
  head.last_ns = now_ns();
  head.count = latencies.size();
  snprintf(head.why, sizeof head.why, "%s", why.c_str());
  bool written = fwrite(&head, sizeof head, 1, out) == 1 &&
                 fwrite(latencies.data(), sizeof(uint32_t), latencies.size(), out) == latencies.size() &&
                 fflush(out) == 0;
  quelt_manager_user_release(user);
  quelt_trackfind_shutdown();
  quelt_lookup_online_stop();
  quelt_manager_stop();
  _exit(written ? 0 : 1);
}

bool number(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno || !*text || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

int usage(const char* why) {
  fprintf(stderr,
          "server_load: %s\n"
          "usage: server_load --service URL --catalog FILE [--kind toc|text] [--clients N] [--requests N]\n"
          "                   [--warmup N] [--server-pid PID]\n"
          "       server_load --make-catalog ALBUMS\n",
          why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage("loads a lookup service with checked album finds (the header of bench/server_load.cpp says more)");
      return 0;
    }
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    const char* v = argv[++i];
    long albums = 0;
    if (arg == "--make-catalog") {
      if (!number(v, 1, 10000000, &albums)) return usage("--make-catalog needs a number of albums");
      printf("%s\n", bench_catalog::ensure(static_cast<int>(albums)).c_str());
      return 0;
    } else if (arg == "--service") {
      o.service = v;
    } else if (arg == "--catalog") {
      o.catalog = v;
    } else if (arg == "--kind") {
      o.kind = v;
      if (o.kind != "toc" && o.kind != "text") return usage("--kind is toc or text");
    } else if (arg == "--clients") {
      if (!number(v, 1, 256, &o.clients)) return usage("--clients needs a number from 1 to 256");
    } else if (arg == "--requests") {
      if (!number(v, 1, 10000000, &o.requests)) return usage("--requests needs a number from 1 to 10000000");
    } else if (arg == "--warmup") {
      if (!number(v, 0, 1000000, &o.warmup)) return usage("--warmup needs a number from 0 to 1000000");
    } else if (arg == "--server-pid") {
      if (!number(v, 1, 1 << 30, &o.server_pid)) return usage("--server-pid needs a process id");
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  if (o.service.empty() || o.catalog.empty()) return usage("--service and --catalog are required");
  std::vector<Query> queries = draw(o, 5000);

  int go[2], ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) return 1;
  Rss rss_before = rss_of(o.server_pid);
  std::vector<pid_t> children;
  std::vector<FILE*> files;
  for (long c = 0; c < o.clients; ++c) {
    FILE* out = tmpfile();
    if (!out) return 1;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      close(go[1]);
      close(ready[0]);
      client(o, queries, c, go[0], ready[1], out);
    }
    children.push_back(pid);
    files.push_back(out);
  }
  close(go[0]);
  close(ready[1]);
  long readied = 0;
  char byte;
  while (readied < o.clients && read(ready[0], &byte, 1) == 1) ++readied;
  Rss rss_warm = rss_of(o.server_pid);
  const uint64_t went = now_ns();
  close(go[1]);  // every client starts now

  // The server's memory every 50 ms while the clients run.
  bool crashed = readied < o.clients;
  std::vector<std::pair<uint64_t, Rss>> samples;
  size_t running = children.size();
  while (running > 0) {
    for (pid_t& pid : children) {
      int status = 0;
      if (pid == 0 || waitpid(pid, &status, WNOHANG) != pid) continue;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) crashed = true;
      pid = 0;
      --running;
    }
    if (o.server_pid) samples.emplace_back(now_ns(), rss_of(o.server_pid));
    if (running > 0) usleep(50000);
  }
  Rss rss_end = rss_of(o.server_pid);
  std::vector<uint32_t> all;
  uint64_t first = UINT64_MAX, last = 0, errors = 0;
  std::string why;
  for (FILE* f : files) {
    ClientHead head;
    rewind(f);
    if (fread(&head, sizeof head, 1, f) != 1) {
      crashed = true;
      fclose(f);
      continue;
    }
    std::vector<uint32_t> l(head.count);
    if (fread(l.data(), sizeof(uint32_t), l.size(), f) != l.size()) crashed = true;
    fclose(f);
    all.insert(all.end(), l.begin(), l.end());
    first = std::min(first, head.first_ns);
    last = std::max(last, head.last_ns);
    errors += head.errors;
    if (why.empty() && head.why[0]) why = head.why;
  }
  if (crashed) {
    fprintf(stderr, "server_load: a client did not finish its run\n");
    return 1;
  }
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) -> double {
    if (all.empty()) return 0;
    size_t i = std::min(all.size() - 1, static_cast<size_t>(p * static_cast<double>(all.size())));
    return all[i] / 1000.0;
  };
  double wall = (last - first) / 1e9;
  uint64_t total = static_cast<uint64_t>(o.clients) * static_cast<uint64_t>(o.requests);
  // Only finds that answered right count towards the rate.
  double rate = wall > 0 ? static_cast<double>(all.size()) / wall : 0;
  printf("%s finds: %ld clients x %ld = %llu in %.3f s: %.0f finds/s, p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, "
         "max %.2f ms, %llu errors\n",
         o.kind.c_str(), o.clients, o.requests, static_cast<unsigned long long>(total), wall, rate, pct(0.50),
         pct(0.90), pct(0.99), all.empty() ? 0.0 : all.back() / 1000.0, static_cast<unsigned long long>(errors));
  Rss rss_half = rss_warm;
  for (const auto& [at, r] : samples) {
    if (at - went <= (last - went) / 2) rss_half = r;
  }
  if (o.server_pid) {
    printf("server memory, RSS (anonymous): %.1f (%.1f) MiB before, %.1f (%.1f) after the warm-up, %.1f (%.1f) "
           "halfway, %.1f (%.1f) at the end: %+.1f (%+.1f) MiB over the second half\n",
           rss_before.total / 1024.0, rss_before.anon / 1024.0, rss_warm.total / 1024.0, rss_warm.anon / 1024.0,
           rss_half.total / 1024.0, rss_half.anon / 1024.0, rss_end.total / 1024.0, rss_end.anon / 1024.0,
           (rss_end.total - rss_half.total) / 1024.0, (rss_end.anon - rss_half.anon) / 1024.0);
  }
  if (errors) printf("first error: %s\n", why.c_str());
  printf("{\"kind\": \"%s\", \"clients\": %ld, \"finds\": %llu, \"seconds\": %.3f, \"finds_per_s\": %.0f, "
         "\"p50_ms\": %.3f, \"p99_ms\": %.3f, \"errors\": %llu, \"rss_kib\": [%ld, %ld, %ld, %ld], "
         "\"rss_anon_kib\": [%ld, %ld, %ld, %ld]}\n",
         o.kind.c_str(), o.clients, static_cast<unsigned long long>(total), wall, rate, pct(0.50), pct(0.99),
         static_cast<unsigned long long>(errors), rss_before.total, rss_warm.total, rss_half.total, rss_end.total,
         rss_before.anon, rss_warm.anon, rss_half.anon, rss_end.anon);
  return errors ? 1 : 0;
}
