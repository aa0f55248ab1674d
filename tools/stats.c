/*
 * stats.c - `trackfind stats`; see stats.h.
 *
 * The report comes whole from the statistics library
 * (quelt_stats_report_read folds the file's event journal in first, then
 * reads it in one read transaction); this file only chooses the days and
 * lays the report out as a table or as the library's JSON.
 */
#include "stats.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "args.h"
#include "command.h"
#include "quelt_stats.h"
#include "report.h"
#include "text.h"

/* How many searched texts and found identifiers are listed. */
#define STATS_TOP 10

/* The default and the largest --days. */
#define DAYS_DEFAULT 14
/* As seconds this is 3153600000, which fits easily in the 64-bit product day_back computes. It
   reaches back before 1970 for a clock earlier than late 2069, and day_back then answers with its
   fallback date. */
#define DAYS_MAX 36500

/* The limits 1 to 36500 and the default 14 are written out in this text, so a change to DAYS_MAX
   or DAYS_DEFAULT has to be repeated here. */
static const char kHelp[] =
    "usage: trackfind stats --file PATH [--days N]\n"
    "Reports the usage statistics recorded in the statistics file PATH (what\n"
    "`trackfind batch --stats PATH` records): events by kind, find type and\n"
    "match kind with their hits, the hit rate, the most searched texts that went\n"
    "unanswered, the most found identifiers, and the events of each day (UTC).\n"
    "Events still in the file's journal (PATH-events) are folded in first.\n"
    "  --file PATH  the statistics file\n"
    "  --days N     the days listed: the last N (UTC, today included), 1 to 36500;\n"
    "               default 14. The totals cover the whole file.\n"
    "With --json the report is one JSON object (docs/statistics.md).\n"
    "Exit status: 0 when the report was read, 1 when the file could not be\n"
    "read (missing, damaged, of a newer format, not a statistics file), 2 for\n"
    "a wrong command line.\n";

static const char kHelpRef[] = "trackfind stats --help";

/* Today's date (UTC) minus `days_back` days, as "YYYY-MM-DD". */
static void day_back(uint64_t days_back, char out[16]) {
  time_t now = time(NULL);
  /* Stepping by 86400 seconds lands on the right date because the result is read as UTC, where
     time_t counts each day as exactly 86400 seconds. Local time with its clock changes would break
     this. */
  time_t then = now - (time_t)(days_back * 86400u);
  struct tm tm;
  /* A span that reaches before 1970 gets "0000-00-00". That text sorts before any real date, so
     the comparison in stats_command then drops no day. */
  if (days_back * 86400u > (uint64_t)now || !gmtime_r(&then, &tm)) {
    snprintf(out, 16, "0000-00-00");
    return;
  }
  /* Fixed-width, zero-padded fields with the year first make the order of the texts the order of
     the dates, which the strcmp in stats_command relies on. */
  strftime(out, 16, "%Y-%m-%d", &tm);
}

/* Prints a text of the file safely, cut to `width` characters and padded
 * to it. */
static void print_cell(const char* text, size_t width) {
  char cut[400];
  size_t chars = 0;
  const unsigned char* p;
  text_cut(text && *text ? text : "(none)", width, cut, sizeof cut);
  fputs(cut, stdout);
  /* Counts characters, not bytes, by skipping UTF-8 continuation bytes (10xxxxxx): "é" is the two
     bytes C3 A9 but fills one column. A printf field width would count both bytes and pad too
     little. */
  for (p = (const unsigned char*)cut; *p; ++p) chars += (*p & 0xC0) != 0x80;
  for (; chars < width; ++chars) putchar(' ');
}

/* The two leading blanks and the 22-character cell add up to the 24 columns of the title, so the
   numbers stand under their headings. Changing one width means changing the other. */
static void print_counts(const char* title, const quelt_stats_count* list, uint32_t count) {
  uint32_t i;
  printf("\n%-24s %10s %10s\n", title, "events", "hits");
  if (count == 0) printf("  (none)\n");
  for (i = 0; i < count; ++i) {
    fputs("  ", stdout);
    print_cell(list[i].name, 22);
    printf(" %10llu %10llu\n", (unsigned long long)list[i].events, (unsigned long long)list[i].hits);
  }
}

static void print_texts(const char* title, const quelt_stats_text* list, uint32_t count) {
  uint32_t i;
  printf("\n%s\n", title);
  if (count == 0) printf("  (none)\n");
  for (i = 0; i < count; ++i) {
    fputs("  ", stdout);
    print_cell(list[i].key, 10);
    putchar(' ');
    print_cell(list[i].value, 40);
    printf(" %10llu\n", (unsigned long long)list[i].events);
  }
}

/* Expects the report already narrowed by stats_command: its day list starts at the oldest day
   wanted, while the totals and the other lists still cover the whole file. `days` is the number
   asked for and not a row count, so "the last 14" may be followed by three rows. */
static void print_table(const char* path, const quelt_stats_report* r, uint64_t days) {
  char shown[200];
  uint32_t i;
  text_cut(path, 120, shown, sizeof shown);
  printf("statistics in %s\n", shown);
  /* hit_rate is a fraction, so 0.25 is shown as 25.0 %. */
  printf("sessions %llu, events %llu, hits %llu (hit rate %.1f %%), errors %llu\n", (unsigned long long)r->sessions,
         (unsigned long long)r->events, (unsigned long long)r->hits, 100.0 * r->hit_rate,
         (unsigned long long)r->errors);
  print_counts("by kind", r->kinds, r->kind_count);
  print_counts("by find type", r->find_types, r->find_type_count);
  print_counts("by match kind", r->match_kinds, r->match_kind_count);
  print_texts("most searched texts that went unanswered (events)", r->inputs, r->input_count);
  print_texts("most found identifiers (events)", r->identifiers, r->identifier_count);
  printf("\nper day (UTC), the last %llu\n", (unsigned long long)days);
  if (r->day_count == 0) printf("  (none)\n");
  for (i = 0; i < r->day_count; ++i) {
    printf("  %-10s  events %10llu  hits %10llu  errors %10llu\n", r->days[i].day,
           (unsigned long long)r->days[i].events, (unsigned long long)r->days[i].hits,
           (unsigned long long)r->days[i].errors);
  }
}

static int print_json(const quelt_stats_report* r) {
  uint32_t needed = 0;
  char* buffer;
  /* The first call passes no buffer and serves to learn the size. Its code is looked at only when
     no size came back; otherwise the second call, which fills a buffer of that size, decides about
     success. */
  quelt_error_t rc = quelt_stats_report_json(r, NULL, 0, &needed);
  if (needed == 0) return report_failure("writing the report as JSON", rc, NULL, NULL);
  buffer = (char*)malloc(needed);
  if (!buffer) return report_plain("writing the report as JSON", "there was not enough memory", "free some memory");
  rc = quelt_stats_report_json(r, buffer, needed, &needed);
  if (rc != 0) {
    free(buffer);
    return report_failure("writing the report as JSON", rc, NULL, NULL);
  }
  fputs(buffer, stdout);
  fputc('\n', stdout);
  free(buffer);
  return EXIT_ANSWERED;
}

int stats_command(int argc, char** argv, char** positional, const stats_options* o) {
  enum { kFile, kDays };
  /* The enum values index this table and parsed.given alike, so an option and its value are found
     under the same name whatever the order of the entries. */
  static const args_option table[] = {[kFile] = {"--file", "PATH"}, [kDays] = {"--days", "N"}};
  args_parsed parsed;
  char error[ARGS_ERROR_SIZE];
  char message[1024] = "";
  char what[300];
  char shown[200];
  char oldest[16];
  quelt_stats_report* report = NULL;
  quelt_stats_report shown_report;
  const char* path;
  uint64_t days = DAYS_DEFAULT;
  quelt_error_t rc;
  uint32_t first = 0;
  int done, status;
  status = command_parse("stats", kHelp, argc, argv, table, sizeof table / sizeof table[0], positional, &parsed, &done);
  /* With `done` set the run is over and the returned value is already the exit status; `parsed` is
     not used in that case. */
  if (done) return status;
  if (parsed.positional_count != 0) {
    return report_usage("stats", kHelpRef, "stats takes no arguments; give the statistics file with --file PATH");
  }
  path = parsed.given[kFile];
  if (!path || !*path) {
    return report_usage("stats", kHelpRef,
                        "give --file PATH, the statistics file that `trackfind batch --stats PATH` records into");
  }
  /* Without --days the default set above stays in place. The lower bound of 1 also keeps days - 1,
     passed to day_back below, from wrapping around. */
  if (parsed.given[kDays] &&
      args_number("--days", parsed.given[kDays], 1, DAYS_MAX, &days, error, sizeof error) != 0) {
    return report_usage("stats", kHelpRef, error);
  }
  text_cut(path, 150, shown, sizeof shown);
  snprintf(what, sizeof what, "reading the statistics file %s", shown);
  rc = quelt_stats_report_read(path, STATS_TOP, &report, message, sizeof message);
  /* The library's messages say what to do themselves: no advice is added
   * (an empty one adds nothing). */
  if (rc != 0) return report_failure(what, rc, message, "");
  /* The report's days are oldest first: keep those from the oldest day
   * asked for on. */
  day_back(days - 1, oldest);
  while (first < report->day_count && strcmp(report->days[first].day, oldest) < 0) ++first;
  /* A shallow copy that shares its arrays with *report. Only the copy's day list is narrowed: with
     20 recorded days and first = 6 it has day_count 14 and starts at the seventh entry. The
     original keeps its own pointer and count for the free below. */
  shown_report = *report;
  shown_report.day_count = report->day_count - first;
  shown_report.days = shown_report.day_count ? report->days + first : NULL;
  status = o->json ? print_json(&shown_report) : (print_table(path, &shown_report, days), EXIT_ANSWERED);
  /* Has to come after the printing, because shown_report still points into this report. */
  quelt_stats_report_free(report);
  return status;
}
