/*
 * corx_xml.h - a small XML reader that reports elements, attributes and
 * text to a callback, event by event, and the decoder of entity and
 * character references.
 *
 * Conventions:
 *  1. Every operation returns 0 or a result code of package QUELT_PKG_XML
 *     (0x0C); a status returned by the callback or the stream ends the parse
 *     and comes back unchanged.
 *  2. The reader knows elements, attributes in double quotes, text,
 *     comments, an optional XML declaration, the five predefined entities
 *     and numeric character references. A document type declaration or any
 *     other "<!" markup is UNSUPPORTED.
 *  3. Input that ends early (outside comment markup) is not an error: the
 *     parse succeeds and the callback has seen the start events of the
 *     elements still open.
 *  4. End tags are matched to start tags by a hash of the name.
 *  5. Ranges handed to the callback point into the reader's buffer and are
 *     valid only during the call; attribute values and texts are raw (see
 *     corx_xml_unescape). Leading white space of texts is never reported.
 *  6. Only the root element is read; what follows its end tag is ignored.
 *  7. The operations need the corx_xml package started.
 */
#ifndef CORX_XML_H
#define CORX_XML_H

#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Events: (first range, second range). */
#define CORX_XML_EVENT_ELEMENT_START 1u /* ("<", element name) */
#define CORX_XML_EVENT_ATTRIBUTE 2u     /* (attribute name, raw value) */
#define CORX_XML_EVENT_TEXT 3u          /* (raw text, (null, 0)) */
#define CORX_XML_EVENT_ELEMENT_END 4u   /* (element name, ">" or "/>") */

/* Receives one event; anything but 0 stops the parse with that status. */
typedef quelt_error_t (*corx_xml_callback)(void* data, uint32_t event, const char* first,
                                           size_t first_length, const char* second,
                                           size_t second_length);

/* Parses a NUL-terminated text in place. Errors: NOT_INITED, INVALID_ARG
 * (null or empty text, null callback), UNSUPPORTED (0x900C000B), XML_SYNTAX
 * (0x900C0120), XML_INVALID_CHAR (0x900C0121), XML_TRUNCATED (0x900C0122).
 * With trace logging enabled for package 0x35 it logs one timing line. */
quelt_error_t corx_xml_parse_string(const char* text, corx_xml_callback callback, void* data);

/* A source of bytes for the stream mode: `read` stores up to `capacity`
 * bytes at `buffer` and their number in `out_count`; 0 bytes mark the end
 * of input. A non-zero status ends the parse with that status. */
typedef struct corx_xml_stream {
  quelt_error_t (*read)(void* data, char* buffer, size_t capacity, size_t* out_count);
  void* data;
} corx_xml_stream;

/* Parses what `stream` delivers, pulling it in chunks into a buffer that
 * starts at 64 bytes and doubles when a token does not fit. Same events and
 * codes as corx_xml_parse_string, plus NO_MEMORY. */
quelt_error_t corx_xml_parse_stream(corx_xml_stream* stream, corx_xml_callback callback,
                                    void* data);

/* Decodes the raw range (`raw`, `length`): "&lt;" "&gt;" "&amp;" "&apos;"
 * "&quot;" and "&#N;" / "&#xH;" become their characters (UTF-8); anything
 * else, a reference without its ';' included, stays as written.
 * `*inout_length` is the capacity of `*inout_buffer` on entry; with 0 a
 * buffer of length + 1 bytes is allocated (mem_alloc) and stored in
 * `*inout_buffer`. Output stops at the capacity; the decoded length is
 * written back and a NUL added when there is room. The output never
 * outgrows the input, so the buffer may be the raw range itself.
 * Errors: NOT_INITED, INVALID_ARG, NO_MEMORY. */
quelt_error_t corx_xml_unescape(const char* raw, size_t length, char** inout_buffer,
                                size_t* inout_length);

#ifdef __cplusplus
}
#endif

#endif /* CORX_XML_H */
