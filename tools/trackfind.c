/*
 * trackfind - the identification tool, and sample code of the public API.
 *
 * It starts the host runtime, the local catalog provider and the module,
 * runs one query, prints what came back and stops everything again:
 *
 *   trackfind [options] toc OFFSET...
 *   trackfind [options] search [--album T] [--artist T] [--track T] [--composer T]
 *                              [--tracks | --matches]
 *   trackfind [options] lyrics [--artist T] [--title T] [--fragment T]
 *   trackfind [options] id (--tui ID [--tag TAG] | --qeuid ID | --mui ID [--media-id M])
 *   trackfind [options] catalog (import FILE | create | path)
 *   trackfind [options] version
 *
 * Errors print the thread's error record and exit non-zero.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"

#ifndef TRACKFIND_DEMO_JSON
#define TRACKFIND_DEMO_JSON ""
#endif
#ifndef TRACKFIND_DEMO_JSON_INSTALLED
#define TRACKFIND_DEMO_JSON_INSTALLED ""
#endif

/* ---- options -------------------------------------------------------------- */

typedef struct {
  /* A null pointer means the option was not given. The strings are not copied: they point into
     argv, and the two range fields into a static buffer in main. */
  const char* catalog;
  const char* mode;
  const char* range_start;
  const char* range_size;
  const char* language;
  int single;
  int json;
  int verbose;
} options;

static const char* const kGlobalHelp =
    "usage: trackfind [options] COMMAND [ARGS]\n"
    "Identifies music in a catalog: by CD table of contents, by text, by\n"
    "identifier, and finds lyrics.\n"
    "\n"
    "commands:\n"
    "  toc OFFSET...     albums whose disc has these frame offsets (lead-out last)\n"
    "  search ...        albums, tracks or matches by album, artist, track, composer\n"
    "  lyrics ...        lyrics by artist, title or a fragment\n"
    "  id ...            the album behind an identifier\n"
    "  catalog ...       create a catalog, import a JSON catalog, show the path\n"
    "  version           module version and build date\n"
    "\n"
    "options (before the command):\n"
    "  --catalog PATH    catalog file (default: the demo catalog, built on first use)\n"
    "  --mode MODE       lookup mode (default quelt_lookupmode_local)\n"
    "  --single          reduce the answer to one result\n"
    "  --range START[,SIZE]  result range\n"
    "  --lang LANGUAGE   preferred language (code or English name)\n"
    "  --json            print the answer as JSON\n"
    "  --verbose         print the libraries' log lines\n"
    "  --help            this text; COMMAND --help explains a command\n";

/* Returns 2, the exit status for a wrong command line; failures at run time return 1. Commands
   pass these values on to main. */
static int usage_error(const char* text) {
  fprintf(stderr, "trackfind: %s\n(see trackfind --help)\n", text);
  return 2;
}

/* Prints the error record of the last failing call and returns 1. */
static int fail(const char* what, quelt_error_t code) {
  /* The record's message is printed only if its code equals the one being reported, so a record
     left by another call is not shown as the reason. Callers report before session_end, whose
     calls could replace the record. */
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  fprintf(stderr, "trackfind: %s failed (0x%08X)", what, (unsigned)code);
  if (info && info->code == code && info->message) fprintf(stderr, ": %s", info->message);
  fputc('\n', stderr);
  return 1;
}

/* ---- output ------------------------------------------------------------------ */

static void json_string(const char* text) {
  const unsigned char* p = (const unsigned char*)(text ? text : "");
  putchar('"');
  for (; *p; ++p) {
    if (*p == '"' || *p == '\\') {
      printf("\\%c", *p);
    } else if (*p < 0x20) {
      printf("\\u%04x", *p);
    } else {
      putchar(*p);
    }
  }
  putchar('"');
}

/* Reads the first value, as ordinals start at 1, and returns NULL if there is none. Callers keep
   the object until they have printed the text. */
static const char* kob_text(quelt_kob_handle kob, const char* key) {
  const char* text = NULL;
  if (quelt_manager_kob_value_get(kob, key, 1, &text) != 0) return NULL;
  return text;
}

/* The display text under child key `key` (a title, or an artist's name). */
static const char* display(quelt_kob_handle kob, const char* key, quelt_kob_handle* holder) {
  /* The caller gets the object the text was read from in holder and must release it after using
     the text. If a child is missing, holder stays NULL. */
  quelt_kob_handle child = NULL;
  *holder = NULL;
  if (quelt_manager_kob_child_get(kob, key, 1, 0, &child) != 0) return NULL;
  /* An artist has no display text of its own here, so the lookup goes one level deeper to its
     name. The artist object is released as soon as the name has been asked for, whether or not
     that worked. */
  if (strcmp(key, "quelt_ctx_artist!") == 0) {
    quelt_kob_handle name = NULL;
    int rc = quelt_manager_kob_child_get(child, "quelt_ctx_name!off", 1, 0, &name);
    quelt_manager_kob_release(child);
    if (rc != 0) return NULL;
    child = name;
  }
  *holder = child;
  return kob_text(child, "quelt_val_display");
}

/* Fields printed for each kind of result: label and value key. */
typedef struct {
  /* label is what gets printed and key is where the value is read. The label "text" is also tested
     by name in print_fields, so renaming it changes the layout. */
  const char* label;
  const char* key;
} field;

static const field kAlbumFields[] = {
    {"year", "quelt_val_year"},        {"genre", "quelt_val_genre"},
    {"label", "quelt_val_label"},      {"tracks", "quelt_val_albumtrackcnt"},
    {"discs", "quelt_val_disccount"},  {"matched_track", "quelt_val_track_matched"},
    {"tui", "quelt_val_tui"},          {"qeuid", "quelt_val_qeuid"},
    {"score", "quelt_val_txtmatchscore"},
};
static const field kTrackFields[] = {
    {"number", "quelt_val_track_number"}, {"duration_ms", "quelt_val_duration_ms"},
    {"album", "quelt_val_album_title"},   {"qeuid", "quelt_val_qeuid"},
    {"score", "quelt_val_txtmatchscore"},
};
static const field kLyricFields[] = {
    {"language", "quelt_val_language"}, {"score", "quelt_val_txtmatchscore"},
    {"text", "quelt_val_lyric_text"},
};
static const field kContributorFields[] = {
    {"global_id", "quelt_val_globalid"}, {"score", "quelt_val_txtmatchscore"},
};

/* Fields without a value are skipped. In JSON each field starts with a comma, so the caller must
   already have written a member of the object, and values are written as strings, including
   numbers. */
static void print_fields(quelt_kob_handle kob, const field* fields, size_t count, int json) {
  size_t i;
  for (i = 0; i < count; ++i) {
    const char* text = kob_text(kob, fields[i].key);
    if (!text) continue;
    if (json) {
      printf(", ");
      json_string(fields[i].label);
      printf(": ");
      json_string(text);
    } else if (strcmp(fields[i].label, "text") == 0) {
      /* Prints at most 160 bytes on a line of its own and adds dots if the text is longer; JSON
         output carries it whole. */
      printf("\n      %.*s%s", 160, text, strlen(text) > 160 ? "..." : "");
    } else {
      printf("  %s=%s", fields[i].label, text);
    }
  }
}

/* Prints one result: its kind, title, artist and fields. */
static void print_result(quelt_kob_handle kob, unsigned index, int json) {
  const char* context = NULL;
  quelt_kob_handle title_holder = NULL, artist_holder = NULL;
  const char* title;
  const char* artist;
  /* The album fields are the default, used for an unknown kind and when the type cannot be read;
     the tests below replace them for the other three kinds. */
  const field* fields = kAlbumFields;
  size_t count = sizeof kAlbumFields / sizeof kAlbumFields[0];
  quelt_manager_kob_type_get(kob, &context);
  if (context && strcmp(context, "quelt_ctx_track") == 0) {
    fields = kTrackFields;
    count = sizeof kTrackFields / sizeof kTrackFields[0];
  } else if (context && strcmp(context, "quelt_ctx_lyric") == 0) {
    fields = kLyricFields;
    count = sizeof kLyricFields / sizeof kLyricFields[0];
  } else if (context && strcmp(context, "quelt_ctx_contributor") == 0) {
    fields = kContributorFields;
    count = sizeof kContributorFields / sizeof kContributorFields[0];
  }
  title = display(kob, "quelt_ctx_title!off", &title_holder);
  artist = display(kob, "quelt_ctx_artist!", &artist_holder);
  if (!artist) artist = display(kob, "quelt_ctx_name!off", &artist_holder); /* a contributor */
  if (json) {
    /* Every item but number 1 starts with the comma that separates it from the one before. */
    printf("%s{\"kind\": ", index > 1 ? ",\n    " : "\n    ");
    /* Skips the common prefix, so "quelt_ctx_track" prints as "track". A new kind must start with
       the same prefix. */
    json_string(context ? context + strlen("quelt_ctx_") : "");
    printf(", \"title\": ");
    json_string(title);
    printf(", \"artist\": ");
    json_string(artist);
    print_fields(kob, fields, count, 1);
    putchar('}');
  } else {
    /* With both texts this prints "title - artist", with one of them just that one, and with
       neither "?". */
    printf("%3u. %s%s%s%s", index, title ? title : (artist ? artist : "?"), title && artist ? " - " : "",
           title && artist ? artist : "", "");
    print_fields(kob, fields, count, 0);
    putchar('\n');
  }
  /* Released only after the last print, because title and artist were read from these objects. */
  quelt_manager_kob_release(title_holder);
  quelt_manager_kob_release(artist_holder);
}

static void print_response(quelt_kob_handle response, const char* child_key, int json) {
  /* count is the number of items in this answer and drives the loop; found, start, end and total
     are the response's own figures, used only for printing. */
  uint32_t count = 0, i;
  const char* found = kob_text(response, "quelt_val_resultcount");
  const char* start = kob_text(response, "quelt_val_rangestart");
  const char* end = kob_text(response, "quelt_val_rangeend");
  const char* total = kob_text(response, "quelt_val_rangecount");
  quelt_manager_kob_child_count(response, child_key, &count);
  /* JSON output is a complete object even without a match, with an empty items list, so a consumer
     need not handle a separate text. */
  if (json) {
    /* These values go in without quotes, so they have to be numbers, and a missing one becomes 0. */
    printf("{\"results\": %s, \"range\": [%s, %s], \"total\": %s, \"decision\": %s, \"items\": [",
           found ? found : "0", start ? start : "0", end ? end : "0", total ? total : "0",
           kob_text(response, "quelt_val_decision") ? kob_text(response, "quelt_val_decision") : "0");
  } else if (count == 0) {
    printf("no match\n");
  } else {
    printf("%s result%s (%s-%s of %s)\n", found ? found : "?", count == 1 ? "" : "s", start ? start : "?",
           end ? end : "?", total ? total : "?");
  }
  /* Ordinals run from 1 to count. An item that cannot be fetched is left out and the rest are
     still printed. */
  for (i = 1; i <= count; ++i) {
    quelt_kob_handle result = NULL;
    if (quelt_manager_kob_child_get(response, child_key, i, 0, &result) != 0) continue;
    print_result(result, i, json);
    quelt_manager_kob_release(result);
  }
  if (json) printf("%s]}\n", count ? "\n  " : "");
}

/* ---- the session around one command ------------------------------------------ */

typedef struct {
  /* Records how far session_begin got: a null handle or a zero flag marks a step that was not
     reached, which lets session_end undo a partial start. */
  const quelt_manager_handle* manager;
  quelt_user_handle user;
  quelt_trackfind_query_handle query;
  int provider_started;
  int module_started;
} session;

/* Undoes session_begin in reverse order, so the query goes before its user, the module before the
   provider and the host last. It is called after a failed session_begin as well as after a
   complete one. */
static void session_end(session* s) {
  if (s->query) quelt_trackfind_query_release(s->query);
  if (s->user) quelt_manager_user_release(s->user);
  if (s->module_started) quelt_trackfind_shutdown();
  if (s->provider_started) quelt_lookup_local_stop();
  if (s->manager) quelt_manager_stop();
}

/* A null or empty path counts as missing. Anything stat can reach counts as existing, a directory
   included. */
static int file_exists(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0;
}

/* The demo catalog in the user's cache directory, built from the demo JSON
 * on first use. */
static int demo_catalog(char* path, size_t size) {
  /* Writes the path into the caller's buffer and returns 0 once the file is there. The directory
     comes from XDG_CACHE_HOME, then HOME/.cache, then /tmp/.cache. An existing file is used as it
     is, so a changed JSON source does not rebuild it. */
  const char* cache = getenv("XDG_CACHE_HOME");
  const char* home = getenv("HOME");
  const char* json = file_exists(TRACKFIND_DEMO_JSON) ? TRACKFIND_DEMO_JSON : TRACKFIND_DEMO_JSON_INSTALLED;
  char dir[1024];
  char message[512];
  quelt_error_t rc;
  if (cache && *cache) {
    snprintf(dir, sizeof dir, "%s/quelt_trackfind", cache);
  } else {
    snprintf(dir, sizeof dir, "%s/.cache/quelt_trackfind", home && *home ? home : "/tmp");
  }
  snprintf(path, size, "%s/demo-catalog.db", dir);
  if (file_exists(path)) return 0;
  if (!file_exists(json)) {
    fprintf(stderr, "trackfind: the demo catalog source is missing; give --catalog PATH\n");
    return 1;
  }
  {
    char parent[1024];
    char* slash;
    /* mkdir makes one level only, so the parent comes first: "$HOME/.cache/quelt_trackfind" is cut
       at its last slash to "$HOME/.cache". The result is ignored, as an existing parent is normal
       and a real problem makes the next mkdir fail. */
    snprintf(parent, sizeof parent, "%s", dir);
    slash = strrchr(parent, '/');
    if (slash) {
      *slash = '\0';
      mkdir(parent, 0755);
    }
  }
  /* A directory that already exists is fine; only other errors end the build. */
  if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
    fprintf(stderr, "trackfind: cannot create %s: %s\n", dir, strerror(errno));
    return 1;
  }
  rc = quelt_lookup_local_catalog_create(path);
  if (rc == 0) rc = quelt_lookup_local_catalog_import(path, json, message, sizeof message);
  if (rc != 0) {
    fprintf(stderr, "trackfind: building the demo catalog failed (0x%08X): %s\n", (unsigned)rc, message);
    /* Removes the partial file, because the next run would find it by its name and use it as a
       finished catalog. */
    unlink(path);
    return 1;
  }
  /* Goes to standard error, so the answer on standard output, JSON in particular, stays free of
     it. */
  fprintf(stderr, "trackfind: built the demo catalog %s\n", path);
  return 0;
}

/* Starts the host, the provider and the module in that order and then prepares the query. On
   failure it has already printed the reason and leaves the started parts running, so the caller
   must call session_end whatever it returns. */
static int session_begin(session* s, const options* o) {
  char demo[1100];
  const char* catalog = o->catalog;
  quelt_error_t rc;
  /* Zeroed before anything can fail, because session_end decides by these fields what to undo. */
  memset(s, 0, sizeof *s);
  rc = quelt_manager_start(&s->manager);
  if (rc != 0) return fail("starting the host", rc);
  /* Set up before the catalog is opened, so that lines logged while the provider and the module
     start are printed too. */
  if (o->verbose) {
    quelt_manager_log_sink_set(quelt_manager_log_sink_stderr, NULL);
    quelt_manager_log_enable(QUELT_PKG_TRACKFIND, QUELT_LOG_ERROR | QUELT_LOG_WARNING | QUELT_LOG_INFO);
  }
  if (!catalog) {
    /* 1100 bytes are enough: the directory takes at most 1023, and "/demo-catalog.db" with its NUL
       adds 17. */
    if (demo_catalog(demo, sizeof demo) != 0) return 1;
    catalog = demo;
  }
  rc = quelt_lookup_local_start(s->manager, catalog);
  if (rc != 0) return fail("opening the catalog", rc);
  s->provider_started = 1;
  rc = quelt_trackfind_initialize(s->manager);
  if (rc != 0) return fail("initializing the module", rc);
  s->module_started = 1;
  rc = quelt_manager_user_create(&s->user);
  if (rc == 0) rc = quelt_trackfind_query_create(s->user, NULL, NULL, &s->query);
  if (rc != 0) return fail("creating the query", rc);
  /* The lookup mode is set on every query, with the local mode as default; the other options are
     set only if given. After the first error the remaining calls are skipped and that code is
     reported. */
  rc = quelt_trackfind_query_option_set(s->query, QUELT_QUERYOPT_LOOKUP_MODE,
                                        o->mode ? o->mode : QUELT_LOOKUPMODE_LOCAL);
  if (rc == 0 && o->single) rc = quelt_trackfind_query_option_set(s->query, QUELT_TRACKFIND_SINGLE_RESULT, "1");
  if (rc == 0 && o->range_start) {
    rc = quelt_trackfind_query_option_set(s->query, QUELT_TRACKFIND_RESULT_RANGE_START, o->range_start);
  }
  if (rc == 0 && o->range_size) {
    rc = quelt_trackfind_query_option_set(s->query, QUELT_TRACKFIND_RESULT_RANGE_SIZE, o->range_size);
  }
  if (rc == 0 && o->language) rc = quelt_trackfind_query_option_set(s->query, QUELT_TRACKFIND_PREFERRED_LANG, o->language);
  if (rc != 0) return fail("setting an option", rc);
  return 0;
}

/* The signature shared by the find calls, which lets run_find serve each command. */
typedef quelt_error_t (*find_fn)(quelt_trackfind_query_handle, quelt_kob_handle*);

/* Runs a find on the prepared query and prints its answer. */
static int run_find(session* s, const options* o, find_fn find, const char* child_key, const char* what) {
  /* The response belongs to this function and is released once printed. child_key must name the
     kind of result that find returns, or the answer prints as having no match. */
  quelt_kob_handle response = NULL;
  quelt_error_t rc = find(s->query, &response);
  if (rc != 0) return fail(what, rc);
  print_response(response, child_key, o->json);
  quelt_manager_kob_release(response);
  return 0;
}

/* ---- commands ------------------------------------------------------------------ */

static int wants_help(int argc, char** argv, const char* help) {
  /* Looks at all arguments, not just the first, and commands call it before starting a session, so
     help needs no catalog. A return of 1 means the help was printed and the command should end
     with 0. */
  int i;
  for (i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(help, stdout);
      return 1;
    }
  }
  return 0;
}

static int cmd_toc(int argc, char** argv, const options* o) {
  static const char help[] =
      "usage: trackfind toc OFFSET...\n"
      "Finds the albums whose disc has these track offsets (in frames, lead-out\n"
      "last), for example: trackfind toc 150 18072 32800 51000\n";
  session s;
  int i, rc;
  if (wants_help(argc, argv, help)) return 0;
  /* The lead-out is one of the offsets, so a disc with a single track already needs two. */
  if (argc < 2) return usage_error("toc needs at least two offsets");
  if (session_begin(&s, o) != 0) {
    session_end(&s);
    return 1;
  }
  rc = 0;
  /* Offsets are added in the order given, and the loop ends at the first bad one. The find runs
     only if all were accepted. */
  for (i = 0; i < argc && rc == 0; ++i) {
    char* end = NULL;
    unsigned long offset = strtoul(argv[i], &end, 10);
    /* Both tests are needed: an empty argument leaves end at its NUL and would pass as 0, while
       "12x" leaves end at the 'x'. */
    if (!*argv[i] || *end) {
      rc = usage_error("offsets are decimal numbers");
      break;
    }
    if (quelt_trackfind_query_add_toc_offset(s.query, (uint32_t)offset) != 0) {
      /* The call's own result was not kept, so the code is taken from the error record. */
      rc = fail("adding an offset", quelt_manager_errorinfo_get()->code);
    }
  }
  if (rc == 0) rc = run_find(&s, o, quelt_trackfind_query_find_albums, "quelt_ctx_album!", "the TOC search");
  session_end(&s);
  return rc;
}

/* Sets the text fields named by --FLAG VALUE pairs. */
typedef struct {
  const char* flag;
  const char* field;
} text_flag;

/* Returns 0 or the exit status 1 or 2, with the message already printed. kind may be NULL for a
   command without result kinds; --tracks and --matches are then refused as unknown arguments. If
   both are given, the later one wins. */
static int set_texts(session* s, int argc, char** argv, const text_flag* flags, size_t count, int* kind) {
  int i;
  size_t k;
  for (i = 0; i < argc; ++i) {
    int known = 0;
    if (kind && strcmp(argv[i], "--tracks") == 0) {
      *kind = 1;
      continue;
    }
    if (kind && strcmp(argv[i], "--matches") == 0) {
      *kind = 2;
      continue;
    }
    for (k = 0; k < count; ++k) {
      if (strcmp(argv[i], flags[k].flag) != 0) continue;
      known = 1;
      /* Checked before argv[++i] takes the value, which would otherwise read past the arguments. */
      if (i + 1 >= argc) return usage_error("a text option needs a value");
      if (quelt_trackfind_query_set_text(s->query, flags[k].field, argv[++i]) != 0) {
        return fail("setting the text", quelt_manager_errorinfo_get()->code);
      }
    }
    if (!known) {
      fprintf(stderr, "trackfind: unknown argument '%s'\n", argv[i]);
      return 2;
    }
  }
  return 0;
}

static int cmd_search(int argc, char** argv, const options* o) {
  static const char help[] =
      "usage: trackfind search [--album T] [--artist T] [--track T] [--composer T]\n"
      "                        [--tracks | --matches]\n"
      "Finds albums (default), tracks (--tracks) or albums and artists (--matches)\n"
      "by text. Case, accents, scripts and punctuation need not match.\n";
  /* Maps the command line's words to query fields; --track fills the title field. */
  static const text_flag flags[] = {
      {"--album", QUELT_TRACKFIND_FIELD_ALBUM},
      {"--artist", QUELT_TRACKFIND_FIELD_ARTIST},
      {"--track", QUELT_TRACKFIND_FIELD_TITLE},
      {"--composer", QUELT_TRACKFIND_FIELD_COMPOSER},
  };
  session s;
  /* 0 finds albums, 1 tracks and 2 matches; set_texts changes it when it meets --tracks or
     --matches. */
  int kind = 0, rc;
  if (wants_help(argc, argv, help)) return 0;
  if (argc == 0) return usage_error("search needs at least one text");
  if (session_begin(&s, o) != 0) {
    session_end(&s);
    return 1;
  }
  rc = set_texts(&s, argc, argv, flags, sizeof flags / sizeof flags[0], &kind);
  /* kind holds one value, so only one of the three finds runs, and none if setting the texts
     failed. */
  if (rc == 0 && kind == 0) rc = run_find(&s, o, quelt_trackfind_query_find_albums, "quelt_ctx_album!", "the search");
  if (rc == 0 && kind == 1) rc = run_find(&s, o, quelt_trackfind_query_find_tracks, "quelt_ctx_track!", "the search");
  if (rc == 0 && kind == 2) {
    rc = run_find(&s, o, quelt_trackfind_query_find_matches, "quelt_ctx_response_match!", "the search");
  }
  session_end(&s);
  return rc;
}

static int cmd_lyrics(int argc, char** argv, const options* o) {
  static const char help[] =
      "usage: trackfind lyrics [--artist T] [--title T] [--fragment T]\n"
      "Finds lyrics by the song's artist and title or by a line of its text.\n";
  /* Here --artist fills the track artist field, not the artist field that the search command uses. */
  static const text_flag flags[] = {
      {"--artist", QUELT_TRACKFIND_FIELD_TRACK_ARTIST},
      {"--title", QUELT_TRACKFIND_FIELD_TITLE},
      {"--fragment", QUELT_TRACKFIND_FIELD_FRAGMENT},
  };
  session s;
  int rc;
  if (wants_help(argc, argv, help)) return 0;
  if (argc == 0) return usage_error("lyrics needs an artist, a title or a fragment");
  if (session_begin(&s, o) != 0) {
    session_end(&s);
    return 1;
  }
  /* No kind is passed, as lyrics are the only result of this command. */
  rc = set_texts(&s, argc, argv, flags, sizeof flags / sizeof flags[0], NULL);
  if (rc == 0) rc = run_find(&s, o, quelt_trackfind_query_find_lyrics, "quelt_ctx_lyric!", "the lyric search");
  session_end(&s);
  return rc;
}

static int cmd_id(int argc, char** argv, const options* o) {
  static const char help[] =
      "usage: trackfind id (--tui ID [--tag TAG] | --qeuid ID | --mui ID [--media-id M])\n"
      "Finds the full album behind an identifier from an earlier answer.\n";
  /* Each flag names the value key under which its argument is stored in the album object. */
  static const struct {
    const char* flag;
    const char* key;
  } keys[] = {
      {"--tui", "quelt_val_tui"},   {"--tag", "quelt_val_tui_tag"},  {"--qeuid", "quelt_val_qeuid"},
      {"--mui", "_sdkmgr_val_mui"}, {"--media-id", "_sdkmgr_val_muitag"},
  };
  session s;
  quelt_kob_handle album = NULL;
  int i, rc = 0;
  size_t k;
  if (wants_help(argc, argv, help)) return 0;
  if (argc < 2) return usage_error("id needs an identifier");
  if (session_begin(&s, o) != 0) {
    session_end(&s);
    return 1;
  }
  /* The identifiers are collected in an otherwise empty album object, which then becomes the query
     in place of text fields or offsets. */
  if (quelt_manager_kob_native_create("quelt_ctx_album", 0, &album) != 0) rc = fail("building the query object", 0);
  for (i = 0; rc == 0 && i < argc; ++i) {
    /* An argument that matches no flag leaves this at 0 and ends the command with a usage error.
       The value after a flag is consumed by ++i and so is not tested as a flag on the next round. */
    int known = 0;
    for (k = 0; k < sizeof keys / sizeof keys[0]; ++k) {
      if (strcmp(argv[i], keys[k].flag) != 0) continue;
      known = 1;
      if (i + 1 >= argc) {
        rc = usage_error("an identifier option needs a value");
        break;
      }
      quelt_manager_kob_value_add(album, keys[k].key, argv[++i]);
    }
    if (!known && rc == 0) rc = usage_error("unknown identifier option");
  }
  if (rc == 0 && quelt_trackfind_query_set_kob(s.query, album) != 0) {
    rc = fail("setting the identifier", quelt_manager_errorinfo_get()->code);
  }
  if (rc == 0) rc = run_find(&s, o, quelt_trackfind_query_find_albums, "quelt_ctx_album!", "the identifier lookup");
  /* Released only after the find, so the object exists for as long as the query may need it. */
  quelt_manager_kob_release(album);
  session_end(&s);
  return rc;
}

/* The progress bar of `catalog import` on a terminal: one line on standard
 * error, redrawn when the stage or the percentage changes. */
typedef struct {
  /* The stage and percentage last drawn, kept between calls through the callback's data pointer. */
  uint32_t stage;
  int percent;
} import_bar;

static void draw_import_bar(void* data, const quelt_lookup_local_import_progress* p) {
  static const char* const kStages[] = {"", "reading", "storing", "committing"};
  import_bar* bar = (import_bar*)data;
  /* Integer division rounds down: 50 of 200 gives 25 percent and 25 * 30 / 100 = 7 filled places.
     A total of 0 counts as complete, which also avoids a division by zero. */
  int percent = p->total ? (int)(p->done * 100 / p->total) : 100;
  int filled = percent * 30 / 100;
  /* Without this the line would be redrawn for every report; with it a stage is drawn about a
     hundred times at most. */
  if (p->stage == bar->stage && percent == bar->percent) return;
  bar->stage = p->stage;
  bar->percent = percent;
  if (p->stage == QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING) {
    /* '\r' returns to the start of the line but erases nothing, so the 24 blanks at the end cover
       the record counter left by the storing stage. */
    fprintf(stderr, "\r%-10s [%.*s] 100%%%24s", kStages[3], 30, "##############################", "");
  } else {
    /* The first precision cuts the row of '#' to the filled part and the width pads the rest with
       blanks, so the bar stays 30 wide. A stage beyond the table gets an empty name. */
    fprintf(stderr, "\r%-10s [%.*s%*s] %3d%%", p->stage <= 3 ? kStages[p->stage] : "", filled,
            "##############################", 30 - filled, "", percent);
    if (p->stage == QUELT_LOOKUP_LOCAL_IMPORT_STORING) {
      fprintf(stderr, "  %llu/%llu records", (unsigned long long)p->done, (unsigned long long)p->total);
    } else {
      fprintf(stderr, "%24s", "");
    }
  }
  fflush(stderr);
}

static int cmd_catalog(int argc, char** argv, const options* o) {
  static const char help[] =
      "usage: trackfind catalog (import FILE | create | path)\n"
      "  import FILE  imports a JSON catalog (see docs/local_catalog.md) in one\n"
      "               transaction; a bad record is named and nothing is imported\n"
      "  create       creates an empty catalog file (or updates its schema)\n"
      "  path         prints the catalog file in use\n";
  char demo[1100];
  char message[1024];
  const char* catalog = o->catalog;
  quelt_error_t rc;
  if (wants_help(argc, argv, help)) return 0;
  if (argc == 0) return usage_error("catalog needs import, create or path");
  /* path and create fall back to the demo catalog, building it if needed. An import does not:
     without --catalog it is refused below, so the demo catalog is not changed by accident. */
  if (!catalog && strcmp(argv[0], "import") != 0) {
    if (demo_catalog(demo, sizeof demo) != 0) return 1;
    catalog = demo;
  }
  if (strcmp(argv[0], "path") == 0) {
    printf("%s\n", catalog);
    return 0;
  }
  if (strcmp(argv[0], "create") == 0) {
    rc = quelt_lookup_local_catalog_create(catalog);
    if (rc != 0) return fail("creating the catalog", rc);
    return 0;
  }
  if (strcmp(argv[0], "import") == 0) {
    if (argc != 2) return usage_error("catalog import needs one FILE");
    if (!catalog) return usage_error("catalog import needs --catalog PATH");
    {
      /* No percentage equals -1, so the first report is always drawn. A stage still 0 after the
         import means that no bar needs its line ended. */
      import_bar bar = {0, -1};
      int terminal = isatty(STDERR_FILENO);
      /* Runs before the import so that the file and its schema exist. */
      rc = quelt_lookup_local_catalog_create(catalog);
      if (rc == 0) {
        /* Without a terminal on standard error no callback is passed, which keeps '\r' and bar
           lines out of logs and pipes. */
        rc = quelt_lookup_local_catalog_import_progress(catalog, argv[1], terminal ? draw_import_bar : NULL, &bar,
                                                        message, sizeof message);
      }
      /* Ends the bar's line first, so the message below starts on a line of its own. */
      if (terminal && bar.stage != 0) fputc('\n', stderr);
      if (rc != 0) {
        fprintf(stderr, "trackfind: import failed (0x%08X): %s\n", (unsigned)rc, message);
        return 1;
      }
      if (terminal) fprintf(stderr, "imported %s into %s\n", argv[1], catalog);
    }
    return 0;
  }
  return usage_error("catalog needs import, create or path");
}

static int cmd_version(int argc, char** argv, const options* o) {
  (void)o;
  /* Needs no session: the version and build date are read without starting the host or opening a
     catalog. */
  if (wants_help(argc, argv, "usage: trackfind version\n")) return 0;
  printf("quelt_trackfind %s (built %s)\n", quelt_trackfind_get_version(), quelt_trackfind_get_build_date());
  return 0;
}

/* run gets the arguments after the command's name, and its return value is the exit status of the
   program. */
typedef struct {
  const char* name;
  int (*run)(int argc, char** argv, const options* o);
} command;

/* A new command needs an entry here and a line in kGlobalHelp, which is written separately. */
static const command kCommands[] = {
    {"toc", cmd_toc},         {"search", cmd_search},   {"lyrics", cmd_lyrics},
    {"id", cmd_id},           {"catalog", cmd_catalog}, {"version", cmd_version},
};

int main(int argc, char** argv) {
  options o;
  int i;
  size_t k;
  memset(&o, 0, sizeof o);
  /* Stops at the first argument without a leading '-', which is the command. Later options belong
     to the command, so "trackfind toc --json" does not switch on JSON. */
  for (i = 1; i < argc && argv[i][0] == '-'; ++i) {
    const char* a = argv[i];
    if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      fputs(kGlobalHelp, stdout);
      return 0;
    } else if (strcmp(a, "--single") == 0) {
      o.single = 1;
    } else if (strcmp(a, "--json") == 0) {
      o.json = 1;
    } else if (strcmp(a, "--verbose") == 0) {
      o.verbose = 1;
    } else if (i + 1 < argc && strcmp(a, "--catalog") == 0) {
      /* The ++i takes the value and keeps the loop from reading it as an option. As the last
         argument, --catalog has no value and ends up as an unknown option; the other options with
         values behave the same. */
      o.catalog = argv[++i];
    } else if (i + 1 < argc && strcmp(a, "--mode") == 0) {
      o.mode = argv[++i];
    } else if (i + 1 < argc && strcmp(a, "--lang") == 0) {
      o.language = argv[++i];
    } else if (i + 1 < argc && strcmp(a, "--range") == 0) {
      /* Static, because o keeps pointers into it after this block has ended. */
      static char range[64];
      char* comma;
      snprintf(range, sizeof range, "%s", argv[++i]);
      comma = strchr(range, ',');
      /* The comma is replaced by a NUL to make two strings: "11,5" gives the start "11" and the
         size "5". Without a comma no size is set. */
      if (comma) {
        *comma = '\0';
        o.range_size = comma + 1;
      }
      o.range_start = range;
    } else {
      fprintf(stderr, "trackfind: unknown option '%s'\n", a);
      return 2;
    }
  }
  /* A missing command is an error, so the help goes to standard error with status 2; asked for
     with --help, it goes to standard output with status 0. */
  if (i >= argc) {
    fputs(kGlobalHelp, stderr);
    return 2;
  }
  for (k = 0; k < sizeof kCommands / sizeof kCommands[0]; ++k) {
    /* For "trackfind --json toc 150 200", argc is 5 and i is 2, so the command gets 2 arguments
       starting at argv[3]. */
    if (strcmp(argv[i], kCommands[k].name) == 0) return kCommands[k].run(argc - i - 1, argv + i + 1, &o);
  }
  fprintf(stderr, "trackfind: unknown command '%s'\n", argv[i]);
  return 2;
}
