/*
 * report.c - trackfind's error lines and JSON error objects; see report.h.
 */
#include "report.h"

#include <string.h>

#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"
#include "text.h"

static int g_json;

void report_set_json(int json) { g_json = json; }
int report_json(void) { return g_json; }

/* The tool's words for the codes it knows: why the call failed and what to
 * do. A row with a package matches that code exactly; a row with package
 * 0 matches the code number in any package. The advice follows a catalog
 * provider's message only when `after_message` is set: its messages say
 * what to do, except those that name the place of a bad record. */
typedef struct {
  quelt_error_t code;
  const char* why;
  const char* advice;
  int after_message;
} code_words;

#define LOCAL_ERR(c) QUELT_ERR(QUELT_LOOKUP_LOCAL_PKG, c)
#define MODULE_ERR(c) QUELT_ERR(QUELT_PKG_TRACKFIND, c)
#define ANY_ERR(c) QUELT_ERR(0, c)

static const char kTocAdvice[] =
    "give 2 to 100 frame offsets in ascending order, each at most 1000000, the lead-out last";
static const char kCheckAdvice[] = "run `trackfind --catalog PATH catalog check` to see what is wrong";

static const code_words kWords[] = {
    {LOCAL_ERR(QUELT_CODE_NOT_FOUND), "the catalog file does not exist",
     "check the path given with --catalog, or make a catalog with `trackfind --catalog PATH catalog import FILE`", 0},
    {LOCAL_ERR(QUELT_CODE_UNSUPPORTED), "the catalog's schema is newer than this tool reads",
     "use a newer build of the tool", 0},
    {LOCAL_ERR(QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG), "the file is not a catalog",
     "check the path given with --catalog", 0},
    {LOCAL_ERR(QUELT_LOOKUP_LOCAL_CODE_DAMAGED), "the catalog file is damaged or cut short",
     "run `trackfind --catalog PATH catalog check`, and build the catalog again from its JSON file", 0},
    {LOCAL_ERR(QUELT_CODE_READ_ONLY), "the catalog would have to be written, but its file or directory cannot be",
     "work on a writable copy", 0},
    {LOCAL_ERR(QUELT_CODE_RESOURCE_BUSY), "another program holds the catalog locked",
     "try again when it is done", 0},
    {LOCAL_ERR(QUELT_CODE_SYSTEM_ERROR), "the catalog file could not be opened, read or written",
     "check that the file and its directory exist and that you may read them (and write them, to change it)", 0},
    {LOCAL_ERR(QUELT_CODE_INVALID_FORMAT), "the file is not in the catalog JSON format",
     "fix the file there (docs/local_catalog.md gives the format)", 1},
    {LOCAL_ERR(QUELT_CODE_ALREADY_EXISTS), "the catalog already holds a record with an identifier of this file",
     "import the file into a new catalog file", 1},
    {LOCAL_ERR(QUELT_CODE_INVALID_TOC), "the offsets are not a table of contents the catalog can use", kTocAdvice, 0},
    {MODULE_ERR(QUELT_CODE_INVALID_TOC), "the offsets are not a table of contents the catalog can use", kTocAdvice, 0},
    {MODULE_ERR(QUELT_CODE_UNSUPPORTED), "the catalog could not answer; it may be damaged", kCheckAdvice, 0},
    {MODULE_ERR(QUELT_LOOKUP_LOCAL_CODE_DAMAGED), "the catalog is damaged (the find met a damaged part of it)",
     kCheckAdvice, 0},
    {MODULE_ERR(QUELT_LOOKUP_LOCAL_CODE_NOT_A_CATALOG), "the catalog file is not a catalog", kCheckAdvice, 0},
    {MODULE_ERR(QUELT_CODE_NO_INPUT), "nothing to search for", NULL, 0},
    {MODULE_ERR(QUELT_CODE_NOT_AVAILABLE), "no lookup provider serves this lookup mode",
     "this tool serves the local catalog and the online modes: leave out --mode, or give --mode online with "
     "--service URL", 0},
    {MODULE_ERR(QUELT_CODE_INVALID_INPUT_TEXT), "the text is not valid UTF-8", "give the text in UTF-8", 0},
    {MODULE_ERR(QUELT_CODE_BAD_VALUE), "the value is none of the names the module knows", NULL, 0},
    {MODULE_ERR(QUELT_CODE_OUT_OF_RANGE), "a number is out of range", NULL, 0},
    {QUELT_WARN(QUELT_PKG_TRACKFIND, QUELT_CODE_NOT_FOUND),
     "the identifier is incomplete, or not in the form an answer gives it", NULL, 0},
    {ANY_ERR(QUELT_CODE_NO_MEMORY), "there was not enough memory", "free some memory and try again", 0},
    {ANY_ERR(QUELT_CODE_SYSTEM_ERROR), "an operating-system call failed",
     "check the files and directories involved and their permissions", 0},
    {ANY_ERR(QUELT_CODE_INIT_FAILED), "a library could not be started",
     "run again with --verbose to see the libraries' log lines", 0},
    {ANY_ERR(QUELT_CODE_TIMEOUT), "a wait timed out", "try again", 0},
    {ANY_ERR(QUELT_CODE_INVALID_ARG), "a library refused an argument", NULL, 0},
};

static const code_words kUnknownWords = {0, "the library answered a code the tool has no words for",
                                         "run again with --verbose to see the libraries' log lines", 0};

static const code_words* words_for(quelt_error_t code) {
  size_t i;
  for (i = 0; i < sizeof kWords / sizeof kWords[0]; ++i) {
    if (kWords[i].code == code) return &kWords[i];
  }
  for (i = 0; i < sizeof kWords / sizeof kWords[0]; ++i) {
    if (QUELT_PACKAGE(kWords[i].code) == 0 && QUELT_CODE(kWords[i].code) == QUELT_CODE(code) &&
        QUELT_IS_ERROR(kWords[i].code) == QUELT_IS_ERROR(code)) {
      return &kWords[i];
    }
  }
  return &kUnknownWords;
}

/* Appends `text` to the message being built, at most `limit` characters
 * of it, made safe to print (text.h). */
typedef struct {
  char text[2048];
  size_t used;
} message;

static void append(message* m, const char* text, size_t limit) {
  if (m->used + 1 >= sizeof m->text) return;
  text_cut(text, limit, m->text + m->used, sizeof m->text - m->used);
  m->used += strlen(m->text + m->used);
}

/* The library's message as a clause after "failed: ": without the
 * trailing full stop, and with a capital first letter lowered unless it
 * starts an acronym ("UTF8"). */
static void append_clause(message* m, const char* text) {
  size_t start = m->used;
  append(m, text, 600);
  while (m->used > start && (m->text[m->used - 1] == '.' || m->text[m->used - 1] == ' ')) m->text[--m->used] = '\0';
  if (m->text[start] >= 'A' && m->text[start] <= 'Z' && m->text[start + 1] >= 'a' && m->text[start + 1] <= 'z') {
    m->text[start] = (char)(m->text[start] - 'A' + 'a');
  }
}

/* Prints the message: one line on standard error ending with `tail`, and
 * with --json an error object on standard output, whose code is `code` or
 * null when `has_code` is 0. */
static void emit_as(const message* m, const char* tail, int has_code, quelt_error_t code, int member) {
  /* What the command printed so far comes before its error. */
  fflush(stdout);
  fprintf(stderr, "trackfind: %s%s\n", m->text, tail);
  if (g_json || member) {
    fputs(member ? "\"error\": {\"code\": " : "{\"error\": {\"code\": ", stdout);
    if (has_code) {
      printf("\"0x%08X\"", (unsigned)code);
    } else {
      fputs("null", stdout);
    }
    fputs(", \"message\": ", stdout);
    text_json(stdout, m->text);
    fputs(member ? "}" : "}}\n", stdout);
    fflush(stdout);
  }
}

static void emit(const message* m, const char* tail, int has_code, quelt_error_t code) {
  emit_as(m, tail, has_code, code, 0);
}

int report_usage(const char* where, const char* help, const char* text) {
  message m = {{0}, 0};
  char tail[200];
  if (where) {
    append(&m, where, 200);
    append(&m, ": ", 2);
  }
  append(&m, text, 1000);
  snprintf(tail, sizeof tail, " (see %s)", help ? help : "trackfind --help");
  emit(&m, tail, 0, 0);
  return EXIT_USAGE;
}

static int plain(const char* what, const char* why, const char* advice, int member) {
  message m = {{0}, 0};
  append(&m, what, 300);
  append(&m, " failed: ", 9);
  append_clause(&m, why);
  if (advice) {
    append(&m, "; ", 2);
    append(&m, advice, 600);
  }
  emit_as(&m, "", 0, 0, member);
  return EXIT_FAILED;
}

int report_plain(const char* what, const char* why, const char* advice) { return plain(what, why, advice, 0); }

int report_plain_member(const char* what, const char* why, const char* advice) {
  return plain(what, why, advice, 1);
}

static int failure(const char* what, quelt_error_t code, const char* text, const char* advice, int member) {
  const code_words* words = words_for(code);
  const quelt_manager_errorinfo* info = quelt_manager_errorinfo_get();
  quelt_error_t source = code;
  message m = {{0}, 0};
  char tail[16];
  if (!text || !*text) {
    text = NULL;
    if (info && info->code == code && info->message && *info->message) {
      text = info->message;
      if (info->source_code) source = info->source_code;
    }
  }
  append(&m, what, 300);
  /* "opening the catalog x.db failed: x.db: not a catalog file" names the
   * file once: a message that starts with the last word of WHAT keeps it. */
  if (text) {
    char* last = strrchr(m.text, ' ');
    size_t n = last ? strlen(last + 1) : 0;
    if (n > 0 && strncmp(text, last + 1, n) == 0 && text[n] == ':') {
      *last = '\0';
      m.used = (size_t)(last - m.text);
    }
  }
  append(&m, " failed: ", 9);
  if (text) {
    append_clause(&m, text);
    /* A catalog provider's message says what to do itself. */
    if ((QUELT_PACKAGE(source) == QUELT_LOOKUP_LOCAL_PKG || QUELT_PACKAGE(code) == QUELT_LOOKUP_LOCAL_PKG) &&
        !words->after_message) {
      advice = NULL;
    } else if (!advice) {
      advice = words->advice;
    }
  } else {
    append(&m, words->why, 300);
    if (!advice) advice = words->advice;
  }
  if (advice && !strstr(m.text, advice)) {
    append(&m, "; ", 2);
    append(&m, advice, 600);
  }
  snprintf(tail, sizeof tail, " (0x%08X)", (unsigned)code);
  emit_as(&m, tail, 1, code, member);
  return EXIT_FAILED;
}

int report_failure(const char* what, quelt_error_t code, const char* text, const char* advice) {
  return failure(what, code, text, advice, 0);
}

int report_failure_member(const char* what, quelt_error_t code, const char* text, const char* advice) {
  return failure(what, code, text, advice, 1);
}
