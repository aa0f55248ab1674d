/*
 * managed.h - `trackfind managed`: plays the managed lookup service from a
 * local catalog, and hands a service's answer to the module.
 */
#ifndef TRACKFIND_MANAGED_H
#define TRACKFIND_MANAGED_H

#include "quelt_manager.h"

/* Prints a judged response the way the find commands print theirs. */
typedef void (*managed_print_fn)(quelt_kob_handle response, const char* child_key, int json);

/* What the tool's global options give the command. */
typedef struct {
  const char* catalog; /* --catalog, or null for the demo catalog */
  int json;
  int verbose;
  managed_print_fn print;
} managed_globals;

/* Runs `trackfind managed ARGS`; returns the exit status. */
int managed_command(int argc, char** argv, char** positional, const managed_globals* g);

#endif /* TRACKFIND_MANAGED_H */
