/*
 * xml_internal.h - the state of one parse of the XML reader.
 *
 * Tokens are offsets into the buffer. In string mode the buffer is the
 * caller's text and all input is present from the start; in stream mode
 * the buffer is refilled from the stream, and before each refill the bytes
 * before the earliest offset still needed (the current token, the element
 * name of the open start tag, a name the grammar holds on to) are dropped
 * and the rest moved to the front.
 *
 * In both modes buffer[count] is readable and holds a NUL (the caller's
 * terminator, or a byte kept after the stream's bytes), which is neither a
 * name byte nor white space, so runs of those stop there without a bounds
 * check.
 */
#ifndef CORX_XML_INTERNAL_H
#define CORX_XML_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "corx_xml.h"

/* Token kinds. */
enum XmlToken : uint32_t {
  kXmlTokenNone = 0,
  kXmlTokenEnd = 1,       /* end of input */
  kXmlTokenOpen = 2,      /* "<", or "<?" before "xml" */
  kXmlTokenClose = 3,     /* ">" */
  kXmlTokenEndOpen = 4,   /* "</" */
  kXmlTokenEquals = 5,    /* "=" */
  kXmlTokenText = 6,      /* a name, a quoted value or a piece of text */
  kXmlTokenSlash = 7,     /* "/" not before ">" */
  kXmlTokenEmptyEnd = 8,  /* "/>" */
  kXmlTokenDeclEnd = 9,   /* "?>" */
};

/* Scanner states. */
enum XmlState : uint32_t {
  kXmlMarkup = 0,
  kXmlAfterLt = 1,
  kXmlContent = 2,
  kXmlNameStart = 3,
  kXmlName = 4,
  kXmlQuoteOpen = 5,
  kXmlQuoted = 6,
  kXmlText = 7,
  kXmlTextMore = 8,
  kXmlAfterSlash = 9,
  kXmlComment = 10,
};

constexpr size_t kXmlNoOffset = ~static_cast<size_t>(0);

struct XmlReader {
  char* buffer;
  size_t capacity; /* bytes the buffer can hold, its closing NUL not counted */
  size_t count;    /* bytes in the buffer */
  bool at_end;   /* nothing more will come */
  size_t position;
  uint32_t state;
  uint32_t token_kind;
  size_t token_start;
  size_t token_length;
  size_t saved_start; /* element name of the open start tag, or kXmlNoOffset */
  size_t saved_length;
  size_t pinned;      /* another offset the grammar still needs, or kXmlNoOffset */
  bool in_declaration;
  corx_xml_stream* stream; /* null in string mode */
};

/* corx_xml_unescape without the package check, for callers that hold the
 * package through their own (the tree builder). */
quelt_error_t xml_unescape_range(const char* raw, size_t length, char** inout_buffer,
                                 size_t* inout_length);

#endif /* CORX_XML_INTERNAL_H */
