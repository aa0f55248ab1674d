/*
 * json_reader.h - a small JSON reader for catalog files. The reader pulls
 * bytes from text in memory or from a file through a fixed buffer, and
 * reads one value at a time into a tree of nodes that remember the line
 * they start on, so that an importer can walk a file of any size record by
 * record and name the place of a bad one. Nodes live in an arena of host
 * memory owned by a document, which can be emptied for the next record and
 * given a limit.
 */
#ifndef QUELT_LOOKUP_LOCAL_JSON_READER_H
#define QUELT_LOOKUP_LOCAL_JSON_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "fold.h"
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

/* An arena of host memory holding the nodes and texts of one value. */
class JsonDoc {
 public:
  JsonDoc() = default;
  ~JsonDoc();
  JsonDoc(const JsonDoc&) = delete;
  JsonDoc& operator=(const JsonDoc&) = delete;

  /* Reads the whole of `text` (`length` bytes) as one document. On a
   * syntax error returns QUELT_ERR(0x82, INVALID_FORMAT) and writes
   * "<line>: <path>: <what>" into `message`; out of memory gives
   * QUELT_ERR(0x82, NO_MEMORY). */
  quelt_error_t parse(const char* text, size_t length, char* message, size_t message_size);
  const JsonNode* root() const { return root_; }
  void set_root(JsonNode* root) { root_ = root; }

  /* Member `key` of an object node, or null. */
  static const JsonNode* member(const JsonNode* object, const char* key);

  /* Arena memory for `size` bytes, null when the host has none or the
   * arena would pass its limit (limit_hit() tells which). */
  void* allocate(size_t size);
  /* Forgets every node, keeping one block for the next value. */
  void reset();
  /* Bytes the arena may hand out in all (0: no limit). */
  void set_limit(size_t bytes) { limit_ = bytes; }
  size_t limit() const { return limit_; }
  size_t used() const { return used_; }
  bool limit_hit() const { return limit_hit_; }
  /* True, and the limit counted as hit, when `more` bytes beyond those
   * handed out would pass the limit. */
  bool would_pass(size_t more) {
    if (limit_ && (used_ > limit_ || more > limit_ - used_)) limit_hit_ = true;
    return limit_hit_;
  }

 private:
  struct Block;
  Block* blocks_ = nullptr;
  JsonNode* root_ = nullptr;
  size_t used_ = 0;
  size_t limit_ = 0;
  bool limit_hit_ = false;
};

/* Bytes for a reader: a text in memory, or a file read through a buffer
 * of host memory. */
class JsonInput {
 public:
  JsonInput() = default;
  ~JsonInput();
  JsonInput(const JsonInput&) = delete;
  JsonInput& operator=(const JsonInput&) = delete;

  /* Reads `text` of `length` bytes, which must outlive the input. */
  void open_text(const char* text, size_t length);
  /* Reads `file` (not owned) from its current position. When `copy` is
   * given, every byte read is written there as well. */
  quelt_error_t open_file(FILE* file, FILE* copy);
  /* Called after every chunk read from a file, with the bytes read so far. */
  void on_chunk(void (*fn)(void* data, uint64_t bytes), void* data) {
    chunk_fn_ = fn;
    chunk_data_ = data;
  }

  /* True while a byte is left; the byte is then at *cursor(). */
  bool more() { return p_ < end_ || refill(); }
  const char* cursor() const { return p_; }
  const char* limit() const { return end_; }
  void skip(size_t n = 1) { p_ += n; }
  /* Bytes before the cursor, counted from the start of the input. */
  uint64_t offset() const { return base_ + static_cast<uint64_t>(p_ - start_); }
  /* Moves the cursor to `offset`; false when the input cannot go there. */
  bool seek(uint64_t offset);
  /* errno of a failed read (or of a failed write to the copy), 0 when none. */
  int read_error() const { return read_errno_; }
  int copy_error() const { return copy_errno_; }

 private:
  bool refill();

  static constexpr size_t kChunk = 64 * 1024;
  FILE* file_ = nullptr;
  FILE* copy_ = nullptr;
  char* buffer_ = nullptr; /* host memory, kChunk bytes, files only */
  const char* start_ = nullptr;
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  uint64_t base_ = 0; /* offset of start_ */
  uint64_t read_ = 0; /* bytes read from the file in all, for on_chunk */
  int read_errno_ = 0;
  int copy_errno_ = 0;
  void (*chunk_fn_)(void*, uint64_t) = nullptr;
  void* chunk_data_ = nullptr;
};

/* A name from the file as messages show it, in `out` (`size` bytes):
 * characters that are not valid UTF-8 or are control characters become
 * '?', and a name longer than 64 bytes is cut and ends in "...". */
const char* json_shown_name(const char* name, char* out, size_t size);

/* Reads JSON from an input value by value. Errors are kept (the first
 * one counts) with the line and the JSON path where they happened; the
 * path starts as "$" and is extended by the caller for the values it
 * reads. */
class JsonReader {
 public:
  explicit JsonReader(JsonInput* in) : in_(in) { path_.append("$"); }
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  /* Skips white space; false at the end of the input. */
  bool skip_space();
  /* The byte at the cursor after white space, or -1 at the end. */
  int peek();
  void skip() { in_->skip(); }
  /* Reads one whole value at the cursor into `doc`; null on failure. */
  JsonNode* value(JsonDoc* doc, int depth);
  /* Reads a string at the cursor (its opening quote) into `doc`. */
  const char* string(JsonDoc* doc);
  /* Consumes `word` when the input holds it at the cursor. */
  bool literal(const char* word);

  /* Records the first failure at the current line and path; returns its code. */
  quelt_error_t fail(const char* what);
  /* "<what>, found byte 0xNN" or "<what>, found the end of the text". */
  quelt_error_t fail_found(const char* what);
  bool failed() const { return error_ != nullptr; }
  quelt_error_t failure() const;
  const char* error() const { return error_; }
  uint32_t error_line() const { return error_line_; }
  const char* error_path() const { return error_path_; }

  uint32_t line() const { return line_; }
  void set_line(uint32_t line) { line_ = line; }
  TextBuf& path() { return path_; }
  JsonInput* input() const { return in_; }

 private:
  JsonNode* node(JsonDoc* doc, JsonType type);
  JsonNode* number(JsonDoc* doc);
  JsonNode* array(JsonDoc* doc, int depth);
  JsonNode* object(JsonDoc* doc, int depth);
  bool hex4(uint32_t* out);
  bool escape(TextBuf* out);
  JsonNode* null_fail(const char* what) {
    fail(what);
    return nullptr;
  }
  void out_of_memory(JsonDoc* doc);

  JsonInput* in_;
  uint32_t line_ = 1;
  TextBuf path_;
  TextBuf scratch_; /* a string being read */
  const char* error_ = nullptr;
  char error_text_[96] = {0};
  uint32_t error_line_ = 0;
  char error_path_[256] = {0};
  bool no_memory_ = false;
};

#endif /* QUELT_LOOKUP_LOCAL_JSON_READER_H */
