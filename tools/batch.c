/*
 * batch.c - `trackfind batch FILE|-`; see batch.h.
 *
 * The input is read line by line and never held whole: entries are
 * collected until a batch holds 201, that batch is searched, its answers
 * are printed in input order, and the batch is cleared for the next. Memory
 * therefore stays bounded for an endless pipe. A line that cannot be read
 * or used is reported with its number and skipped; the other lines are
 * still answered. Each entry's input is first tried on a scratch query, so
 * that an entry the batch would refuse never reaches it (an entry without
 * usable input would fail the whole search).
 */
#include "batch.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "answer.h"
#include "args.h"
#include "command.h"
#include "demo_catalog.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_stats.h"
#include "quelt_trackfind.h"
#include "report.h"
#include "text.h"

/* Entries one batch answers at most. */
#define BATCH_ENTRIES 201

/* The longest line read; a longer one is skipped without being held. */
#define LINE_MAX_BYTES 65536

/* The longest identifier taken. */
#define ID_MAX_BYTES 255

static const char kHelp[] =
    "usage: trackfind batch FILE|- [--matches] [--stats PATH]\n"
    "Looks up many entries at once: one entry per line of FILE (or of standard\n"
    "input with -), sent to the catalog in batches of at most 201. A line is\n"
    "either a JSON object\n"
    "  {\"id\": \"a1\", \"kind\": \"toc\", \"input\": \"150 23775 40800 67200\"}\n"
    "or three fields separated by tabs: IDENTIFIER, KIND and INPUT. KIND is toc\n"
    "(frame offsets separated by spaces, lead-out last), album, artist, track or\n"
    "composer (a text). Blank lines are skipped. Identifiers are compared\n"
    "ignoring ASCII letter case; a second entry of one identifier is refused.\n"
    "Lines are at most 65536 bytes, identifiers at most 255, in UTF-8.\n"
    "\n"
    "Prints one answer per entry in input order, the entry's best result or\n"
    "\"no match\" (with --json one object per line), and last a summary line:\n"
    "found, not found, failed. A line that cannot be read or used is reported\n"
    "on standard error with its number, counted as failed and skipped; the\n"
    "other lines are still answered. On a terminal a progress bar is drawn on\n"
    "standard error.\n"
    "  --matches  find albums and artists by text (text kinds only)\n"
    "  --stats PATH  record usage statistics of the lookups into the statistics\n"
    "             file PATH (made when missing); `trackfind stats --file PATH`\n"
    "             reports them\n"
    "Exit status: 0 when every entry was answered (found or not), 1 when any\n"
    "line failed, 2 for a wrong command line. --single and --range do not\n"
    "apply: each entry is answered with its single best result.\n";

static const char kHelpRef[] = "trackfind batch --help";

/* ---- input kinds ------------------------------------------------------------- */

typedef struct {
  const char* name;
  const char* field; /* the search field; null for a table of contents */
} input_kind;

static const input_kind kKinds[] = {
    {"toc", NULL},
    {"album", QUELT_TRACKFIND_FIELD_ALBUM},
    {"artist", QUELT_TRACKFIND_FIELD_ARTIST},
    {"track", QUELT_TRACKFIND_FIELD_TITLE},
    {"composer", QUELT_TRACKFIND_FIELD_COMPOSER},
};

static const input_kind* kind_named(const char* name) {
  size_t k;
  for (k = 0; k < sizeof kKinds / sizeof kKinds[0]; ++k) {
    if (strcmp(kKinds[k].name, name) == 0) return &kKinds[k];
  }
  return NULL;
}

/* ---- one line's fields ---------------------------------------------------------- */

typedef struct {
  const char* id;
  const char* kind;
  const char* input;
} entry_fields;

static const char* skip_space(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static int read_hex4(const char* p, unsigned* out) {
  unsigned v = 0;
  int i;
  for (i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + (unsigned)d;
  }
  *out = v;
  return 0;
}

/* Reads the JSON string at *p (at its opening quote) and decodes it in
 * place into `out`, which may be the same storage: a decoded string is
 * never longer than its source. Returns 0, or -1 with the reason. */
static int json_string(char** p, char** out, const char** why) {
  char* r = *p + 1;
  char* w = *p; /* the decoded text overwrites the source from its quote */
  char* start = w;
  for (;;) {
    unsigned char c = (unsigned char)*r;
    if (c == '\0') {
      *why = "a string is not closed";
      return -1;
    }
    if (c == '"') break;
    if (c < 0x20) {
      *why = "a string holds a control character; write it as a \\u escape";
      return -1;
    }
    if (c != '\\') {
      *w++ = (char)c;
      ++r;
      continue;
    }
    ++r;
    switch (*r) {
      case '"': *w++ = '"'; ++r; break;
      case '\\': *w++ = '\\'; ++r; break;
      case '/': *w++ = '/'; ++r; break;
      case 'b': *w++ = '\b'; ++r; break;
      case 'f': *w++ = '\f'; ++r; break;
      case 'n': *w++ = '\n'; ++r; break;
      case 'r': *w++ = '\r'; ++r; break;
      case 't': *w++ = '\t'; ++r; break;
      case 'u': {
        unsigned cp, low;
        if (read_hex4(r + 1, &cp) != 0) {
          *why = "a \\u escape lacks its four hexadecimal digits";
          return -1;
        }
        r += 5;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (r[0] != '\\' || r[1] != 'u' || read_hex4(r + 2, &low) != 0 || low < 0xDC00 || low > 0xDFFF) {
            *why = "a \\u escape is half of a surrogate pair";
            return -1;
          }
          r += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          *why = "a \\u escape is half of a surrogate pair";
          return -1;
        }
        if (cp == 0) {
          *why = "a string holds \\u0000";
          return -1;
        }
        /* Six source bytes at least give at most four. */
        if (cp < 0x80) {
          *w++ = (char)cp;
        } else if (cp < 0x800) {
          *w++ = (char)(0xC0 | (cp >> 6));
          *w++ = (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          *w++ = (char)(0xE0 | (cp >> 12));
          *w++ = (char)(0x80 | ((cp >> 6) & 0x3F));
          *w++ = (char)(0x80 | (cp & 0x3F));
        } else {
          *w++ = (char)(0xF0 | (cp >> 18));
          *w++ = (char)(0x80 | ((cp >> 12) & 0x3F));
          *w++ = (char)(0x80 | ((cp >> 6) & 0x3F));
          *w++ = (char)(0x80 | (cp & 0x3F));
        }
        break;
      }
      default:
        *why = "a string holds an unknown \\ escape";
        return -1;
    }
  }
  *p = r + 1;
  *w = '\0';
  *out = start;
  return 0;
}

/* Parses a line of one flat JSON object whose members "id", "kind" and
 * "input" are strings; other members are refused, so a misspelt name
 * does not pass unnoticed. The line is decoded in place. */
static int parse_json(char* line, entry_fields* f, const char** why) {
  char* p = (char*)skip_space(line) + 1;
  memset(f, 0, sizeof *f);
  p = (char*)skip_space(p);
  if (*p == '}') {
    *why = "the object is empty";
    return -1;
  }
  for (;;) {
    char* name;
    char* value;
    const char** slot;
    if (*p != '"') {
      *why = "a member name is not a quoted string";
      return -1;
    }
    if (json_string(&p, &name, why) != 0) return -1;
    p = (char*)skip_space(p);
    if (*p != ':') {
      *why = "a member name is not followed by ':'";
      return -1;
    }
    p = (char*)skip_space(p + 1);
    if (strcmp(name, "id") == 0) {
      slot = &f->id;
    } else if (strcmp(name, "kind") == 0) {
      slot = &f->kind;
    } else if (strcmp(name, "input") == 0) {
      slot = &f->input;
    } else {
      *why = "a member is none of \"id\", \"kind\" and \"input\"";
      return -1;
    }
    if (*slot) {
      *why = "a member is given twice";
      return -1;
    }
    if (*p != '"') {
      *why = "a member's value is not a string";
      return -1;
    }
    if (json_string(&p, &value, why) != 0) return -1;
    *slot = value;
    p = (char*)skip_space(p);
    if (*p == ',') {
      p = (char*)skip_space(p + 1);
      continue;
    }
    if (*p != '}') {
      *why = "members are not separated by ',' or the object is not closed with '}'";
      return -1;
    }
    p = (char*)skip_space(p + 1);
    if (*p) {
      *why = "something follows the object";
      return -1;
    }
    break;
  }
  if (!f->id || !f->kind || !f->input) {
    *why = !f->id ? "the member \"id\" is missing" : !f->kind ? "the member \"kind\" is missing"
                                                          : "the member \"input\" is missing";
    return -1;
  }
  return 0;
}

/* Splits a line of tab-separated fields in place. */
static int parse_tsv(char* line, entry_fields* f, const char** why) {
  char* tab1 = strchr(line, '\t');
  char* tab2 = tab1 ? strchr(tab1 + 1, '\t') : NULL;
  if (!tab2) {
    *why = "it has fewer than three fields separated by tabs";
    return -1;
  }
  if (strchr(tab2 + 1, '\t')) {
    *why = "it has more than three fields separated by tabs";
    return -1;
  }
  *tab1 = '\0';
  *tab2 = '\0';
  f->id = line;
  f->kind = tab1 + 1;
  f->input = tab2 + 1;
  return 0;
}

/* 1 when `text` is valid UTF-8 throughout. */
static int valid_utf8(const char* text) {
  const unsigned char* p = (const unsigned char*)text;
  while (*p) {
    size_t n = text_utf8_length(p);
    if (n == 0) return 0;
    p += n;
  }
  return 1;
}

/* ASCII letter case ignored, as the batch compares identifiers. */
static int same_id(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return 0;
  }
  return *a == *b;
}

/* ---- identifiers seen ------------------------------------------------------------ */

/* The identifiers of the whole input, letter case folded, with the line
 * that gave each, so a second entry of one identifier is refused even in a
 * later batch. The set holds at most ID_SET_BUDGET bytes; past that, an
 * endless input is still taken and later identifiers are compared within
 * their batch only (the batch itself refuses those). */
#define ID_SET_BUDGET (64u << 20)

typedef struct {
  char* id; /* folded */
  unsigned long long line;
} id_slot;

typedef struct {
  id_slot* slots;
  size_t capacity; /* a power of two, or 0 */
  size_t used;
  size_t bytes;
  int full;
} id_set;

static uint64_t id_hash(const char* folded) {
  uint64_t h = 1469598103934665603ull;
  for (; *folded; ++folded) h = (h ^ (unsigned char)*folded) * 1099511628211ull;
  return h;
}

static void id_fold(const char* id, char* out) {
  for (; *id; ++id, ++out) *out = *id >= 'A' && *id <= 'Z' ? (char)(*id - 'A' + 'a') : *id;
  *out = '\0';
}

static id_slot* id_find(const id_set* set, const char* folded) {
  size_t mask, i;
  if (set->capacity == 0) return NULL;
  mask = set->capacity - 1;
  for (i = (size_t)id_hash(folded) & mask;; i = (i + 1) & mask) {
    if (!set->slots[i].id) return &set->slots[i];
    if (strcmp(set->slots[i].id, folded) == 0) return &set->slots[i];
  }
}

/* The line of an earlier entry of `id`, or 0. */
static unsigned long long id_seen(const id_set* set, const char* id) {
  char folded[ID_MAX_BYTES + 1];
  const id_slot* slot;
  id_fold(id, folded);
  slot = id_find(set, folded);
  return slot && slot->id ? slot->line : 0;
}

/* Records `id`, not seen before, as given by `line` while the budget
 * allows. */
static void id_record(id_set* set, const char* id, unsigned long long line) {
  char folded[ID_MAX_BYTES + 1];
  id_slot* slot;
  size_t length = strlen(id);
  if (set->full) return;
  id_fold(id, folded);
  if ((set->used + 1) * 2 > set->capacity) {
    size_t capacity = set->capacity ? set->capacity * 2 : 1024, k;
    id_set grown = {NULL, capacity, set->used, set->bytes, 0};
    if (set->bytes + capacity * sizeof(id_slot) > ID_SET_BUDGET ||
        !(grown.slots = (id_slot*)calloc(capacity, sizeof(id_slot)))) {
      set->full = 1;
      return;
    }
    for (k = 0; k < set->capacity; ++k) {
      if (set->slots[k].id) *id_find(&grown, set->slots[k].id) = set->slots[k];
    }
    free(set->slots);
    *set = grown;
  }
  slot = id_find(set, folded);
  if (set->bytes + length + 1 + set->capacity * sizeof(id_slot) > ID_SET_BUDGET || !(slot->id = strdup(folded))) {
    set->full = 1;
    return;
  }
  slot->line = line;
  set->bytes += length + 1;
  ++set->used;
}

static void id_set_free(id_set* set) {
  size_t k;
  for (k = 0; k < set->capacity; ++k) free(set->slots[k].id);
  free(set->slots);
  memset(set, 0, sizeof *set);
}

/* ---- the session ------------------------------------------------------------- */

/* One line of the batch being filled: an entry, or a line that failed,
 * kept so that every line is reported in input order. */
typedef struct {
  char* id;
  unsigned long long line;
  int failed;
  quelt_error_t code; /* of a failed line; 0 for a reason of the tool's own */
  char* why;
  char* advice;
} record;

typedef struct {
  const batch_options* o;
  const quelt_manager_handle* manager;
  quelt_user_handle user;
  quelt_trackfind_batch_handle batch;
  provider_session provider;
  int module_started;
  const char* stats_path; /* --stats: the statistics file, or null */
  int stats_started;
  int stats_lost; /* the statistics file's stop failed: the exit status */
  int matches;
  /* the lines of the batch being filled, in input order */
  record records[BATCH_ENTRIES];
  size_t count;
  id_set seen;
  unsigned long long found, not_found, failed;
  unsigned long long batches;
  int broken; /* the batch can take no more entries: reading stops */
  /* the progress bar */
  int terminal;
  int bar_shown;
  uint32_t bar_percent;
} run_state;

static void record_free(record* e);

static void bar_clear(run_state* r) {
  if (!r->bar_shown) return;
  fprintf(stderr, "\r%72s\r", "");
  fflush(stderr);
  r->bar_shown = 0;
}

static void bar_draw(run_state* r, uint32_t percent) {
  int filled;
  if (percent > 100) percent = 100;
  filled = (int)percent * 30 / 100;
  fprintf(stderr, "\rbatch %llu [%.*s%*s] %3u%%  %llu answered", r->batches, filled, "##############################",
          30 - filled, "", (unsigned)percent, r->found + r->not_found + r->failed);
  fflush(stderr);
  r->bar_shown = 1;
  r->bar_percent = percent;
}

static void on_status(void* data, uint32_t status, uint32_t percent, uint64_t sent, uint64_t received,
                      uint8_t* abort_flag) {
  run_state* r = (run_state*)data;
  (void)sent;
  (void)received;
  (void)abort_flag;
  if (!r->terminal) return;
  if (status == QUELT_STATUS_COMPLETE) percent = 100;
  if (r->bar_shown && percent == r->bar_percent) return;
  bar_draw(r, percent);
}

static void session_end(run_state* r) {
  size_t k;
  for (k = 0; k < r->count; ++k) record_free(&r->records[k]);
  r->count = 0;
  id_set_free(&r->seen);
  if (r->batch) quelt_trackfind_batch_release(r->batch);
  if (r->user) quelt_manager_user_release(r->user);
  if (r->module_started) quelt_trackfind_shutdown();
  if (r->stats_started) {
    quelt_error_t rc = quelt_stats_stop();
    if (rc != 0) r->stats_lost = report_failure("closing the statistics file", rc, NULL, "");
  }
  provider_end(&r->provider);
  if (r->manager) quelt_manager_stop();
}

static int set_option(run_state* r, const char* flag, const char* key, const char* value, const char* advice) {
  char what[300];
  char quoted[200];
  quelt_error_t rc = quelt_trackfind_batch_option_set(r->batch, key, value);
  if (rc == 0) return 0;
  text_quote(value, quoted, sizeof quoted);
  snprintf(what, sizeof what, "setting %s '%s'", flag, quoted);
  return report_failure(what, rc, NULL, advice);
}

static int session_begin(run_state* r) {
  quelt_error_t rc;
  int status;
  char what[300], quoted[200];
  rc = quelt_manager_start(&r->manager);
  if (rc != 0) return report_failure("starting the host runtime", rc, NULL, NULL);
  if (r->o->verbose) {
    quelt_manager_log_sink_set(quelt_manager_log_sink_stderr, NULL);
    quelt_manager_log_enable(QUELT_PKG_TRACKFIND, QUELT_LOG_ERROR | QUELT_LOG_WARNING | QUELT_LOG_INFO);
  }
  if ((status = provider_begin(&r->provider, r->manager, r->o->choice)) != 0) return status;
  /* Started before the module, which looks for the statistics interface
   * when it starts. */
  if (r->stats_path) {
    rc = quelt_stats_start(r->manager, r->stats_path);
    if (rc != 0) {
      text_cut(r->stats_path, 150, quoted, sizeof quoted);
      snprintf(what, sizeof what, "opening the statistics file %s", quoted);
      /* The statistics library's message says what to do. */
      return report_failure(what, rc, NULL, "");
    }
    r->stats_started = 1;
  }
  rc = quelt_trackfind_initialize(r->manager);
  if (rc != 0) return report_failure("starting the module", rc, NULL, NULL);
  r->module_started = 1;
  rc = quelt_manager_user_create(&r->user);
  if (rc != 0) return report_failure("creating a user", rc, NULL, NULL);
  rc = quelt_trackfind_batch_create(r->user, on_status, r, &r->batch);
  if (rc != 0) return report_failure("creating the batch", rc, NULL, NULL);
  if ((status = set_option(r, "--mode", QUELT_QUERYOPT_LOOKUP_MODE, r->o->mode ? r->o->mode : QUELT_LOOKUPMODE_LOCAL,
                           "give one of quelt_lookupmode_local, quelt_lookupmode_online, "
                           "quelt_lookupmode_online_nocache, quelt_lookupmode_online_norcache or "
                           "quelt_lookupmode_online_cacheonly, or the short name after quelt_lookupmode_")) != 0) {
    return status;
  }
  if (r->o->choice->interface &&
      (status = set_option(r, "--interface", QUELT_QUERYOPT_NETWORK_INTF, r->o->choice->interface, NULL)) != 0) {
    return status;
  }
  if (r->o->language &&
      (status = set_option(r, "--lang", QUELT_TRACKFIND_PREFERRED_LANG, r->o->language,
                           "give a language code such as 'en' or 'fr', or an English name such as 'German'")) != 0) {
    return status;
  }
  return 0;
}

/* ---- reporting one line ---------------------------------------------------------- */

static char* copy_text(const char* text) { return text ? strdup(text) : NULL; }

/* Prints the failure of a record: one line on standard error, and with
 * --json an object on standard output in the record's place. */
static void emit_failure(run_state* r, const record* e) {
  char what[300];
  char quoted[200];
  if (e->id) {
    text_quote(e->id, quoted, sizeof quoted);
    snprintf(what, sizeof what, "line %llu (entry '%s')", e->line, quoted);
  } else {
    snprintf(what, sizeof what, "line %llu", e->line);
  }
  ++r->failed;
  if (r->o->json) {
    printf("{\"line\": %llu, ", e->line);
    if (e->id) {
      printf("\"id\": ");
      text_json(stdout, e->id);
      printf(", ");
    }
    if (e->code) {
      report_failure_member(what, e->code, e->why, e->advice);
    } else {
      report_plain_member(what, e->why ? e->why : "there was not enough memory", e->advice);
    }
    printf("}\n");
  } else {
    if (e->code) {
      report_failure(what, e->code, e->why, e->advice);
    } else {
      report_plain(what, e->why ? e->why : "there was not enough memory", e->advice);
    }
    if (e->id) {
      text_print(stdout, e->id, 300, 0);
      printf(": failed");
      if (e->code) printf(" (0x%08X)", (unsigned)e->code);
      printf("\n");
    }
  }
}

static void record_free(record* e) {
  free(e->id);
  free(e->why);
  free(e->advice);
  memset(e, 0, sizeof *e);
}

static void run_batch(run_state* r);

/* Keeps the failure of line `line` for its place among the answers. The
 * reason is `why` (the tool's own words) or the message the library
 * recorded for `code`. A full list of records is answered first, so an
 * endless run of bad lines holds no more than one batch's worth. */
static void defer_failure(run_state* r, unsigned long long line, const char* id, quelt_error_t code, const char* why,
                          const char* advice) {
  record* e;
  if (code && !why) {
    const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
    if (info && info->code == code && info->message && *info->message) why = info->message;
  }
  e = &r->records[r->count++];
  e->line = line;
  e->code = code;
  e->id = copy_text(id);
  e->why = copy_text(why);
  e->advice = copy_text(advice);
  e->failed = 1;
  if (r->count == BATCH_ENTRIES) run_batch(r);
}

static void line_plain(run_state* r, unsigned long long line, const char* why, const char* advice) {
  defer_failure(r, line, NULL, 0, why, advice);
}

static void line_failure(run_state* r, unsigned long long line, const char* id, quelt_error_t code,
                         const char* advice) {
  defer_failure(r, line, id, code, NULL, advice);
}

/* ---- answers --------------------------------------------------------------------- */

static const struct {
  const char* label;
  const char* key;
} kFields[] = {
    {"year", "quelt_val_year"},     {"tracks", "quelt_val_albumtrackcnt"}, {"tui", "quelt_val_tui"},
    {"tui_tag", "quelt_val_tui_tag"}, {"qeuid", "quelt_val_qeuid"},      {"score", "quelt_val_txtmatchscore"},
    {"global_id", "quelt_val_globalid"},
};

/* Prints the answer of one entry: its single result, or no match. */
static void print_answer(run_state* r, const record* e, quelt_kob_handle response) {
  const char* child_key = r->matches ? "quelt_ctx_response_match!" : "quelt_ctx_album!";
  quelt_kob_handle result = NULL;
  uint32_t count = 0;
  quelt_manager_kob_child_count(response, child_key, &count);
  if (count == 0 || quelt_manager_kob_child_get(response, child_key, 1, 0, &result) != 0) {
    ++r->not_found;
    if (r->o->json) {
      printf("{\"line\": %llu, \"id\": ", e->line);
      text_json(stdout, e->id);
      printf(", \"found\": false}\n");
    } else {
      text_print(stdout, e->id, 300, 0);
      printf(": no match\n");
    }
    return;
  }
  {
    const char* context = NULL;
    quelt_kob_handle title_holder = NULL, artist_holder = NULL;
    const char* title = answer_display(result, "quelt_ctx_title!off", &title_holder);
    const char* artist = answer_display(result, "quelt_ctx_artist!", &artist_holder);
    size_t k;
    if (!artist) artist = answer_display(result, "quelt_ctx_name!off", &artist_holder);
    quelt_manager_kob_type_get(result, &context);
    ++r->found;
    if (r->o->json) {
      printf("{\"line\": %llu, \"id\": ", e->line);
      text_json(stdout, e->id);
      printf(", \"found\": true, \"kind\": ");
      text_json(stdout, context && strncmp(context, "quelt_ctx_", 10) == 0 ? context + 10 : "");
      printf(", \"title\": ");
      text_json(stdout, title);
      printf(", \"artist\": ");
      text_json(stdout, artist);
    } else {
      text_print(stdout, e->id, 300, 0);
      printf(": ");
      text_print(stdout, title ? title : (artist ? artist : "?"), 300, 0);
      if (title && artist) {
        printf(" - ");
        text_print(stdout, artist, 300, 0);
      }
    }
    for (k = 0; k < sizeof kFields / sizeof kFields[0]; ++k) {
      const char* text = answer_text(result, kFields[k].key);
      if (!text) continue;
      if (r->o->json) {
        printf(", ");
        text_json(stdout, kFields[k].label);
        printf(": ");
        text_json(stdout, text);
      } else {
        printf("  %s=", kFields[k].label);
        text_print(stdout, text, 200, 0);
      }
    }
    printf(r->o->json ? "}\n" : "\n");
    quelt_manager_kob_release(title_holder);
    quelt_manager_kob_release(artist_holder);
    quelt_manager_kob_release(result);
  }
}

/* Searches the entries collected so far, prints the answers and failures
 * of their lines in input order and empties the batch for the next ones. */
static void run_batch(run_state* r) {
  quelt_error_t rc = 0;
  size_t k, entries = 0;
  if (r->count == 0) return;
  for (k = 0; k < r->count; ++k) entries += !r->records[k].failed;
  if (entries > 0) {
    ++r->batches;
    if (r->terminal) bar_draw(r, 0);
    rc = r->matches ? quelt_trackfind_batch_find_matches(r->batch) : quelt_trackfind_batch_find_albums(r->batch);
    bar_clear(r);
  }
  if (QUELT_IS_ERROR(rc) && r->provider.stop) {
    /* The lookup service failed the whole call: one line says why, and the
     * run stops rather than repeat it for every entry and every batch. */
    char what[80];
    snprintf(what, sizeof what, "batch %llu (%zu entries)", r->batches, entries);
    provider_report(&r->provider, what, rc, NULL);
    r->failed += entries;
    for (k = 0; k < r->count; ++k) {
      if (r->records[k].failed) emit_failure(r, &r->records[k]);
      record_free(&r->records[k]);
    }
    r->count = 0;
    r->broken = 1;
    return;
  }
  for (k = 0; k < r->count; ++k) {
    record* e = &r->records[k];
    quelt_kob_handle response = NULL;
    quelt_error_t got = rc;
    if (!e->failed) {
      if (got == 0) got = quelt_trackfind_batch_response_get(r->batch, e->id, &response);
      if (got == 0) {
        print_answer(r, e, response);
        quelt_manager_kob_release(response);
      } else {
        const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
        e->code = got;
        if (info && info->code == got && info->message && *info->message) e->why = copy_text(info->message);
        e->failed = 1;
      }
    }
    if (e->failed) emit_failure(r, e);
    record_free(e);
  }
  r->count = 0;
  fflush(stdout);
  if ((rc = quelt_trackfind_batch_clear(r->batch)) != 0) {
    /* The batch would refuse every later entry as a duplicate. */
    report_failure("clearing the batch", rc, NULL, "the lines after the last one answered were not read; run them again");
    r->broken = 1;
  }
}

/* Gives an input to the query or to the batch entry `id`. */
static quelt_error_t give_input(quelt_trackfind_query_handle query, quelt_trackfind_batch_handle batch, const char* id,
                                const input_kind* kind, const char* input) {
  if (query) {
    return kind->field ? quelt_trackfind_query_set_text(query, kind->field, input)
                       : quelt_trackfind_query_set_toc_string(query, input);
  }
  return kind->field ? quelt_trackfind_batch_query_set_text(batch, id, kind->field, input)
                     : quelt_trackfind_batch_query_set_toc_string(batch, id, input);
}

static const char kTocInputAdvice[] =
    "give 2 to 100 frame offsets separated by spaces, ascending, the lead-out last";

/* Takes one line: checks it, tries its input on a scratch query and adds
 * it to the batch; a batch that is full is searched first. */
static void take_line(run_state* r, char* line, unsigned long long number) {
  entry_fields f;
  const char* why = NULL;
  const input_kind* kind;
  const char* p = skip_space(line);
  char quoted[200];
  char message[400];
  quelt_trackfind_query_handle scratch = NULL;
  quelt_error_t rc;
  unsigned long long earlier;
  size_t k;
  if (*p == '\0' || r->broken) return; /* a blank line */
  if (!valid_utf8(line)) {
    line_plain(r, number, "it is not valid UTF-8", "write the file in UTF-8");
    return;
  }
  if (*p == '{' ? parse_json(line, &f, &why) != 0 : parse_tsv(line, &f, &why) != 0) {
    line_plain(r, number, why,
               *p == '{' ? "give {\"id\": ID, \"kind\": KIND, \"input\": INPUT} with strings"
                         : "give IDENTIFIER, KIND and INPUT separated by tabs, or a JSON object");
    return;
  }
  if (*f.id == '\0') {
    line_plain(r, number, "the identifier is empty", "give each entry an identifier");
    return;
  }
  if (strlen(f.id) > ID_MAX_BYTES) {
    snprintf(message, sizeof message, "the identifier is longer than %d bytes", ID_MAX_BYTES);
    line_plain(r, number, message, "give a shorter identifier");
    return;
  }
  if (!valid_utf8(f.id)) { /* a JSON escape can still make a lone byte */
    line_plain(r, number, "the identifier is not valid UTF-8", "write the file in UTF-8");
    return;
  }
  kind = kind_named(f.kind);
  if (!kind) {
    text_quote(f.kind, quoted, sizeof quoted);
    snprintf(message, sizeof message, "the kind '%s' is none of the known kinds", quoted);
    line_plain(r, number, message, "give toc, album, artist, track or composer");
    return;
  }
  if (r->matches && !kind->field) {
    line_plain(r, number, "a match search finds by text only, and this entry is a toc",
               "give album, artist, track or composer entries with --matches, or leave --matches out");
    return;
  }
  earlier = 0;
  for (k = 0; k < r->count && !earlier; ++k) {
    if (!r->records[k].failed && same_id(r->records[k].id, f.id)) earlier = r->records[k].line;
  }
  if (!earlier) earlier = id_seen(&r->seen, f.id);
  if (earlier) {
    text_quote(f.id, quoted, sizeof quoted);
    snprintf(message, sizeof message, "the identifier '%s' is already used by line %llu (letter case aside)", quoted,
             earlier);
    line_plain(r, number, message, "give each entry its own identifier");
    return;
  }
  /* The input is tried where a refusal costs nothing. */
  rc = quelt_trackfind_query_create(r->user, NULL, NULL, &scratch);
  if (rc == 0) rc = give_input(scratch, NULL, NULL, kind, f.input);
  if (scratch) quelt_trackfind_query_release(scratch);
  if (rc != 0) {
    line_failure(r, number, f.id, rc, kind->field ? NULL : kTocInputAdvice);
    return;
  }
  rc = quelt_trackfind_batch_query_create(r->batch, f.id);
  if (rc == 0) rc = give_input(NULL, r->batch, f.id, kind, f.input);
  if (rc != 0) {
    /* An entry left without input would fail the whole search; the batch
     * cannot drop one entry, so its lines are reported and it starts over. */
    for (k = 0; k < r->count; ++k) {
      record* e = &r->records[k];
      if (e->failed) continue;
      e->failed = 1;
      e->code = rc;
      e->advice = copy_text("the batch this line was in had to be dropped; run the line again");
    }
    line_failure(r, number, f.id, rc, NULL);
    run_batch(r);
    return;
  }
  id_record(&r->seen, f.id, number);
  r->records[r->count].id = copy_text(f.id);
  r->records[r->count].line = number;
  if (!r->records[r->count].id) {
    /* The batch entry exists and cannot be dropped alone: the batch so
     * far is answered without it and reading stops. */
    report_failure("keeping an identifier", QUELTERR_NO_MEMORY, NULL,
                   "free some memory and run this line and the ones after it again");
    run_batch(r);
    r->broken = 1;
    return;
  }
  if (++r->count == BATCH_ENTRIES) run_batch(r);
}

/* Reads the lines of `in`, each into `line` (LINE_MAX_BYTES + 1 bytes);
 * a longer line is read to its end and skipped. Returns 0, or -1 when
 * reading failed (errno says why). */
static int read_lines(run_state* r, FILE* in, char* line) {
  unsigned long long number = 0;
  for (;;) {
    size_t used = 0;
    int c = 0, too_long = 0, nul = 0;
    errno = 0;
    while ((c = getc(in)) != EOF && c != '\n') {
      if (c == '\0') nul = 1;
      if (used < LINE_MAX_BYTES) {
        line[used++] = (char)c;
      } else {
        too_long = 1;
      }
    }
    if (c == EOF && ferror(in)) return -1;
    if (c == EOF && used == 0 && !too_long && !nul) return 0;
    ++number;
    if (used > 0 && line[used - 1] == '\r') --used;
    line[used] = '\0';
    if (too_long) {
      char why[100];
      snprintf(why, sizeof why, "it is longer than %d bytes", LINE_MAX_BYTES);
      line_plain(r, number, why, "shorten the line's input");
    } else if (nul) {
      line_plain(r, number, "it holds a NUL byte", "give text lines in UTF-8");
    } else {
      /* A byte-order mark before the first line is no part of it. */
      char* start = line;
      if (number == 1 && (unsigned char)line[0] == 0xEF && (unsigned char)line[1] == 0xBB &&
          (unsigned char)line[2] == 0xBF) {
        start += 3;
      }
      take_line(r, start, number);
    }
    if (c == EOF || r->broken) return 0;
  }
}

static void print_summary(run_state* r) {
  if (r->o->json) {
    printf("{\"summary\": {\"found\": %llu, \"not_found\": %llu, \"failed\": %llu}}\n", r->found, r->not_found,
           r->failed);
  } else {
    printf("%llu found, %llu not found, %llu failed\n", r->found, r->not_found, r->failed);
  }
}

int batch_command(int argc, char** argv, char** positional, const batch_options* o) {
  enum { kMatches, kStats };
  static const args_option table[] = {[kMatches] = {"--matches", NULL}, [kStats] = {"--stats", "PATH"}};
  args_parsed parsed;
  run_state* r;
  FILE* in;
  char* line;
  const char* file;
  int done, rc, read_rc, read_errno;
  rc = command_parse("batch", kHelp, argc, argv, table, sizeof table / sizeof table[0], positional, &parsed, &done);
  if (done) return rc;
  if (parsed.positional_count != 1) {
    return report_usage("batch", kHelpRef,
                        parsed.positional_count == 0 ? "give the FILE of entries, or - for standard input"
                                                     : "give one FILE of entries, or - for standard input");
  }
  if (o->single || o->ranged) {
    return report_usage("batch", kHelpRef,
                        o->single ? "a batch answers each entry with its single best result, so --single does "
                                    "nothing there; leave it out"
                                  : "a batch answers each entry with its single best result, so --range does "
                                    "nothing there; leave it out");
  }
  if (parsed.given[kStats] && !*parsed.given[kStats]) {
    return report_usage("batch", kHelpRef, "--stats is empty; give --stats PATH, the statistics file to record into");
  }
  file = parsed.positional[0];
  if (strcmp(file, "-") == 0) {
    in = stdin;
  } else {
    in = fopen(file, "rb");
    if (!in) {
      char what[300];
      char quoted[200];
      text_cut(file, 150, quoted, sizeof quoted);
      snprintf(what, sizeof what, "opening %s", quoted);
      return report_plain(what, strerror(errno), "check the path and that you may read the file");
    }
  }
  r = (run_state*)calloc(1, sizeof *r);
  line = (char*)malloc(LINE_MAX_BYTES + 1);
  if (!r || !line) {
    free(r);
    free(line);
    if (in != stdin) fclose(in);
    return report_plain("reading the entries", "there was not enough memory", "free some memory and try again");
  }
  r->o = o;
  r->matches = parsed.given[kMatches] != NULL;
  r->stats_path = parsed.given[kStats];
  r->terminal = isatty(STDERR_FILENO);
  rc = session_begin(r);
  if (rc == 0) {
    read_rc = read_lines(r, in, line);
    read_errno = errno;
    run_batch(r);
    if (read_rc != 0) {
      char what[300];
      char quoted[200];
      text_cut(strcmp(file, "-") == 0 ? "standard input" : file, 150, quoted, sizeof quoted);
      snprintf(what, sizeof what, "reading %s", quoted);
      report_plain(what, read_errno ? strerror(read_errno) : "a read error",
                   "check the file; the lines before the error were answered");
      ++r->failed;
    }
    print_summary(r);
    rc = r->failed || r->broken ? EXIT_FAILED : EXIT_ANSWERED;
  }
  session_end(r);
  if (r->stats_lost) rc = r->stats_lost;
  if (in != stdin) fclose(in);
  free(line);
  free(r);
  return rc;
}
