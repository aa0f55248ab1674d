/*
 * stats.h - trackfind's `stats` command: the report of a statistics file
 * that `trackfind batch --stats PATH` recorded into.
 */
#ifndef TRACKFIND_STATS_CMD_H
#define TRACKFIND_STATS_CMD_H

/* The tool's global options the command uses. */
typedef struct {
  int json;
} stats_options;

/* `trackfind stats --file PATH [--days N]`; returns the exit status
 * (report.h). */
int stats_command(int argc, char** argv, char** positional, const stats_options* o);

#endif /* TRACKFIND_STATS_CMD_H */
