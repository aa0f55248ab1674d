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
 *   trackfind [options] id (--tui ID --tag TAG | --qeuid ID | --mui ID --media-id M)
 *   trackfind [options] catalog (import FILE | create | path | check)
 *   trackfind [options] fingerprint (FILE | - --rate HZ --bits N --channels N) [--algorithm NAME] ...
 *   trackfind [options] classify (FILE | - --rate HZ --bits N --channels N) [--algorithm NAME] ...
 *   trackfind [options] batch FILE|- [--matches]
 *   trackfind [options] identify (FILE | - --rate HZ --bits N --channels N) [--algorithm NAME] ...
 *   trackfind [options] version
 *   trackfind [options] stats --file PATH [--days N]
 *
 * The options may come before or after the command. The command line is
 * checked before anything starts; errors are printed as report.h says and
 * end the run with the statuses it defines.
 */
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "add_audio.h"
#include "answer.h"
#include "args.h"
#include "batch.h"
#include "command.h"
#include "demo_catalog.h"
#include "identify.h"
#include "listen.h"
#include "managed.h"
#include "provider.h"
#include "listen_stream.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "report.h"
#include "stats.h"
#include "text.h"

/* ---- options -------------------------------------------------------------- */

/* The module keeps result ranges as 32-bit signed numbers above 0. */
#define RANGE_NUMBER_MAX 2147483647u

/* The string members are null when their option was not given, and the two range texts are empty;
   the memset in main sets this up. `mode` keeps what the user typed, while the lookups take the
   mode from `choice`, which provider_choose has worked on. */
typedef struct {
  const char* catalog;
  const char* mode;
  const char* language;
  char range_start[ARGS_RANGE_MAX + 1];
  char range_size[ARGS_RANGE_MAX + 1];
  int single;
  int json;
  int verbose;
  provider_choice choice; /* the lookup provider and its mode */
} options;

/* These values index both kGlobalOptions and the `given` array of main. kOptCount sizes that array
   and bounds the search in split_command_line, so it has to stay last. */
enum {
  kOptCatalog, kOptMode, kOptSingle, kOptRange, kOptLang, kOptJson, kOptVerbose,
  kOptService, kOptCache, kOptInterface,
  kOptCount
};

/* A null second member marks a plain switch. split_command_line relies on it: an option with a
   value may be given once, while a switch may be repeated. */
static const args_option kGlobalOptions[] = {
    [kOptCatalog] = {"--catalog", "PATH"},        [kOptMode] = {"--mode", "MODE"},
    [kOptSingle] = {"--single", NULL},            [kOptRange] = {"--range", "START[,SIZE]"},
    [kOptLang] = {"--lang", "LANGUAGE"},          [kOptJson] = {"--json", NULL},
    [kOptVerbose] = {"--verbose", NULL},
    [kOptService] = {"--service", "URL"},         [kOptCache] = {"--cache", "FILE"},
    [kOptInterface] = {"--interface", "NAME"},
};

/* A new command has to be added to this text by hand, as well as to kCommands and to the lists of
   commands in the messages of split_command_line. */
static const char kGlobalHelp[] =
    "usage: trackfind [options] COMMAND [ARGS] [options]\n"
    "Identifies music in a catalog: by CD table of contents, by text, by\n"
    "identifier, and finds lyrics; fingerprints and classifies audio.\n"
    "\n"
    "commands:\n"
    "  toc OFFSET...     albums whose disc has these frame offsets (lead-out last)\n"
    "  search ...        albums, tracks or matches by album, artist, track, composer\n"
    "  lyrics ...        lyrics by artist, title or a fragment\n"
    "  id ...            the album behind an identifier from an earlier answer\n"
    "  catalog ...       import a JSON catalog, create, check or locate a catalog\n"
    "  fingerprint FILE  the fingerprint of an audio file (or of raw PCM, with -)\n"
    "  identify FILE     the recording an audio file (or raw PCM, with -) comes from\n"
    "  listen -|FILE     the recordings heard in audio that keeps coming, window by\n"
    "                    window\n"
    "  classify FILE     how well the audio suits a query: speech and music values\n"
    "                    over time\n"
    "  batch FILE|-      many toc and text entries, one per line, looked up in\n"
    "                    batches of 201\n"
    "  managed ...       serve a managed lookup spool from the catalog, or print\n"
    "                    the judged answer of one payload\n"
    "  version           module version and build date\n"
    "  stats --file PATH the usage statistics `batch --stats PATH` recorded\n"
    "\n"
    "options (before or after the command):\n"
    "  --catalog PATH    catalog file (default: the demo catalog in the user's cache\n"
    "                    directory, built on first use)\n"
    "  --mode MODE       lookup mode: local (the default), or online,\n"
    "                    online_nocache, online_norcache, online_cacheonly to ask\n"
    "                    a trackfind-server (full names quelt_lookupmode_... too)\n"
    "  --service URL     the trackfind-server of the online modes, as\n"
    "                    http://HOST:PORT (alone it selects --mode online)\n"
    "  --cache FILE      the online modes' response cache (made when missing);\n"
    "                    online reads it first and writes answers, online_norcache\n"
    "                    only writes, online_cacheonly only reads, online_nocache\n"
    "                    does without\n"
    "  --interface NAME  the network interface (or local address) the online\n"
    "                    calls leave from\n"
    "  --single          reduce the answer to one result\n"
    "  --range START[,SIZE]  the results from START (1 first), SIZE of them\n"
    "  --lang LANGUAGE   preferred language (code or English name)\n"
    "  --json            print the answer, and errors, as JSON on standard output\n"
    "  --verbose         print the libraries' log lines\n"
    "  --help            this text; COMMAND --help explains a command\n"
    "An option's value may also be given as --option=VALUE, which is the way\n"
    "to give a value that starts with '-'.\n"
    "\n"
    "exit status:\n"
    "  0  the command did its work; an answer of \"no match\" counts too\n"
    "  1  it failed, or `catalog check` found the catalog unsound; the message\n"
    "     says what failed, why and what to do, with the library's code\n"
    "  2  the command line is wrong (an unknown option, a missing or bad value)\n";

/* Splits START[,SIZE] and stores both numbers as decimal text, the form in which session_begin
   hands them to the query: "5,20" gives range_start "5" and range_size "20". Returns 0, or the
   status of the usage error it printed. Without a comma range_size stays empty and the module's
   own size applies. */
static int parse_range(const char* text, options* o) {
  char copy[ARGS_RANGE_MAX + 1];
  char error[ARGS_ERROR_SIZE];
  char* comma;
  uint64_t number = 0;
  /* Checked before the copy below, whose buffer holds just ARGS_RANGE_MAX characters and the
     terminator. */
  if (strlen(text) > ARGS_RANGE_MAX) {
    char quoted[200];
    char message[400];
    text_quote(text, quoted, sizeof quoted);
    snprintf(message, sizeof message, "--range '%s' is longer than %d characters; give START or START,SIZE",
             quoted, ARGS_RANGE_MAX);
    return report_usage(NULL, NULL, message);
  }
  memcpy(copy, text, strlen(text) + 1);
  comma = strchr(copy, ',');
  /* Cutting at the first comma turns the copy into two strings. Whatever follows, further commas
     or nothing at all, becomes the SIZE text and is left to args_number to judge. */
  if (comma) *comma = '\0';
  if (args_number("--range START", copy, 1, RANGE_NUMBER_MAX, &number, error, sizeof error) != 0) {
    return report_usage(NULL, NULL, error);
  }
  snprintf(o->range_start, sizeof o->range_start, "%llu", (unsigned long long)number);
  if (comma) {
    if (args_number("--range SIZE", comma + 1, 1, RANGE_NUMBER_MAX, &number, error, sizeof error) != 0) {
      return report_usage(NULL, NULL, error);
    }
    snprintf(o->range_size, sizeof o->range_size, "%llu", (unsigned long long)number);
  }
  return 0;
}

/* Refuses an empty value of a global option. */
static int require_text(const char* name, const char* metavariable, const char* value) {
  char message[200];
  /* Null means the option was not given, which is fine; only an option given with an empty value
     is refused. */
  if (!value || *value) return 0;
  snprintf(message, sizeof message, "%s is empty; give %s %s", name, name, metavariable);
  return report_usage(NULL, NULL, message);
}

/* Turns the raw option values into `options` and stops at the first bad one, whose usage error is
   then already printed. Returns 0 or the exit status. Nothing has been started yet at this point,
   so a failure needs no cleanup. */
static int apply_globals(const char* const* given, options* o) {
  int rc;
  o->catalog = given[kOptCatalog];
  o->mode = given[kOptMode];
  o->language = given[kOptLang];
  o->single = given[kOptSingle] != NULL;
  o->json = given[kOptJson] != NULL;
  o->verbose = given[kOptVerbose] != NULL;
  if ((rc = require_text("--catalog", "PATH", o->catalog)) != 0) return rc;
  if ((rc = require_text("--mode", "MODE", o->mode)) != 0) return rc;
  if ((rc = require_text("--lang", "LANGUAGE", o->language)) != 0) return rc;
  if (given[kOptRange] && (rc = parse_range(given[kOptRange], o)) != 0) return rc;
  o->choice.mode = o->mode;
  o->choice.catalog = o->catalog;
  o->choice.service = given[kOptService];
  o->choice.cache = given[kOptCache];
  o->choice.interface = given[kOptInterface];
  /* Comes last because it works on the complete choice: mode, catalog, service, cache and
     interface together. It gets the choice to change, not the whole options, so o->mode still
     tells whether --mode itself was typed; cmd_stats and audio_globals depend on that. */
  return provider_choose(NULL, &o->choice);
}

/* ---- output ------------------------------------------------------------------ */

/* Writes a number the module gave as text; anything but digits is null,
 * so the JSON stays valid whatever the answer holds. */
static void json_number(const char* text) {
  const char* p = text;
  /* A missing or empty value counts as 0 and not as null. A value such as "-1" or "12a" becomes
     null, and "12" is written as it stands. */
  if (!p || !*p) {
    fputs("0", stdout);
    return;
  }
  for (; *p; ++p) {
    if (*p < '0' || *p > '9') {
      fputs("null", stdout);
      return;
    }
  }
  fputs(text, stdout);
}

/* Fields printed for each kind of result: label and value key. */
typedef struct {
  /* The label is what the user sees, as label=value or as a JSON member name. The key is what
     answer_text is asked for. */
  const char* label;
  const char* key;
} field;

/* The order here is the order of output. The labels stand in the same JSON object as "kind",
   "title" and "artist", so they must not repeat those names. The help of `trackfind id` refers to
   tui=, tui_tag= and qeuid=, so renaming these labels means changing that text too. */
static const field kAlbumFields[] = {
    {"year", "quelt_val_year"},        {"genre", "quelt_val_genre"},
    {"label", "quelt_val_label"},      {"tracks", "quelt_val_albumtrackcnt"},
    {"discs", "quelt_val_disccount"},  {"matched_track", "quelt_val_track_matched"},
    {"tui", "quelt_val_tui"},          {"tui_tag", "quelt_val_tui_tag"},
    {"qeuid", "quelt_val_qeuid"},      {"score", "quelt_val_txtmatchscore"},
};
static const field kTrackFields[] = {
    {"number", "quelt_val_track_number"}, {"duration_ms", "quelt_val_duration_ms"},
    {"album", "quelt_val_album_title"},   {"tui", "quelt_val_tui"},
    {"tui_tag", "quelt_val_tui_tag"},     {"qeuid", "quelt_val_qeuid"},
    {"score", "quelt_val_txtmatchscore"},
};
static const field kLyricFields[] = {
    {"language", "quelt_val_language"}, {"score", "quelt_val_txtmatchscore"},
    {"text", "quelt_val_lyric_text"},
};
static const field kContributorFields[] = {
    {"global_id", "quelt_val_globalid"}, {"score", "quelt_val_txtmatchscore"},
};

static void print_fields(quelt_kob_handle kob, const field* fields, size_t count, int json) {
  size_t i;
  for (i = 0; i < count; ++i) {
    const char* text = answer_text(kob, fields[i].key);
    /* A value the result lacks is left out altogether, so readers of the JSON must expect missing
       members, not nulls. */
    if (!text) continue;
    if (json) {
      /* The comma can come first because print_result has already written "kind", "title" and
         "artist" into the open object. */
      printf(", ");
      text_json(stdout, fields[i].label);
      printf(": ");
      /* Values stay strings in JSON even when they look like numbers, for example "year": "1999".
         The numbers of the response header go through json_number instead. */
      text_json(stdout, text);
    } else if (strcmp(fields[i].label, "text") == 0) {
      printf("\n      ");
      /* A person gets the first 160 bytes of a lyric with its line breaks kept; the JSON form
         above carries the text uncut. */
      text_print(stdout, text, 160, 1);
    } else {
      printf("  %s=", fields[i].label);
      text_print(stdout, text, 200, 0);
    }
  }
}

/* Prints one result: its kind, title, artist and fields. */
static void print_result(quelt_kob_handle kob, unsigned index, int json) {
  const char* context = NULL;
  quelt_kob_handle title_holder = NULL, artist_holder = NULL;
  const char* title;
  const char* artist;
  /* Album fields are the default and serve for any context not named below, as well as for a
     result whose type could not be read. */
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
  /* Each holder stays unreleased until the end of the function, after the last use of the text
     obtained together with it. */
  title = answer_display(kob, "quelt_ctx_title!off", &title_holder);
  artist = answer_display(kob, "quelt_ctx_artist!", &artist_holder);
  if (!artist) artist = answer_display(kob, "quelt_ctx_name!off", &artist_holder); /* a contributor */
  if (json) {
    /* The separator is written before a result and not after it, so the item list ends without a
       trailing comma. */
    printf("%s{\"kind\": ", index > 1 ? ",\n    " : "\n    ");
    /* The prefix "quelt_ctx_" is 10 characters long, so "quelt_ctx_track" is printed as "track".
       An unknown or foreign context gives an empty kind. */
    text_json(stdout, context && strncmp(context, "quelt_ctx_", 10) == 0 ? context + 10 : "");
    printf(", \"title\": ");
    /* A null title or artist comes out as "", because text_json writes null as an empty string.
       These two members are therefore present in each item, unlike the fields after them. */
    text_json(stdout, title);
    printf(", \"artist\": ");
    text_json(stdout, artist);
    print_fields(kob, fields, count, 1);
    putchar('}');
  } else {
    printf("%3u. ", index);
    /* A result without a title, such as a contributor, is shown by its artist or name, and "?"
       stands in when both are missing. The artist follows after a dash only when the title did not
       already give way to it. */
    text_print(stdout, title ? title : (artist ? artist : "?"), 300, 0);
    if (title && artist) {
      printf(" - ");
      text_print(stdout, artist, 300, 0);
    }
    print_fields(kob, fields, count, 0);
    putchar('\n');
  }
  quelt_manager_kob_release(title_holder);
  quelt_manager_kob_release(artist_holder);
}

/* Prints a response of any of the finds; child_key says which children are its results.
   cmd_managed hands this function on as well, so its signature has to match the print member of
   managed_globals. `count` starts at 0, so a response whose children cannot be counted prints as
   "no match". */
static void print_response(quelt_kob_handle response, const char* child_key, int json) {
  uint32_t count = 0, i;
  const char* found = answer_text(response, "quelt_val_resultcount");
  const char* start = answer_text(response, "quelt_val_rangestart");
  const char* end = answer_text(response, "quelt_val_rangeend");
  const char* total = answer_text(response, "quelt_val_rangecount");
  quelt_manager_kob_child_count(response, child_key, &count);
  if (json) {
    printf("{\"results\": ");
    json_number(found);
    printf(", \"range\": [");
    json_number(start);
    printf(", ");
    json_number(end);
    printf("], \"total\": ");
    json_number(total);
    printf(", \"decision\": ");
    json_number(answer_text(response, "quelt_val_decision"));
    printf(", \"items\": [");
  } else if (count == 0) {
    printf("no match\n");
  } else {
    text_print(stdout, found ? found : "?", 20, 0);
    /* Singular or plural follows the number of results in this response. The number printed in
       front of it is the response's own count, taken as text. */
    printf(" result%s (", count == 1 ? "" : "s");
    text_print(stdout, start ? start : "?", 20, 0);
    putchar('-');
    text_print(stdout, end ? end : "?", 20, 0);
    printf(" of ");
    text_print(stdout, total ? total : "?", 20, 0);
    printf(")\n");
  }
  /* Children are numbered from 1, and the same number is shown to the user as the position in the
     list. */
  for (i = 1; i <= count; ++i) {
    quelt_kob_handle result = NULL;
    if (quelt_manager_kob_child_get(response, child_key, i, 0, &result) != 0) continue;
    print_result(result, i, json);
    quelt_manager_kob_release(result);
  }
  if (json) printf("%s]}\n", count ? "\n  " : "");
}

/* ---- catalogs ------------------------------------------------------------------ */

/* "WHAT CATALOG" for a message, the path cut short. */
static void catalog_what(char* out, size_t size, const char* what, const char* catalog) {
  /* text_cut also replaces control characters, so a strange path cannot disturb the terminal
     through an error message. */
  char quoted[200];
  text_cut(catalog, 150, quoted, sizeof quoted);
  snprintf(out, size, "%s %s", what, quoted);
}

/* The catalog to use: --catalog, or the demo catalog (made ready when
 * `ready` is set). */
static int catalog_choose(const options* o, int ready, char* demo, size_t size, const char** out) {
  /* The answer may point into the caller's `demo` buffer, which therefore has to live as long as
     the catalog path is in use. `ready` is off for `catalog path` alone: asking where the demo
     catalog lies must not build it. */
  int rc;
  if (o->catalog) {
    *out = o->catalog;
    return 0;
  }
  rc = ready ? demo_catalog_ready(demo, size) : demo_catalog_path(demo, size);
  if (rc == 0) *out = demo;
  return rc;
}

/* ---- the session around one command ------------------------------------------ */

typedef struct {
  /* Each member records what session_begin has reached so far: a null handle or a zero
     module_started means that step was not done. session_end reads these marks to undo exactly the
     steps that were done. */
  const quelt_manager_handle* manager;
  quelt_user_handle user;
  quelt_trackfind_query_handle query;
  provider_session provider;
  int module_started;
  const char* catalog; /* --catalog, or the demo catalog; null online */
} session;

/* Undoes session_begin in reverse order: query, user, module, provider, manager. It copes with a
   session that stopped halfway, so a command calls it after a failed session_begin too.
   provider_end is called without a test; if the provider was not reached, it gets the zeroed
   struct. */
static void session_end(session* s) {
  if (s->query) quelt_trackfind_query_release(s->query);
  if (s->user) quelt_manager_user_release(s->user);
  if (s->module_started) quelt_trackfind_shutdown();
  provider_end(&s->provider);
  if (s->manager) quelt_manager_stop();
}

/* Sets one query option from the command line; `advice` says what to give
 * instead when the module refuses the value itself. */
static int set_option(session* s, const char* flag, const char* key, const char* value, const char* advice) {
  char what[300];
  char quoted[200];
  quelt_error_t rc;
  unsigned code;
  /* An option that was not given leaves the query's own default alone and counts as success. */
  if (!value) return 0;
  rc = quelt_trackfind_query_option_set(s->query, key, value);
  if (rc == 0) return 0;
  code = QUELT_CODE(rc);
  /* The advice speaks about the value, so it is kept for the three codes that can mean a bad
     value. For any other failure it would mislead, and null lets report_failure choose advice for
     the code. */
  if (code != QUELT_CODE_INVALID_ARG && code != QUELT_CODE_BAD_VALUE && code != QUELT_CODE_OUT_OF_RANGE) advice = NULL;
  text_quote(value, quoted, sizeof quoted);
  snprintf(what, sizeof what, "setting %s '%s'", flag, quoted);
  return report_failure(what, rc, NULL, advice);
}

/* Starts the manager, the provider, the module, a user and a query, in this order, then applies
   the command line to the query. It returns at the first failure with the error already reported
   and does not clean up: the caller must call session_end whatever the result. */
static int session_begin(session* s, const options* o) {
  quelt_error_t rc;
  int status;
  /* Must come before the first step that can fail, since session_end reads these members even
     then. */
  memset(s, 0, sizeof *s);
  rc = quelt_manager_start(&s->manager);
  if (rc != 0) return report_failure("starting the host runtime", rc, NULL, NULL);
  /* Logging is switched on before the provider and the module start, so that --verbose also shows
     what they log while starting. */
  if (o->verbose) {
    quelt_manager_log_sink_set(quelt_manager_log_sink_stderr, NULL);
    quelt_manager_log_enable(QUELT_PKG_TRACKFIND, QUELT_LOG_ERROR | QUELT_LOG_WARNING | QUELT_LOG_INFO);
  }
  if ((status = provider_begin(&s->provider, s->manager, &o->choice)) != 0) return status;
  s->catalog = s->provider.catalog;
  rc = quelt_trackfind_initialize(s->manager);
  if (rc != 0) return report_failure("starting the module", rc, NULL, NULL);
  /* Set only after success, so that session_end does not shut down a module that failed to start. */
  s->module_started = 1;
  rc = quelt_manager_user_create(&s->user);
  if (rc != 0) return report_failure("creating a user", rc, NULL, NULL);
  rc = quelt_trackfind_query_create(s->user, NULL, NULL, &s->query);
  if (rc != 0) return report_failure("creating the query", rc, NULL, NULL);
  /* Uses the mode in `choice`, not the one typed, so that what provider_choose settled on reaches
     the query. The flag name "--mode" is there for the error message. */
  if ((status = set_option(s, "--mode", QUELT_QUERYOPT_LOOKUP_MODE, o->choice.mode,
                           "give one of quelt_lookupmode_local, quelt_lookupmode_online, "
                           "quelt_lookupmode_online_nocache, quelt_lookupmode_online_norcache or "
                           "quelt_lookupmode_online_cacheonly, or the short name after quelt_lookupmode_")) != 0) {
    return status;
  }
  if ((status = set_option(s, "--interface", QUELT_QUERYOPT_NETWORK_INTF, o->choice.interface, NULL)) != 0) {
    return status;
  }
  if (o->single && (status = set_option(s, "--single", QUELT_TRACKFIND_SINGLE_RESULT, "1", NULL)) != 0) {
    return status;
  }
  /* An empty text means --range was not given. The size is tested on its own because --range START
     leaves it empty. */
  if (o->range_start[0] &&
      (status = set_option(s, "--range START", QUELT_TRACKFIND_RESULT_RANGE_START, o->range_start, NULL)) != 0) {
    return status;
  }
  if (o->range_size[0] &&
      (status = set_option(s, "--range SIZE", QUELT_TRACKFIND_RESULT_RANGE_SIZE, o->range_size, NULL)) != 0) {
    return status;
  }
  if (o->language &&
      (status = set_option(s, "--lang", QUELT_TRACKFIND_PREFERRED_LANG, o->language,
                           "give a language code such as 'en' or 'fr', or an English name such as 'German'")) != 0) {
    return status;
  }
  return 0;
}

/* Advice of a command for one code its find may answer. */
typedef struct {
  /* One row per code; the table belongs to a command, so the same library code can lead to
     different advice in `toc` and in `search`. */
  quelt_error_t code;
  const char* advice;
} advice_row;

/* Compares the complete code, not just its number, so a row written with QUELT_ERR does not match
   the QUELT_WARN form of the same condition. Returns null when no row fits, which leaves the
   choice to the caller. */
static const char* advice_for(const advice_row* rows, size_t count, quelt_error_t code) {
  size_t i;
  for (i = 0; i < count; ++i) {
    if (rows[i].code == code) return rows[i].advice;
  }
  return NULL;
}

/* The shape shared by the album, track, match and lyric finds, which lets run_find serve them all. */
typedef quelt_error_t (*find_fn)(quelt_trackfind_query_handle, quelt_kob_handle*);

/* Finds that meet a catalog they cannot read answer these codes; the
 * advice names the command that tells more. */
static const quelt_error_t kCatalogCodes[] = {
    QUELT_ERR(QUELT_PKG_TRACKFIND, QUELT_LOOKUP_LOCAL_CODE_DAMAGED),
    QUELT_ERR(QUELT_PKG_TRACKFIND, QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG),
    QUELT_ERR(QUELT_PKG_TRACKFIND, QUELT_CODE_UNSUPPORTED),
};

/* "run `trackfind [--catalog PATH] catalog check` ..." for the session's
 * catalog; PATH stays a placeholder when the shell would need more than
 * single quotes for it. */
static void check_advice(const session* s, const options* o, char* out, size_t size) {
  const char* p;
  int plain = 1;
  /* Without --catalog the demo catalog is in use. It can be rebuilt, so the advice says so and
     needs no path. */
  if (!o->catalog) {
    snprintf(out, size, "run `trackfind catalog check` to see what is wrong; the demo catalog is built again when "
                        "it is removed");
    return;
  }
  /* Only printable ASCII without a single quote can stand between single quotes and be copied into
     a shell as it is. "/music/my songs.db" qualifies; "/music/it's.db" does not and leads to the
     PATH placeholder. */
  for (p = s->catalog; *p; ++p) {
    if (*p == '\'' || (unsigned char)*p < 0x20 || (unsigned char)*p >= 0x7F) plain = 0;
  }
  /* The length limit keeps the whole sentence within the 400 bytes run_find provides, so the
     command the user is told to run is not cut in the middle. */
  if (!plain || strlen(s->catalog) > 200) {
    snprintf(out, size, "run `trackfind --catalog PATH catalog check` to see what is wrong");
  } else {
    snprintf(out, size, "run `trackfind --catalog '%s' catalog check` to see what is wrong", s->catalog);
  }
}

/* Runs a find on the prepared query and prints its answer. */
static int run_find(session* s, const options* o, find_fn find, const char* child_key, const char* what,
                    const advice_row* advice, size_t advice_count) {
  /* The common end of toc, search, lyrics and id. The query must be complete when it is called,
     and the session stays open: ending it is left to the command. It returns an exit status,
     having printed either the answer or the error. An empty answer is a success and returns
     EXIT_ANSWERED. */
  quelt_kob_handle response = NULL;
  quelt_error_t rc = find(s->query, &response);
  if (rc != 0) {
    char check[400];
    const char* text = advice_for(advice, advice_count, rc);
    size_t k;
    /* When the session's provider has a stop entry, the provider's own reporting takes over, with
       the command's advice for the code passed along. The catalog advice below is then not
       considered. */
    if (s->provider.stop) return provider_report(&s->provider, what, rc, text);
    /* The command's own advice comes first. Only when it has none is the code compared with those
       of an unreadable catalog, and the user is pointed to `catalog check`. */
    for (k = 0; !text && k < sizeof kCatalogCodes / sizeof kCatalogCodes[0]; ++k) {
      if (rc == kCatalogCodes[k]) {
        check_advice(s, o, check, sizeof check);
        text = check;
      }
    }
    return report_failure(what, rc, NULL, text);
  }
  print_response(response, child_key, o->json);
  quelt_manager_kob_release(response);
  return EXIT_ANSWERED;
}

/* ---- commands ------------------------------------------------------------------ */

/* The most offsets a table of contents holds: 99 tracks and the lead-out. */
#define TOC_MAX_OFFSETS 100u

/* Shows the course the lookup commands share: parse, check the arguments, begin the session, fill
   the query, find, end the session. Mistakes on the command line are reported before anything
   starts, so those returns need no session_end; from session_begin on, each path passes through
   it. */
static int cmd_toc(int argc, char** argv, char** positional, const options* o) {
  static const char help[] =
      "usage: trackfind toc OFFSET...\n"
      "Finds the albums whose disc has these track offsets (in frames of 1/75 s,\n"
      "ascending, lead-out last; 2 to 100 of them, each at most 1000000), for\n"
      "example: trackfind toc 150 18072 32800 51000\n";
  static const advice_row advice[] = {
      {QUELTERR_NO_INPUT, "give at least two offsets"},
  };
  uint32_t offsets[TOC_MAX_OFFSETS];
  args_parsed parsed;
  session s;
  int done, i, rc;
  rc = command_parse("toc", help, argc, argv, NULL, 0, positional, &parsed, &done);
  if (done) return rc;
  if (parsed.positional_count < 2) {
    return report_usage("toc", "trackfind toc --help", "give at least two offsets: the tracks' starts and the lead-out");
  }
  /* Besides giving a clear message, this test protects the fixed `offsets` array that the loop
     below fills. */
  if ((unsigned)parsed.positional_count > TOC_MAX_OFFSETS) {
    char message[200];
    snprintf(message, sizeof message, "%d offsets given; a table of contents holds at most %u (99 tracks and the lead-out)",
             parsed.positional_count, TOC_MAX_OFFSETS);
    return report_usage("toc", "trackfind toc --help", message);
  }
  for (i = 0; i < parsed.positional_count; ++i) {
    char name[32];
    char error[ARGS_ERROR_SIZE];
    uint64_t value = 0;
    snprintf(name, sizeof name, "offset %d", i + 1);
    /* The upper bound makes the cast to 32 bits below lossless. The order of the offsets is not
       checked here: the module refuses a bad one when it is added, and the loop further down
       explains why. */
    if (args_number(name, parsed.positional[i], 0, UINT32_MAX, &value, error, sizeof error) != 0) {
      return report_usage("toc", "trackfind toc --help", error);
    }
    offsets[i] = (uint32_t)value;
  }
  if ((rc = session_begin(&s, o)) != 0) {
    session_end(&s);
    return rc;
  }
  for (i = 0; i < parsed.positional_count; ++i) {
    quelt_error_t added = quelt_trackfind_query_add_toc_offset(s.query, offsets[i]);
    if (added != 0) {
      char what[120];
      /* The module's code alone would not tell which offset is wrong. For 150 18072 18072 the
         third call fails and the message reads "offset 3 (18072) is not above offset 2 (18072)".
         Any other refusal is reported under the library's own message. */
      if (i > 0 && offsets[i] <= offsets[i - 1]) {
        snprintf(what, sizeof what, "offset %d (%u) is not above offset %d (%u)", i + 1, (unsigned)offsets[i], i,
                 (unsigned)offsets[i - 1]);
        rc = report_failure("toc", added, what, "give the offsets in ascending order, the lead-out last");
      } else {
        snprintf(what, sizeof what, "adding offset %d (%u)", i + 1, (unsigned)offsets[i]);
        rc = report_failure(what, added, NULL, NULL);
      }
      session_end(&s);
      return rc;
    }
  }
  rc = run_find(&s, o, quelt_trackfind_query_find_albums, "quelt_ctx_album!", "toc", advice,
                sizeof advice / sizeof advice[0]);
  session_end(&s);
  return rc;
}

/* Gives the query the text options that were given; 0 or the status. */
static int set_texts(session* s, const args_option* table, const char* const* fields, size_t count,
                     const args_parsed* parsed) {
  /* `table`, `fields` and parsed->given share one index, so a text reaches the query field at its
     option's position. A null field marks an option that is no text, such as --tracks, and is
     passed over. */
  size_t k;
  for (k = 0; k < count; ++k) {
    quelt_error_t rc;
    if (!fields[k] || !parsed->given[k]) continue;
    rc = quelt_trackfind_query_set_text(s->query, fields[k], parsed->given[k]);
    if (rc != 0) {
      char what[120];
      snprintf(what, sizeof what, "setting %s", table[k].name);
      return report_failure(what, rc, NULL, NULL);
    }
  }
  return 0;
}

/* Refuses positional arguments of a command that takes only options. */
static int no_positional(const char* name, const args_parsed* parsed, const char* example) {
  /* Typically catches a text typed without quotes. After `search --album Abbey Road` the word
     "Road" is left over, and the message suggests --album 'Road' as the form to follow; `example`
     is the option named there. */
  char message[600];
  char quoted[200];
  char help[64];
  if (parsed->positional_count == 0) return 0;
  text_quote(parsed->positional[0], quoted, sizeof quoted);
  snprintf(help, sizeof help, "trackfind %s --help", name);
  snprintf(message, sizeof message, "'%s' is not an option; give each text after its option, as %s '%s'", quoted,
           example, quoted);
  return report_usage(name, help, message);
}

static int cmd_search(int argc, char** argv, char** positional, const options* o) {
  static const char help[] =
      "usage: trackfind search [--album T] [--artist T] [--track T] [--composer T]\n"
      "                        [--tracks | --matches]\n"
      "Finds albums (default), tracks (--tracks) or albums and artists (--matches)\n"
      "by text. Case, accents, scripts and punctuation need not match.\n";
  enum { kAlbum, kArtist, kTrack, kComposer, kTracks, kMatches };
  static const args_option table[] = {
      [kAlbum] = {"--album", "TEXT"},   [kArtist] = {"--artist", "TEXT"}, [kTrack] = {"--track", "TEXT"},
      [kComposer] = {"--composer", "TEXT"}, [kTracks] = {"--tracks", NULL},   [kMatches] = {"--matches", NULL},
  };
  /* Has as many entries as `table`, because set_texts runs over the length of this array and reads
     both. The null entries at the end keep the two in step. */
  static const char* const fields[] = {
      [kAlbum] = QUELT_TRACKFIND_FIELD_ALBUM,
      [kArtist] = QUELT_TRACKFIND_FIELD_ARTIST,
      [kTrack] = QUELT_TRACKFIND_FIELD_TITLE,
      [kComposer] = QUELT_TRACKFIND_FIELD_COMPOSER,
      [kTracks] = NULL,
      [kMatches] = NULL,
  };
  static const advice_row advice[] = {
      {QUELTERR_NO_INPUT, "give --album, --artist, --track or --composer with a text"},
  };
  args_parsed parsed;
  session s;
  int done, rc;
  rc = command_parse("search", help, argc, argv, table, sizeof table / sizeof table[0], positional, &parsed, &done);
  if (done) return rc;
  if ((rc = no_positional("search", &parsed, "--album")) != 0) return rc;
  /* Asks whether an option was given, not whether its text is empty: --album "" passes here and
     goes on to the library. The advice row above is for the case where the library finds nothing
     to search for. */
  if (!parsed.given[kAlbum] && !parsed.given[kArtist] && !parsed.given[kTrack] && !parsed.given[kComposer]) {
    return report_usage("search", "trackfind search --help",
                        "nothing to search for; give --album, --artist, --track or --composer with a text");
  }
  if (parsed.given[kTracks] && parsed.given[kMatches]) {
    return report_usage("search", "trackfind search --help", "give --tracks or --matches, not both");
  }
  if ((rc = session_begin(&s, o)) != 0) {
    session_end(&s);
    return rc;
  }
  rc = set_texts(&s, table, fields, sizeof fields / sizeof fields[0], &parsed);
  if (rc == 0) {
    /* The find function and the child key have to fit together, since print_response counts and
       fetches results by that key; a mismatch would print "no match" for a good answer. The
       literal 1 is the number of rows in `advice` and must grow with it. */
    if (parsed.given[kTracks]) {
      rc = run_find(&s, o, quelt_trackfind_query_find_tracks, "quelt_ctx_track!", "search", advice, 1);
    } else if (parsed.given[kMatches]) {
      rc = run_find(&s, o, quelt_trackfind_query_find_matches, "quelt_ctx_response_match!", "search", advice, 1);
    } else {
      rc = run_find(&s, o, quelt_trackfind_query_find_albums, "quelt_ctx_album!", "search", advice, 1);
    }
  }
  session_end(&s);
  return rc;
}

static int cmd_lyrics(int argc, char** argv, char** positional, const options* o) {
  static const char help[] =
      "usage: trackfind lyrics [--artist T] [--title T] [--fragment T]\n"
      "Finds lyrics by the song's artist and title or by a line of its text.\n";
  static const args_option table[] = {{"--artist", "TEXT"}, {"--title", "TEXT"}, {"--fragment", "TEXT"}};
  /* This command uses plain positions instead of an enum: entry 0 is the artist, 1 the title and 2
     the fragment, here, in `table` and in the tests of parsed.given. Reordering one means
     reordering the others. */
  static const char* const fields[] = {QUELT_TRACKFIND_FIELD_TRACK_ARTIST, QUELT_TRACKFIND_FIELD_TITLE,
                                       QUELT_TRACKFIND_FIELD_FRAGMENT};
  static const advice_row advice[] = {
      {QUELTERR_NO_INPUT, "give --artist, --title or --fragment with a text"},
  };
  args_parsed parsed;
  session s;
  int done, rc;
  rc = command_parse("lyrics", help, argc, argv, table, sizeof table / sizeof table[0], positional, &parsed, &done);
  if (done) return rc;
  if ((rc = no_positional("lyrics", &parsed, "--fragment")) != 0) return rc;
  if (!parsed.given[0] && !parsed.given[1] && !parsed.given[2]) {
    return report_usage("lyrics", "trackfind lyrics --help",
                        "nothing to search for; give --artist, --title or --fragment with a text");
  }
  if ((rc = session_begin(&s, o)) != 0) {
    session_end(&s);
    return rc;
  }
  rc = set_texts(&s, table, fields, sizeof fields / sizeof fields[0], &parsed);
  if (rc == 0) rc = run_find(&s, o, quelt_trackfind_query_find_lyrics, "quelt_ctx_lyric!", "lyrics", advice, 1);
  session_end(&s);
  return rc;
}

/* The local catalog finds a TUI together with its tag and a MUI together
 * with its media id (it announces identifier tags), so the module asks
 * for both halves; the command line asks for them too. */
static int cmd_id(int argc, char** argv, char** positional, const options* o) {
  static const char help[] =
      "usage: trackfind id (--tui ID --tag TAG | --qeuid ID | --mui ID --media-id M)\n"
      "Finds the full album behind an identifier from an earlier answer: its\n"
      "tui= and tui_tag= values together, or its qeuid= value. A TUI is looked\n"
      "up with its tag, and a MUI with its media id.\n";
  enum { kTui, kTag, kQeuid, kMui, kMediaId };
  static const args_option table[] = {
      [kTui] = {"--tui", "ID"},   [kTag] = {"--tag", "TAG"},          [kQeuid] = {"--qeuid", "ID"},
      [kMui] = {"--mui", "ID"},   [kMediaId] = {"--media-id", "M"},
  };
  /* The value key under which each option is stored in the album object below. The positions are
     those of `table`. */
  static const char* const keys[] = {
      [kTui] = "quelt_val_tui",   [kTag] = "quelt_val_tui_tag",  [kQeuid] = "quelt_val_qeuid",
      [kMui] = "_sdkmgr_val_mui", [kMediaId] = "_sdkmgr_val_muitag",
  };
  /* "Not found" is a warning code here. advice_for compares complete codes, so QUELT_ERR in this
     place would never match. */
  static const advice_row qeuid_advice[] = {
      {QUELT_WARN(QUELT_PKG_TRACKFIND, QUELT_CODE_NOT_FOUND), "give the qeuid= value of an earlier answer"},
  };
  static const advice_row tui_advice[] = {
      {QUELT_WARN(QUELT_PKG_TRACKFIND, QUELT_CODE_NOT_FOUND),
       "give the tui= and tui_tag= values of an earlier answer"},
  };
  const char* usage = "trackfind id --help";
  args_parsed parsed;
  session s;
  quelt_kob_handle album = NULL;
  quelt_error_t code;
  int done, rc, forms;
  size_t k;
  rc = command_parse("id", help, argc, argv, table, sizeof table / sizeof table[0], positional, &parsed, &done);
  if (done) return rc;
  if ((rc = no_positional("id", &parsed, "--qeuid")) != 0) return rc;
  /* The double negation turns each pointer into 0 or 1, so the sum is the number of identifiers
     given. --tag and --media-id are not counted, being halves of another form; the four tests
     below refuse a half without its partner, so by the time the sum is judged a lone half has been
     reported already. */
  forms = !!parsed.given[kTui] + !!parsed.given[kQeuid] + !!parsed.given[kMui];
  if (parsed.given[kTui] && !parsed.given[kTag]) {
    return report_usage("id", usage,
                        "--tui needs --tag TAG: the catalog finds a TUI with its tag (the tui_tag= value of the "
                        "answer that gave the TUI)");
  }
  if (parsed.given[kTag] && !parsed.given[kTui]) return report_usage("id", usage, "--tag belongs to --tui; give --tui ID --tag TAG");
  if (parsed.given[kMui] && !parsed.given[kMediaId]) {
    return report_usage("id", usage, "--mui needs --media-id M: the catalog finds a MUI with its media id");
  }
  if (parsed.given[kMediaId] && !parsed.given[kMui]) {
    return report_usage("id", usage, "--media-id belongs to --mui; give --mui ID --media-id M");
  }
  if (forms == 0) {
    return report_usage("id", usage, "give an identifier: --tui ID --tag TAG, --qeuid ID or --mui ID --media-id M");
  }
  if (forms > 1) return report_usage("id", usage, "give one identifier: --tui, --qeuid or --mui");
  /* The earlier tests only asked whether an option was there. An empty identifier is refused here,
     before it could be put into the query as a value. */
  for (k = 0; k < sizeof table / sizeof table[0]; ++k) {
    if (parsed.given[k] && !*parsed.given[k]) {
      char message[120];
      snprintf(message, sizeof message, "%s is empty; give %s %s", table[k].name, table[k].name, table[k].value);
      return report_usage("id", usage, message);
    }
  }
  if ((rc = session_begin(&s, o)) != 0) {
    session_end(&s);
    return rc;
  }
  /* Builds an album object that carries nothing but the identifiers and hands it to the query in
     place of search texts. */
  code = quelt_manager_kob_native_create("quelt_ctx_album", 0, &album);
  if (code != 0) rc = report_failure("building the query object", code, NULL, NULL);
  /* The loop runs while rc is 0, so the first failure ends it and the steps below are skipped,
     while the release and session_end at the end still happen. */
  for (k = 0; rc == 0 && k < sizeof table / sizeof table[0]; ++k) {
    if (!parsed.given[k]) continue;
    code = quelt_manager_kob_value_add(album, keys[k], parsed.given[k]);
    if (code != 0) rc = report_failure("building the query object", code, NULL, NULL);
  }
  if (rc == 0 && (code = quelt_trackfind_query_set_kob(s.query, album)) != 0) {
    rc = report_failure("setting the identifier", code, NULL, NULL);
  }
  if (rc == 0) {
    rc = run_find(&s, o, quelt_trackfind_query_find_albums, "quelt_ctx_album!", "id",
                  parsed.given[kQeuid] ? qeuid_advice : tui_advice, 1);
  }
  /* Reached on each path once the session has begun. It has to come before session_end, which
     stops the manager the object belongs to. */
  quelt_manager_kob_release(album);
  session_end(&s);
  return rc;
}

/* The progress bar of `catalog import` on a terminal: one line on standard
 * error, redrawn when the stage or the percentage changes. */
typedef struct {
  /* What was drawn last. catalog_import starts it with stage 0 and percent -1; no percentage is
     ever negative, so the first call draws, and a stage still at 0 afterwards tells that nothing
     was drawn. */
  uint32_t stage;
  int percent;
} import_bar;

static void draw_import_bar(void* data, const quelt_lookup_local_import_progress* p) {
  static const char* const kStages[] = {"", "reading", "storing", "committing"};
  import_bar* bar = (import_bar*)data;
  /* A total of 0 counts as finished, which also avoids dividing by zero. */
  int percent = p->total ? (int)(p->done * 100 / p->total) : 100;
  int filled;
  if (percent > 100) percent = 100;
  /* The bar is 30 cells wide and rounds down: 50 percent fills 15 cells, 99 percent fills 29. */
  filled = percent * 30 / 100;
  /* Progress can be reported far more often than the picture changes. With this test at most 101
     lines are drawn for a stage whose percentage only rises. */
  if (p->stage == bar->stage && percent == bar->percent) return;
  bar->stage = p->stage;
  bar->percent = percent;
  if (p->stage == QUELT_LOOKUP_LOCAL_IMPORT_COMMITTING) {
    /* Committing is shown as a full bar whatever its counts say. The 24 blanks wipe out the record
       counts the storing stage left behind, since the carriage return moves the cursor but erases
       nothing. */
    fprintf(stderr, "\r%-10s [%.*s] 100%%%24s", kStages[3], 30, "##############################", "");
  } else {
    /* The precision prints `filled` signs of the bar and the width adds 30 - filled blanks, so the
       closing bracket stays in place. The test on the stage keeps an unknown number from reading
       past the four names. */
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

static void print_catalog_json(const char* catalog) {
  printf("{\"catalog\": ");
  text_json(stdout, catalog);
  printf("}\n");
}

/* Makes the catalog ready, imports the file and reports the outcome. Creating comes first, so that
   importing into a path that does not exist yet works. If the import then fails, the catalog file
   stays behind. */
static int catalog_import(const char* catalog, const char* file, const options* o) {
  char message[1024];
  char what[400];
  import_bar bar = {0, -1};
  /* The bar is for a person watching: it needs standard error to be a terminal and is left out
     with --json. The same flag decides about the closing "imported" line, so a script without
     --json sees no output on success. */
  int terminal = isatty(STDERR_FILENO) && !o->json;
  quelt_error_t rc;
  message[0] = '\0';
  rc = quelt_lookup_local_catalog_create(catalog);
  if (rc != 0) {
    catalog_what(what, sizeof what, "creating the catalog", catalog);
    return report_failure(what, rc, NULL, NULL);
  }
  rc = quelt_lookup_local_catalog_import_progress(catalog, file, terminal ? draw_import_bar : NULL, &bar, message,
                                                  sizeof message);
  /* The bar ends without a line break. One is added if a bar was drawn, so that the error message
     or the closing line starts on a line of its own. */
  if (terminal && bar.stage != 0) fputc('\n', stderr);
  if (rc != 0) {
    char quoted[200];
    text_cut(file, 150, quoted, sizeof quoted);
    snprintf(what, sizeof what, "importing %s", quoted);
    return report_failure(what, rc, message, NULL);
  }
  if (o->json) {
    print_catalog_json(catalog);
  } else if (terminal) {
    fprintf(stderr, "imported ");
    text_print(stderr, file, 300, 0);
    fprintf(stderr, " into ");
    text_print(stderr, catalog, 300, 0);
    fputc('\n', stderr);
  }
  return EXIT_ANSWERED;
}

/* `catalog check`: the provider's report, as text or JSON. */
static int catalog_check(const char* catalog, const options* o) {
  quelt_lookup_local_catalog_report report;
  char message[1024];
  char what[400];
  quelt_error_t rc;
  int status, filled;
  memset(&report, 0, sizeof report);
  /* Has to be set after the memset, which would clear it, and before the call, which receives the
     struct. */
  report.size = sizeof report;
  message[0] = '\0';
  rc = quelt_lookup_local_catalog_check(catalog, &report, message, sizeof message);
  /* The report is filled whenever the file could be read as a catalog. */
  filled = report.schema_version != 0;
  catalog_what(what, sizeof what, "checking the catalog", catalog);
  if (o->json) {
    /* With nothing filled in, the plain error object is the whole output. This must be settled
       before the report object is opened, or standard output would carry two objects run together. */
    if (rc != 0 && !filled) return report_failure(what, rc, message, NULL);
    printf("{\"catalog\": ");
    text_json(stdout, catalog);
    printf(", \"sound\": %s, \"schema_version\": %u, \"albums\": %llu, \"tracks\": %llu, \"contributors\": %llu, "
           "\"lyrics\": %llu, \"problems\": %llu",
           rc == 0 ? "true" : "false", (unsigned)report.schema_version, (unsigned long long)report.albums,
           (unsigned long long)report.tracks, (unsigned long long)report.contributors,
           (unsigned long long)report.lyrics, (unsigned long long)report.problems);
    if (rc == 0) {
      printf("}\n");
      return EXIT_ANSWERED;
    }
    /* The error goes inside the report object, and to standard error. */
    printf(", ");
    status = report_failure_member(what, rc, message, NULL);
    printf("}\n");
    return status;
  }
  /* The counts are printed for an unsound catalog too, and the failure follows on standard error
     with exit status 1. If the file could not be read as a catalog, the error stands alone. */
  if (filled) {
    printf("catalog ");
    text_print(stdout, catalog, 300, 0);
    printf(": %s\n", rc == 0 ? "sound" : "NOT sound");
    printf("  schema version %u\n", (unsigned)report.schema_version);
    printf("  %llu albums, %llu tracks, %llu contributors, %llu lyrics\n", (unsigned long long)report.albums,
           (unsigned long long)report.tracks, (unsigned long long)report.contributors,
           (unsigned long long)report.lyrics);
    if (report.problems) {
      printf("  %llu integrity problem%s\n", (unsigned long long)report.problems, report.problems == 1 ? "" : "s");
    }
  }
  if (rc != 0) return report_failure(what, rc, message, NULL);
  return EXIT_ANSWERED;
}

static int cmd_catalog(int argc, char** argv, char** positional, const options* o) {
  static const char help[] =
      "usage: trackfind catalog (import FILE | add-audio PATH... | create | path | check)\n"
      "  import FILE  imports a JSON catalog (see docs/local_catalog.md) in one\n"
      "               transaction into --catalog PATH; a bad record is named and\n"
      "               nothing is imported\n"
      "  add-audio PATH... [--jobs N]  adds audio files (folders are walked) as\n"
      "               albums and tracks from their tags, with their fingerprints,\n"
      "               to --catalog PATH; files already there are skipped; N files\n"
      "               are decoded at once (default: the machine's cores, fewer\n"
      "               when memory is short: a job may hold 256 MB)\n"
      "  create       creates an empty catalog file (or updates its schema)\n"
      "  path         prints the catalog file in use\n"
      "  check        checks the catalog's integrity and prints its counts; exits\n"
      "               1 when the catalog is not sound\n";
  const char* usage = "trackfind catalog --help";
  /* `catalog` may point into this buffer when the demo catalog is used, so it has to live until
     the end of the function. */
  char demo[4200];
  char what[400];
  args_parsed parsed;
  const char* catalog = NULL;
  const char* verb;
  int done, rc;
  quelt_error_t code;
  static const args_option table[] = {{"--jobs", "N"}};
  /* Zero means --jobs was not given. args_number accepts nothing below 1, so the two cannot be
     confused, and add-audio then takes the default number of jobs. */
  uint64_t jobs = 0;
  rc = command_parse("catalog", help, argc, argv, table, sizeof table / sizeof table[0], positional, &parsed, &done);
  if (done) return rc;
  /* All catalog subcommands share one option table, so the parser takes --jobs for any of them. It
     is refused here for those that would ignore it. */
  if (parsed.given[0]) {
    char error[ARGS_ERROR_SIZE];
    if (parsed.positional_count == 0 || strcmp(parsed.positional[0], "add-audio") != 0) {
      return report_usage("catalog", usage, "--jobs is for add-audio; leave it out");
    }
    if (args_number("--jobs", parsed.given[0], 1, ADD_AUDIO_MAX_JOBS, &jobs, error, sizeof error) != 0) {
      return report_usage("catalog add-audio", usage, error);
    }
  }
  if (parsed.positional_count == 0) return report_usage("catalog", usage, "give import FILE, add-audio PATH..., create, path or check");
  verb = parsed.positional[0];
  /* Tested before looking at the verb, so that it holds for each subcommand. The mode comes from
     `choice`, so a mode selected by --service alone is caught as well. */
  if (provider_is_online(o->choice.mode)) {
    return report_usage("catalog", usage,
                        "catalog works on the catalog files of this machine, so the online modes, --service, "
                        "--cache and --interface do nothing there; leave them out");
  }
  if (strcmp(verb, "import") == 0) {
    if (parsed.positional_count != 2) return report_usage("catalog import", usage, "give one FILE to import");
    if (!o->catalog) {
      return report_usage("catalog import", usage,
                          "give the catalog to import into with --catalog PATH (the demo catalog is built from "
                          "its own file)");
    }
    return catalog_import(o->catalog, parsed.positional[1], o);
  }
  if (strcmp(verb, "add-audio") == 0) {
    if (parsed.positional_count < 2) return report_usage("catalog add-audio", usage, "give the audio files or folders to add");
    if (!o->catalog) return report_usage("catalog add-audio", usage, "give the catalog to add to with --catalog PATH");
    /* The first positional is the verb itself; the paths start after it, and the count is one
       less. */
    return add_audio_run(o->catalog, parsed.positional + 1, parsed.positional_count - 1,
                         jobs ? (unsigned)jobs : add_audio_default_jobs(), o->verbose);
  }
  if (strcmp(verb, "path") != 0 && strcmp(verb, "create") != 0 && strcmp(verb, "check") != 0) {
    char message[300];
    char quoted[200];
    text_quote(verb, quoted, sizeof quoted);
    snprintf(message, sizeof message, "'%s' is not a catalog command; give import FILE, add-audio PATH..., create, path or check", quoted);
    return report_usage("catalog", usage, message);
  }
  if (parsed.positional_count != 1) {
    char message[200];
    snprintf(message, sizeof message, "%s takes no argument", verb);
    return report_usage("catalog", usage, message);
  }
  /* Everything except `path` needs the catalog to exist, so the demo catalog is built here if it
     is the one in use. import and add-audio have returned before this point, because they insist
     on --catalog. */
  if ((rc = catalog_choose(o, strcmp(verb, "path") != 0, demo, sizeof demo, &catalog)) != 0) return rc;
  if (strcmp(verb, "path") == 0) {
    if (o->json) {
      print_catalog_json(catalog);
    } else {
      /* A limit of 0 prints the path at full length: a script may want to use it, and a cut path
         would be useless. */
      text_print(stdout, catalog, 0, 0);
      putchar('\n');
    }
    return EXIT_ANSWERED;
  }
  if (strcmp(verb, "check") == 0) return catalog_check(catalog, o);
  /* What is left is `create`. On success it says nothing unless --json is set, when it names the
     catalog as `path` does. */
  code = quelt_lookup_local_catalog_create(catalog);
  if (code != 0) {
    catalog_what(what, sizeof what, "creating the catalog", catalog);
    return report_failure(what, code, NULL, NULL);
  }
  if (o->json) print_catalog_json(catalog);
  return EXIT_ANSWERED;
}

static int cmd_version(int argc, char** argv, char** positional, const options* o) {
  args_parsed parsed;
  int done, rc;
  /* Needs no session: the version and the build date are asked for without starting the manager or
     the module, so the command works without any catalog. */
  rc = command_parse("version", "usage: trackfind version\nPrints the module's version and build date.\n", argc, argv,
                     NULL, 0, positional, &parsed, &done);
  if (done) return rc;
  if (parsed.positional_count != 0) return report_usage("version", "trackfind version --help", "version takes no argument");
  if (o->json) {
    printf("{\"name\": \"quelt_trackfind\", \"version\": ");
    text_json(stdout, quelt_trackfind_get_version());
    printf(", \"build_date\": ");
    text_json(stdout, quelt_trackfind_get_build_date());
    printf("}\n");
  } else {
    printf("quelt_trackfind ");
    text_print(stdout, quelt_trackfind_get_version(), 100, 0);
    printf(" (built ");
    text_print(stdout, quelt_trackfind_get_build_date(), 100, 0);
    printf(")\n");
  }
  return EXIT_ANSWERED;
}

/* The audio commands look nothing up: the options of the finds would do
 * nothing there, so they are refused rather than ignored. */
static int audio_globals(const char* name, const options* o, listen_options* out) {
  /* Pairs the position of a member in `options` with its flag, so that one loop can test them all.
     Each member listed must be a const char* that is null when its option was not given, because
     the loop reads it through that type. */
  static const struct {
    size_t offset;
    const char* flag;
  } kUnused[] = {
      {offsetof(options, catalog), "--catalog"}, {offsetof(options, mode), "--mode"},
      {offsetof(options, language), "--lang"},
      {offsetof(options, choice.service), "--service"}, {offsetof(options, choice.cache), "--cache"},
      {offsetof(options, choice.interface), "--interface"},
  };
  char message[200];
  size_t k;
  for (k = 0; k < sizeof kUnused / sizeof kUnused[0]; ++k) {
    if (*(const char* const*)((const char*)o + kUnused[k].offset)) {
      snprintf(message, sizeof message, "%s looks nothing up, so %s does nothing there; leave it out", name,
               kUnused[k].flag);
      return report_usage(name, NULL, message);
    }
  }
  /* Testing the start is enough for --range, since parse_range does not store a size without a
     start. When --single is given too, the message names --single. */
  if (o->single || o->range_start[0]) {
    snprintf(message, sizeof message, "%s looks nothing up, so %s does nothing there; leave it out", name,
             o->single ? "--single" : "--range");
    return report_usage(name, NULL, message);
  }
  out->json = o->json;
  out->verbose = o->verbose;
  return 0;
}

static int cmd_fingerprint(int argc, char** argv, char** positional, const options* o) {
  listen_options lo;
  int rc = audio_globals("fingerprint", o, &lo);
  return rc != 0 ? rc : listen_fingerprint(argc, argv, positional, &lo);
}

static int cmd_classify(int argc, char** argv, char** positional, const options* o) {
  listen_options lo;
  int rc = audio_globals("classify", o, &lo);
  return rc != 0 ? rc : listen_classify(argc, argv, positional, &lo);
}

static int cmd_batch(int argc, char** argv, char** positional, const options* o) {
  /* The values are matched to the members of batch_options by position, so this list has to follow
     the order of that struct. The range itself is not passed on, just whether one was given. */
  batch_options bo = {o->catalog, o->choice.mode, o->language, o->single, o->range_start[0] != '\0', o->json,
                      o->verbose, &o->choice};
  return batch_command(argc, argv, positional, &bo);
}

/* identify and listen: the catalog (the demo one by default) or, in an
 * online mode, none, then the command itself. */
static int run_audio_find(int argc, char** argv, char** positional, const options* o,
                          int (*run)(int, char**, char**, const identify_options*)) {
  /* io.catalog may point into this buffer, which is why `run` is called from here and not after
     the function has returned. */
  char demo[4200];
  identify_options io = {NULL, o->json, o->verbose, &o->choice};
  /* In an online mode io.catalog stays null and the demo catalog is not built. Otherwise the
     catalog is made ready first, and a failure there is returned without calling `run`. */
  int rc = provider_is_online(o->choice.mode) ? 0 : catalog_choose(o, 1, demo, sizeof demo, &io.catalog);
  return rc != 0 ? rc : run(argc, argv, positional, &io);
}

static int cmd_identify(int argc, char** argv, char** positional, const options* o) {
  return run_audio_find(argc, argv, positional, o, identify_run);
}

/* `trackfind managed` lives in managed.c; it prints as the finds do. */
static int cmd_managed(int argc, char** argv, char** positional, const options* o) {
  managed_globals g;
  g.catalog = o->catalog;
  g.json = o->json;
  g.verbose = o->verbose;
  /* Lends print_response to the managed command, so that an answer looks the same there as after a
     find. */
  g.print = print_response;
  return managed_command(argc, argv, positional, &g);
}

static int cmd_listen(int argc, char** argv, char** positional, const options* o) {
  return run_audio_find(argc, argv, positional, o, listen_stream_run);
}

/* The statistics report looks nothing up: the options of the finds are
 * refused rather than ignored. */
static int cmd_stats(int argc, char** argv, char** positional, const options* o) {
  stats_options so = {o->json};
  /* Tests o->mode and the service separately: if --service alone has led to an online mode,
     o->mode is still null. A range is recognised by its start, as in audio_globals. */
  if (o->catalog || o->mode || o->language || o->single || o->range_start[0] || o->choice.service ||
      o->choice.cache || o->choice.interface) {
    return report_usage("stats", NULL,
                        "stats reads a statistics file and looks nothing up, so --catalog, --mode, --service, "
                        "--cache, --interface, --lang, --single and --range do nothing there; leave them out");
  }
  return stats_command(argc, argv, positional, &so);
}

/* `run` gets the command's own arguments without the command name, an empty array for the
   positional ones, and the global options already checked. It returns the exit status of the tool. */
typedef struct {
  const char* name;
  int (*run)(int argc, char** argv, char** positional, const options* o);
} command;

static const command kCommands[] = {
    {"toc", cmd_toc},         {"search", cmd_search},   {"lyrics", cmd_lyrics},
    {"id", cmd_id},           {"catalog", cmd_catalog}, {"version", cmd_version},
    {"fingerprint", cmd_fingerprint}, {"classify", cmd_classify},
    {"batch", cmd_batch},
    {"identify", cmd_identify},
    {"managed", cmd_managed},
    {"listen", cmd_listen},
    {"stats", cmd_stats},
};

static const command* find_command(const char* name) {
  size_t k;
  for (k = 0; k < sizeof kCommands / sizeof kCommands[0]; ++k) {
    /* Names must match completely: there are no abbreviations, and case counts. The returned
       pointer refers to the static table and stays valid for the whole run. */
    if (strcmp(name, kCommands[k].name) == 0) return &kCommands[k];
  }
  return NULL;
}

/* Splits the command line: the global options (before or after the
 * command) into `given`, the command, and its own arguments into `rest`
 * (room for argc pointers). Returns 0 with *out set, 0 with *out null when
 * the global help was printed, or the exit status of a usage error. */
static int split_command_line(int argc, char** argv, const char** given, const command** out, char** rest,
                              int* rest_count) {
  char error[ARGS_ERROR_SIZE];
  int i;
  *out = NULL;
  *rest_count = 0;
  for (i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    int k;
    /* The first word that is no option and no option's value is the command; later ones belong to
       it. In `--lang en search --album Blue` the loop takes "en" as the value of --lang, "search"
       as the command, and passes "--album" and "Blue" on in their order. */
    if (!args_is_flag(arg)) {
      if (*out) {
        rest[(*rest_count)++] = argv[i];
        continue;
      }
      *out = find_command(arg);
      if (!*out) {
        char quoted[200];
        char message[400];
        text_quote(arg, quoted, sizeof quoted);
        snprintf(message, sizeof message, "unknown command '%s'; give toc, search, lyrics, id, catalog, fingerprint, classify, identify, batch or version",
                 quoted);
        return report_usage(NULL, NULL, message);
      }
      continue;
    }
    /* Global options are looked up first, even after the command. A command can therefore have no
       option of its own with a name from kGlobalOptions: it would be taken here and not reach the
       command. */
    k = args_find(arg, kGlobalOptions, kOptCount);
    if (k >= 0) {
      if (given[k] && kGlobalOptions[k].value) {
        snprintf(error, sizeof error, "%s is given twice; give it once", kGlobalOptions[k].name);
        return report_usage(NULL, NULL, error);
      }
      /* args_value gets the address of i so that it can step over a value standing in the next
         argument; otherwise the loop would take that value for a command. */
      if (args_value(&kGlobalOptions[k], argc, argv, &i, &given[k], error, sizeof error) != 0) {
        return report_usage(NULL, NULL, error);
      }
      continue;
    }
    /* An option unknown here may belong to the command, so after a command it is passed on for
       command_parse to judge. This is also why `trackfind toc --help` explains toc, while --help
       before any command prints the global text. */
    if (*out) {
      rest[(*rest_count)++] = argv[i];
      continue;
    }
    /* Reached only while no command has been found. *out is therefore still null, which together
       with the return value 0 tells main that there is nothing left to run. */
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      fputs(kGlobalHelp, stdout);
      return 0;
    }
    {
      char quoted[200];
      char names[300];
      char message[700];
      text_quote(arg, quoted, sizeof quoted);
      args_list(kGlobalOptions, kOptCount, names, sizeof names);
      snprintf(message, sizeof message,
               "unknown option '%s'; the tool's options are %s, and each command's own options follow the "
               "command",
               quoted, names);
      return report_usage(NULL, NULL, message);
    }
  }
  if (!*out) return report_usage(NULL, NULL, "give a command: toc, search, lyrics, id, catalog, fingerprint, classify, identify, batch or version");
  return 0;
}

/* Splits the command line, checks the global options, runs the command and makes sure its output
   was written. Each step happens only if the one before returned 0, and `rc` carries the exit
   status of the first that did not. */
int main(int argc, char** argv) {
  const char* given[kOptCount] = {0};
  const command* cmd = NULL;
  char** rest;
  char** positional;
  options o;
  int i, rest_count = 0, rc;
  memset(&o, 0, sizeof o);
  /* Errors are JSON as soon as --json is anywhere, even when the mistake
   * comes before it. */
  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0) report_set_json(1);
  }
  /* At most argc - 1 arguments can be passed on, so argc + 1 zeroed entries leave room and a null
     after the last one. The arrays hold pointers into argv; freeing them later does not touch the
     strings. */
  rest = (char**)calloc((size_t)argc + 1, sizeof *rest);
  positional = (char**)calloc((size_t)argc + 1, sizeof *positional);
  if (!rest || !positional) {
    free(rest);
    free(positional);
    return report_plain("reading the command line", "there was not enough memory", "free some memory and try again");
  }
  rc = split_command_line(argc, argv, given, &cmd, rest, &rest_count);
  /* A return value of 0 with no command means that the global help was printed. The check of
     standard output below still follows in that case. */
  if (rc == 0 && cmd) rc = apply_globals(given, &o);
  if (rc == 0 && cmd) {
    /* Replaces the early guess above by the parsed result. The guess looks at any argument spelled
       --json, even one that turns out to be the value of another option. */
    report_set_json(o.json);
    rc = cmd->run(rest_count, rest, positional, &o);
  }
  free(rest);
  free(positional);
  /* An answer that did not reach its reader (a full disk, a closed pipe)
   * is a failure, not a success. */
  errno = 0;
  /* Both tests are needed. fflush finds a failure in what was still buffered, while ferror
     remembers a write that failed earlier, when the last flush may have had nothing left to do. In
     that second case errno can still be 0, and the message falls back to "a write error". */
  if (fflush(stdout) != 0 || ferror(stdout)) {
    char why[200];
    snprintf(why, sizeof why, "standard output refused it: %s", errno ? strerror(errno) : "a write error");
    /* Standard output is the stream that just failed, so the error goes to standard error alone.
       The status of the command, even a success, is replaced by EXIT_FAILED. */
    report_set_json(0);
    rc = report_plain("writing the answer", why, "check where standard output goes (a full disk, a closed pipe)");
  }
  return rc;
}
