/*
 * report.h - how trackfind tells its user that something failed.
 *
 * Conventions:
 *  1. Every error is one line on standard error:
 *       trackfind: WHAT failed: WHY; WHAT TO DO (0xCODE)
 *     and, with --json, also one object on standard output:
 *       {"error": {"code": "0xCODE", "message": "WHAT failed: WHY; WHAT TO DO"}}
 *     A command-line mistake has no code: its line ends with where to read
 *     more, and its JSON object carries "code": null.
 *  2. WHY is the message of the library's error record (or of its message
 *     buffer) when there is one, else the tool's own words for the code.
 *     WHAT TO DO is the caller's advice, else the tool's for the code; it is
 *     left out after a catalog provider's message, which carries its own.
 *  3. The report functions return the exit status to end with.
 */
#ifndef TRACKFIND_REPORT_H
#define TRACKFIND_REPORT_H

#include <stdio.h>

#include "quelt_result.h"

/* Exit statuses of the tool. */
#define EXIT_ANSWERED 0 /* the command did its work; "no match" is an answer too */
#define EXIT_FAILED 1   /* something failed; the message says what, why and what to do */
#define EXIT_USAGE 2    /* the command line is wrong */

/* Selects the JSON form of errors (convention 1) for the rest of the run. */
void report_set_json(int json);
int report_json(void);

/* A command-line mistake of `where` ("toc", or "trackfind" before the
 * command): prints "trackfind: WHERE: TEXT (see HELP)". Returns EXIT_USAGE. */
int report_usage(const char* where, const char* help, const char* text);

/* A failure without a library code (a file the tool could not make):
 * prints "trackfind: WHAT failed: WHY; ADVICE". Returns EXIT_FAILED. */
int report_plain(const char* what, const char* why, const char* advice);

/* report_plain as the member "error" of the object the caller has open
 * on standard output (see report_failure_member). */
int report_plain_member(const char* what, const char* why, const char* advice);

/* A call that answered `code`. `message` is the call's own message (a
 * message buffer), or null to take the thread's error record when it
 * belongs to `code`. `advice` may be null. Returns EXIT_FAILED. */
int report_failure(const char* what, quelt_error_t code, const char* message, const char* advice);

/* report_failure for an answer that is itself a JSON object: writes the
 * error as the member "error": {...} of the object the caller has open on
 * standard output (whatever --json says), and the line on standard error. */
int report_failure_member(const char* what, quelt_error_t code, const char* message, const char* advice);

#endif /* TRACKFIND_REPORT_H */
