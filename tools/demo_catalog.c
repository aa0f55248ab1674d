/*
 * demo_catalog.c - finds, checks and builds the demo catalog; see
 * demo_catalog.h.
 */
#include "demo_catalog.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "quelt_lookup_local.h"
#include "report.h"
#include "text.h"

#ifndef TRACKFIND_DEMO_JSON
#define TRACKFIND_DEMO_JSON ""
#endif
#ifndef TRACKFIND_DEMO_JSON_INSTALLED
#define TRACKFIND_DEMO_JSON_INSTALLED ""
#endif

#define DEMO_NAME "demo-catalog.db"
/* Temporary builds are DEMO_NAME "." and six letters (mkstemp). */
#define DEMO_TEMP_PREFIX DEMO_NAME "."
/* A temporary build older than this was left by a run that was killed. */
#define DEMO_TEMP_STALE_SECONDS 3600

static const char kNoCacheAdvice[] = "set XDG_CACHE_HOME to a directory of yours, or give --catalog PATH";

/* Where the base cache directory came from, for messages about it. */
static const char* g_base_origin = "";

/* Copies `a` and `b` joined into `out`; 0, or -1 when it does not fit. */
static int join(char* out, size_t size, const char* a, const char* b) {
  int n = snprintf(out, size, "%s%s", a, b);
  return n >= 0 && (size_t)n < size ? 0 : -1;
}

static int too_long(const char* what) {
  return report_plain(what, "the path is longer than the tool takes (4096 bytes)", kNoCacheAdvice);
}

/* The base cache directory (convention 1) into `out`. */
static int cache_base(char* out, size_t size) {
  const char* xdg = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  if (xdg && xdg[0] == '/') {
    g_base_origin = " (under XDG_CACHE_HOME)";
    return join(out, size, xdg, "") == 0 ? 0 : too_long("finding the cache directory");
  }
  if (home && home[0] == '/') {
    g_base_origin = " (under HOME)";
    return join(out, size, home, "/.cache") == 0 ? 0 : too_long("finding the cache directory");
  }
  {
    struct passwd* entry = getpwuid(getuid());
    if (entry && entry->pw_dir && entry->pw_dir[0] == '/') {
      g_base_origin = " (under the home directory of the user's password entry, as XDG_CACHE_HOME and HOME are "
                      "not set)";
      return join(out, size, entry->pw_dir, "/.cache") == 0 ? 0 : too_long("finding the cache directory");
    }
  }
  return report_plain("finding a directory for the demo catalog",
                      "XDG_CACHE_HOME and HOME are not set (or not absolute paths) and the user has no home "
                      "directory; the tool does not put the catalog in a shared temporary directory",
                      kNoCacheAdvice);
}

int demo_catalog_path(char* path, size_t size) {
  char base[4096];
  int rc = cache_base(base, sizeof base);
  if (rc != 0) return rc;
  if (join(path, size, base, "/quelt_trackfind/" DEMO_NAME) != 0) return too_long("finding the demo catalog");
  return 0;
}

/* Makes `dir` and its missing parents, new ones with mode 0700. */
static int make_directories(const char* dir) {
  char partial[4096];
  char why[600];
  size_t i, length = strlen(dir);
  if (length >= sizeof partial) return too_long("creating the cache directory");
  for (i = 1; i <= length; ++i) {
    if (dir[i] != '/' && dir[i] != '\0') continue;
    memcpy(partial, dir, i);
    partial[i] = '\0';
    if (mkdir(partial, 0700) != 0 && errno != EEXIST) {
      char what[4200];
      char quoted[200];
      text_cut(partial, 200, quoted, sizeof quoted);
      snprintf(why, sizeof why, "%s", strerror(errno));
      snprintf(what, sizeof what, "creating the cache directory %s%s", quoted, g_base_origin);
      return report_plain(what, why, kNoCacheAdvice);
    }
  }
  return 0;
}

/* Checks convention 2 on `dir`. */
static int check_private(const char* dir) {
  struct stat st;
  char what[400];
  char quoted[200];
  char why[300];
  char advice[600];
  text_cut(dir, 200, quoted, sizeof quoted);
  snprintf(what, sizeof what, "using the cache directory %s", quoted);
  if (stat(dir, &st) != 0) {
    snprintf(why, sizeof why, "%s", strerror(errno));
    return report_plain(what, why, kNoCacheAdvice);
  }
  if (!S_ISDIR(st.st_mode)) {
    return report_plain(what, "it is not a directory", "remove it, or give --catalog PATH");
  }
  if (st.st_uid != geteuid()) {
    snprintf(why, sizeof why, "it belongs to another user (uid %lu), who could plant a catalog in it",
             (unsigned long)st.st_uid);
    return report_plain(what, why, kNoCacheAdvice);
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    snprintf(advice, sizeof advice, "make it private with `chmod 700 %s`, or give --catalog PATH", quoted);
    return report_plain(what, "other users may write in it and could plant a catalog there", advice);
  }
  return 0;
}

/* The demo's JSON source: in the source tree, else where the install put it. */
static const char* demo_source(void) {
  struct stat st;
  if (TRACKFIND_DEMO_JSON[0] && stat(TRACKFIND_DEMO_JSON, &st) == 0) return TRACKFIND_DEMO_JSON;
  if (TRACKFIND_DEMO_JSON_INSTALLED[0] && stat(TRACKFIND_DEMO_JSON_INSTALLED, &st) == 0) {
    return TRACKFIND_DEMO_JSON_INSTALLED;
  }
  return NULL;
}

/* Removes a catalog file and the files SQLite keeps beside it. */
static void remove_catalog_files(const char* path) {
  static const char* const kSuffixes[] = {"", "-wal", "-shm", "-journal"};
  size_t i;
  for (i = 0; i < sizeof kSuffixes / sizeof kSuffixes[0]; ++i) {
    char name[4200];
    if (join(name, sizeof name, path, kSuffixes[i]) == 0) unlink(name);
  }
}

/* Removes the temporary builds in `dir` that runs killed midway left. */
static void remove_stale_builds(const char* dir) {
  DIR* d = opendir(dir);
  struct dirent* entry;
  time_t now = time(NULL);
  if (!d) return;
  while ((entry = readdir(d)) != NULL) {
    char name[4200];
    struct stat st;
    if (strncmp(entry->d_name, DEMO_TEMP_PREFIX, strlen(DEMO_TEMP_PREFIX)) != 0) continue;
    if (strlen(entry->d_name) != strlen(DEMO_TEMP_PREFIX) + 6) continue;
    if (snprintf(name, sizeof name, "%s/%s", dir, entry->d_name) >= (int)sizeof name) continue;
    if (lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtime < DEMO_TEMP_STALE_SECONDS) continue;
    remove_catalog_files(name);
  }
  closedir(d);
}

/* Why the catalog at `path` must be built (again), or null when it is a
 * sound demo catalog. */
static const char* needs_build(const char* path, const char* source) {
  quelt_lookup_local_catalog_report report;
  char message[512];
  struct stat catalog_st, source_st;
  if (stat(path, &catalog_st) != 0) return "";
  if (!S_ISREG(catalog_st.st_mode)) return "it is not a regular file";
  if (source && stat(source, &source_st) == 0 && source_st.st_mtime > catalog_st.st_mtime) {
    return "the demo's source is newer";
  }
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  if (quelt_lookup_local_catalog_check(path, &report, message, sizeof message) != 0) {
    return "it fails its check (a damaged or half-built file)";
  }
  if (report.albums == 0) return "it holds no albums (an earlier build was cut short)";
  return NULL;
}

/* Builds the demo catalog into a temporary file in `dir` and renames it to
 * `path` once it is complete and sound. */
static int build(const char* dir, const char* path, const char* source) {
  char temp[4200];
  char message[1024];
  quelt_lookup_local_catalog_report report;
  quelt_error_t rc;
  int fd;
  if (join(temp, sizeof temp, dir, "/" DEMO_TEMP_PREFIX "XXXXXX") != 0) return too_long("building the demo catalog");
  fd = mkstemp(temp);
  if (fd < 0) {
    char why[300];
    snprintf(why, sizeof why, "a file cannot be made in its directory: %s", strerror(errno));
    return report_plain("building the demo catalog", why,
                        "make the cache directory writable, set XDG_CACHE_HOME to a writable directory, "
                        "or give --catalog PATH");
  }
  close(fd);
  message[0] = '\0';
  rc = quelt_lookup_local_catalog_create(temp);
  if (rc != 0) {
    remove_catalog_files(temp);
    return report_failure("building the demo catalog", rc, NULL, NULL);
  }
  rc = quelt_lookup_local_catalog_import(temp, source, message, sizeof message);
  if (rc != 0) {
    remove_catalog_files(temp);
    return report_failure("building the demo catalog", rc, message, NULL);
  }
  memset(&report, 0, sizeof report);
  report.size = sizeof report;
  rc = quelt_lookup_local_catalog_check(temp, &report, message, sizeof message);
  if (rc != 0) {
    remove_catalog_files(temp);
    return report_failure("checking the new demo catalog", rc, message, NULL);
  }
  if (report.albums == 0) {
    remove_catalog_files(temp);
    return report_plain("building the demo catalog", "the demo's source holds no albums",
                        "reinstall the tool, or give --catalog PATH");
  }
  /* Every connection to the new file is closed; a reading one leaves an
   * empty log and its index behind, which would not follow the rename. A
   * log with content would hold part of the catalog. */
  {
    char name[4200];
    struct stat st;
    if (join(name, sizeof name, temp, "-wal") == 0 && stat(name, &st) == 0) {
      if (st.st_size != 0) {
        remove_catalog_files(temp);
        return report_plain("building the demo catalog", "its write-ahead log was not folded into the file",
                            "try again; if it persists, give --catalog PATH");
      }
      unlink(name);
    }
    if (join(name, sizeof name, temp, "-shm") == 0) unlink(name);
  }
  /* Journal files of the catalog being replaced belong to its content,
   * which is dropped; left in place they would be read with the new file. */
  {
    char name[4200];
    if (join(name, sizeof name, path, "-wal") == 0) unlink(name);
    if (join(name, sizeof name, path, "-shm") == 0) unlink(name);
  }
  if (rename(temp, path) != 0) {
    char why[300];
    char what[400];
    char quoted[200];
    int error = errno;
    remove_catalog_files(temp);
    text_cut(path, 200, quoted, sizeof quoted);
    snprintf(what, sizeof what, "putting the demo catalog in place as %s", quoted);
    snprintf(why, sizeof why, "%s", strerror(error));
    return report_plain(what, why, "remove what is there, or give --catalog PATH");
  }
  return 0;
}

int demo_catalog_ready(char* path, size_t size) {
  char dir[4096];
  const char* source = demo_source();
  const char* why;
  char* slash;
  int rc = demo_catalog_path(path, size);
  if (rc != 0) return rc;
  if (join(dir, sizeof dir, path, "") != 0) return too_long("finding the demo catalog");
  slash = strrchr(dir, '/');
  *slash = '\0';
  rc = make_directories(dir);
  if (rc == 0) rc = check_private(dir);
  if (rc != 0) return rc;
  why = needs_build(path, source);
  if (!why) return 0;
  if (!source) {
    return report_plain("building the demo catalog",
                        "its source catalog.json is not installed (neither " TRACKFIND_DEMO_JSON
                        " nor " TRACKFIND_DEMO_JSON_INSTALLED " exists)",
                        "reinstall the tool, or give --catalog PATH");
  }
  if (*why) {
    char quoted[200];
    text_cut(path, 200, quoted, sizeof quoted);
    fprintf(stderr, "trackfind: building the demo catalog %s again: %s\n", quoted, why);
  }
  remove_stale_builds(dir);
  rc = build(dir, path, source);
  if (rc == 0 && !*why) {
    char quoted[200];
    text_cut(path, 200, quoted, sizeof quoted);
    fprintf(stderr, "trackfind: built the demo catalog %s\n", quoted);
  }
  return rc;
}
