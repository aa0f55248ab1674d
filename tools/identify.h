/*
 * identify.h - trackfind's `identify`: the recording an audio file (or raw
 * PCM on standard input) comes from, found in the catalog by its
 * fingerprint.
 */
#ifndef TRACKFIND_IDENTIFY_H
#define TRACKFIND_IDENTIFY_H

#include "provider.h"

/* Exit status of an identify that ran and found nothing: an answer, told
 * apart from a match (0) and from a failure (1). */
#define IDENTIFY_EXIT_NO_MATCH 3

/* The tool's global options identify uses. */
typedef struct {
  const char* catalog; /* the catalog file to search (null in an online mode) */
  int json;
  int verbose;
  const provider_choice* choice; /* the lookup provider and its mode */
} identify_options;

/* `trackfind identify FILE|-`; returns the exit status. */
int identify_run(int argc, char** argv, char** positional, const identify_options* o);

#endif /* TRACKFIND_IDENTIFY_H */
