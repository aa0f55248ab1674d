/*
 * json_reader.h - a small JSON reader for catalog files: the whole text is
 * read into a tree of nodes that remember the line they start on, so that
 * an importer can name the place of a bad record. Nodes live in an arena of
 * host memory owned by the document.
 */
#ifndef QUELT_LOOKUP_LOCAL_JSON_READER_H
#define QUELT_LOOKUP_LOCAL_JSON_READER_H

#include <stddef.h>
#include <stdint.h>

#include "quelt_result.h"

enum JsonType : uint8_t { JSON_NULL, JSON_BOOL, JSON_NUMBER, JSON_STRING, JSON_ARRAY, JSON_OBJECT };

struct JsonNode {
  JsonType type;
  bool boolean;
  bool integral;   /* a number without fraction or exponent that fits */
  uint32_t line;   /* line of the value's first character, from 1 */
  int64_t integer; /* when integral */
  double number;
  const char* text; /* string value, NUL-terminated UTF-8 */
  const char* key;  /* member name, for a member of an object */
  JsonNode* first;  /* first element or member */
  JsonNode* next;   /* next sibling */
  uint32_t count;   /* number of elements or members */
};

/* Values nest at most this deep. */
#define JSON_MAX_DEPTH 64

class JsonDoc {
 public:
  JsonDoc() = default;
  ~JsonDoc();
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;

  /* Reads `text` of `length` bytes. On a syntax error returns
   * QUELT_ERR(0x82, INVALID_FORMAT) and writes "<line>: <path>: <what>"
   * into `message`; out of memory gives QUELT_ERR(0x82, NO_MEMORY). */
  quelt_error_t parse(const char* text, size_t length, char* message, size_t message_size);
  const JsonNode* root() const { return root_; }

  /* Member `key` of an object node, or null. */
  static const JsonNode* member(const JsonNode* object, const char* key);

  void* allocate(size_t size);

 private:
  struct Block;
  Block* blocks_ = nullptr;
  JsonNode* root_ = nullptr;
};

#endif /* QUELT_LOOKUP_LOCAL_JSON_READER_H */
