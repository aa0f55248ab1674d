/*
 * identify.h - trackfind's `identify`: the recording an audio file (or raw
 * PCM on standard input) comes from, found in the catalog by its
 * fingerprint.
 */
#ifndef TRACKFIND_IDENTIFY_H
#define TRACKFIND_IDENTIFY_H

#include <stdio.h>

#include "provider.h"
#include "quelt_lookup_local.h"
#include "quelt_manager.h"
#include "quelt_trackfind.h"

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

/* What is started to find recordings by their audio: the host runtime,
 * the fingerprint engine, the catalog provider and the module, with one
 * query in the chosen lookup mode. Stopped in reverse. */
typedef struct {
  const quelt_manager_handle* manager;
  int dsp, module;
  provider_session provider;
  quelt_user_handle user;
  quelt_trackfind_query_handle query;
} identify_session;

/* Starts everything for the catalog `o->catalog`; on a failure reports it
 * and returns the exit status, leaving what started for
 * identify_session_stop. */
int identify_session_start(identify_session* s, const identify_options* o);

/* Stops what identify_session_start started; a zeroed session is accepted. */
void identify_session_stop(identify_session* s);

/* The module's algorithm name for a command-line name ("6stream"), or null. */
const char* identify_algorithm(const char* name);

/* A found recording as the tool shows it. */
typedef struct {
  char title[400], artist[400], album[400];
  char track_number[24]; /* digits, or "" */
  char strength[24];     /* 0-100 as the catalog gave it, or "" */
  double position;       /* seconds into the track where the audio starts */
  char key[700];         /* tells this recording from others: its qeuid, else its texts */
} identify_match;

/* Reads the first track (or, with `albums`, the album and its matching
 * track) of a find's answer. */
void identify_match_read(quelt_kob_handle item, int albums, identify_match* m);

/* Writes the members "match": true, "track", ... "strength" of a JSON
 * object, without its braces. */
void identify_match_json(FILE* out, const identify_match* m);

/* `trackfind identify FILE|-`; returns the exit status. */
int identify_run(int argc, char** argv, char** positional, const identify_options* o);

#endif /* TRACKFIND_IDENTIFY_H */
