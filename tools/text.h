/*
 * text.h - putting texts from outside (arguments, catalog records, library
 * messages) in front of a person or a JSON reader safely.
 *
 * A hostile text can carry bytes that are not UTF-8, terminal control
 * sequences or megabytes; every writer here bounds or neutralises them.
 */
#ifndef TRACKFIND_TEXT_H
#define TRACKFIND_TEXT_H

#include <stddef.h>
#include <stdio.h>

/* Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when the bytes
 * there are not one (overlong forms and surrogates included). Reads no
 * further than a NUL. */
size_t text_utf8_length(const unsigned char* p);

/* 1 when the sequence of `length` bytes at `p` is a control character:
 * C0, DEL or C1 (U+0080-U+009F). */
int text_is_control(const unsigned char* p, size_t length);

/* Writes `text` into `out` cut to `max_chars` characters at a character
 * boundary (with "..." when cut, or when `out` is too small), with bytes
 * that are not valid UTF-8 and control characters shown as '?' (line
 * breaks and tabs as spaces). Always
 * NUL-terminated when `out_size` is not 0. */
void text_cut(const char* text, size_t max_chars, char* out, size_t out_size);

/* text_cut to 40 characters: an argument quoted in a message. */
void text_quote(const char* text, char* out, size_t out_size);

/* Writes `text` as a JSON string: quotes and backslashes escaped, control
 * characters as \u escapes, bytes that are not valid UTF-8 as U+FFFD. */
void text_json(FILE* out, const char* text);

/* Writes `text` for a person to read, with control characters (other than
 * a newline when `newlines` is set) and bytes that are not valid UTF-8
 * shown as '?'; at most `limit` bytes (0: no limit), "..." when cut. */
void text_print(FILE* out, const char* text, size_t limit, int newlines);

#endif /* TRACKFIND_TEXT_H */
