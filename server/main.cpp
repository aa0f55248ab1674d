// trackfind-server: the lookup service over HTTP on one catalog file, or
// on a catalog in PostgreSQL shared by many services.
//
//   trackfind-server (--catalog FILE | --postgres CONNINFO) [--listen HOST] [--port N]
//                    [--max-body BYTES] [--max-answer BYTES] [--max-requests N] [--max-depth N]
//                    [--call-timeout-ms N] [--io-timeout-ms N] [--threads N]
//                    [--tls-cert FILE --tls-key FILE]
//
//   trackfind-server import --postgres CONNINFO FILE
//
// Prints "listening on HOST:PORT" once it serves, writes one JSON access-log
// line per call to standard error, and stops on SIGTERM or SIGINT after the
// calls in flight are answered.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cerrno>
#include <string>
#include <thread>

#include "pg_catalog.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "service.h"

namespace {

// Returns 2, the exit status for a bad command line, so that callers can write `return
// usage(...)`. The --help branch ignores it and exits with 0.
int usage(const char* why) {
  fprintf(stderr,
          "trackfind-server: %s\n"
          "usage: trackfind-server (--catalog FILE | --postgres CONNINFO) [--listen HOST] [--port N]\n"
          "                        [--max-body BYTES] [--max-answer BYTES] [--max-requests N] [--max-depth N]\n"
          "                        [--call-timeout-ms N] [--io-timeout-ms N] [--threads N]\n"
          "                        [--tls-cert FILE --tls-key FILE]\n"
          "       trackfind-server import --postgres CONNINFO FILE\n"
          "  CONNINFO is a libpq connection text (\"host=... dbname=...\" or postgresql://...);\n"
          "  give its password in ~/.pgpass or PGPASSWORD, not on the command line.\n",
          why);
  return 2;
}

// A whole decimal number from `min` to `max`.
bool read_number(const char* text, unsigned long long min, unsigned long long max, unsigned long long* out) {
  // strtoull itself would skip leading blanks and accept a sign, turning "-1" into a huge number.
  // Insisting on a digit first prevents that and also refuses an empty text.
  if (!text || *text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  // An overflow shows only in errno, which is why it is cleared before the call. The test of
  // `*end` refuses trailing characters, as in "80x".
  if (errno || *end || v < min || v > max) return false;
  *out = v;
  return true;
}

// `import --postgres CONNINFO FILE`: fills the PostgreSQL catalog.
int import_main(int argc, char** argv) {
  std::string conninfo, file;
  // Starts at 2 because argv[1] is the word "import" itself.
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--postgres") {
      if (i + 1 >= argc) return usage("missing value after --postgres");
      conninfo = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      // A FILE whose name starts with "-" ends up here too; it can be given as "./-name".
      return usage(("unknown option " + arg + " of import").c_str());
    } else if (file.empty()) {
      file = arg;
    } else {
      return usage("import takes one FILE");
    }
  }
  if (conninfo.empty()) return usage("import needs --postgres CONNINFO, the catalog database to fill");
  if (file.empty()) return usage("import needs a FILE: a catalog JSON document or a catalog file");
  const quelt_manager_handle* manager = nullptr;
  if (quelt_manager_start(&manager) != 0) {
    fprintf(stderr, "trackfind-server: the host runtime did not start\n");
    return 1;
  }
  std::string why;
  uint64_t albums = 0;
  quelt_error_t rc = trackfind_server::pg_import(conninfo.c_str(), file.c_str(), &why, &albums);
  // Stopped before `rc` is examined, so that both outcomes shut the host down. `why` and `albums`
  // are plain locals and remain usable.
  quelt_manager_stop();
  if (rc) {
    fprintf(stderr, "trackfind-server: %s (0x%08X)\n", why.c_str(), rc);
    return 1;
  }
  printf("imported %llu albums into the PostgreSQL catalog\n", static_cast<unsigned long long>(albums));
  return 0;
}

}  // namespace

// Reads the options, blocks the stop signals, starts the host, opens one of the two catalogs and
// serves until stopped, then takes everything down in reverse. Exits with 2 for a bad command line
// and 1 when something fails before serving begins.
int main(int argc, char** argv) {
  // Recognised only as the first argument, since import has its own option loop.
  if (argc > 1 && strcmp(argv[1], "import") == 0) return import_main(argc, argv);
  std::string catalog;
  std::string postgres;
  std::string host = "127.0.0.1";
  unsigned long long port = 8080;
  trackfind_server::Limits limits;
  trackfind_server::TlsFiles tls;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--help" || arg == "-h") {
      usage("answers lookups of the online provider from a catalog file");
      return 0;
    }
    // Past --help each option takes a value, so one check here covers them all and the step below
    // moves over the value.
    if (!value) return usage(("missing value after " + arg).c_str());
    ++i;
    unsigned long long n = 0;
    // Prints the usage text itself when the value is out of range, so the branches below only have
    // to return 2. On success the number is in `n`, and the casts that follow fit because of the
    // ranges given.
    auto number = [&](unsigned long long min, unsigned long long max) {
      if (read_number(value, min, max, &n)) return true;
      usage((arg + " needs a whole number from " + std::to_string(min) + " to " + std::to_string(max) + ", not \"" +
             value + "\"")
                .c_str());
      return false;
    };
    if (arg == "--catalog") {
      catalog = value;
    } else if (arg == "--postgres") {
      postgres = value;
    } else if (arg == "--tls-cert") {
      tls.cert = value;
    } else if (arg == "--tls-key") {
      tls.key = value;
    } else if (arg == "--listen") {
      host = value;
    } else if (arg == "--port") {
      // 0 is accepted as well; the "listening on" line prints the port reported by the server, not
      // this number.
      if (!number(0, 65535)) return 2;
      port = n;
    } else if (arg == "--max-body") {
      if (!number(1024, 1ull << 30)) return 2;
      limits.max_body_bytes = n;
    } else if (arg == "--max-answer") {
      if (!number(1024, 1ull << 31)) return 2;
      limits.max_answer_bytes = n;
    } else if (arg == "--max-requests") {
      if (!number(1, 100000)) return 2;
      limits.max_requests = n;
    } else if (arg == "--max-depth") {
      if (!number(4, 64)) return 2;
      limits.max_depth = static_cast<int>(n);
    } else if (arg == "--call-timeout-ms") {
      if (!number(1, 600000)) return 2;
      limits.call_timeout_ms = static_cast<uint32_t>(n);
    } else if (arg == "--io-timeout-ms") {
      if (!number(1, 600000)) return 2;
      limits.io_timeout_ms = static_cast<uint32_t>(n);
    } else if (arg == "--threads") {
      if (!number(1, 256)) return 2;
      limits.threads = static_cast<uint32_t>(n);
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  if (catalog.empty() && postgres.empty()) {
    return usage("--catalog FILE is required (build one with `trackfind catalog import`), or --postgres CONNINFO "
                 "instead (fill it with `trackfind-server import`)");
  }
  if (!catalog.empty() && !postgres.empty()) return usage("give --catalog FILE or --postgres CONNINFO, not both");
  // The comparison is true when exactly one of the two files was given.
  if (tls.cert.empty() != tls.key.empty()) return usage("--tls-cert and --tls-key go together");

  // SIGTERM and SIGINT are taken by one waiting thread only; every thread
  // made from here on inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // Has to come before the host starts, as that may create threads. sigwait needs the signals
  // blocked in every thread; one that left them open could take SIGTERM with its default action
  // and end the process with calls in flight.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a connection the client has closed then fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  const quelt_manager_handle* manager = nullptr;
  if (quelt_manager_start(&manager) != 0) {
    fprintf(stderr, "trackfind-server: the host runtime did not start\n");
    return 1;
  }
  // Stays 1 through each failure below and becomes 0 only after serving.
  int status = 1;
  std::unique_ptr<trackfind_server::PgCatalog> pg;
  const quelt_lookup_interface* pg_iface = nullptr;
  bool local_started = false;
  bool ready = false;
  if (!postgres.empty()) {
    pg = std::make_unique<trackfind_server::PgCatalog>(postgres, limits.call_timeout_ms);
    std::string why;
    quelt_error_t rc = pg->check(&why);
    // Only an unreachable database is tolerated. Other errors from check() leave `ready` false, so
    // the process cleans up and exits with 1.
    if (rc == QUELT_ERR(QUELT_LOOKUP_LOCAL_PKG, QUELT_CODE_NOT_AVAILABLE)) {
      // The service is stateless: it serves, and answers 503 until the
      // database can be reached.
      fprintf(stderr, "trackfind-server: %s; serving anyway\n", why.c_str());
      ready = true;
    } else if (rc) {
      fprintf(stderr, "trackfind-server: %s (0x%08X)\n", why.c_str(), rc);
    } else {
      ready = true;
    }
    // The interface is built on the object `pg` owns, so `pg` is declared outside this branch and
    // lives until main returns, after the interface is freed.
    if (ready) pg_iface = trackfind_server::pg_lookup_interface(pg.get());
  } else if (quelt_error_t rc = quelt_lookup_local_start(manager, catalog.c_str())) {
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    fprintf(stderr, "trackfind-server: %s (0x%08X)\n", info && info->message ? info->message : "cannot open the catalog",
            rc);
  } else {
    // Remembered so that the local catalog is stopped only if its start succeeded.
    local_started = true;
    ready = true;
  }
  if (ready) {
    {
      // The inner block ends the server and the service before the catalog they answer from is
      // stopped or freed below.
      trackfind_server::Service service(limits);
      std::string why;
      bool opened = true;
      if (pg_iface) {
        service.open(pg_iface);
      } else {
        opened = service.open(manager, &why);
      }
      if (!opened) {
        fprintf(stderr, "trackfind-server: %s\n", why.c_str());
      } else {
        // A null pointer stands for no TLS. Testing the certificate is enough, as the key was
        // checked to come with it.
        trackfind_server::HttpServer http(&service, stderr, tls.cert.empty() ? nullptr : &tls);
        if (!http.bind(host, static_cast<int>(port), &why)) {
          fprintf(stderr, "trackfind-server: %s\n", why.c_str());
        } else {
          std::atomic<bool> signalled{false};
          // The thread uses `http` and `signalled` by reference, so it must be joined before
          // either goes out of scope.
          std::thread watcher([&http, &stop_signals, &signalled] {
            int sig = 0;
            sigwait(&stop_signals, &sig);
            // Set before http.stop(), so that when serve() returns because of it, the main thread
            // already sees the flag and sends no second signal.
            signalled = true;
            // In the access log's form, so that the log stays one JSON
            // object per line.
            time_t now = time(nullptr);
            struct tm tm;
            gmtime_r(&now, &tm);
            char stamp[32];
            strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
            fprintf(stderr, "{\"time\":\"%s\",\"event\":\"stopping\",\"signal\":\"%s\"}\n", stamp,
                    sig == SIGTERM ? "SIGTERM" : "SIGINT");
            http.stop();
          });
          printf("listening on %s:%d\n", host.c_str(), http.port());
          // Output to a pipe or file is buffered, and without the flush a program waiting for this
          // line would not see it while the server runs.
          fflush(stdout);
          http.serve();
          // serve() also ends when listening fails; the watcher is then
          // woken by a signal of our own, which every thread blocks.
          if (!signalled) kill(getpid(), SIGTERM);
          // Destroying a thread that is still joinable would terminate the process. The wait ends
          // because sigwait has received either an outside signal or the one just sent.
          watcher.join();
          status = 0;
        }
      }
    }
    if (local_started) quelt_lookup_local_stop();
    if (pg_iface) trackfind_server::pg_lookup_interface_free(pg_iface);
  }
  // The host was started first and is stopped last, after the catalog that was opened on it.
  quelt_manager_stop();
  return status;
}
