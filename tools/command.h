/*
 * command.h - what every trackfind command does with its own arguments.
 */
#ifndef TRACKFIND_COMMAND_H
#define TRACKFIND_COMMAND_H

#include <stddef.h>

#include "args.h"

/* Parses the arguments of the command `name` against its option table.
 * On --help prints `help` and sets *done (returning 0); on a mistake
 * reports it (pointing at "trackfind NAME --help"), sets *done and returns
 * the exit status. */
int command_parse(const char* name, const char* help, int argc, char** argv, const args_option* table,
                  size_t count, char** positional, args_parsed* parsed, int* done);

#endif /* TRACKFIND_COMMAND_H */
