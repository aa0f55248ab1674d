/*
 * args.h - the command line of trackfind: numbers, options and their values.
 *
 * Conventions:
 *  1. An argument is a flag when it starts with "--", or with "-" and a
 *     letter ("-h"). A flag never serves as the value of another option, so
 *     "--album --json" is an album option without its value; a value that
 *     starts like a flag is given inline, as "--album=--x".
 *  2. Numbers are plain decimal digits (no sign, no base prefix, no
 *     grouping); spaces and tabs before and after the digits are ignored.
 *  3. Errors are written to the caller's buffer as one sentence fragment
 *     that names the argument and says what is wrong and what to give
 *     instead; the buffer is always NUL-terminated.
 */
#ifndef TRACKFIND_ARGS_H
#define TRACKFIND_ARGS_H

#include <stddef.h>
#include <stdint.h>

/* Length of the error texts written by this package (room enough for a
 * quoted argument, which is cut to a few dozen characters). */
#define ARGS_ERROR_SIZE 512

/* The longest --range text taken; a longer one is refused, not cut. */
#define ARGS_RANGE_MAX 63

/* 1 when `arg` is a flag (convention 1). */
int args_is_flag(const char* arg);

/* Reads a decimal number from `text` into *out when it lies in
 * [min, max]. `name` names the argument in the error ("offset 3"). Returns
 * 0, or -1 with the reason in `error`. */
int args_number(const char* name, const char* text, uint64_t min, uint64_t max, uint64_t* out,
                char* error, size_t error_size);

/* Reads a time in seconds, decimal digits with an optional fraction
 * ("90", "1.5"; digits after the sixth decimal are ignored), into *out_us
 * in microseconds when it lies in [min_us, max_us]. Errors as
 * args_number. */
int args_seconds(const char* name, const char* text, uint64_t min_us, uint64_t max_us, uint64_t* out_us,
                 char* error, size_t error_size);

/* One option of a command or of the tool. */
typedef struct {
  const char* name;  /* "--album" */
  const char* value; /* the value as the help names it ("TEXT"); null for a switch */
} args_option;

#define ARGS_MAX_OPTIONS 16

/* What args_parse found. */
typedef struct {
  /* Per option row, in the table's order: the value given, "" for a switch
   * that was given, null when absent. */
  const char* given[ARGS_MAX_OPTIONS];
  /* The arguments that are neither options nor their values, in order;
   * they point into the parsed argument vector. */
  char** positional;
  int positional_count;
  int help; /* --help or -h was given */
} args_parsed;

/* The row of `options` that the flag `arg` names (the part before a '='),
 * or -1. */
int args_find(const char* arg, const args_option* options, size_t count);

/* Takes the value of `option`, named by argv[*i]: the part after '=', or
 * the next argument unless that is a flag (advancing *i); "" for a
 * switch. Returns 0, or -1 with the reason in `error`. */
int args_value(const args_option* option, int argc, char** argv, int* i, const char** out, char* error,
               size_t error_size);

/* Writes the options' names as "--a, --b or --c". */
void args_list(const args_option* options, size_t count, char* out, size_t size);

/* Parses `argc` arguments of the command `where` ("search") against the
 * option table. Stops at the first --help (help wins over what follows, not
 * over an error before it). Refuses an unknown flag, an option with a
 * value given twice (a switch may repeat), an option without its value and
 * a switch given a value; an empty value is the caller's to judge.
 * `positional` must have room for `argc` pointers. Returns 0, or -1 with
 * the reason in `error`. */
int args_parse(const char* where, int argc, char** argv, const args_option* options, size_t count,
               char** positional, args_parsed* out, char* error, size_t error_size);

#endif /* TRACKFIND_ARGS_H */
