/*
 * command.c - see command.h.
 */
#include "command.h"

#include <stdio.h>

#include "report.h"

int command_parse(const char* name, const char* help, int argc, char** argv, const args_option* table,
                  size_t count, char** positional, args_parsed* parsed, int* done) {
  char error[ARGS_ERROR_SIZE];
  char where[64];
  *done = 0;
  /* A name longer than 46 characters would be cut here, losing the end of the hint. */
  snprintf(where, sizeof where, "trackfind %s --help", name);
  if (args_parse(name, argc, argv, table, count, positional, parsed, error, sizeof error) != 0) {
    *done = 1;
    return report_usage(name, where, error);
  }
  if (parsed->help) {
    fputs(help, stdout);
    *done = 1;
  }
  /* Help and a normal parse both return 0, so callers must test *done before running the command. */
  return 0;
}
