/*
 * listen_stream.h - trackfind's `listen`: the recordings heard in audio
 * that keeps coming, identified window by window in the catalog.
 */
#ifndef TRACKFIND_LISTEN_STREAM_H
#define TRACKFIND_LISTEN_STREAM_H

#include "identify.h"

/* `trackfind listen FILE|-`; returns the exit status: 0 when a recording
 * was recognized, IDENTIFY_EXIT_NO_MATCH when none was, else a failure's. */
int listen_stream_run(int argc, char** argv, char** positional, const identify_options* o);

#endif /* TRACKFIND_LISTEN_STREAM_H */
