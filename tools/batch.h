/*
 * batch.h - trackfind's `batch` command: many lookups read from a file or a
 * pipe, answered in batches of at most 201 entries, one provider request
 * each.
 */
#ifndef TRACKFIND_BATCH_CMD_H
#define TRACKFIND_BATCH_CMD_H

#include "provider.h"

/* The tool's global options the command uses. `single` and `ranged` say
 * whether --single or --range was given: a batch answers every entry with
 * its single best result, so both are refused. */
typedef struct {
  const char* catalog; /* null: the demo catalog */
  const char* mode;
  const char* language;
  int single;
  int ranged;
  int json;
  int verbose;
  const provider_choice* choice; /* the lookup provider; its mode is `mode` */
} batch_options;

/* `trackfind batch FILE|-`; returns the exit status (report.h). */
int batch_command(int argc, char** argv, char** positional, const batch_options* o);

#endif /* TRACKFIND_BATCH_CMD_H */
