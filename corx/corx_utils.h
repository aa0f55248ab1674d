/*
 * corx_utils.h - text, number and formatting routines of the support
 * library, the unique-identifier parser and the array sort.
 *
 * Conventions:
 *  1. Texts are NUL-terminated UTF-8 byte strings. UTF-8 here means
 *     characters of 1, 2 or 3 bytes (up to U+FFFF): a lead byte 0xxxxxxx,
 *     110xxxxx or 1110xxxx followed by 10xxxxxx continuation bytes. Any
 *     other lead byte (a continuation byte, 11110xxx and above) is invalid.
 *     Overlong forms and surrogate code points are not looked for.
 *  2. A null text is accepted wherever a routine says so and never crashes.
 *  3. Every text or unit array these routines allocate comes from the host
 *     memory and is given back with corx_string_free.
 *  4. Routines returning a result code write their out-parameters only on
 *     0. Errors of the text routines carry package QUELT_PKG_UTILS (0x05),
 *     those of the identifier parser and the sort QUELT_PKG_QEUID (0x0F).
 *     Only the identifier parser logs.
 *  5. Routines that return a text, a number or a truth value report failure
 *     as null, 0 or false.
 *  6. Everything is reentrant and keeps no shared state.
 */
#ifndef CORX_UTILS_H
#define CORX_UTILS_H

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------------- */

/* Null string buffer or destination. */
#define CORX_UTILS_ERR_INVALID_ARG QUELT_ERR(QUELT_PKG_UTILS, QUELT_CODE_INVALID_ARG)
/* The host had no memory. */
#define CORX_UTILS_ERR_NO_MEMORY QUELT_ERR(QUELT_PKG_UTILS, QUELT_CODE_NO_MEMORY)
/* Encoded output does not fit. */
#define CORX_UTILS_ERR_BUFFER_TOO_SMALL QUELT_ERR(QUELT_PKG_UTILS, QUELT_CODE_BUFFER_TOO_SMALL)
/* Invalid or truncated UTF-8. */
#define CORX_UTILS_ERR_INVALID_INPUT_TEXT QUELT_ERR(QUELT_PKG_UTILS, QUELT_CODE_INVALID_INPUT_TEXT)
/* UTF-16 input of odd byte length. */
#define CORX_UTILS_ERR_INVALID_UTF16 QUELT_ERR(QUELT_PKG_UTILS, QUELT_CODE_INVALID_UTF16)

/* ---- strings ---------------------------------------------------------------- */

/* Bytes before the NUL; 0 for null. */
size_t corx_string_length(const char* s);
/* Length + 1; 0 for null, 1 for "". */
size_t corx_string_size(const char* s);
/* True for the same pointer or equal bytes up to the NUL; false when only
 * one is null. With ignore_case, ASCII 'a'-'z' compare equal to 'A'-'Z'. */
bool corx_string_equal(const char* a, const char* b, bool ignore_case);
/* -1, 0 or 1 by unsigned byte comparison; null sorts before any text. */
int corx_string_compare(const char* a, const char* b);
/* A new copy of `s` (null for null or no memory). */
char* corx_string_duplicate(const char* s);
/* A new text holding at most the first `n` characters of `s`; null for a
 * null `s`, invalid UTF-8 or no memory. */
char* corx_string_duplicate_chars(const char* s, size_t n);
/* Copies whole characters of `src` into `dst` while fewer than `n` have been
 * copied and the next one fits together with the NUL, never splitting a
 * character; `dst` is always NUL-terminated. A null or empty `src` gives "".
 * Returns 0, CORX_UTILS_ERR_INVALID_ARG for a null `dst` or a size of 0, or
 * CORX_UTILS_ERR_INVALID_INPUT_TEXT at an invalid character (what was copied
 * before it stays, terminated). */
quelt_error_t corx_string_copy_chars(char* dst, size_t dst_size, const char* src, size_t n);
/* Appends `src` after the text in `dst` with corx_string_copy_chars (whole
 * characters, as many as fit) and returns `dst`. Does nothing for a null
 * `src` or when `dst` holds no NUL within `dst_size` bytes. */
char* corx_string_append_bounded(char* dst, size_t dst_size, const char* src);
/* Drops leading and trailing bytes <= 32 in place and returns `s`. */
char* corx_string_trim(char* s);
/* Returns the next token of `s` (or, with `s` null, of the text kept in
 * `*state`), skipping leading delimiters; a delimiter is any character of
 * `delimiters`. The delimiter ending the token is overwritten with a NUL,
 * its first byte is written to `out_delimiter` (0 at the end of the text;
 * may be null) and `*state` moves past it. Null when no token is left. */
char* corx_string_tokenize(char* s, const char* delimiters, char** state, char* out_delimiter);
/* True for null, "", or a text whose first character is invalid or 0. */
bool corx_string_is_empty(const char* s);
/* True for null and ""; otherwise only when every character decodes. */
bool corx_string_is_valid_utf8(const char* s);
/* Characters before the NUL or the first invalid character. */
size_t corx_string_char_count(const char* s);
/* Bytes taken by the first `n` characters (stops at the NUL or an invalid
 * character). */
size_t corx_string_char_bytes(const char* s, size_t n);
/* Decodes the character at `*position` and moves `*position` past it (a NUL
 * decodes to 0 and is passed too). CORX_UTILS_ERR_INVALID_INPUT_TEXT for an
 * invalid or truncated character; CORX_UTILS_ERR_INVALID_ARG for null. */
quelt_error_t corx_utf8_next(const char** position, uint32_t* out_code_point);
/* Writes the UTF-8 form of `code_point` and a NUL; `dst_size` must exceed
 * the encoded length, else CORX_UTILS_ERR_BUFFER_TOO_SMALL. Code points up
 * to U+10FFFF are encoded (4 bytes from U+10000), larger ones give
 * CORX_UTILS_ERR_INVALID_ARG. `out_length` (may be null) gets the bytes
 * written without the NUL. */
quelt_error_t corx_utf8_encode(char* dst, size_t dst_size, uint32_t code_point,
                               size_t* out_length);
/* ASCII classes: '0'-'9' 'A'-'Z' 'a'-'z'; '0'-'9'; hexadecimal digits;
 * bytes 9-13 and 32. */
bool corx_char_is_alnum(uint32_t c);
bool corx_char_is_digit(uint32_t c);
bool corx_char_is_hex(uint32_t c);
bool corx_char_is_space(uint32_t c);
/* Frees a text or unit array allocated by these routines; null allowed. */
void corx_string_free(void* s);

/* ---- UTF-16 ----------------------------------------------------------------- */

/* Bytes of a NUL-terminated UTF-16 text including the 2-byte terminator; 0
 * for null. */
size_t corx_utf16_size(const uint16_t* s);
/* Converts `size` bytes of UTF-16 (normally corx_utf16_size(units), so the
 * terminator is included) into a new UTF-8 text. Each 16-bit unit becomes 1,
 * 2 or 3 bytes on its own, so a surrogate pair becomes two 3-byte
 * sequences. With `big_endian` every unit is read high byte first, else low
 * byte first. The output is NUL-terminated even if the input's last unit is
 * not 0. CORX_UTILS_ERR_INVALID_UTF16 for an odd `size`,
 * CORX_UTILS_ERR_INVALID_ARG for null `units` or `out_text`. */
quelt_error_t corx_utf16_to_utf8(const uint16_t* units, size_t size, char** out_text,
                                 bool big_endian);
/* Converts every character of `s`, its NUL included, into one 16-bit unit
 * of a new array (stored high byte first with `big_endian`, else low byte
 * first). CORX_UTILS_ERR_INVALID_INPUT_TEXT for an invalid or truncated
 * character, CORX_UTILS_ERR_INVALID_ARG for null arguments. */
quelt_error_t corx_utf8_to_utf16(const char* s, uint16_t** out_units, bool big_endian);

/* ---- numbers ------------------------------------------------------------------ */

/* True for "true", "y", "yes", "on" in any letter case, a first byte
 * '1'-'9', or a first byte '0' with a non-zero decimal value ("010");
 * false otherwise and for null. */
bool corx_string_to_bool(const char* s);
/* Decimal reading with optional sign, fraction and exponent, accumulated in
 * double precision; parsing stops at the first byte that does not fit. No
 * words for infinity or not-a-number. 0.0 for null. */
double corx_string_to_double(const char* s);
/* Base 10 after leading white space, optional '+' or '-'; saturates at the
 * nearer limit; 0 when no digit follows and for null. */
int32_t corx_string_to_int32(const char* s);
/* The same reading unsigned: a magnitude above UINT32_MAX saturates there,
 * a leading '-' negates modulo 2^32 ("-1" gives UINT32_MAX). */
uint32_t corx_string_to_uint32(const char* s);
/* Writes the decimal digits of `value` and a NUL into `buffer`; when it is
 * too small only the lowest digits that fit remain. Returns the digits
 * written (0 for a null buffer or a size of 0). */
size_t corx_uint_to_string(uint64_t value, char* buffer, size_t size);
/* The same for a signed value, with a '-' before the digits of a negative
 * one (as "%lld" writes it); 21 bytes hold any value. Returns the bytes
 * written before the NUL. */
size_t corx_int_to_string(int64_t value, char* buffer, size_t size);

/* ---- string buffer ---------------------------------------------------------------- */

/* A growable text. The data is NUL-terminated after every append once it
 * holds anything. It may start on caller storage; when an append needs more
 * than the capacity, the capacity becomes twice the needed size and the
 * text moves to host memory. A failed append leaves the buffer as it was. */
typedef struct corx_strbuf {
  char* data;
  size_t length;   /* bytes, without the NUL */
  size_t capacity; /* bytes available at data */
  uint8_t heap_struct; /* the structure itself came from corx_strbuf_create */
  uint8_t heap_data;   /* data is host memory owned by the buffer */
} corx_strbuf;

/* Makes an empty buffer on `storage` of `size` bytes (both may be 0/null,
 * then the first append allocates). The caller keeps the storage. */
void corx_strbuf_init(corx_strbuf* buffer, char* storage, size_t size);
/* A new empty buffer structure from host memory; CORX_UTILS_ERR_NO_MEMORY
 * or CORX_UTILS_ERR_INVALID_ARG for a null out-parameter. */
quelt_error_t corx_strbuf_create(corx_strbuf** out_buffer);
/* Appends `count` bytes (growing to length + 1 + count when needed) and
 * writes the data pointer to `out_data` (may be null).
 * CORX_UTILS_ERR_INVALID_ARG for a null buffer or null bytes with a count,
 * CORX_UTILS_ERR_NO_MEMORY when growing fails. */
quelt_error_t corx_strbuf_append(corx_strbuf* buffer, const void* bytes, size_t count,
                                 char** out_data);
/* Appends the bytes of the first `n` characters of `text` (null: nothing). */
quelt_error_t corx_strbuf_append_chars(corx_strbuf* buffer, const char* text, size_t n);
/* Appends formatted text (see corx_string_format). */
quelt_error_t corx_strbuf_append_format(corx_strbuf* buffer, const char* format, ...);
quelt_error_t corx_strbuf_append_format_v(corx_strbuf* buffer, const char* format,
                                          va_list args);
/* Frees heap-owned data and a structure from corx_strbuf_create; a buffer
 * on caller storage becomes empty. Null allowed. */
void corx_strbuf_free(corx_strbuf* buffer);

/* ---- formatting -------------------------------------------------------------------- */

/*
 * printf-style formatting with these rules:
 *  - flags '-', '+', ' ', '0', '#' and '!' (keeps ".0" where %g drops the
 *    point); width and precision as digits or '*' (a negative width
 *    left-justifies, a negative precision counts by its magnitude);
 *  - lengths 'll' and 'z' (64-bit), 'h' and 'hh' (value masked to 16 or 8
 *    bits); a single 'l' changes nothing, so 64-bit values need 'll' or 'z';
 *  - conversions d i u o x X, b (binary), p (64-bit, upper-case hex, '#'
 *    adds "0x"), f F e E g G, s, w (first word of a text), c (a code point;
 *    with precision n exactly n bytes), n (stores the length so far) and %;
 *  - the '0' flag raises an integer's digit count to the width (less a
 *    sign) whatever the precision or '-'; a width given by '*' also bounds
 *    %s when no precision is given; doubles print "NaN", "Inf", "-Inf",
 *    "+Inf" and keep 16 significant digits;
 *  - an unknown conversion prints '%' and its character; an invalid
 *    character or the NUL of the format ends the output.
 * Returns a new text (null for a null format or no memory).
 */
char* corx_string_format(const char* format, ...);
char* corx_string_format_v(const char* format, va_list args);
/* Formats into `buffer`, keeping at most size - 1 bytes and a NUL; returns
 * the full formatted length + 1, or 0 for empty output. A null format
 * gives ""; a null buffer or a size of 0 returns 0. */
size_t corx_string_format_buffer(char* buffer, size_t size, const char* format, ...);
size_t corx_string_format_buffer_v(char* buffer, size_t size, const char* format,
                                   va_list args);

/* ---- unique identifiers ----------------------------------------------------------- */

/* Invalid text form of a unique identifier. */
#define CORX_QEUID_ERR_INVALID_FORMAT QUELT_ERR(QUELT_PKG_QEUID, QUELT_CODE_INVALID_FORMAT)
/* Null array, text or comparison, or element size 0. */
#define CORX_QEUID_ERR_INVALID_ARG QUELT_ERR(QUELT_PKG_QEUID, QUELT_CODE_INVALID_ARG)

/* Reads the 16 hexadecimal digits of an identifier's text form (8 bytes,
 * high digit first; anything after them is not looked at). Byte 0 must be
 * below 0xC0, its low 6 bits are the kind; bytes 4-7 are the number, most
 * significant first. Writes the number and kind (each may be null) on
 * success. CORX_QEUID_ERR_INVALID_FORMAT otherwise; null text gives
 * CORX_QEUID_ERR_INVALID_ARG. Errors are logged under "corx_qeuid". */
quelt_error_t corx_qeuid_parse(const char* text, uint32_t* out_number, uint32_t* out_kind);

/* ---- sort ---------------------------------------------------------------------------- */

/* Negative, 0 or positive as `a` sorts before, with or after `b`. */
typedef int (*corx_compare_fn)(const void* a, const void* b, void* context);

/* Sorts `count` elements of `size` bytes in place, ascending by `compare`
 * (called with `context`); not stable. Returns 0 or CORX_QEUID_ERR_INVALID_ARG
 * for a null array, a size of 0 or a null comparison. */
quelt_error_t corx_array_sort(void* array, uint64_t count, size_t size, corx_compare_fn compare,
                              void* context);

#ifdef __cplusplus
}
#endif

#endif /* CORX_UTILS_H */
