/*
 * listen.h - trackfind's audio commands: `fingerprint` and `classify`.
 *
 * Both take an audio file, or raw PCM on standard input ("-"), write its
 * PCM to a query's fingerprint session through the public API and print
 * what the module made of it. They look nothing up, so they start the host
 * runtime, the DSP engine module and this module, and no catalog.
 */
#ifndef TRACKFIND_LISTEN_H
#define TRACKFIND_LISTEN_H

/* The tool's global options these commands use. */
typedef struct {
  int json;
  int verbose;
} listen_options;

/* `trackfind fingerprint FILE`; returns the exit status (report.h). */
int listen_fingerprint(int argc, char** argv, char** positional, const listen_options* o);

/* `trackfind classify FILE`; returns the exit status. */
int listen_classify(int argc, char** argv, char** positional, const listen_options* o);

#endif /* TRACKFIND_LISTEN_H */
